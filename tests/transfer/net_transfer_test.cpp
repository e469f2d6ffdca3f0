/*
 * Drives the sending and receiving transfer handles against each other over connected sockets,
 * then checks what both ends report and what is left on disk or in memory. Many tests go through
 * Transfer or SendFramed, which run the two ends together through RunBoth and copy the results out
 * afterwards. Recording operators log the callbacks, add up progress and can stop a run after a
 * number of pieces. Some tests replace one end with a script that speaks the line protocol by
 * hand; it must send and read its lines in exactly the order the real end expects.
 */
#include "transfer/net_transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/my_file_path.h"
#include "network/socket_util.h"
#include "support/test_support.h"
#include "support/tls_peer.h"
#include "transfer/data_cipher.h"
#include "transfer/fault_env.h"
#include "transfer/local_copy.h"
#include "transfer/transfer_test_util.h"

namespace stow::transfer {
namespace {
namespace fs = std::filesystem;
namespace Sock = network::MySocketUtil;
using test::MakeSocketPair;
using test::RunBoth;

constexpr std::time_t kSourceTime = 1577934246;  // 2020-01-02 03:04:06 UTC

// The generator starts from a given seed, so a size and seed name the same bytes on every run, and
// a test can build its expected data again instead of keeping it. Each byte is the low eight bits
// of one draw.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Half text, half noise: compresses, but not to nothing.
std::string MixedBytes(size_t n, uint32_t seed) {
  // Noise is laid down first and the even positions are then overwritten with letters from 'a' to
  // 'g', so one byte in two stays random. For n = 1 only index 0 exists and the result is "a".
  std::string s = RandomBytes(n, seed);
  for (size_t i = 0; i < n; i += 2) s[i] = static_cast<char>('a' + i % 7);
  return s;
}

// The time is set last because writing the file would move it again. A fixed time long past lets a
// test tell a time carried over by the transfer from the time at which the receiver happened to
// write its copy.
void WriteSource(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  test::WriteFile(path, data);
  core::MyFileSetTime::SetTime(path, core::UnixToDateTime(kSourceTime, true));
}

// Every callback, in order, as one text per call.
class RecordSend : public TSendFileOperator {
 public:
  std::vector<std::string> events;
  // A negative value means the run is not stopped from here. The test for it comes first in
  // ReadIsNextSend, so pieces is not even counted in that case.
  int stop_after_pieces = -1;
  bool limited = false;
  int64_t limit = 0;
  int pieces = 0;

  // Refreshes may report bytes taken back as well as bytes gained, so the sum ends as the net
  // progress. It can return to 0 after a chunk that was sent but not confirmed.
  int64_t counted = 0;  // every progress report added up

