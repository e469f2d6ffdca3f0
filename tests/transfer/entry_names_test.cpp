#include "transfer/entry_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "support/test_support.h"

namespace stow::transfer {
namespace {

namespace fs = std::filesystem;
using EntryNamesUtil::EnsureMarked;
using EntryNamesUtil::kEntryNamesRecord;
using EntryNamesUtil::ReadIsMarked;
using EntryNamesUtil::RecordNewFolder;

std::optional<std::string> RecordOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> value = platform::CurrentEnv()->ReadFileRecord(fd, kEntryNamesRecord);
  ::close(fd);
  return value;
}

// Every file below |root|, relative, with its bytes.
std::vector<std::string> Files(const std::string& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      out.push_back(fs::relative(e.path(), root).string() + "=" + test::ReadFile(e.path().string()));
  std::sort(out.begin(), out.end());
  return out;
}

class EntryNamesTest : public ::testing::Test {
 protected:
  std::string Top() const { return dir_.Sub("des"); }
  std::string Root() const { return dir_.Sub("des/_Driver/home/a/item"); }
  std::string Recycle() const { return dir_.Sub("des/Recycled/_Driver/home/a/item"); }
  test::TempDir dir_;
};

// An earlier build stored each name as it stood: every file whose name (less its edition
// and, in an encrypted item, its suffix) ends with a mark takes the file mark, editions in
// the recycled tree too; folders and every other name stay; the item is then recorded.
TEST_F(EntryNamesTest, AnEarlierBuildsNamesTakeTheirMarksOnce) {
  struct Case {
    const char* stored;
    const char* plain;      // after, in a plain item
    const char* encrypted;  // after, in an encrypted item
  };
  const Case cases[] = {
      {"old", "old", "old"},
      {"old.qx_link", "old.qx_link.qx_file", "old.qx_link.qx_file"},
      {"rep.qx_file", "rep.qx_file.qx_file", "rep.qx_file.qx_file"},
      {"a.qx_link.qx_file", "a.qx_link.qx_file.qx_file", "a.qx_link.qx_file.qx_file"},
      {"a.qx_link", "a.qx_link.qx_file", "a.qx_link.qx_file"},
      {"v.qx_link.d_2", "v.qx_link.qx_file.d_2", "v.qx_link.qx_file.d_2"},
      {"s.qx_link.e_1AF", "s.qx_link.e_1AF", "s.qx_link.qx_file.e_1AF"},
      {"s.qx_link.e_1AF.d_3", "s.qx_link.e_1AF.d_3", "s.qx_link.qx_file.e_1AF.d_3"},
      {".qx_link", ".qx_link", ".qx_link"},
      {"half.qx_linker", "half.qx_linker", "half.qx_linker"},
      {"p.qx_link.qx_part", "p.qx_link.qx_part", "p.qx_link.qx_part"},
      {"sub.qx_link/in.qx_file", "sub.qx_link/in.qx_file.qx_file", "sub.qx_link/in.qx_file.qx_file"},
  };
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    fs::remove_all(Top());
    std::vector<std::string> want_live, want_recycled;
    int i = 0;
    for (const Case& c : cases) {
      const std::string data = std::to_string(i++);
      test::PutFile(Root() + "/" + c.stored, data);
      test::PutFile(Recycle() + "/" + c.stored, data);
      want_live.push_back(std::string(encrypted ? c.encrypted : c.plain) + "=" + data);
    }
    std::sort(want_live.begin(), want_live.end());
    want_recycled = want_live;
    EXPECT_FALSE(ReadIsMarked(Top(), Root()));

    ASSERT_TRUE(EnsureMarked(Top(), Root(), Recycle(), encrypted));
    EXPECT_EQ(Files(Root()), want_live);
    EXPECT_EQ(Files(Recycle()), want_recycled);
    EXPECT_EQ(RecordOf(Root()), "1");
    EXPECT_TRUE(ReadIsMarked(Top(), Root()));
    EXPECT_TRUE(ReadIsMarked(Top(), Root() + "/sub.qx_link"));

    // This build's names from then on are never taken for an earlier build's.
    test::PutFile(Root() + "/new.qx_link", "link");
    ASSERT_TRUE(EnsureMarked(Top(), Root(), Recycle(), encrypted));
    EXPECT_TRUE(fs::exists(Root() + "/new.qx_link"));
  }
}

