/*
 * Checks the byte budget that lines share while they are being read, first with holds on a private
 * budget, then with real socket reads on the shared one. A hold reserves a total, not an addition,
 * and gives it back on release or destruction. The socket test takes part of the shared budget
 * itself, has a second thread send a line, and compares the outcome and the budget afterwards.
 * That budget outlives each case, so whatever one case failed to return would upset the next.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/line_budget.h"
#include "platform/socket.h"

namespace stow::platform {
namespace {

using namespace std::chrono_literals;

TEST(LineHold, TakesFromTheBudgetAndGivesAllBackWhenItEnds) {
  LineBudget budget(1000);
  {
    LineHold a(budget), b(budget);
    EXPECT_TRUE(a.Reserve(600));
    EXPECT_TRUE(a.Reserve(100)) << "a smaller size is already covered";
    EXPECT_EQ(a.held(), 600u);
    // a has 600 of the 1000, so 400 are left and a request for 401 is refused whole.
    EXPECT_FALSE(b.Reserve(401)) << "past what the budget has left";
    EXPECT_EQ(b.held(), 0u) << "a refused reserve leaves the hold as it was";
    EXPECT_TRUE(b.Reserve(400));
    EXPECT_EQ(budget.InUse(), 1000u);
    EXPECT_FALSE(a.Reserve(601));
    b.Release();
    EXPECT_EQ(budget.InUse(), 600u);
    // Only the difference is taken: a already has 600 and needs the 400 that b released.
    EXPECT_TRUE(a.Reserve(1000)) << "what one hold gave back another may take";
  }
  EXPECT_EQ(budget.InUse(), 0u);
  EXPECT_EQ(budget.Peak(), 1000u) << "the most held at once outlives the holds";
}

// Two ends of one connection, without the network.
struct Pair {
  Pair() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    writer = std::make_unique<TcpSocket>(fds[0]);
    reader = std::make_unique<TcpSocket>(fds[1]);
  }
  std::unique_ptr<TcpSocket> writer, reader;
};

// Reads one |size|-byte line sent from another thread; the writer ends when the reader closes.
TcpSocket::LineStatus ReadSentLine(Pair& p, size_t size, std::string* line) {
  // A line of 1 MiB can exceed what the socket buffers hold, so sending it before reading on one
  // thread could block for good.
  std::thread send([&] {
    std::string text(size, 'x');
    text += "\r\n";
    p.writer->SendAll(text.data(), text.size());
  });
  auto status = p.reader->ReadLine(line, 16u << 20, std::chrono::steady_clock::now() + 60s);
  // Closed before the join: after a refused line the sender may still be waiting for room, and
  // only the close ends that wait.
  p.reader->Close();
  send.join();
  return status;
}

TEST(LineHold, LinesOfUnprovenConnectionsStayWithinTheSharedBudget) {
  constexpr size_t kLine = 1u << 20;
  struct Case {
    const char* name;
    bool proven;
    size_t left;  // what the budget has left while the line is read
    TcpSocket::LineStatus expected;
  } cases[] = {
      {"unproven, room left", false, kUnprovenLineBudget, TcpSocket::LineStatus::kOk},
      {"unproven, budget used up", false, kLine / 2, TcpSocket::LineStatus::kTooLong},
      {"proven, budget used up", true, 0, TcpSocket::LineStatus::kOk},
  };
  for (const Case& c : cases) {
    LineHold others;  // the lines of other connections
    // Leaves exactly c.left free. In the second case that is 512 KiB for a line of 1 MiB, so the
    // reader runs out part way.
    ASSERT_TRUE(others.Reserve(kUnprovenLineBudget - c.left)) << c.name;
    Pair p;
    if (c.proven) p.reader->MarkProven();
    std::string line;
    EXPECT_EQ(ReadSentLine(p, kLine, &line), c.expected) << c.name;
    if (c.expected == TcpSocket::LineStatus::kOk) {
      EXPECT_EQ(line.size(), kLine) << c.name;
    } else {
      // Compared with a fresh string because a std::string may have some capacity without
      // allocating.
      EXPECT_EQ(line.capacity(), std::string().capacity()) << c.name << ": a refused line keeps no memory";
    }
    // Checked while the sockets still exist, so their destructors cannot be what returned the
    // bytes.
    EXPECT_EQ(UnprovenLines().InUse(), others.held()) << c.name << ": the reader gave back what it held";
  }
  EXPECT_EQ(UnprovenLines().InUse(), 0u);
}

}  // namespace
}  // namespace stow::platform