  // Counts the question before answering it. With stop_after_pieces = 3 the first three calls
  // return true and the fourth returns false, which is how a test makes the sender give up in the
  // middle of a chunk.
  bool ReadIsNextSend() override { return stop_after_pieces < 0 || ++pieces <= stop_after_pieces; }
  void RefreshCompletedSpace() override { counted += ReadCompletedSpace(); }
  bool ReadIsLimitSpeed() override { return limited; }
  int64_t ReadLimitSpeed() override { return limit; }
  void RevFileLackSpaceHandle() override { events.push_back("LackSpace"); }
  void MarkContinusSend() override { events.push_back("MarkContinus"); }
  void ReadFileError() override { events.push_back("ReadFileError"); }
  void WriteFileError() override { events.push_back("WriteFileError"); }
  void LostConnectError() override { events.push_back("LostConnect"); }
  void TransferFileError() override { events.push_back("TransferError"); }
};

// Receiving counterpart of RecordSend with the same event names, so a test can compare the two
// lists directly. The stop rule and the net progress sum work the same way; there is no speed
// limit to answer for on this side.
class RecordReceive : public TReceiveFileOperator {
 public:
  std::vector<std::string> events;
  int stop_after_pieces = -1;
  int pieces = 0;
  int64_t counted = 0;
  bool ReadIsNextReceive() override { return stop_after_pieces < 0 || ++pieces <= stop_after_pieces; }
  void RefreshCompletedSpace() override { counted += ReadCompletedSpace(); }
  void RevFileLackSpaceHandle() override { events.push_back("LackSpace"); }
  void MarkContinusSend() override { events.push_back("MarkContinus"); }
  void ReadFileError() override { events.push_back("ReadFileError"); }
  void WriteFileError() override { events.push_back("WriteFileError"); }
  void LostConnectError() override { events.push_back("LostConnect"); }
  void TransferFileError() override { events.push_back("TransferError"); }
};

using Events = std::vector<std::string>;

// Holds what both ends reported after a run. The handles live inside the lambdas of Transfer and
// are gone when it returns, so whatever a test wants to check has to be copied here first. The two
// threads write different members.
struct Outcome {
  bool sent = false, received = false;
  Events send_events, receive_events;
  bool announced_zip = false, compressed = false;
  int64_t send_pos = 0, receive_pos = 0;
  int64_t send_counted = 0, receive_counted = 0;
};

// Tests fill this by position, as in {path, 0, "pw"} or {path, 0, "", zip}. Reordering the
// members, or putting a new one before the end, would change the meaning of those calls.
struct SendSetup {
  std::string source{};
  int64_t pos = 0;
  std::string encrypt{};  // password; empty = plain
  bool zip = true;
  int stop_after_pieces = -1;
};

// Also filled by position: {target} receives the bytes as sent, {target, "pw"} deciphers them. An
// empty password leaves deciphering switched off.
struct ReceiveSetup {
  std::string target{};
  std::string decrypt{};
  int stop_after_pieces = -1;
};

// One file transfer over a socket pair: the receiver on its own thread.
Outcome Transfer(const SendSetup& s, const ReceiveSetup& r, test::SocketPair pair = MakeSocketPair()) {
  Outcome out;
  // The operators are declared outside the lambdas because they must outlive the handles that
  // point to them and are read after both sides have finished.
  RecordSend send_op;
  send_op.stop_after_pieces = s.stop_after_pieces;
  RecordReceive rev_op;
  rev_op.stop_after_pieces = r.stop_after_pieces;
  RunBoth(
      [&] {
        TNetworkSendFileHandle send;
        send.SetTcpSocket(pair.a.get());
        send.SetSendFileOperator(&send_op);
        if (!s.encrypt.empty()) send.SetEncryptInfo(true, s.encrypt);
        send.SetIsZip(s.zip);
        send.SetReadStreamPos(s.pos);
        send.SetSendFilePath(s.source);
        // Update runs the whole dialogue and returns when this side is done, so everything has to
        // be set before it. The position is read afterwards, when it shows how far the transfer
        // was confirmed.
        out.sent = send.Update();
        out.send_pos = send_op.ReadFilePos();
      },
      [&] {
        TNetworkReceiveFileHandle rev;
        rev.SetTcpSocket(pair.b.get());
        rev.SetRecieveFileOperator(&rev_op);
        if (!r.decrypt.empty()) rev.SetDecryptInfo(true, r.decrypt);
        rev.SetReceiveFilePath(r.target);
        out.received = rev.Update();
        // These are two different facts: the first is what the sender announced in its opening,
        // the second is whether the receiver really unframes the chunks. For an archive target
        // they differ.
        out.announced_zip = rev.getIsZipFile();
        out.compressed = rev.getIsUnframe();
        out.receive_pos = rev_op.ReadFilePos();
      });
  out.send_events = send_op.events;
  out.receive_events = rev_op.events;
  out.send_counted = send_op.counted;
  out.receive_counted = rev_op.counted;
  return out;
}

// ---- Whole files -----------------------------------------------------------------------------

TEST(NetTransfer, WholeFilesArriveWithTheirTimeAndNoPartialLeft) {
  struct Case {
    const char* name;
    size_t size;
    bool random;
  };
  // The sizes step over the borders in the transfer: no chunk at all, a single byte, a second
  // piece of 3 bytes, and a second chunk of 12345 bytes. The last case uses noise so that its size
  // on the wire stays near its size on disk.
  const Case cases[] = {
      {"empty", 0, false},
      {"one byte", 1, false},
      {"one piece and a tail", kDataBufSize + 3, false},
      {"two chunks, incompressible", kMaxChunkSize + 12345, true},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    std::string data = c.random ? RandomBytes(c.size, 7) : MixedBytes(c.size, 7);
    WriteSource(dir.Sub("src/f.bin"), data);
    // Neither "store" nor "deep" exists yet, so the case also requires the receiver to create the
    // folders above its target.
    const std::string target = dir.Sub("store/deep/f.bin");
    Outcome o = Transfer({dir.Sub("src/f.bin")}, {target});
    EXPECT_TRUE(o.sent) << c.name;
    EXPECT_TRUE(o.received) << c.name;
    EXPECT_EQ(o.send_events, Events{}) << c.name;
    EXPECT_EQ(o.receive_events, Events{}) << c.name;
    EXPECT_EQ(test::ReadFile(target), data) << c.name;
    EXPECT_EQ(core::DateTimeToUnix(core::MyFileInfo::getFileLastWriteTime(target), true), kSourceTime) << c.name;
    EXPECT_FALSE(fs::exists(CopyFileUtil::getPartialPath(target))) << c.name;
    // The sender's position has to reach the file size. For the empty file that is 0, the same
    // value it started with.
    EXPECT_EQ(o.send_pos, static_cast<int64_t>(c.size)) << c.name;
  }
}

TEST(NetTransfer, ReplacesAnOlderStoredCopy) {
  test::TempDir dir;
  WriteSource(dir.Sub("f.txt"), "new content");
  // The old copy is longer than the new one on purpose. Writing over it in place without cutting
  // it would leave the end of the old text behind, and the comparison below would show that.
  test::WriteFile(dir.Sub("f.store"), "old content that is longer");
  Outcome o = Transfer({dir.Sub("f.txt")}, {dir.Sub("f.store")});
  EXPECT_TRUE(o.received);
  EXPECT_EQ(test::ReadFile(dir.Sub("f.store")), "new content");
}

TEST(NetTransfer, EncipheredOnTheWayOutAndDecipheredOnTheWayBack) {
  test::TempDir dir;
  const std::string data = MixedBytes(kMaxChunkSize + 3 * kDataBufSize + 77, 3);
  WriteSource(dir.Sub("f.doc"), data);
  // Storage side: keeps the enciphered form, cut like a local enciphered copy.
  Outcome up = Transfer({dir.Sub("f.doc"), 0, "pw1"}, {dir.Sub("store/f.doc.e_abc")});
  // The later steps read the stored file, so a failed upload ends the test here instead of
  // producing misleading differences further down.
  ASSERT_TRUE(up.sent && up.received);
  std::string stored = test::ReadFile(dir.Sub("store/f.doc.e_abc"));
  EXPECT_NE(stored, data);
  // Differing from the plain data would not prove much alone. Deciphering the whole stored text in
  // one go must give the source back, although it arrived as more than one chunk, so the cipher
  // must not depend on where the chunks were cut.
  EXPECT_EQ(CopyFileUtil::DecryptStream(stored, "pw1"), data);
  // Restore: the storage sends what it holds, the owner deciphers.
  Outcome down = Transfer({dir.Sub("store/f.doc.e_abc")}, {dir.Sub("back/f.doc"), "pw1"});
  ASSERT_TRUE(down.sent && down.received);
  EXPECT_EQ(test::ReadFile(dir.Sub("back/f.doc")), data);
}

// Compression is asked for per transfer; the sender leaves out archives (by name) and data
// that would hardly shrink (announced so), and every kind arrives byte for byte.
TEST(NetTransfer, TheSenderCompressesWhatShrinksButNoArchiveByName) {
  // The zip field is what the caller asks for, expect_announced is what the opening tells the
  // receiver, and expect_zip is whether chunks are unframed. "noise.bin" and "noise.zip" hold the
  // same bytes but differ in the announcement: the archive is still announced as compressed
  // although its chunks travel as they are.
  struct Case {
    const char* rel;
    bool zip;
    bool noise;
    bool expect_announced;
    bool expect_zip;
  };
  const Case cases[] = {
      {"a.txt", true, false, true, true},
      {"a.zip", true, false, true, false},
      {"a.RAR", true, false, true, false},
      {"folder.zip/inner.txt", true, false, true, true},  // the folder's name does not count
      {"a.txt", false, false, false, false},
      {"noise.bin", true, true, false, false},
      {"noise.zip", true, true, true, false},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    // Past one chunk, so that more than the trial part travels.
    const std::string data = c.noise ? RandomBytes(kMaxChunkSize + 5000, 2) : MixedBytes(100000, 1);
    WriteSource(dir.Sub("src/") + c.rel, data);
    Outcome o = Transfer({dir.Sub("src/") + c.rel, 0, "", c.zip}, {dir.Sub("store/") + c.rel});
    EXPECT_TRUE(o.received) << c.rel;
    EXPECT_EQ(o.announced_zip, c.expect_announced) << c.rel;
    EXPECT_EQ(o.compressed, c.expect_zip) << c.rel;
    // Comparing inside EXPECT_TRUE keeps a failure short. EXPECT_EQ would print both strings,
    // which here are up to more than a chunk of binary data.
    EXPECT_TRUE(test::ReadFile(dir.Sub("store/") + c.rel) == data) << c.rel;
  }
}

// ---- Resume ----------------------------------------------------------------------------------

TEST(NetTransfer, ResumeContinuesThePartialFileAndKeepsItsBytes) {
  test::TempDir dir;
  const std::string data = MixedBytes(3 * kDataBufSize + 5, 9);
  WriteSource(dir.Sub("f.bin"), data);
  const std::string target = dir.Sub("store/f.bin");
  fs::create_directories(dir.Sub("store"));
  test::WriteFile(target, "the stored copy");
  // Plain data may resume anywhere, so the position is chosen 100 bytes past a buffer boundary.
  const int64_t pos = kDataBufSize + 100;
  // A marker in the partial part shows that it was continued, not sent again.
  std::string partial = data.substr(0, pos);
  partial[0] = '#';
  // The partial file is 17 bytes longer than the resume position. The receiver has to cut it back
  // to pos before it appends; otherwise "half-written tail" would stay in the middle of the
  // finished file and everything after it would be shifted.
  test::WriteFile(CopyFileUtil::getPartialPath(target), partial + "half-written tail");

  Outcome o = Transfer({dir.Sub("f.bin"), pos}, {target});
  ASSERT_TRUE(o.sent && o.received);
  std::string expect = data;
  // The source has its own first byte, not '#'. Finding '#' in the finished file therefore proves
  // that the first pos bytes came from the partial file and not from the socket.
  expect[0] = '#';
  EXPECT_EQ(test::ReadFile(target), expect);
  EXPECT_FALSE(fs::exists(CopyFileUtil::getPartialPath(target)));
}

TEST(NetTransfer, EncipheredResumeStartsOnABufferBoundary) {
  test::TempDir dir;
  const std::string data = MixedBytes(3 * kDataBufSize + 5, 4);
  WriteSource(dir.Sub("f.bin"), data);
  const std::string target = dir.Sub("f.store");
  // A first transfer left one and a half buffers of enciphered bytes.
  Outcome whole = Transfer({dir.Sub("f.bin"), 0, "pw"}, {target});
  ASSERT_TRUE(whole.received);
  // The uninterrupted enciphered copy becomes the reference for the resumed one. This relies on
  // the same data and password giving the same enciphered bytes in both transfers.
  std::string enciphered = test::ReadFile(target);
  fs::remove(target);
  // The partial file ends in the middle of the second buffer, and the resume below asks for that
  // same position. The result must still equal the reference, so the cipher has to be picked up at
  // a point where its state is known, not halfway through a buffer.
  test::WriteFile(CopyFileUtil::getPartialPath(target), enciphered.substr(0, kDataBufSize + kDataBufSize / 2));

  Outcome o = Transfer({dir.Sub("f.bin"), kDataBufSize + kDataBufSize / 2, "pw"}, {target});
  ASSERT_TRUE(o.sent && o.received);
  EXPECT_EQ(test::ReadFile(target), enciphered);

  // A deciphering receiver refuses a position off the boundary.
  WriteSource(dir.Sub("g.bin"), data);
  // The partial file holds exactly the 1000 bytes the position asks for, so a missing or short
  // partial file cannot be the reason for the refusal. What remains is the position itself, which
  // is no multiple of the buffer size.
  test::WriteFile(CopyFileUtil::getPartialPath(dir.Sub("g.out")), data.substr(0, 1000));
  Outcome off = Transfer({dir.Sub("g.bin"), 1000}, {dir.Sub("g.out"), "pw"});
  EXPECT_FALSE(off.received);
  EXPECT_EQ(off.send_events, Events{"WriteFileError"});
}

// A resume position is a promise that this many bytes are already in the partial file. With no
// such file, or with 3 bytes where 1000 are claimed, the receiver must refuse in the opening, and
// the stored copy stays untouched. No MarkContinus follows, unlike a failure after chunks have
// begun.
TEST(NetTransfer, ResumeWithoutAPartialFileIsRefusedAndTheStoredCopyStays) {
  struct Case {
    const char* name;
    std::string partial;  // "-" = none
  };
  const Case cases[] = {{"no partial file", "-"}, {"partial file too short", "abc"}};
  for (const Case& c : cases) {
    test::TempDir dir;
    WriteSource(dir.Sub("f.bin"), MixedBytes(5000, 2));
    test::WriteFile(dir.Sub("f.store"), "the stored copy");
    if (c.partial != "-") test::WriteFile(CopyFileUtil::getPartialPath(dir.Sub("f.store")), c.partial);
    Outcome o = Transfer({dir.Sub("f.bin"), 1000}, {dir.Sub("f.store")});
    EXPECT_FALSE(o.sent) << c.name;
    EXPECT_FALSE(o.received) << c.name;
    EXPECT_EQ(o.send_events, Events{"WriteFileError"}) << c.name;
    EXPECT_EQ(o.receive_events, Events{"WriteFileError"}) << c.name;
    EXPECT_EQ(test::ReadFile(dir.Sub("f.store")), "the stored copy") << c.name;
  }
}

// ---- Interruptions ----------------------------------------------------------------------------

TEST(NetTransfer, ACutConnectionFailsCleanlyAndTheNextTransferResumes) {
  struct Case {
    const char* name;
    bool cut_sender;  // else the receiver's side is cut
    // A byte count after which the chosen side's connection is cut. Protocol lines share the
    // connection with the data, so the cut is aimed well inside a chunk and not at an exact byte
    // of the file.
    int64_t budget;
    int64_t confirmed;  // what the partial file holds afterwards
  };
  const int64_t second = kMaxChunkSize + 300000;  // inside the second chunk
  const Case cases[] = {
      {"sender cut in the first chunk", true, 300000, 0},
      {"receiver cut in the first chunk", false, 300000, 0},
      {"sender cut in the second chunk", true, second, kMaxChunkSize},
      {"receiver cut in the second chunk", false, second, kMaxChunkSize},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    // Noise keeps the wire size close to the data size. With compressible data the same byte
    // budget would reach further into the file, perhaps into another chunk, and the confirmed
    // values in the table would no longer fit.
    const std::string data = RandomBytes(kMaxChunkSize + kDataBufSize * 2, 5);
    WriteSource(dir.Sub("f.bin"), data);
    const std::string target = dir.Sub("f.store");
    test::WriteFile(target, "the stored copy");

    test::SocketPair pair =
        c.cut_sender ? MakeSocketPair(c.budget, -1, -1, -1) : MakeSocketPair(-1, -1, -1, c.budget);
    // The pair is moved in because its budget is spent by this one run. The second transfer below
    // gets a fresh, unlimited pair from the default argument.
    Outcome o = Transfer({dir.Sub("f.bin")}, {target}, std::move(pair));
    EXPECT_FALSE(o.sent) << c.name;
    EXPECT_FALSE(o.received) << c.name;
    EXPECT_EQ(o.send_events, (Events{"LostConnect", "MarkContinus"})) << c.name;
    EXPECT_EQ(o.receive_events, (Events{"LostConnect", "MarkContinus"})) << c.name;
    // Both ends must agree on the last confirmed chunk. A cut 300000 bytes into the second chunk
    // gives kMaxChunkSize on both sides, not kMaxChunkSize plus what had already gone through.
    EXPECT_EQ(o.send_pos, c.confirmed) << c.name;
    EXPECT_EQ(o.receive_pos, c.confirmed) << c.name;
    EXPECT_EQ(test::ReadFile(target), "the stored copy") << c.name;
    EXPECT_EQ(CopyFileUtil::ReadPartialSize(target), c.confirmed) << c.name;

    // Resumes the way a caller would, from the size of the partial file. In the first two cases
    // that size is 0 and the transfer starts over; in the other two only the part after the first
    // chunk is sent.
    Outcome again = Transfer({dir.Sub("f.bin"), CopyFileUtil::ReadPartialSize(target)}, {target});
    EXPECT_TRUE(again.sent && again.received) << c.name;
    EXPECT_EQ(test::ReadFile(target), data) << c.name;
  }
}

// The fourth question for a next piece is answered with false, which falls inside the first chunk,
// so the partial size must read 0. MarkContinus alone is expected: LostConnect here would mean
// that one end took the other's stop for a broken connection.
TEST(NetTransfer, AStopByEitherSideReportsNoErrorAndKeepsThePartialFile) {
  for (bool by_sender : {true, false}) {
    test::TempDir dir;
    WriteSource(dir.Sub("f.bin"), RandomBytes(kMaxChunkSize + 100000, 8));
    test::WriteFile(dir.Sub("f.store"), "the stored copy");
    SendSetup s{dir.Sub("f.bin")};
    ReceiveSetup r{dir.Sub("f.store")};
    (by_sender ? s.stop_after_pieces : r.stop_after_pieces) = 3;
    Outcome o = Transfer(s, r);
    EXPECT_FALSE(o.sent) << by_sender;
    EXPECT_FALSE(o.received) << by_sender;
    EXPECT_EQ(o.send_events, Events{"MarkContinus"}) << by_sender;
    EXPECT_EQ(o.receive_events, Events{"MarkContinus"}) << by_sender;
    EXPECT_EQ(test::ReadFile(dir.Sub("f.store")), "the stored copy") << by_sender;
    EXPECT_EQ(CopyFileUtil::ReadPartialSize(dir.Sub("f.store")), 0) << by_sender;
  }
}

// Plain, and inside TLS as the programs talk: pieces larger than a TLS record.
TEST(NetTransfer, WorksOverLoopbackTcp) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "plain");
    platform::TcpListener listener;
    // Port 0 lets the system pick a free port, which listener.port() then hands to the connecting
    // thread. The assertion stands before the thread is started, so leaving the test here does not
    // abandon a running thread.
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
    test::SocketPair pair;
    // Connecting needs its own thread because a TLS handshake takes messages from both ends. Run
    // one after the other on a single thread, the first side would wait for an answer that nobody
    // is there to give.
    std::thread connect([&] {
      pair.a = platform::ConnectTcp("127.0.0.1", listener.port(), 5000);
      if (tls && pair.a && !test::ConnectTls(pair.a.get())) pair.a.reset();
    });
    pair.b = listener.Accept(5000);
    // A failed handshake drops the socket, so the one assertion after the join covers connecting,
    // accepting and TLS alike.
    if (tls && pair.b && !test::AcceptTls(pair.b.get())) pair.b.reset();
    // The join has to come before pair.a is read, since the other thread writes it. It also has to
    // come before the assertion, because leaving the test with a joinable std::thread ends the
    // program.
    connect.join();
    ASSERT_TRUE(pair.a && pair.b);
    test::TempDir dir;
    const std::string data = MixedBytes(kMaxChunkSize + kDataBufSize + 9, 13);
    WriteSource(dir.Sub("f.bin"), data);
    Outcome o = Transfer({dir.Sub("f.bin"), 0, "pw"}, {dir.Sub("back/f.bin"), "pw"}, std::move(pair));
    EXPECT_TRUE(o.sent && o.received);
    EXPECT_EQ(test::ReadFile(dir.Sub("back/f.bin")), data);
  }
}

