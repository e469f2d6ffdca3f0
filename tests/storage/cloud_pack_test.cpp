#include "storage/cloud_pack.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "core/list_name.h"
#include "core/my_file_path.h"
#include "support/test_support.h"
#include "transfer/file_pack.h"

namespace stow::storage {
namespace {

namespace fs = std::filesystem;

void Put(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  test::WriteFile(path, data);
}

std::string Pack(const std::vector<std::pair<std::string, std::string>>& entries, core::TDateTime time) {
  transfer::TFilePackWriter w;
  EXPECT_TRUE(w.Open());
  for (const auto& [name, data] : entries) EXPECT_TRUE(w.AddData(name, data, time));
  return w.Close().value_or(std::string());
}

TEST(RestorePack, TakesFilesUpTo128KiBAndListsEveryFailureInOrder) {
  test::TempDir dir;
  const std::string root = dir.Sub("OWNER/_Driver/src");
  const std::string recycle = dir.Sub("OWNER/Recycled/_Driver/src");
  Put(root + "/empty.bin", "");
  Put(root + "/exact.bin", std::string(kMaxPackEntrySize, 'e'));
  Put(root + "/over.bin", std::string(kMaxPackEntrySize + 1, 'o'));
  Put(recycle + "/old.txt.d_1", "old");
  TCompressRestoreFileHandle pack(dir.Sub("OWNER"), root, recycle);
  pack.AddFile("/src/empty.bin", root + "/empty.bin", false);
  pack.AddFile("/src/exact.bin", root + "/exact.bin", false);
  pack.AddFile("/src/over.bin", root + "/over.bin", false);
  pack.AddFile("/src/missing", root + "/missing", false);
  pack.AddFile("/src/old.txt.d_1", recycle + "/old.txt.d_1", true);
  pack.AddFile("/elsewhere", dir.Sub("OWNER/other"), false);
  pack.AddFile("/refused", "", false);
  EXPECT_TRUE(pack.getIsCreated());
  EXPECT_EQ(transfer::MyZipUtil::getPathList(pack.ClosePack()), (std::vector<std::string>{"exact.bin", "old.txt.d_1"}));
  EXPECT_FALSE(pack.getIsCreated());
  // A second pack; failures of the whole dialogue stay listed.
  pack.AddFile("/src/over.bin", root + "/over.bin", false);
  EXPECT_TRUE(transfer::MyZipUtil::getPathList(pack.ClosePack()).empty());
  EXPECT_EQ(pack.getErrorStr(),
            "/src/empty.bin<f>/src/over.bin<f>/src/missing<f>/elsewhere<f>/refused<f>/src/over.bin");
}

// Entry names separate with "\": such a file is fetched on its own, like any other failure.
TEST(RestorePack, FileWhoseNameHoldsABackslashIsLeftToBeFetchedOnItsOwn) {
  test::TempDir dir;
  const std::string root = dir.Sub("OWNER/_Driver/src");
  const std::vector<std::string> names = {"x\\y.txt", "x/y.txt", "p\\q/r.txt", "x/\\"};
  for (const std::string& name : names) Put(root + "/" + name, "small");
  TCompressRestoreFileHandle pack(dir.Sub("OWNER"), root, dir.Sub("OWNER/Recycled/_Driver/src"));
  for (const std::string& name : names) pack.AddFile("/src/" + name, root + "/" + name, false);
  EXPECT_EQ(transfer::MyZipUtil::getPathList(pack.ClosePack()), std::vector<std::string>{"x/y.txt"});
  EXPECT_EQ(pack.getErrorStr(), "/src/x\\y.txt<f>/src/p\\q/r.txt<f>/src/x/\\");
}

// The "30" reply is one line of paths split by "<f>": a refused path holding that mark or a
// line break goes escaped, so that it reads back as one whole path.
TEST(RestorePack, RefusedPathsHoldingMarksAndLineBreaksStayWholeInTheErrorText) {
  TCompressRestoreFileHandle pack("", "", "");
  for (const std::string path : {"/src/x<f>y", "/src/new\nline", "/src/plain"}) pack.AddFile(path, "", false);
  const std::string text = pack.getErrorStr();
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  std::vector<std::string> back;
  for (const std::string& piece : core::MySplitStr::getList(text, "<f>")) back.push_back(core::ListNameUtil::FromLine(piece));
  EXPECT_EQ(back, (std::vector<std::string>{"/src/x<f>y", "/src/new\nline", "/src/plain"}));
}

// Paths reach the pack confined by name only; what lies below the owner's folder is
// looked at as each file is opened, so a link is refused wherever it stands and whenever
// it was put there.
TEST(RestorePack, RefusesFilesReachedThroughLinksOrNamesThatStepOut) {
  test::TempDir dir;
  const std::string base = dir.Sub("OWNER");
  const std::string root = base + "/_Driver/src";
  Put(root + "/d/a.txt", "real");
  Put(dir.Sub("outside/d/a.txt"), "outside");
  Put(dir.Sub("outside/secret.txt"), "secret");
  ::mkfifo((root + "/pipe").c_str(), 0600);
  fs::create_symlink(dir.Sub("outside/secret.txt"), root + "/file.lnk");
  fs::create_symlink(dir.Sub("outside"), root + "/out");
  fs::create_symlink(root + "/d", root + "/inner");  // a link is refused even when it stays inside
  TCompressRestoreFileHandle pack(base, root, base + "/Recycled/_Driver/src");
  const char* refused[] = {"file.lnk", "out/secret.txt", "inner/a.txt", "pipe", "d/../d/a.txt",
                           "d/./a.txt", "d//a.txt", "/d/a.txt", "../../outside/secret.txt"};
  pack.AddFile("/src/d/a.txt", root + "/d/a.txt", false);
  for (const char* name : refused) pack.AddFile(name, root + "/" + name, false);
  EXPECT_EQ(transfer::MyZipUtil::getPathList(pack.ClosePack()), std::vector<std::string>{"d/a.txt"});
  std::string expected;
  for (const char* name : refused) expected += (expected.empty() ? "" : "<f>") + std::string(name);
  EXPECT_EQ(pack.getErrorStr(), expected);

  // The folder of a file packed before turns into a link out: the next add is refused.
  fs::rename(root + "/d", root + "/d.old");
  fs::create_symlink(dir.Sub("outside/d"), root + "/d");
  pack.AddFile("swapped", root + "/d/a.txt", false);
  EXPECT_TRUE(transfer::MyZipUtil::getPathList(pack.ClosePack()).empty());
  EXPECT_EQ(pack.getErrorStr(), expected + "<f>swapped");
  // The item's own folders below the owner's folder are looked at too.
  fs::remove(root + "/d");
  fs::rename(root + "/d.old", root + "/d");
  fs::rename(base + "/_Driver", base + "/_Driver.old");
  fs::create_symlink(base + "/_Driver.old", base + "/_Driver");
  pack.AddFile("root link", root + "/d/a.txt", false);
  EXPECT_TRUE(transfer::MyZipUtil::getPathList(pack.ClosePack()).empty());
  EXPECT_EQ(pack.getErrorStr(), expected + "<f>swapped<f>root link");
}

TEST(ReceivedPack, CreatesFoldersAndKeepsTheEntryTimes) {
  test::TempDir dir;
  const std::time_t odd = 1600000001;  // an odd second, which DOS date-times cannot hold
  const std::string pack = Pack({{"d/e/f.txt", "deep"}, {"top.txt", "top"}}, core::UnixToDateTime(odd, true));
  EXPECT_TRUE(TUncompressZipStreamHandle(pack, dir.Sub("save"), nullptr).Update());
  EXPECT_EQ(test::ReadFile(dir.Sub("save/d/e/f.txt")), "deep");
  EXPECT_EQ(test::ReadFile(dir.Sub("save/top.txt")), "top");
  for (const char* rel : {"save/d/e/f.txt", "save/top.txt"}) {
    struct stat st{};
    ASSERT_EQ(::stat(dir.Sub(rel).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, odd) << rel;
  }
  EXPECT_FALSE(fs::exists(dir.Sub("save/top.txt.qx_part")));
}

TEST(ReceivedPack, DamagedEntryLeavesTheStoredCopy) {
  test::TempDir dir;
  Put(dir.Sub("save/x.txt"), "stored copy");
  std::string pack = Pack({{"x.txt", "new content of x"}, {"y.txt", "fine"}}, 45000.5);
  size_t at = pack.find("new content");
  ASSERT_NE(at, std::string::npos);
  pack[at] = 'N';  // the entry's checksum no longer matches
  EXPECT_FALSE(TUncompressZipStreamHandle(pack, dir.Sub("save"), nullptr).Update());
  EXPECT_EQ(test::ReadFile(dir.Sub("save/x.txt")), "stored copy");
  EXPECT_EQ(test::ReadFile(dir.Sub("save/y.txt")), "fine");
  EXPECT_FALSE(TUncompressZipStreamHandle(std::string("not a zip"), dir.Sub("save"), nullptr).Update());
}


// Compression goes only where it pays: a link faster than what the compressor saves gets
// packs as they are, a slow one compressed; until both are measured, packs go as they are.
TEST(PackSendChoice, CompressesOnlyWhereTheLinkIsSlowerThanTheCompressorSaves) {
  struct Case {
    const char* name;
    double compress_mb_s;  // 0: nothing compressed yet
    double ratio;
    std::vector<double> wire_mb_s;  // one send each; negative: a failed measure
    bool zip;
  };
  constexpr int64_t kMB = 1000000;
  const std::vector<Case> cases = {
      {"nothing measured", 0, 0, {}, false},
      {"compressed, nothing sent yet", 50, 0.5, {}, false},
      {"sent, never compressed", 0, 0, {1}, false},
      {"a slow link", 50, 0.5, {1}, true},
      {"a fast link", 50, 0.5, {500}, false},
      {"just below what compression saves", 50, 0.5, {24}, true},
      {"just above it", 50, 0.5, {26}, false},
      {"data that hardly shrinks over a slow link", 50, 0.99, {5}, false},
      {"a link that became slow", 50, 0.5, {500, 1, 1, 1}, true},
      {"a failed measure changes nothing", 50, 0.5, {500, -1}, false},
  };
  for (const Case& c : cases) {
    TPackSendChoice choice;
    if (c.compress_mb_s > 0) choice.AddCompress(10 * kMB, static_cast<int64_t>(10 * kMB * c.ratio), 10 / c.compress_mb_s);
    for (double rate : c.wire_mb_s) {
      if (rate < 0)
        choice.AddWire(0, 9);
      else
        choice.AddWire(10 * kMB, 10 / rate);
    }
    EXPECT_EQ(choice.getIsZip(), c.zip) << c.name;
  }
}

}  // namespace
}  // namespace stow::storage
