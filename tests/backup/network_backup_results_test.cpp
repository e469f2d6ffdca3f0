// The storage requests one scan result becomes on a network run, against a scripted
// storage side on a socket pair: the exact lines of each request, and what a pack counts
// as stored depending on the storage side's answer after unpacking.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "backup/apply_results.h"
#include "backup/backup_engine.h"
#include "backup/network_backup.h"
#include "backup/ops_fixture.h"
#include "network/socket_util.h"
#include "transfer/fault_env.h"
#include "transfer/transfer_test_util.h"

namespace stow::backup {
namespace {

namespace fs = std::filesystem;
namespace Sock = network::MySocketUtil;

// Plays one scan result through the sending code on one end of a socket pair while a lambda,
// acting as the storage side, reads the other end. SetUp registers a network destination and one
// item, and points params_ at them and at the pair's first socket. Tests then adjust params_, send
// through the result handle or the resume step, and compare the request lines read, the item's
// completed size, the run's error flag and the queued XML changes. Since params_ keeps a raw
// socket pointer and outlives each case, a test that replaces pair_ must set that pointer again
// and reset the flag.
class NetworkResultTest : public test::OpsTest {
 protected:
  void SetUp() override {
    test::OpsTest::SetUp();
    src_ = dir_.Sub("src");
    fs::create_directories(src_);
    DesItemAppApi::AddNetworkItem(des_, 0);
    AllowPath(src_);
    BackupItemUserApi::AddItem(des_, src_, core::TBackupConfigInfo{});
    pair_ = test::MakeSocketPair();
    params_.DesItemID = des_;
    params_.SourcePath = src_;
    params_.SpeedReader = &speed_;
    params_.TcpSocket = pair_.a.get();
    Drop();
  }

  // Carries out |result| here while |storage| plays the other side.
  template <class Storage>
  void Apply(transfer::TScanResultInfo* result, Storage storage) {
    // The sender may wait for an answer that only the storage lambda writes, and the lambda waits
    // for lines that only the sender writes, so neither can run to its end before the other
    // starts.
    test::RunBoth(
        [&] {
          TNetworkBackupResultHandle handle;
          handle.SetScanResultInfo(result);
          handle.SetParams(&params_);
          handle.SetTcpSocket(pair_.a.get());
          handle.Update();
        },
        [&] { storage(pair_.b.get()); });
  }

  int Count(const std::vector<std::string>& names, const std::string& name) {
    return static_cast<int>(std::count(names.begin(), names.end(), name));
  }

  // An item that is gone gives -1, so a test that expects 0 fails for a lost item instead of
  // passing as if nothing were stored.
  int64_t CompletedSize() {
    TBackupItemReadInfo read(des_, src_);
    const TBackupItemInfo* item = read.getItem();
    return item ? item->CompletedSize : -1;
  }

  // Everything the daily log holds.
  std::string DailyLog() {
    std::string all;
    for (auto& e : fs::directory_iterator(dir_.Sub("data/Log"))) all += test::ReadFile(e.path().string());
    return all;
  }