// Chunks of more than one buffer are written while they arrive; a failed write there is
// reported the same way, and nothing of an unconfirmed chunk stays in the partial file.
TEST(NetTransfer, AFailedWriteOrRenameIsReportedToTheSender) {
  struct Case {
    const char* name;
    size_t size;
    // The number of bytes that can be appended before writes begin to fail; -1 sets no limit. A
    // budget of 3 * kDataBufSize + 7 therefore fails in the fourth buffer of the first chunk.
    int64_t append_budget;
    bool fail_rename;
    int64_t confirmed;
  };
  const Case cases[] = {
      {"disk write fails", 300000, 100000, false, 0},
      {"final rename fails", 300000, -1, true, 0},
      {"disk write fails in a chunk written while it arrives", kMaxChunkSize + 5, 3 * kDataBufSize + 7, false, 0},
      {"disk write fails in the second chunk", 2 * kMaxChunkSize, kMaxChunkSize + kDataBufSize, false,
       kMaxChunkSize},
      {"final rename fails after chunks written while they arrived", kMaxChunkSize + 5, -1, true, kMaxChunkSize + 5},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::string data = RandomBytes(c.size, 6);
    WriteSource(dir.Sub("f.bin"), data);
    const std::string target = dir.Sub("f.store");
    test::WriteFile(target, "the stored copy");
    // Nothing passes this object to Transfer; it takes effect while it exists. Its place inside
    // the loop limits a fault to one case, and the target path it refers to is declared earlier
    // and so outlives it.
    test::FaultEnv env;
    env.append_budget = c.append_budget;
    // Only a rename onto the target fails. The chunks still reach the partial file, so the error
    // comes at the last step, after the data has been received.
    if (c.fail_rename) env.fail_rename = [&](const std::string& to) { return to == target; };
    Outcome o = Transfer({dir.Sub("f.bin")}, {target});
    EXPECT_FALSE(o.sent) << c.name;
    EXPECT_FALSE(o.received) << c.name;
    EXPECT_EQ(o.send_events, (Events{"WriteFileError", "MarkContinus"})) << c.name;
    EXPECT_EQ(o.receive_events, (Events{"WriteFileError", "MarkContinus"})) << c.name;
    EXPECT_EQ(test::ReadFile(target), "the stored copy") << c.name;
    if (c.fail_rename) continue;  // the partial file is complete then; the rename is what failed
    EXPECT_EQ(o.send_pos, c.confirmed) << c.name;
    // Bytes of the failed chunk must be gone from the partial file. In the case with two chunks
    // one buffer of the second could still be written, yet the size must read kMaxChunkSize, since
    // a later resume trusts this size as its position.
    EXPECT_EQ(CopyFileUtil::ReadPartialSize(target), c.confirmed) << c.name;
    EXPECT_TRUE(test::ReadFile(CopyFileUtil::getPartialPath(target)) == data.substr(0, c.confirmed)) << c.name;
  }
}