// A renaming cut short (the item marked as under way, one file already renamed) goes on
// where it stopped: the renamed file keeps its name, the others take theirs. A backup does so
// before it writes there, a restore or a browse before it reads below the item.
TEST_F(EntryNamesTest, ARenamingCutShortGoesOnWhereItStopped) {
  for (const bool by_reader : {false, true}) {
    SCOPED_TRACE(by_reader ? "before a read below the item" : "before a backup");
    fs::remove_all(Top());
    test::PutFile(Root() + "/done.qx_link.qx_file", "renamed before the cut");
    test::PutFile(Root() + "/todo.qx_link", "not yet");
    test::PutFile(Root() + "/begun.qx_link", "record set, rename not made");
    test::PutFile(Root() + "/sub/in.qx_link", "below");
    test::PutFile(Recycle() + "/todo.qx_link.d_1", "an edition");
    // A name of the longest a folder takes, whose only marked form is cut to that length too:
    // its record (written before the rename) names that form, and the rename is still to come.
    const std::string longest = std::string(247, 'm') + ".qx_link";
    const std::string longest_marked = std::string(237, 'm') + "~1.qx_link.qx_file";
    test::PutFile(Root() + "/" + longest, "longest, record set, rename not made");
    // An earlier form of the record held the new name's length: at that length it tells
    // nothing, and the file is renamed (as a file) rather than read as a link.
    const std::string longest2 = std::string(247, 'n') + ".qx_link";
    test::PutFile(Root() + "/" + longest2, "longest, length record");
    platform::Env* env = platform::CurrentEnv();
    ASSERT_TRUE(env->WriteFileRecord(Root(), kEntryNamesRecord, std::string("0")));
    ASSERT_TRUE(env->WriteFileRecord(Root() + "/done.qx_link.qx_file", kEntryNamesRecord,
                                     std::string("done.qx_link.qx_file")));
    ASSERT_TRUE(env->WriteFileRecord(Root() + "/begun.qx_link", kEntryNamesRecord,
                                     std::string("begun.qx_link.qx_file")));
    ASSERT_TRUE(env->WriteFileRecord(Root() + "/" + longest, kEntryNamesRecord, longest_marked));
    ASSERT_TRUE(env->WriteFileRecord(Root() + "/" + longest2, kEntryNamesRecord, std::string("255")));
    if (by_reader)
      ASSERT_TRUE(EntryNamesUtil::FinishMarking(Top(), Root() + "/sub", false));
    else
      ASSERT_TRUE(EnsureMarked(Top(), Root(), Recycle(), false));
    std::vector<std::string> want = {"begun.qx_link.qx_file=record set, rename not made",
                                     "done.qx_link.qx_file=renamed before the cut",
                                     longest_marked + "=longest, record set, rename not made",
                                     std::string(237, 'n') + "~1.qx_link.qx_file=longest, length record",
                                     "sub/in.qx_link.qx_file=below",
                                     "todo.qx_link.qx_file=not yet"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Files(Root()), want);
    EXPECT_EQ(Files(Recycle()), (std::vector<std::string>{"todo.qx_link.qx_file.d_1=an edition"}));
    EXPECT_EQ(RecordOf(Root()), "1");
    // Once recorded, a reader changes nothing.
    test::PutFile(Root() + "/sub/new.qx_link", "this build's link");
    ASSERT_TRUE(EntryNamesUtil::FinishMarking(Top(), Root() + "/sub", false));
    EXPECT_TRUE(fs::exists(Root() + "/sub/new.qx_link"));
  }
}

// A folder recorded already (below the item or above it) holds this build's names: they
// stay as they are. A missing item folder is made and recorded; a new folder is recorded
// only where nothing above it is.
TEST_F(EntryNamesTest, RecordedFoldersAndNewItemsKeepThisBuildsNames) {
  test::PutFile(Root() + "/sub/link.qx_link", "this build's link");
  test::PutFile(Root() + "/old.qx_link", "an earlier build's file");
  ASSERT_TRUE(RecordNewFolder(Top(), Root() + "/sub"));
  EXPECT_EQ(RecordOf(Root() + "/sub"), "1");
  ASSERT_TRUE(EnsureMarked(Top(), Root(), Recycle(), false));
  EXPECT_EQ(Files(Root()), (std::vector<std::string>{"old.qx_link.qx_file=an earlier build's file",
                                                     "sub/link.qx_link=this build's link"}));

  const std::string inner = Root() + "/inner";
  fs::create_directories(inner);
  ASSERT_TRUE(RecordNewFolder(Top(), inner));
  EXPECT_EQ(RecordOf(inner), std::nullopt) << "the item above is recorded";

  const std::string fresh = dir_.Sub("des/_Driver/home/a/fresh");
  ASSERT_TRUE(EnsureMarked(Top(), fresh, "", false));
  EXPECT_TRUE(fs::is_directory(fresh));
  EXPECT_EQ(RecordOf(fresh), "1");
  EXPECT_FALSE(EnsureMarked(Top(), Top(), "", false)) << "the destination itself is no item";
  EXPECT_FALSE(ReadIsMarked(Top(), dir_.Sub("des/_Driver/home/a/other")));
}