  const std::string des_ = "STOR0001:/srv/cloud";
  std::string src_;
  // End a belongs to the sender under test and end b to the scripted storage side.
  test::SocketPair pair_;
  transfer::TSpeedReader speed_;
  TNetworkBackupParamsData params_;
};

TEST_F(NetworkResultTest, RemovalsAreSentAsPlainRequestsAndANewFolderInTheValueLineForm) {
  struct Case {
    const char* name;
    bool folder_result;  // else a file
    bool add;            // add folder instead of a removal
    // Keeping deleted copies changes the request number and adds a line: a file removal goes from
    // 4 to 6, a folder removal from 5 to 7, and the count follows the "0".
    bool keep;
    std::vector<std::string> lines;  // a value line's value
    bool reply;
  };
  const std::string p = "/home/a/x.txt.e_abc";
  const Case cases[] = {
      {"remove file", false, false, false, {"4", p, "0"}, true},
      {"remove folder", true, false, false, {"5", p, "0"}, true},
      {"recycle file", false, false, true, {"6", p, "0", "3"}, true},
      {"recycle folder", true, false, true, {"7", p, "0", "3"}, true},
      // The value-line form leaves room for the folder's bits beside its path.
      {"add folder", true, true, false, {"Json", "3", p, "0"}, false},
  };
  for (const Case& c : cases) {
    params_.IsSaveDeleted = c.keep;
    // Set in every case, so the three-line removals also show that the count stays out of the
    // request when nothing is kept.
    params_.KeepDeletedCount = 3;
    std::unique_ptr<transfer::TScanResultInfo> result;
    // Tested before folder_result because the add-folder case sets both flags and would otherwise
    // become a folder removal.
    if (c.add)
      result = std::make_unique<transfer::TScanResultAddFolderInfo>(p);
    else if (c.folder_result)
      result = std::make_unique<transfer::TScanResultRemoveFolderInfo>(p);
    else
      result = std::make_unique<transfer::TScanResultRemoveFileInfo>(p);
    std::vector<std::string> got;
    Apply(result.get(), [&](platform::TcpSocket* s) {
      for (size_t i = 0; i < c.lines.size(); ++i) {
        const std::string line = Sock::RevData(s, 5);
        // Value lines are reduced to their value, so both forms compare against the same kind of
        // list; plain lines are compared as they came.
        got.push_back(c.add ? Sock::ReadMsgToMsgStr(line) : line);
      }
      if (c.reply) Sock::SendData(s, "1");
    });
    EXPECT_EQ(got, c.lines) << c.name;
    // The loop above stops at the expected number of lines, so a surplus line would go unnoticed
    // without this look at the socket.
    EXPECT_EQ(pair_.b->WaitReadable(50), 0) << c.name << ": nothing more was sent";
  }
}

TEST_F(NetworkResultTest, NewFileIsAskedForInTheValueLineForm) {
  test::WriteFile(src_ + "/a.txt", "hello");
  params_.IsEncrypted = true;
  params_.Password = "pw";
  params_.ExtPassword = ".e_xyz";
  transfer::TScanResultAddFileInfo add(src_ + "/a.txt");
  std::vector<std::string> got;
  Apply(&add, [&](platform::TcpSocket* s) {
    // The first line is kept raw, because the test checks its key as well as its value; the next
    // three are read as values only.
    got.push_back(Sock::RevData(s, 5));
    for (int i = 0; i < 3; ++i) got.push_back(Sock::RevJsonStr(s));
    // The file's data follows the request on the same socket, so the storage side has to receive
    // it for the sender to finish.
    transfer::TReceiveFileOperator op;
    transfer::TNetworkReceiveFileHandle receive;
    receive.SetTcpSocket(s);
    receive.SetRecieveFileOperator(&op);
    receive.SetReceiveFilePath(dir_.Sub("stored.bin"));
    EXPECT_TRUE(receive.Update());
  });
  ASSERT_EQ(got.size(), 4u);
  EXPECT_NE(got[0].find("\"CloudReqType\""), std::string::npos);
  EXPECT_EQ(Sock::ReadMsgToMsgStr(got[0]), "Json");
  EXPECT_EQ(got[1], "2");
  EXPECT_EQ(got[2], src_ + "/a.txt.e_xyz");
  EXPECT_EQ(got[3], "0");
  // The suffix only changes the name in the request; deciphering the stored bytes with the
  // password shows that the content was enciphered too.
  EXPECT_EQ(transfer::CopyFileUtil::DecryptStream(test::ReadFile(dir_.Sub("stored.bin")), "pw"), "hello");
  EXPECT_EQ(Count(XmlNames(), "TBackupLogAddCompletedXml"), 1);
}

// The resume step of one file, from a stored part of |Pos| bytes.
class ResumeFrom : public TNetworkSendContinuesHandler {
 public:
  bool Send(const std::string& File, int64_t Pos) {
    // Source and destination share one path because these cases set no encryption suffix.
    FilePath = DesFilePath = File;
    Position = Pos;
    return FileCopy();
  }
};

// A file counts for its item only once the storage side confirmed it whole: what its
// transfer counted is taken back, the run is marked as not completed (a copy as not gone
// through), the log has it incomplete and the daily log says why.
TEST_F(NetworkResultTest, AFileTheStorageSideDidNotStoreCountsForNothing) {
  enum class Kind { kFile, kResumed, kCopy };
  struct Case {
    const char* name;
    Kind kind;
    int64_t size;
    int64_t resume_at;  // bytes of the stored part
    // The rename cases use -1 so that the failure comes from the rename and not from a write.
    int64_t append_budget;
    bool fail_rename;
  };
  // The 5 extra bytes make the last buffer a partial one. Resuming at kDataBufSize leaves two full
  // buffers and 5 bytes, and resuming at size leaves no data at all, only the final rename.
  const int64_t size = 3 * transfer::kDataBufSize + 5;
  const Case cases[] = {
      {"file, write fails", Kind::kFile, size, 0, 100000, false},
      {"file, final rename fails", Kind::kFile, size, 0, -1, true},
      {"empty file, final rename fails", Kind::kFile, 0, 0, -1, true},
      {"resumed file, write fails", Kind::kResumed, size, transfer::kDataBufSize, 1000, false},
      {"resumed at its end, final rename fails", Kind::kResumed, size, size, -1, true},
      {"server copy, write fails", Kind::kCopy, size, 0, 100000, false},
  };
  const std::string file = src_ + "/f.bin";
  const std::string storage = dir_.Sub("storage");
  const std::string stored = storage + "/f.bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed transfer can leave unread bytes or a broken connection behind, so each case gets a
    // new pair.
    pair_ = test::MakeSocketPair();
    params_.TcpSocket = pair_.a.get();
    params_.IsRunError = false;
    const std::string data = test::Bytes(static_cast<size_t>(c.size), 7);
    test::WriteFile(file, data);
    fs::remove_all(storage);
    fs::create_directories(storage);
    // The stored part is a true prefix of the source, as a cut transfer would leave it, and it
    // lies under the partial name and not the final one.
    if (c.resume_at > 0) test::WriteFile(transfer::CopyFileUtil::getPartialPath(stored), data.substr(0, c.resume_at));
    std::unique_ptr<TBackupCopyForm> copy;
    if (c.kind == Kind::kCopy) copy = std::make_unique<TBackupCopyForm>(src_, nullptr);
    params_.CopyForm = copy.get();
    BackupItemAppApi::SetSpaceInfo({des_, src_, 1, c.size, 0});
    Drop();
    const std::string log_before = DailyLog();
    // Created after the source and the stored part are written, so the test's own writes do not
    // use up the budget.
    test::FaultEnv env;
    env.budget_below = storage;
    env.append_budget = c.append_budget;
    // Only the move to the final name fails; renames to other paths go through.
    if (c.fail_rename) env.fail_rename = [&](const std::string& to) { return to == stored; };
    test::RunBoth(
        [&] {
          if (c.kind == Kind::kResumed) {
            ResumeFrom resume;
            resume.SetParams(&params_);
            EXPECT_FALSE(resume.Send(file, c.resume_at));
            return;
          }
          transfer::TScanResultAddFileInfo add(file);
          TNetworkBackupResultHandle handle;
          handle.SetScanResultInfo(&add);
          handle.SetParams(&params_);
          handle.SetTcpSocket(pair_.a.get());
          handle.Update();
        },
        [&] {
          platform::TcpSocket* s = pair_.b.get();
          // A resume asks with three plain lines, while a new file sends one raw line and three
          // value lines. Reading the wrong number would leave request text in front of the file
          // data.
          if (c.kind == Kind::kResumed) {
            for (int i = 0; i < 3; ++i) Sock::RevData(s, 5);
          } else {
            Sock::RevData(s, 5);
            for (int i = 0; i < 3; ++i) Sock::RevJsonStr(s);
          }
          transfer::TReceiveFileOperator op;
          transfer::TNetworkReceiveFileHandle receive;
          receive.SetTcpSocket(s);
          receive.SetRecieveFileOperator(&op);
          receive.SetReceiveFilePath(stored);
          EXPECT_FALSE(receive.Update());
        });
    EXPECT_FALSE(fs::exists(stored));
    EXPECT_EQ(CompletedSize(), 0) << "what the transfer counted was taken back";
    // A resume that fails leaves the file to the scan that follows, which sends it again.
    EXPECT_EQ(params_.IsRunError.load(), c.kind != Kind::kResumed);
    auto xml = XmlNames();
    EXPECT_EQ(Count(xml, "TBackupLogAddCompletedXml"), 0);
    // Only the plain file is logged as incomplete here: a failed resume leaves that to the later
    // scan, and a server copy marks its run through IsRunError alone.
    EXPECT_EQ(Count(xml, "TBackupLogAddIncompletedXml"), c.kind == Kind::kFile ? 1 : 0);
    // The log carries over from case to case, so the search starts at its earlier length;
    // otherwise a line from a previous case could satisfy it.
    EXPECT_NE(DailyLog().substr(log_before.size()).find(file + " to " + des_ + ": the destination could not write it"),
              std::string::npos)
        << DailyLog();
  }
  // The copy form died with the last loop pass, so the pointer to it must not stay in params_.
  params_.CopyForm = nullptr;
}

TEST_F(NetworkResultTest, PackCountsAsStoredOnlyWhenTheStorageSideSaysSo) {
  struct Case {
    const char* name;
    std::vector<std::string> answer;  // after the stream
    bool stored;
  };
  const Case cases[] = {
      {"stored after keep-alives", {"<23>", "<23>", "24"}, true},
      {"an entry refused", {"0"}, false},
      {"connection closed", {}, false},
  };
  // Sizes 1000, 1001 and 1002 with different letters make a total of 3003 and let a mixed-up or
  // missing entry show.
  for (int i = 0; i < 3; ++i) test::WriteFile(src_ + "/f" + std::to_string(i), std::string(1000 + i, 'a' + i));
  const int64_t total = 1000 + 1001 + 1002;
  // A pack goes as it was made, or held framed as a run with extra senders holds it.
  for (bool framed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(framed ? "framed" : "plain");
      pair_ = test::MakeSocketPair();
      params_.TcpSocket = pair_.a.get();
      BackupItemAppApi::SetSpaceInfo({des_, src_, 3, total, 0});
      params_.IsRunError = false;
      TBackupPackageHandler packs;
      packs.SetParams(params_);
      for (int i = 0; i < 3; ++i) {
        transfer::TScanResultAddFileInfo add(src_ + "/f" + std::to_string(i));
        add.SetFileSize(1000 + i, 0);  // as the scan found it
        bool taken = false;
        // False with taken set means that the file joined the pack and no pack is ready to go yet,
        // so all three are still there for getLastSendFile.
        EXPECT_FALSE(packs.AddZipFile(&add, &taken));
        EXPECT_TRUE(taken);
      }
      std::unique_ptr<transfer::TScanResultAddZipInfo> pack = packs.getLastSendFile();
      ASSERT_TRUE(pack);
      // Because the pack is larger than 3003 bytes, the later size check can tell whether the
      // files' sizes or the pack's own length were counted.
      ASSERT_GT(static_cast<int64_t>(pack->ZipStream.size()), total) << "headers make the pack larger";
      // Copied now because the framed form clears ZipStream and sending frees the rest.
      const std::string bytes = pack->ZipStream;
      if (framed) {
        pack->FramedStream = transfer::SendFileUtil::FrameStream(pack->ZipStream);
        // With the plain bytes gone, the framed case can only pass by sending FramedStream.
        pack->ZipStream.clear();
      }
      Drop();
      Apply(pack.get(), [&](platform::TcpSocket* s) {
        EXPECT_EQ(Sock::RevData(s, 5), "27") << c.name;
        std::string stream;
        transfer::TReceiveFileOperator op;
        transfer::TNetworkReceiveStreamHandle receive;
        receive.SetTcpSocket(s);
        receive.SetRecieveFileOperator(&op);
        receive.SetRevStream(&stream);
        EXPECT_TRUE(receive.Update()) << c.name;
        EXPECT_TRUE(stream == bytes) << c.name;
        // The stream arrives whole in every case, so the outcome depends on these lines alone:
        // "<23>" must be read past, "24" confirms, "0" refuses.
        for (const std::string& line : c.answer) Sock::SendData(s, line);
        // Closing gives the waiting sender an end of connection in place of an answer, which must
        // count as not stored.
        if (c.answer.empty()) s->Close();
      });
      EXPECT_EQ(BackupItemInfoReadUtil::ReadIsCompleted(des_, src_), c.stored) << c.name;
      EXPECT_EQ(CompletedSize(), c.stored ? total : 0) << c.name;
      EXPECT_EQ(params_.IsRunError.load(), !c.stored) << c.name;
      auto xml = XmlNames();
      EXPECT_EQ(Count(xml, "TBackupLogAddCompletedListXml"), c.stored ? 1 : 0) << c.name << ": one change for the pack";
      // A stored pack is one list change, but a failed one gives an incomplete entry for each of
      // its three files.
      EXPECT_EQ(Count(xml, "TBackupLogAddIncompletedXml"), c.stored ? 0 : 3) << c.name;
      // Checked for failed packs as well as stored ones, in both the plain and the framed form.
      EXPECT_TRUE(pack->ZipStream.empty() && pack->FramedStream.Chunks.empty()) << c.name << ": the pack's bytes are freed";
    }
  }
}

}  // namespace
}  // namespace stow::backup