// Progress counts only what the receiver confirmed: a chunk it did not write, flush and
// rename is taken back on both sides, and data that needed no chunk (empty, or resumed at
// its end) is confirmed once it is in place, never taken for stored on its own.
TEST(NetTransfer, OnlyConfirmedBytesCountAndEveryFileIsConfirmedInPlace) {
  struct Case {
    const char* name;
    size_t size;
    int64_t resume_at;  // bytes already in the partial file
    int64_t append_budget;
    bool fail_rename;
    bool stored;
    int64_t counted;
  };
  // The size mid fits in one chunk, so these cases have a single confirmation. Resuming it at
  // kDataBufSize leaves 2 * kDataBufSize + 5 bytes to count, and resuming it at mid leaves 0
  // although the file still has to be put in place.
  const int64_t mid = 3 * kDataBufSize + 5, two_chunks = 2 * kMaxChunkSize;
  const size_t mid_size = static_cast<size_t>(mid);
  const Case cases[] = {
      {"whole file", mid_size, 0, -1, false, true, mid},
      {"empty file", 0, 0, -1, false, true, 0},
      {"resumed at its end", mid_size, mid, -1, false, true, 0},
      {"resumed file", mid_size, kDataBufSize, -1, false, true, mid - kDataBufSize},
      {"write fails in the only chunk", mid_size, 0, 100000, false, false, 0},
      {"final rename fails", mid_size, 0, -1, true, false, 0},
      {"write fails in the second chunk", static_cast<size_t>(two_chunks), 0, kMaxChunkSize + kDataBufSize, false,
       false, kMaxChunkSize},
      {"resumed file, write fails", mid_size, kDataBufSize, 1000, false, false, 0},
      {"empty file, final rename fails", 0, 0, -1, true, false, 0},
      {"resumed at its end, final rename fails", mid_size, mid, -1, true, false, 0},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::string data = RandomBytes(c.size, 8);
    WriteSource(dir.Sub("f.bin"), data);
    const std::string target = dir.Sub("f.store");
    test::WriteFile(target, "the stored copy");
    // With resume_at = 0 no partial file is made, so the case starts as a first transfer would.
    if (c.resume_at > 0) test::WriteFile(CopyFileUtil::getPartialPath(target), data.substr(0, c.resume_at));
    test::FaultEnv env;
    env.append_budget = c.append_budget;
    if (c.fail_rename) env.fail_rename = [&](const std::string& to) { return to == target; };
    Outcome o = Transfer({dir.Sub("f.bin"), c.resume_at}, {target});
    EXPECT_EQ(o.sent, c.stored) << c.name;
    EXPECT_EQ(o.received, c.stored) << c.name;
    // What had been in the partial file before the resume is not counted again. When the final
    // rename fails the expected sum is 0, even though the data was already written: bytes count
    // only once the confirmation that covers them has come. For two chunks with a failure in the
    // second, the first one stays counted.
    EXPECT_EQ(o.send_counted, c.counted) << c.name;
    EXPECT_EQ(o.receive_counted, c.counted) << c.name;
    if (c.stored) {
      EXPECT_EQ(o.send_events, Events{}) << c.name;
      EXPECT_TRUE(test::ReadFile(target) == data) << c.name;
      continue;
    }
    EXPECT_EQ(o.send_events, (Events{"WriteFileError", "MarkContinus"})) << c.name;
    EXPECT_EQ(o.receive_events, (Events{"WriteFileError", "MarkContinus"})) << c.name;
    EXPECT_EQ(test::ReadFile(target), "the stored copy") << c.name;
  }
}