// A new item for a folder above an item of this build: the inner item's deleted editions
// keep their names (a link's edition still reads as a link); an empty folder made for a new
// item is recorded without a word of an earlier build.
TEST_F(EntryNamesTest, AnItemAboveAnotherLeavesItsEditionsAndAnEmptyNewItemIsJustRecorded) {
  fs::create_directories(dir_.Sub("data/Log"));
  test::ScopedEnv data("STOWHAVEN_DATA_DIR", dir_.Sub("data"));
  const std::string inner = Root() + "/docs";
  const std::string inner_recycle = Recycle() + "/docs";
  fs::create_directories(inner);
  ASSERT_TRUE(EnsureMarked(Top(), inner, inner_recycle, false));
  test::PutFile(inner + "/f.qx_link.qx_file", "a person's f.qx_link");
  test::PutFile(inner_recycle + "/x.qx_link.d_1", "a link's edition");
  test::PutFile(inner_recycle + "/f.qx_link.qx_file.d_1", "an edition of f.qx_link");
  ASSERT_TRUE(EnsureMarked(Top(), Root(), Recycle(), false));
  EXPECT_EQ(Files(Recycle()), (std::vector<std::string>{"docs/f.qx_link.qx_file.d_1=an edition of f.qx_link",
                                                        "docs/x.qx_link.d_1=a link's edition"}));
  EXPECT_EQ(Files(inner), (std::vector<std::string>{"f.qx_link.qx_file=a person's f.qx_link"}));

  const std::string empty = dir_.Sub("des/_Driver/home/a/empty");
  fs::create_directories(empty);
  ASSERT_TRUE(EnsureMarked(Top(), empty, dir_.Sub("des/Recycled/_Driver/home/a/empty"), false));
  EXPECT_EQ(RecordOf(empty), "1");
  std::string log;
  for (const auto& e : fs::directory_iterator(dir_.Sub("data/Log"))) log += test::ReadFile(e.path().string());
  EXPECT_NE(log.find("earlier build take their marks: " + Root()), std::string::npos) << log;
  EXPECT_EQ(log.find("earlier build take their marks: " + empty), std::string::npos) << log;
}

// A name that cannot take its mark (too long for it, or taken by a folder of the marked
// name) is kept under its stem cut short with "~1" before the mark: it reads as a file, never
// as a link to the path it holds, and the item is recorded.
TEST_F(EntryNamesTest, ANameThatCannotTakeItsMarkIsKeptAsAFileUnderAShorterOne) {
  const std::string long_link = std::string(246, 'L') + ".qx_link";  // 254 bytes
  const std::string long_file = std::string(247, 'M') + ".qx_file";  // 255 bytes
  test::PutFile(Root() + "/" + long_link, "/etc/passwd");
  test::PutFile(Root() + "/" + long_file, "m");
  test::PutFile(Root() + "/y.qx_link", "precious");
  fs::create_directories(Root() + "/y.qx_link.qx_file");
  test::PutFile(Root() + "/y.qx_link.qx_file/in", "i");
  ASSERT_TRUE(EnsureMarked(Top(), Root(), Recycle(), false));
  EXPECT_EQ(RecordOf(Root()), "1");
  std::vector<std::string> want = {std::string(237, 'L') + "~1.qx_link.qx_file=/etc/passwd",
                                   std::string(237, 'M') + "~1.qx_file.qx_file=m", "y.qx_link.qx_file/in=i",
                                   "y~1.qx_link.qx_file=precious"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Files(Root()), want);
}

// A link on the way to the item (put into the destination by someone) is never followed:
// nothing outside is renamed, and the item is not taken as ready.
TEST_F(EntryNamesTest, ALinkOnTheWayToTheItemIsNotFollowed) {
  test::PutFile(dir_.Sub("outside/item/victim.qx_link"), "outside");
  fs::create_directories(dir_.Sub("des/_Driver/home"));
  fs::create_symlink(dir_.Sub("outside"), dir_.Sub("des/_Driver/home/a"));
  EXPECT_FALSE(EnsureMarked(Top(), Root(), Recycle(), false));
  EXPECT_TRUE(fs::exists(dir_.Sub("outside/item/victim.qx_link")));
  EXPECT_EQ(RecordOf(dir_.Sub("outside/item")), std::nullopt);
}

// A file system that keeps no records (ramfs) cannot tell the names apart: this build's
// names are read and written there as before, and nothing is renamed.
TEST_F(EntryNamesTest, AFileSystemWithoutRecordsKeepsThisBuildsNames) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system without records needs root";
  fs::create_directories(Top());
  if (::mount("ramfs", Top().c_str(), "ramfs", 0, nullptr) != 0) GTEST_SKIP() << "no ramfs here";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{Top()};
  test::PutFile(Root() + "/link.qx_link", "target");
  EXPECT_TRUE(EnsureMarked(Top(), Root(), Recycle(), false));
  EXPECT_TRUE(RecordNewFolder(Top(), Root() + "/sub"));
  EXPECT_TRUE(EnsureMarked(Top(), dir_.Sub("des/_Driver/home/a/new"), "", false));
  EXPECT_TRUE(ReadIsMarked(Top(), Root()));
  EXPECT_EQ(Files(Root()), std::vector<std::string>{"link.qx_link=target"});
}

}  // namespace
}  // namespace stow::transfer
