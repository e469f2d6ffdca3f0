/*
 * Exercises the line protocol of MySocketUtil over two connected local stream sockets, so no port
 * is needed. Bytes enter at end a, through the Send functions or raw, and the Rev functions read
 * them at end b. An empty string is the reader's answer to a closed peer, a timeout, a raised stop
 * signal, an overlong line and a spent budget alike, so several tests also look at IsOpen or read
 * again. Where the peer must write or act during a read, a second thread does it and is joined
 * before the Pair goes.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <atomic>

#include "core/cancel_signal.h"
#include "network/socket_util.h"
#include "platform/line_budget.h"

namespace stow::network {
namespace {

using namespace std::chrono_literals;

// Two ends of one connection.
struct Pair {
  Pair() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    a = std::make_unique<TcpSocket>(fds[0]);
    b = std::make_unique<TcpSocket>(fds[1]);
  }
  // Adds no line end and drops the send result, so callers spell out each \r\n themselves.
  void Raw(const std::string& bytes) { a->SendAll(bytes.data(), bytes.size()); }
  std::unique_ptr<TcpSocket> a, b;
};

TEST(LineFraming, ValuesTravelAsLines) {
  Pair p;
  ASSERT_TRUE(MySocketUtil::SendData(p.a.get(), std::string("hello")));
  // Above 2^32, so a value cut to 32 bits on the way would come back as 705032704.
  ASSERT_TRUE(MySocketUtil::SendData(p.a.get(), int64_t{5000000000}));
  ASSERT_TRUE(MySocketUtil::SendData(p.a.get(), true));
  ASSERT_TRUE(MySocketUtil::SendJsonStr(p.a.get(), "Anything", "OK"));
  EXPECT_EQ(MySocketUtil::RevData(p.b.get()), "hello");
  EXPECT_EQ(MySocketUtil::RevInt64Data(p.b.get()), 5000000000);
  EXPECT_TRUE(MySocketUtil::RevBoolData(p.b.get()));
  EXPECT_EQ(MySocketUtil::RevJsonStr(p.b.get()), "OK") << "the envelope's type is never checked";
}

// Text converts as a whole or not at all: "12a" gives 0, not 12. A number too big for int32_t also
// gives 0 rather than the nearest limit, yet still counts as true, as 99999999999 shows.
TEST(LineFraming, ReaderConversions) {
  struct Case {
    const char* text;
    bool as_bool;
    int32_t as_int;
  } cases[] = {{"True", true, 0}, {"tRUE", true, 0}, {"-1", true, -1}, {"7", true, 7}, {"0", false, 0},
               {"False", false, 0}, {"", false, 0}, {"yes", false, 0}, {"12a", false, 0}, {"99999999999", true, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(MySocketUtil::TextToBool(c.text), c.as_bool) << c.text;
    EXPECT_EQ(MySocketUtil::TextToInt(c.text), c.as_int) << c.text;
  }
}

TEST(LineFraming, LongTextJoinsItsLines) {
  Pair p;
  p.Raw(std::string(kBigStrStart) + "\r\nab\r\ncd\r\n" + kBigStrStop + "\r\n");
  EXPECT_EQ(MySocketUtil::RevData(p.b.get()), "abcd");
}

TEST(LineFraming, LongTextOfAnUnprovenPeerStaysWithinTheSharedBudget) {
  const std::string text = std::string(kBigStrStart) + "\r\nab\r\ncd\r\n" + kBigStrStop + "\r\n";
  platform::LineHold others;
  ASSERT_TRUE(others.Reserve(platform::kUnprovenLineBudget - 3));
  Pair unproven;
  unproven.Raw(text);
  EXPECT_EQ(MySocketUtil::RevData(unproven.b.get()), "") << "the joined parts need 4 bytes, 3 are left";
  EXPECT_FALSE(unproven.b->IsOpen());
  Pair proven;
  // Set on the reading end before the read; with the budget still all but spent, the same text now
  // passes.
  proven.b->MarkProven();
  proven.Raw(text);
  EXPECT_EQ(MySocketUtil::RevData(proven.b.get()), "abcd");
  others.Release();
  // Both pairs are still alive here, so neither the refused read nor the proven one may leave
  // bytes reserved.
  EXPECT_EQ(platform::UnprovenLines().InUse(), 0u);
}

TEST(LineFraming, NestedLongTextMarksDoNotNest) {
  Pair p;
  // Every line a start mark: were each to open a level, the reader's stack would run out.
  std::thread writer([&] {
    std::string marks;
    for (int i = 0; i < 1000; ++i) marks += std::string(kBigStrStart) + "\r\n";
    for (int i = 0; i < 400; ++i)
      if (!p.a->SendAll(marks.data(), marks.size())) break;
    p.a->Close();
  });
  EXPECT_EQ(MySocketUtil::RevData(p.b.get()), "") << "the peer closed before the stop mark";
  writer.join();
}

TEST(LineFraming, TextWithCrLfArrivesAsTwoLines) {
  Pair p;
  MySocketUtil::SendData(p.a.get(), std::string("one\r\ntwo"));
  // The sender does not escape line ends, so a value holding one shifts each later read by a line.
  EXPECT_EQ(MySocketUtil::RevData(p.b.get()), "one");
  EXPECT_EQ(MySocketUtil::RevData(p.b.get()), "two");
}

TEST(LineFraming, ClosedPeerReadsEmptyAtOnce) {
  Pair p;
  p.a.reset();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(MySocketUtil::RevData(p.b.get(), 30), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "a closed peer is not waited for";
}

TEST(LineFraming, LostOrClosedConnectionNoLongerCountsAsOpen) {
  // Dialogues stop on IsOpen: a connection the reader found gone, or closed itself, must
  // not look usable afterwards.
  Pair p;
  p.a.reset();
  EXPECT_EQ(MySocketUtil::RevData(p.b.get(), 5), "");
  EXPECT_FALSE(p.b->IsOpen());
  Pair q;
  q.a->Close();
  EXPECT_FALSE(q.a->IsOpen());
  // Close acts on its own end only; q.b has not read since, so it has not found the loss.
  EXPECT_TRUE(q.b->IsOpen());
}

TEST(LineFraming, SilentPeerTimesOutEmpty) {
  Pair p;
  EXPECT_EQ(MySocketUtil::RevData(p.b.get(), 1), "");
  // The connection is still usable afterwards.
  MySocketUtil::SendData(p.a.get(), std::string("late"));
  EXPECT_EQ(MySocketUtil::RevData(p.b.get(), 1), "late");
}

TEST(LineFraming, RaisedStopSignalEndsReadsOfItsThreadOnly) {
  Pair p;
  core::TCancelSignal stop;
  stop.Raise();
  MySocketUtil::SendData(p.a.get(), std::string("waiting"));
  {
    core::TCancelScope scope(&stop);
    EXPECT_EQ(MySocketUtil::RevData(p.b.get(), 5), "") << "a raised signal ends the read, data or not";
  }
  EXPECT_EQ(MySocketUtil::RevData(p.b.get(), 5), "waiting") << "outside its scope the line is still there";
  // Without this the raised signal would end the next read too, since a signal stays raised until
  // reset.
  stop.Reset();
  MySocketUtil::SendData(p.a.get(), std::string("after reset"));
  core::TCancelScope scope(&stop);
  EXPECT_EQ(MySocketUtil::RevData(p.b.get(), 5), "after reset");
}

TEST(LineFraming, StopSignalRaisedByAnotherThreadEndsAWaitForASilentPeer) {
  Pair p;
  core::TCancelSignal stop;
  std::atomic<bool> returned{false};
  std::thread raiser([&] {
    stop.Raise();
    // Should the read not end, a line ends it, and the check below names the fault.
    for (int i = 0; i < 100 && !returned; ++i) std::this_thread::sleep_for(100ms);
    // Reached after at most about 10 s (100 pauses of 100 ms), well before the reader's own limit
    // of 60.
    if (!returned) MySocketUtil::SendData(p.a.get(), std::string("not cut short"));
  });
  std::string line;
  {
    core::TCancelScope scope(&stop);
    line = MySocketUtil::RevData(p.b.get(), 60);
  }
  // Set before the join, so the raiser leaves its loop after one more pause at the latest.
  returned = true;
  raiser.join();
  EXPECT_EQ(line, "");
}

TEST(LineFraming, OverlongLineIsRefusedBeforeItIsKept) {
  Pair p;
  std::thread writer([&] {
    std::string chunk(1 << 20, 'x');
    // The last chunk starts at or below the limit, so the total passes it without a line end ever
    // being sent.
    for (size_t sent = 0; sent <= kMaxLineBytes; sent += chunk.size())
      if (!p.a->SendAll(chunk.data(), chunk.size())) break;
  });
  EXPECT_EQ(MySocketUtil::RevData(p.b.get(), 5), "");
  // Frees a writer still blocked on a full socket buffer; otherwise the join below could wait
  // forever.
  p.b->Close();
  writer.join();
}

TEST(LineFraming, RawReadsFollowLinesOnOneConnection) {
  Pair p;
  p.Raw("size\r\nABCDEF");
  EXPECT_EQ(MySocketUtil::RevData(p.b.get()), "size");
  char buf[16] = {};
  long n = 0;
  // A stream may hand over the six bytes in pieces, so reads repeat. Bytes the line reader took in
  // behind "size" must come out here as well.
  std::string got;
  while (got.size() < 6 && (n = MySocketUtil::RevBuf(p.b.get(), buf, sizeof buf)) > 0) got.append(buf, n);
  EXPECT_EQ(got, "ABCDEF");
}

}  // namespace
}  // namespace stow::network