// ---- Streams ---------------------------------------------------------------------------------

TEST(NetTransfer, StreamsTravelWholeAndOversizedStreamsAreRefused) {
  struct Case {
    const char* name;
    std::string data;
    // Largest stream the receiver agrees to take. The value 1000 also marks the refused case for
    // the checks below; with 700000 bytes offered, the sender gets a single WriteFileError.
    int64_t max;
    bool compressed;
  };
  const Case cases[] = {
      {"compressible", MixedBytes(700000, 11), kMaxReceiveStreamSize, true},
      {"noise", RandomBytes(700000, 12), kMaxReceiveStreamSize, false},
      {"oversized", MixedBytes(700000, 11), 1000, false},
  };
  for (const Case& c : cases) {
    test::SocketPair pair = MakeSocketPair();
    // The text stands in for old content of the caller's string. A successful receive has to
    // replace it, not append to it.
    std::string received = "stale";
    bool sent = false, got = false, announced = false;
    RecordSend send_op;
    RecordReceive rev_op;
    RunBoth(
        [&] {
          TNetworkSendStreamHandle send;
          send.SetTcpSocket(pair.a.get());
          send.SetSendFileOperator(&send_op);
          // The handle is given a pointer, so the data must stay in place until Update has
          // returned. The case table outlives the run.
          send.SetSendStream(&c.data);
          sent = send.Update();
        },
        [&] {
          TNetworkReceiveStreamHandle rev;
          rev.SetTcpSocket(pair.b.get());
          rev.SetRecieveFileOperator(&rev_op);
          rev.SetRevStream(&received);
          rev.SetMaxStreamSize(c.max);
          got = rev.Update();
          announced = rev.getIsZipFile();
        });
    if (c.max == 1000) {
      EXPECT_FALSE(sent) << c.name;
      EXPECT_FALSE(got) << c.name;
      EXPECT_EQ(send_op.events, Events{"WriteFileError"}) << c.name;
    } else {
      EXPECT_TRUE(sent && got) << c.name;
      EXPECT_TRUE(received == c.data) << c.name;
      EXPECT_EQ(announced, c.compressed) << c.name;
    }
  }
}

// A connection lends the same chunk memory to each of its transfers: larger, smaller,
// compressed or not, every one arrives whole and nothing of an earlier one shows.
TEST(NetTransfer, ChunkMemoryLentByAConnectionServesEveryTransferInTurn) {
  // The order matters: a stream of more than one chunk comes first, then 5000 bytes, then noise
  // that is not worth compressing, then one byte. Anything left in the lent memory from a larger
  // stream would show in a smaller one.
  const std::string streams[] = {MixedBytes(kMaxChunkSize + 300000, 31), MixedBytes(5000, 32),
                                 RandomBytes(2 * kDataBufSize + 9, 33), MixedBytes(1, 34)};
  // One pair serves the four transfers in a row. Each end therefore has to read exactly the lines
  // and bytes of its own transfer; one too many or too few would put the next opening out of step.
  test::SocketPair pair = MakeSocketPair();
  // Each side has its own memory because the two handles work at the same time. Both objects are
  // declared outside the loop so that they outlive the handles and carry their allocation from one
  // stream to the next.
  TTransferBuffers send_memory, receive_memory;
  for (const std::string& data : streams) {
    std::string received = "stale";
    bool sent = false, got = false;
    RecordSend send_op;
    RecordReceive rev_op;
    RunBoth(
        [&] {
          TNetworkSendStreamHandle send;
          send.SetTcpSocket(pair.a.get());
          send.SetSendFileOperator(&send_op);
          send.SetSendStream(&data);
          send.SetBuffers(&send_memory);
          sent = send.Update();
        },
        [&] {
          TNetworkReceiveStreamHandle rev;
          rev.SetTcpSocket(pair.b.get());
          rev.SetRecieveFileOperator(&rev_op);
          rev.SetRevStream(&received);
          rev.SetBuffers(&receive_memory);
          got = rev.Update();
        });
    EXPECT_TRUE(sent && got) << data.size();
    EXPECT_TRUE(received == data) << data.size();
  }
  // Shows that the lent memory was really used. Without this check a handle that ignored
  // SetBuffers and allocated for itself would pass as well.
  EXPECT_GT(receive_memory.Wire.capacity(), 0u);
}

struct FramedOutcome {
  bool sent = false, got = false;
  Events send_events, receive_events;
  std::string received;
  size_t chunks_left = 0;
  int64_t send_counted = 0, receive_counted = 0;
};

// A framed send of |data| into a receiving stream handle.
FramedOutcome SendFramed(const std::string& data, bool zip, test::SocketPair pair = MakeSocketPair(),
                         int stop_after_pieces = -1) {
  FramedOutcome out;
  // The stream is cut into frames before the transfer begins, and the sender receives these frames
  // instead of the raw data. It uses them up, which is why the object is local to this call and
  // not shared between runs.
  TFramedStream framed = SendFileUtil::FrameStream(data);
  RecordSend send_op;
  send_op.stop_after_pieces = stop_after_pieces;
  RecordReceive rev_op;
  RunBoth(
      [&] {
        {
          TNetworkSendFramedHandle send;
          send.SetTcpSocket(pair.a.get());
          send.SetSendFileOperator(&send_op);
          send.SetIsZip(zip);
          send.SetFramedStream(&framed);
          out.sent = send.Update();
        }
        // The inner braces end the handle before the chunks are counted, so anything it releases
        // on destruction is already accounted for.
        out.chunks_left = framed.Chunks.size();
      },
      [&] {
        TNetworkReceiveStreamHandle rev;
        rev.SetTcpSocket(pair.b.get());
        rev.SetRecieveFileOperator(&rev_op);
        rev.SetRevStream(&out.received);
        out.got = rev.Update();
      });
  out.send_events = send_op.events;
  out.receive_events = rev_op.events;
  out.send_counted = send_op.counted;
  out.receive_counted = rev_op.counted;
  return out;
}

TEST(NetTransfer, FramedStreamsArriveWholeAndGiveUpTheirChunks) {
  // The list covers no chunk, one chunk and two chunks. The braces give the three values the same
  // type, which a braced list in a range loop needs.
  for (size_t size : {size_t{0}, size_t{700000}, size_t{kMaxChunkSize} + 300000}) {
    const std::string data = MixedBytes(size, 17);
    FramedOutcome out = SendFramed(data, true);
    EXPECT_TRUE(out.sent && out.got) << size;
    EXPECT_TRUE(out.received == data) << size;
    EXPECT_EQ(out.chunks_left, 0u) << size;
    EXPECT_EQ(out.send_events, Events{}) << size;
    // Progress is counted in bytes of the original data. The frames on the wire are smaller,
    // because half of MixedBytes compresses well, so counting wire bytes would fail here.
    EXPECT_EQ(out.send_counted, static_cast<int64_t>(size)) << size;
    EXPECT_EQ(out.receive_counted, static_cast<int64_t>(size)) << size;
  }
}

