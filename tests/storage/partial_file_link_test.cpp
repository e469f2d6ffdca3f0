// A link planted at the partial name of a stored file ("<target>.qx_part") must never lead
// a writer outside its folder: every writer removes it, writes a regular file of its own
// and leaves what the link pointed to as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "core/my_file_path.h"
#include "storage/cloud_pack.h"
#include "support/test_support.h"
#include "transfer/file_pack.h"
#include "transfer/local_copy.h"
#include "transfer/net_transfer.h"
#include "transfer/transfer_test_util.h"

namespace stow::storage {
namespace {

namespace fs = std::filesystem;

// Both times lie years in the past and differ from each other, so a stamp of the current time or
// of the source's time on the outside file shows up in the checks.
constexpr std::time_t kOutsideTime = 1262304000;  // 2010-01-01 UTC
constexpr std::time_t kSourceTime = 1577934246;   // 2020-01-02 03:04:06 UTC

// Follows links, and gives 0 when the path can't be read. Neither expected time is 0, so a missing
// file fails the comparison.
std::time_t MTime(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// Uses lstat, which looks at the entry itself: a link to a regular file gives false here, where
// stat would accept it.
bool IsRegularEntry(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Stores |data| at |target| (its folder exists); true when the writer said so.
using Writer = std::function<bool(const std::string& target, const std::string& data, const test::TempDir& dir)>;

// The operator is declared before the handle that is given its address, so it is destroyed after
// it. A resume_at of 0 asks for a copy from the start.
bool LocalCopy(const std::string& target, const std::string& source, int64_t resume_at) {
  transfer::TCopyFileOperator op;
  transfer::TCopyFileHandle copy;
  copy.SetPathInfo(source, target);
  copy.SetCopyFileOperator(&op);
  copy.SetPosition(resume_at);
  return copy.Update();
}

// Runs sender and receiver against each other over a socket pair. The resume position is set on
// the sending handle only, and the result is the receiver's alone; what the sender's Update
// returns is dropped. The receiver's lambda writes the result by reference, so it may be read only
// once both sides are done.
bool NetReceive(const std::string& target, const std::string& source, int64_t resume_at) {
  test::SocketPair pair = test::MakeSocketPair();
  transfer::TSendFileOperator send_op;
  transfer::TReceiveFileOperator rev_op;
  bool received = false;
  test::RunBoth(
      [&] {
        transfer::TNetworkSendFileHandle send;
        send.SetTcpSocket(pair.a.get());
        send.SetSendFileOperator(&send_op);
        send.SetReadStreamPos(resume_at);
        send.SetSendFilePath(source);
        send.Update();
      },
      [&] {
        transfer::TNetworkReceiveFileHandle rev;
        rev.SetTcpSocket(pair.b.get());
        rev.SetRecieveFileOperator(&rev_op);
        rev.SetReceiveFilePath(target);
        received = rev.Update();
      });
  return received;
}

// The time is set after the write, because writing the bytes would set the modification time anew.
std::string Source(const std::string& data, const test::TempDir& dir) {
  const std::string path = dir.Sub("src/f.txt");
  fs::create_directories(dir.Sub("src"));
  test::WriteFile(path, data);
  core::MyFileSetTime::SetTime(path, core::UnixToDateTime(kSourceTime, true));
  return path;
}

// The entry must be named "f.txt" like the target, because the unpackers are given only a folder
// and take the file name from the pack. If Close yields no value, the pack is an empty string.
std::string Pack(const std::string& data) {
  transfer::TFilePackWriter writer;
  writer.Open();
  writer.AddData("f.txt", data, core::UnixToDateTime(kSourceTime, true));
  return writer.Close().value_or(std::string());
}

// Runs each of the six writers against each of the three kinds of link, 18 rounds in all, each in
// a fresh temporary folder so that no round sees another's files.
TEST(PartialFileLink, APlantedLinkNeverRedirectsAWriterAndAStoredFileIsRegular) {
  struct WriterCase {
    const char* name;
    Writer write;
  };
  const WriterCase writers[] = {
      {"local copy",
       [](const std::string& t, const std::string& d, const test::TempDir& dir) {
         return LocalCopy(t, Source(d, dir), 0);
       }},
      // A resume finds no partial file behind a link; the caller then starts over.
      {"local copy resumed",
       [](const std::string& t, const std::string& d, const test::TempDir& dir) {
         // The source is made once for both tries. Offset 100 lies well inside the 5000 bytes, and
         // the second try runs only if the first returned false. Should the resumed try claim
         // success, the checks on the stored bytes still apply to it.
         std::string source = Source(d, dir);
         return LocalCopy(t, source, 100) || LocalCopy(t, source, 0);
       }},
      {"network receive",
       [](const std::string& t, const std::string& d, const test::TempDir& dir) {
         return NetReceive(t, Source(d, dir), 0);
       }},
      {"network receive resumed",
       [](const std::string& t, const std::string& d, const test::TempDir& dir) {
         std::string source = Source(d, dir);
         return NetReceive(t, source, 100) || NetReceive(t, source, 0);
       }},
      {"pack unpack on the storage side",
       [](const std::string& t, const std::string& d, const test::TempDir&) {
         std::string pack = Pack(d);
         return TUncompressZipStreamHandle(pack, fs::path(t).parent_path().string(), nullptr).Update();
       }},
      {"local pack unpack",
       [](const std::string& t, const std::string& d, const test::TempDir&) {
         std::string pack = Pack(d);
         transfer::TFileUnpackHandle unpack(pack);
         unpack.SetSavePath(fs::path(t).parent_path().string());
         return unpack.Update();
       }},
  };
  const char* const kinds[] = {"to an outside file", "to an outside folder", "dangling"};

  const std::string data = test::Bytes(5000, 3);
  for (const WriterCase& w : writers) {
    for (const char* kind : kinds) {
      SCOPED_TRACE(std::string(w.name) + ", link " + kind);
      test::TempDir dir;
      const std::string outside_file = dir.Sub("outside/keep.txt");
      const std::string outside_folder = dir.Sub("outside/folder");
      const std::string dangling = dir.Sub("outside/made-through-the-link");
      fs::create_directories(outside_folder);
      test::WriteFile(outside_file, "keep me");
      test::WriteFile(outside_folder + "/inner.txt", "inner");
      // Set after the write, which would otherwise replace it with the current time.
      core::MyFileSetTime::SetTime(outside_file, core::UnixToDateTime(kOutsideTime, true));
      fs::create_directories(dir.Sub("store"));
      const std::string target = dir.Sub("store/f.txt");
      // Taken from the program's own helper, so the link stands at the name that helper gives and
      // not at one spelled out here.
      const std::string partial = transfer::CopyFileUtil::getPartialPath(target);
      const std::string kind_s = kind;
      // The kind is compared as a std::string, since == on two char pointers would compare
      // addresses.
      const std::string pointee =
          kind_s == "dangling" ? dangling : kind_s == "to an outside folder" ? outside_folder : outside_file;
      // A link can be made before its pointee exists. The parent of the dangling name, "outside",
      // does exist, so a write through that link could really create the file and be caught below.
      fs::create_symlink(pointee, partial);

      // EXPECT rather than ASSERT, so the checks on the outside files still run when the writer
      // reports failure.
      EXPECT_TRUE(w.write(target, data, dir));

      EXPECT_TRUE(test::ReadFile(outside_file) == "keep me") << "the bytes went through the link";
      EXPECT_EQ(MTime(outside_file), kOutsideTime) << "the time went through the link";
      std::vector<std::string> inside;
      for (const auto& e : fs::directory_iterator(outside_folder)) inside.push_back(e.path().filename().string());
      // The whole listing is compared, so an extra file dropped into the linked folder fails as
      // surely as a missing one.
      EXPECT_EQ(inside, std::vector<std::string>{"inner.txt"});
      EXPECT_FALSE(fs::exists(fs::symlink_status(dangling))) << "a file was made through the dangling link";
      // A link moved to the target name could still read back the right bytes, so the kind of
      // entry is checked apart from the content.
      EXPECT_TRUE(IsRegularEntry(target));
      EXPECT_TRUE(test::ReadFile(target) == data) << "the stored bytes";
      EXPECT_EQ(MTime(target), kSourceTime);
      // symlink_status looks at the link itself. A plain exists(partial) would follow a dangling
      // link and report false although the link was still there.
      EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
    }
  }
}

}  // namespace
}  // namespace stow::storage