TEST(NetTransfer, AFramedSendThatCannotGoOnFailsOnceAndCleanly) {
  const std::string data = MixedBytes(size_t{kMaxChunkSize} + 300000, 19);
  // Framed data cannot be sent plain: refused as unreadable before any chunk.
  FramedOutcome plain = SendFramed(data, false);
  EXPECT_FALSE(plain.sent || plain.got);
  EXPECT_EQ(plain.send_events, Events{"ReadFileError"});
  EXPECT_EQ(plain.receive_events, Events{"ReadFileError"});
  // Cut inside the first chunk's pieces.
  FramedOutcome cut = SendFramed(data, true, MakeSocketPair(200000));
  EXPECT_FALSE(cut.sent || cut.got);
  // No MarkContinus follows, in contrast to a cut file transfer: a stream held in memory leaves no
  // partial file to continue from.
  EXPECT_EQ(cut.send_events, Events{"LostConnect"});
  // Stopped by the run: both ends finish, and a stop is no error.
  FramedOutcome stopped = SendFramed(data, true, MakeSocketPair(), 3);
  EXPECT_FALSE(stopped.sent || stopped.got);
  EXPECT_EQ(stopped.send_events, Events{});
  // What went of the unconfirmed chunk counts for nothing on either side.
  for (const FramedOutcome* o : {&cut, &stopped}) {
    EXPECT_EQ(o->send_counted, 0);
    EXPECT_EQ(o->receive_counted, 0);
  }
}

// ---- A scripted peer ---------------------------------------------------------------------------

// The sender's lines up to the first chunk, answering the receiver's opening replies.
void ScriptOpening(platform::TcpSocket* s, int64_t size, bool zip) {
  Sock::SendJsonStr(s, "IsCreateReadSuccess", true);
  Sock::SendJsonStr(s, "ReadFileSize", size);
  Sock::SendJsonStr(s, "ReadFilePos", int64_t{0});
  // The two replies are read and dropped without a check. Left unread they would turn up later as
  // the first answers of the chunk dialogue, and a comparison with a lone "Stop" would fail.
  Sock::RevJsonStr(s);  // IsEnouthSpace
  Sock::RevJsonStr(s);  // IsCreateWriteSuccess
  Sock::SendJsonStr(s, "FileTime", "43831.5");
  Sock::SendJsonStr(s, "IsZipFile", zip);
}

TEST(NetTransfer, HostileSizesFromTheSenderAreRefused) {
  struct Case {
    const char* name;
    bool zip;
    // These are the file's size, the chunk's size in the file, the chunk's size on the wire and
    // the announced size of one piece. Each row keeps the other values plausible so that a single
    // rule is broken.
    int64_t file_size, read_size, send_size, piece;
    std::string wire;  // the chunk's bytes as sent
    const char* report;
    bool piece_refused = false;  // answered with the refusal alone
  };
  std::string framed;
  // The frame inflates to 200 bytes while its row announces a chunk of 100; the one below inflates
  // to 50. Their wire sizes are given truthfully, so the mismatch shows only after inflating,
  // which is why these rows expect WriteFileError and not LostConnect.
  SendFileUtil::CompressStream(std::string(200, 'x'), framed);
  std::string short_frame;
  SendFileUtil::CompressStream(std::string(50, 'x'), short_frame);
  // The file is made two chunks long so that an oversized chunk still lies within the file.
  // Otherwise the rule against chunks past the end of the file could refuse it first.
  const int64_t big = 2LL * kMaxChunkSize;
  const Case cases[] = {
      {"piece above one buffer", false, 600000, 600000, 600000, 600000, "", "LostConnect", true},
      {"piece past its chunk", false, 100, 100, 100, 200, "", "LostConnect", true},
      {"negative piece", false, 100, 100, 100, -5, "", "LostConnect", true},
      {"chunk above the maximum", false, big, kMaxChunkSize + 1, kMaxChunkSize + 1, 1000, "", "LostConnect"},
      {"chunk past the file", false, 100, 200, 200, 200, "", "LostConnect"},
      {"plain chunk with another wire size", false, 100, 100, 90, 90, "", "LostConnect"},
      {"frame above the wire maximum", true, big, kMaxChunkSize, kMaxChunkWireSize + 1, 1000, "", "LostConnect"},
      {"frame inflating past its chunk", true, 100, 100, static_cast<int64_t>(framed.size()),
       static_cast<int64_t>(framed.size()), framed, "WriteFileError"},
      {"frame inflating short of its chunk", true, 100, 100, static_cast<int64_t>(short_frame.size()),
       static_cast<int64_t>(short_frame.size()), short_frame, "WriteFileError"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::string target = dir.Sub("f.store");
    test::WriteFile(target, "the stored copy");
    test::SocketPair pair = MakeSocketPair();
    RecordReceive rev_op;
    bool got = true;
    std::vector<std::string> answers;
    RunBoth(
        [&] {
          platform::TcpSocket* s = pair.a.get();
          ScriptOpening(s, c.file_size, c.zip);
          Sock::SendJsonStr(s, "FileReadStatus", true);
          Sock::SendJsonStr(s, "FileReadSize", static_cast<int32_t>(c.read_size));
          Sock::SendJsonStr(s, "FileSendSize", static_cast<int32_t>(c.send_size));
          Sock::SendJsonStr(s, "SendFileSizeNow", c.piece);
          // Turns the announced piece into a number of bytes that can really be sent. A piece of
          // -5 becomes 0, since converting it straight to size_t would give a huge length; 600000
          // lies under the upper bound of 1048576 and is sent in full.
          const auto filler = static_cast<size_t>(std::clamp<int64_t>(c.piece, 0, 1 << 20));
          std::string wire = c.wire.empty() ? std::string(filler, 'z') : c.wire;
          s->SendAll(wire.data(), wire.size());
          Sock::SendJsonStr(s, "SendFileCompletedNow", false);
          // Read whatever comes back until the receiver ends the dialogue.
          for (int i = 0; i < 10; ++i) {
            std::string line = Sock::RevData(s, 5);
            if (line.empty()) break;
            answers.push_back(Sock::ReadMsgToMsgStr(line));
          }
          s->Close();
        },
        [&] {
          TNetworkReceiveFileHandle rev;
          rev.SetTcpSocket(pair.b.get());
          rev.SetRecieveFileOperator(&rev_op);
          rev.SetReceiveFilePath(target);
          got = rev.Update();
          // Closing this end is what lets the script's reading loop finish promptly after the
          // receiver has given up.
          pair.b->Close();
        });
    EXPECT_FALSE(got) << c.name;
    // This has to be an assertion that leaves the test, because front() on an empty vector is
    // undefined. Only the first event is compared, as others may follow it.
    ASSERT_FALSE(rev_op.events.empty()) << c.name;
    EXPECT_EQ(rev_op.events.front(), c.report) << c.name;
    EXPECT_EQ(test::ReadFile(target), "the stored copy") << c.name;
    EXPECT_FALSE(fs::exists(CopyFileUtil::getPartialPath(target))) << c.name << ": refused data leaves no partial file";
    if (c.piece_refused) {
      EXPECT_EQ(answers, std::vector<std::string>{"Stop"}) << c.name << ": one refusal, never \"Completed\"";
    }
  }
}

// A stream inflates each chunk in place at its end: a frame that inflates to another size
// fails the receive as refused and leaves nothing of that chunk behind.
TEST(NetTransfer, ADamagedFrameLeavesNothingOfItsChunkInAStream) {
  const std::string first = MixedBytes(kMaxChunkSize, 41);
  std::string good, past, short_of;
  SendFileUtil::CompressStream(first, good);
  SendFileUtil::CompressStream(std::string(200, 'x'), past);
  SendFileUtil::CompressStream(std::string(50, 'x'), short_of);
  // The frames are held by reference, so the strings must outlive this table; they are declared
  // before it in the same test.
  const struct {
    const char* name;
    const std::string& frame;
  } cases[] = {{"inflating past its chunk", past}, {"inflating short of its chunk", short_of}};
  for (const auto& c : cases) {
    test::SocketPair pair = MakeSocketPair();
    RecordReceive rev_op;
    bool got = true, refused = false;
    std::string received;
    RunBoth(
        [&] {
          platform::TcpSocket* s = pair.a.get();
          Sock::SendJsonStr(s, "IsCreateReadSuccess", true);
          // The announced size covers both chunks: kMaxChunkSize for the intact one and 100 for
          // the damaged one, whose frame inflates to 200 or 50 bytes instead.
          Sock::SendJsonStr(s, "ReadFileSize", int64_t{kMaxChunkSize + 100});
          Sock::SendJsonStr(s, "ReadFilePos", int64_t{0});
          Sock::RevJsonStr(s);  // IsEnouthSpace
          Sock::RevJsonStr(s);  // IsCreateWriteSuccess
          Sock::SendJsonStr(s, "IsZipFile", true);  // a stream has no time line
          const std::pair<int64_t, const std::string*> chunks[] = {{kMaxChunkSize, &good}, {100, &c.frame}};
          for (const auto& [size, wire] : chunks) {
            Sock::SendJsonStr(s, "FileReadStatus", true);
            Sock::SendJsonStr(s, "FileReadSize", size);
            Sock::SendJsonStr(s, "FileSendSize", static_cast<int64_t>(wire->size()));
            // The first frame is larger than the receiver takes in one piece, so it is cut at
            // kDataBufSize. The last piece carries the remainder.
            for (size_t at = 0; at < wire->size(); at += kDataBufSize) {
              const size_t piece = std::min<size_t>(kDataBufSize, wire->size() - at);
              Sock::SendJsonStr(s, "SendFileSizeNow", static_cast<int64_t>(piece));
              s->SendAll(wire->data() + at, piece);
              Sock::SendJsonStr(s, "SendFileCompletedNow", false);
              // Each accepted piece is answered by two lines, the status "Speed" and the speed
              // value, and both must be read to stay in step. Another status ends the sending of
              // pieces for this chunk.
              if (Sock::ReadMsgToMsgStr(Sock::RevData(s, 5)) != "Speed") break;
              Sock::RevData(s, 5);  // ReceiveSpeed
            }
            Sock::RevData(s, 5);  // Completed
            // The receiver confirms a chunk with its inflated size, not its wire size. For the
            // intact chunk that is kMaxChunkSize, and the script goes on to the damaged one; a
            // different answer ends the sending.
            if (Sock::ReadMsgToMsgStr(Sock::RevData(s, 5)) != std::to_string(size)) break;  // FileWriteSize
          }
          for (int i = 0; i < 10 && !Sock::RevData(s, 5).empty(); ++i) {
          }
          s->Close();
        },
        [&] {
          TNetworkReceiveStreamHandle rev;
          rev.SetTcpSocket(pair.b.get());
          rev.SetRecieveFileOperator(&rev_op);
          rev.SetRevStream(&received);
          got = rev.Update();
          // The flag separates a refusal of the data from a broken connection; got is false in
          // both cases.
          refused = rev.getIsRefused();
          pair.b->Close();
        });
    EXPECT_FALSE(got) << c.name;
    EXPECT_TRUE(refused) << c.name;
    // The first chunk was confirmed and has to stay, while none of the 'x' bytes inflated from the
    // second frame may follow it. The message gives the length, which tells a leftover from a
    // loss.
    EXPECT_TRUE(received == first) << c.name << ": " << received.size() << " bytes";
  }
}

// A sender may announce compression for every file and still send archives as they are;
// only announced chunks of a target that is no archive are unframed.
TEST(NetTransfer, TheReceiverUnframesAnnouncedChunksOfNonArchivesOnly) {
  struct Case {
    const char* target;
    // The first flag is what the opening says, the second is what the bytes really are. Keeping
    // them apart allows rows where the two contradict each other.
    bool announced, framed;
    bool stored;  // else refused, leaving the old copy
  };
  const Case cases[] = {
      {"a.zip", true, false, true},   // an archive announced as compressed, sent plain
      {"b.7Z", true, false, true},
      {"c.txt", true, true, true},    // unframed
      {"d.txt", false, false, true},  // stored as sent
      {"e.zip", false, false, true},
      {"f.txt", true, false, false},  // announced, but no frame: refused
      {"g.rar", true, true, false},   // an archive is never unframed; its sizes disagree
  };
  const std::string data = MixedBytes(3000, 21);
  std::string framed;
  SendFileUtil::CompressStream(data, framed);
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::string target = dir.Sub(c.target);
    test::WriteFile(target, "the stored copy");
    const std::string& wire = c.framed ? framed : data;
    test::SocketPair pair = MakeSocketPair();
    RecordReceive rev_op;
    bool got = false;
    RunBoth(
        [&] {
          platform::TcpSocket* s = pair.a.get();
          ScriptOpening(s, static_cast<int64_t>(data.size()), c.announced);
          Sock::SendJsonStr(s, "FileReadStatus", true);
          // The size in the file is 3000 in every row, and only the wire size changes with
          // framing. For "g.rar" the chunk is handled as plain, so 3000 and the smaller frame size
          // disagree and the chunk is refused; for "f.txt" the sizes agree but the bytes are no
          // frame.
          Sock::SendJsonStr(s, "FileReadSize", static_cast<int32_t>(data.size()));
          Sock::SendJsonStr(s, "FileSendSize", static_cast<int32_t>(wire.size()));
          Sock::SendJsonStr(s, "SendFileSizeNow", static_cast<int64_t>(wire.size()));
          s->SendAll(wire.data(), wire.size());
          Sock::SendJsonStr(s, "SendFileCompletedNow", false);
          // Reads on until the receiver closes its end. Closing right after the data could cut off
          // a receiver that still has its answers to write, and a case that should store the file
          // would then fail for the wrong reason.
          for (int i = 0; i < 10 && !Sock::RevData(s, 5).empty(); ++i) {
          }
          s->Close();
        },
        [&] {
          TNetworkReceiveFileHandle rev;
          rev.SetTcpSocket(pair.b.get());
          rev.SetRecieveFileOperator(&rev_op);
          rev.SetReceiveFilePath(target);
          got = rev.Update();
          // The flag keeps reporting the sender's announcement, even for an archive target whose
          // chunks are not unframed.
          EXPECT_EQ(rev.getIsZipFile(), c.announced) << c.target;
          pair.b->Close();
        });
    EXPECT_EQ(got, c.stored) << c.target;
    EXPECT_TRUE(test::ReadFile(target) == (c.stored ? data : "the stored copy")) << c.target;
    EXPECT_FALSE(fs::exists(CopyFileUtil::getPartialPath(target))) << c.target;
    if (c.stored) {
      EXPECT_EQ(rev_op.events, Events{}) << c.target;
    }
  }
}

TEST(NetTransfer, OpeningValuesOutOfRangeCreateNothing) {
  struct Case {
    const char* name;
    int64_t size, pos;
  };
  const Case cases[] = {{"negative size", -5, 0}, {"position past the size", 10, 20}, {"negative position", 10, -1}};
  for (const Case& c : cases) {
    test::TempDir dir;
    test::SocketPair pair = MakeSocketPair();
    RecordReceive rev_op;
    std::string space, created;
    RunBoth(
        [&] {
          platform::TcpSocket* s = pair.a.get();
          Sock::SendJsonStr(s, "IsCreateReadSuccess", true);
          Sock::SendJsonStr(s, "ReadFileSize", c.size);
          Sock::SendJsonStr(s, "ReadFilePos", c.pos);
          // The reply about space comes first and has to be read to reach the one that matters
          // here, whether the target could be created.
          space = Sock::RevJsonStr(s);
          created = Sock::RevJsonStr(s);
        },
        [&] {
          TNetworkReceiveFileHandle rev;
          rev.SetTcpSocket(pair.b.get());
          rev.SetRecieveFileOperator(&rev_op);
          rev.SetReceiveFilePath(dir.Sub("sub/f.store"));
          EXPECT_FALSE(rev.Update()) << c.name;
        });
    // A boolean false arrives as the text "0".
    EXPECT_EQ(created, "0") << c.name;
    EXPECT_EQ(rev_op.events, Events{"WriteFileError"}) << c.name;
    // The folder above the target must not exist either, so the values have to be checked before
    // the receiver touches the disk.
    EXPECT_FALSE(fs::exists(dir.Sub("sub"))) << c.name;
  }
}

// A receiver that reports a fixed speed and records the piece sizes it was sent.
TEST(NetTransfer, PiecesFollowTheReportedSpeedAndTheLimit) {
  struct Case {
    const char* name;
    int64_t reported;
    bool limited;
    int64_t limit;
    // Bounds for the size of a piece. Where a row allows 2048 beside its final value, it leaves
    // room for pieces that went out before the first report arrived: the negative speed settles at
    // 1024, the huge one at a whole buffer.
    int64_t lo, hi;
    bool reaches_hi;  // the receiver's speed arrives while pieces go out, so later pieces use it
  };
  const Case cases[] = {
      {"limit below the speed", 100000, true, 2048, 2048, 2048, true},
      {"tiny limit floors at 1024", 100000, true, 10, 1024, 1024, true},
      {"huge speed caps at one buffer", int64_t{1} << 40, false, 0, 2048, kDataBufSize, true},
      {"negative speed floors at 1024", -7, false, 0, 1024, 2048, false},
  };
  for (const Case& c : cases) {
    test::SocketPair pair = MakeSocketPair();
    const std::string data = RandomBytes(kDataBufSize * 3 + 5000, 12);
    std::vector<int64_t> pieces;
    RecordSend send_op;
    send_op.limited = c.limited;
    send_op.limit = c.limit;
    bool sent = false;
    RunBoth(
        [&] {
          TNetworkSendStreamHandle send;
          send.SetTcpSocket(pair.a.get());
          send.SetSendFileOperator(&send_op);
          // Compression is off so that pieces and wire size follow from the data size alone.
          send.SetIsZip(false);
          send.SetSendStream(&data);
          sent = send.Update();
        },
        [&] {
          platform::TcpSocket* s = pair.b.get();
          // Reads the opening as a receiver would: readable or not, size, position. Only the size
          // is kept, because it decides when the dialogue is over.
          Sock::RevJsonStr(s);
          int64_t size = Sock::RevJsonInt64(s);
          Sock::RevJsonStr(s);
          Sock::SendJsonStr(s, "IsEnouthSpace", true);
          Sock::SendJsonStr(s, "IsCreateWriteSuccess", true);
          Sock::RevJsonStr(s);  // IsZipFile
          int64_t done = 0;
          std::vector<char> buf(kDataBufSize);
          while (done < size) {
            Sock::RevJsonStr(s);  // FileReadStatus
            // The first number is the chunk's size in the stream, which is added to done and sent
            // back as FileWriteSize. The second is its size on the wire, which the pieces count
            // down.
            int64_t d = Sock::RevJsonInt64(s);
            int64_t e = Sock::RevJsonInt64(s);
            int64_t left = e;
            // Speed after every piece, the first answer included, so all pieces follow it.
            while (left > 0) {
              int64_t p = Sock::RevJsonInt64(s);
              pieces.push_back(p);
              // The buffer holds kDataBufSize bytes, so a larger piece must not reach the read
              // below. A piece of 0 or less would make no progress and the loop would not end.
              if (p <= 0 || p > kDataBufSize) return;
              for (int64_t got = 0; got < p;) {
                // A read may return fewer bytes than asked for, so the loop goes on until the
                // whole piece is in. Each read starts at the front of the buffer because only the
                // sizes matter here.
                long n = Sock::RevBuf(s, buf.data(), static_cast<size_t>(p - got));
                if (n <= 0) return;
                got += n;
              }
              left -= p;
              Sock::RevJsonStr(s);  // SendFileCompletedNow
              Sock::SendJsonStr(s, "ReceiveStatus", "Speed");
              Sock::SendJsonStr(s, "ReceiveSpeed", c.reported);
            }
            Sock::SendJsonStr(s, "ReceiveStatus", "Completed");
            Sock::SendJsonStr(s, "FileWriteSize", d);
            done += d;
          }
        });
    EXPECT_TRUE(sent) << c.name;
    // The last piece is left out of the check, so more than two are needed for it to say anything.
    // With the largest pieces allowed, 3 * kDataBufSize + 5000 bytes still take four.
    ASSERT_GT(pieces.size(), 2u) << c.name;
    int64_t largest = 0;
    // The last piece may be a remainder; every other one follows the rule.
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
      EXPECT_GE(pieces[i], c.lo) << c.name << " piece " << i;
      EXPECT_LE(pieces[i], c.hi) << c.name << " piece " << i;
      largest = std::max(largest, pieces[i]);
    }
    if (c.reaches_hi) {
      // The bounds alone would accept a sender that stayed at its starting size. Reaching the
      // upper one proves that the reported speed or the limit was applied.
      EXPECT_EQ(largest, c.hi) << c.name;
    }
  }
}

// ---- Keep-alive ------------------------------------------------------------------------------

TEST(HeartBeat, SentOnlyAfterMoreThanTenSecondsAndSkippedByReaders) {
  test::SocketPair pair = MakeSocketPair();
  using Clock = HeartBeatReceiver::Clock;
  // Whole seconds are compared, so 10.5 seconds count as 10, which is not more than 10. The half
  // second also leaves time for the test to get to the call.
  Clock::time_point start = Clock::now() - std::chrono::milliseconds(10500);
  HeartBeatReceiver::CheckSend(pair.a.get(), start);  // 10 whole seconds: nothing
  Clock::time_point old = Clock::now() - std::chrono::seconds(11);
  start = old;
  HeartBeatReceiver::CheckSend(pair.a.get(), start);
  // Sending moves the reference time forward through the argument, so the next interval starts
  // from this keep-alive.
  EXPECT_GT(start, old);
  Sock::SendData(pair.a.get(), "answer");
  EXPECT_EQ(Sock::RevData(pair.b.get(), 5), "<23>");
  Sock::SendData(pair.a.get(), "<23>");
  Sock::SendData(pair.a.get(), "<23>");
  Sock::SendData(pair.a.get(), "second");
  // This also proves that the first CheckSend sent nothing. Had it done so, a second "<23>" would
  // lie ahead of "answer" and be read here, since RevData does not skip keep-alives.
  EXPECT_EQ(Sock::RevData(pair.b.get(), 5), "answer");
  // Both keep-alives queued before "second" are skipped in one call, so the caller sees just the
  // next real line.
  EXPECT_EQ(HeartBeatReceiver::CheckReceive(pair.b.get()), "second");
  pair.a->Close();
  // A closed connection yields an empty text, so the skipping loop ends instead of waiting for
  // another line.
  EXPECT_EQ(HeartBeatReceiver::CheckReceive(pair.b.get()), "");
}

}  // namespace
}  // namespace stow::transfer
