#include "transfer/deleted_edition.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <map>
#include <set>
#include <string>

#include "core/my_file_path.h"
#include "support/test_support.h"
#include "support/tmpfs_mount.h"
#include "transfer/fault_env.h"
#include "transfer/file_mode.h"
#include "transfer/file_mode_test_util.h"
#include "transfer/local_copy.h"
#include "transfer/remote_find.h"

namespace stow::transfer {
namespace {
namespace fs = std::filesystem;

constexpr std::time_t kBaseTime = 1600000000;

void Put(const std::string& path, const std::string& content, std::time_t t) {
  fs::create_directories(fs::path(path).parent_path());
  test::WriteFile(path, content);
  core::MyFileSetTime::SetTime(path, core::UnixToDateTime(t, true));
}

class EditionTest : public ::testing::Test {
 protected:
  std::string Edition(int n) const { return core::MyFilePath::getDeleteName(recycled_, n); }

  // Edition number -> content, for every edition file present (gaps included).
  std::map<int, std::string> Editions() const {
    std::map<int, std::string> out;
    for (int n = 1; n <= 9; ++n) {
      if (fs::exists(Edition(n))) out[n] = test::ReadFile(Edition(n));
    }
    return out;
  }

  // The file became edition 1 over "older" as edition 2, its bytes and |time| whole; or,
  // when it could not be kept, the file and "older" as edition 1 stay as they were.
  void ExpectKeptOverOlder(bool kept, const std::string& data, std::time_t time) {
    if (!kept) {
      EXPECT_TRUE(test::ReadFile(des_) == data) << "the file that could not be kept changed";
      EXPECT_EQ(Editions(), (std::map<int, std::string>{{1, "older"}})) << "the editions moved";
      return;
    }
    EXPECT_FALSE(fs::exists(des_));
    EXPECT_TRUE(test::ReadFile(Edition(1)) == data) << "not the same bytes";
    EXPECT_EQ(test::ReadFile(Edition(2)), "older");
    struct stat st{};
    ASSERT_EQ(::stat(Edition(1).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, time) << "an edition is compared by its time";
  }

  bool Recycle(int keep) {
    TFileRecycleHandle h;
    h.SetPathInfo(des_, recycled_);
    h.SetSaveDeletedEdition(keep);
    return h.Update();
  }

  test::TempDir dir_;
  std::string des_ = dir_.Sub("dest/_Driver/a/f.txt");
  std::string recycled_ = dir_.Sub("dest/Recycled/_Driver/a/f.txt");
};

// A stored name too long to take ".d_N" would hold its file unreplaced for good: its editions
// are kept under the name cut short at a character's end, "~" and a tag of the whole name,
// then its mark and encryption suffix; a name that fits keeps its own. Two names alike up to
// the cut keep their editions apart.
TEST(EditionNames, ANameTooLongForTheMarkIsKeptCutShort) {
  const std::string e = "\xC3\xA9";  // two bytes: no cut may split it
  struct Case {
    const char* name;
    std::string leaf;
    std::string stem, tail;  // the edition's name without ".d_N": stem, "~" and 8 hex digits, tail
  } cases[] = {
      {"255 bytes", std::string(253, 'a') + e, std::string(237, 'a'), ""},
      {"255 bytes, another end", std::string(253, 'a') + "zz", std::string(237, 'a'), ""},
      {"a character across the cut", std::string(236, 'a') + e + std::string(17, 'b'), std::string(236, 'a'), ""},
      {"encrypted", std::string(247, 'a') + e + ".e_0A9", std::string(231, 'a'), ".e_0A9"},
      {"a link's stored form", std::string(241, 'k') + ".qx_link.e_0A9", std::string(223, 'k'), ".qx_link.e_0A9"},
      // Cut whatever the count kept: a count raised later must not start a second set.
      {"251 bytes keeping three", std::string(251, 'c'), std::string(237, 'c'), ""},
  };
  test::TempDir dir;
  std::set<std::string> bases;
  for (const Case& c : cases) {
    const std::string des = dir.Sub("dest/a/") + c.leaf;
    const std::string recycled = dir.Sub("dest/Recycled/a/") + c.leaf;
    for (int v = 1; v <= 4; ++v) {
      Put(des, std::string(c.name) + " " + std::to_string(v), kBaseTime + v);
      TFileRecycleHandle h;
      h.SetPathInfo(des, recycled);
      h.SetSaveDeletedEdition(3);
      ASSERT_TRUE(h.Update()) << c.name << ": " << h.getReason();
      EXPECT_FALSE(fs::exists(des)) << c.name;
    }
    std::string base = recycled;
    if (!c.stem.empty()) {
      base.clear();
      for (const auto& entry : fs::directory_iterator(dir.Sub("dest/Recycled/a"))) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(c.stem + "~") && name.size() == c.stem.size() + 9 + c.tail.size() + 4 &&
            name.ends_with(c.tail + ".d_1") && std::string(c.name + std::string(" 4")) == test::ReadFile(entry.path()))
          base = core::MyFilePath::getUndeleteName(entry.path().string());
      }
      ASSERT_FALSE(base.empty()) << c.name << ": no edition under the cut name";
      EXPECT_TRUE(bases.insert(base).second) << c.name << ": shares its cut name";
    }
    for (int n = 1; n <= 3; ++n)
      EXPECT_EQ(test::ReadFile(core::MyFilePath::getDeleteName(base, n)), std::string(c.name) + " " + std::to_string(5 - n))
          << c.name << " " << n;
    EXPECT_FALSE(fs::exists(core::MyFilePath::getDeleteName(base, 4))) << c.name;

    // Read back by the name the person had: a listing of its editions shows them under it,
    // and the path a restore or a preview names reaches the kept edition.
    std::string plain = c.leaf.substr(0, c.leaf.size() - core::MyFilePath::getEncryptSuffixSize(c.leaf));
    if (plain.ends_with(core::MyFilePath::kLinkMark)) plain.resize(plain.size() - strlen(core::MyFilePath::kLinkMark));
    TScanFileHash listed;
    TLocalFileDeletedListFindHandle find(dir.Sub("dest/Recycled/a/") + plain);
    find.SetScanFileHash(&listed);
    find.Update();
    EXPECT_EQ(listed.Count(), 3u) << c.name;
    for (int n = 1; n <= 3; ++n) {
      EXPECT_TRUE(listed.ContainsKey(core::MyFilePath::getDeleteName(c.leaf, n))) << c.name << " " << n;
      EXPECT_EQ(test::ReadFile(DeletedEditionUtil::getKeptPath(core::MyFilePath::getDeleteName(recycled, n))),
                std::string(c.name) + " " + std::to_string(5 - n))
          << c.name << " " << n;
    }
  }
}

// An earlier build kept the editions of a long name under the full name while a small count
// fit: the first edition under the cut name takes them along, after the newer ones, so that
// one set is listed and restored, and a count raised later changes nothing of that.
TEST(EditionNames, EditionsKeptUnderTheFullNameJoinTheCutOnes) {
  test::TempDir dir;
  const std::string leaf = std::string(249, 'f');
  const std::string des = dir.Sub("dest/a/") + leaf;
  const std::string recycled = dir.Sub("dest/Recycled/a/") + leaf;
  Put(recycled + ".d_1", "earlier 2", kBaseTime + 2);
  Put(recycled + ".d_2", "earlier 1", kBaseTime + 1);
  for (int v = 1; v <= 2; ++v) {
    Put(des, "v" + std::to_string(v), kBaseTime + 10 + v);
    TFileRecycleHandle h;
    h.SetPathInfo(des, recycled);
    h.SetSaveDeletedEdition(v == 1 ? 3 : 10);
    ASSERT_TRUE(h.Update()) << h.getReason();
  }
  const std::string cut = DeletedEditionUtil::getShortBase(recycled);
  const std::vector<std::string> want = {"v2", "v1", "earlier 2", "earlier 1"};
  TScanFileHash listed;
  TLocalFileDeletedListFindHandle find(recycled);
  find.SetScanFileHash(&listed);
  find.Update();
  EXPECT_EQ(listed.Count(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    EXPECT_EQ(test::ReadFile(core::MyFilePath::getDeleteName(cut, n)), want[i]) << n;
    EXPECT_EQ(test::ReadFile(DeletedEditionUtil::getKeptPath(core::MyFilePath::getDeleteName(recycled, n))), want[i])
        << n;
    EXPECT_FALSE(fs::exists(core::MyFilePath::getDeleteName(recycled, n))) << n;
  }
}

TEST_F(EditionTest, ShiftsAndDropsBeyondTheKeptCount) {
  // Contents of distinct sizes, so no edition is "equal" to the removed file.
  const std::map<int, std::string> old = {{1, "one"}, {2, "two!"}, {3, "three"}, {4, "four!!"}};
  struct Case {
    const char* name;
    int keep;
    std::vector<int> present;
    std::map<int, std::string> after;
  } cases[] = {
      {"keep 3, editions 1-3", 3, {1, 2, 3}, {{1, "removed file"}, {2, "one"}, {3, "two!"}}},
      {"keep 3, edition 1 only", 3, {1}, {{1, "removed file"}, {2, "one"}}},
      {"keep 1", 1, {1}, {{1, "removed file"}}},
      {"keep 0", 0, {1}, {{1, "removed file"}}},
      {"keep 3, edition 2 missing", 3, {1, 3}, {{1, "removed file"}, {2, "one"}, {3, "three"}}},
      {"keep lowered to 2", 2, {1, 2, 3, 4}, {{1, "removed file"}, {2, "one"}}},
      {"first removal", 3, {}, {{1, "removed file"}}},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_.Sub("dest"));
    for (int n : c.present) Put(Edition(n), old.at(n), kBaseTime - 1000 * n);
    Put(des_, "removed file", kBaseTime);
    EXPECT_TRUE(Recycle(c.keep)) << c.name;
    EXPECT_FALSE(fs::exists(des_)) << c.name;
    EXPECT_EQ(Editions(), c.after) << c.name;
  }
}

// Content already kept (size, second and bytes) is deleted without a shift; a version of the
// same size and second but other bytes (written again within its second) is another one.
TEST_F(EditionTest, ContentAlreadyKeptIsDeletedWithoutAShift) {
  for (const char* stored : {"same size", "SAME SIZE"}) {
    SCOPED_TRACE(stored);
    fs::remove_all(dir_.Sub("dest"));
    Put(Edition(1), "newer", kBaseTime - 100);
    Put(Edition(2), "same size", kBaseTime);
    Put(des_, stored, kBaseTime);
    EXPECT_TRUE(Recycle(3));
    EXPECT_FALSE(fs::exists(des_));
    if (std::string(stored) == "same size")
      EXPECT_EQ(Editions(), (std::map<int, std::string>{{1, "newer"}, {2, "same size"}}));
    else
      EXPECT_EQ(Editions(), (std::map<int, std::string>{{1, "SAME SIZE"}, {2, "newer"}, {3, "same size"}}));
  }
}

// A version rewritten at the same size seconds after an edition is another version: it is
// kept, never deleted as if the edition held it.
TEST_F(EditionTest, SameSizeSecondsApartIsAnotherVersionAndKept) {
  for (int apart : {1, 2, 4}) {
    SCOPED_TRACE(apart);
    fs::remove_all(dir_.Sub("dest"));
    Put(Edition(1), "version 1", kBaseTime - apart);
    Put(des_, "version 2", kBaseTime);
    EXPECT_TRUE(Recycle(3));
    EXPECT_FALSE(fs::exists(des_));
    EXPECT_EQ(Editions(), (std::map<int, std::string>{{1, "version 2"}, {2, "version 1"}}));
  }
}

TEST_F(EditionTest, FailedShiftOverwritesNothingAndKeepsTheFile) {
  Put(Edition(1), "one", kBaseTime - 100);
  Put(Edition(2), "two!", kBaseTime - 200);
  Put(des_, "removed file", kBaseTime);
  {
    test::FaultEnv env;
    env.fail_remove = true;  // edition 2 cannot be dropped, so 1 cannot move onto it
    EXPECT_FALSE(Recycle(2));
  }
  EXPECT_EQ(test::ReadFile(des_), "removed file");
  EXPECT_EQ(Editions(), (std::map<int, std::string>{{1, "one"}, {2, "two!"}}));
}

// The deleted area on a file system of its own (a disk mounted inside the destination): no
// rename reaches it, so the edition is copied there whole, or, when that cannot be done,
// the file stays where it was and nothing is half-kept.
TEST_F(EditionTest, AcrossFileSystemsTheEditionIsCopiedWholeOrTheFileStays) {
  const std::string data = test::Bytes(3 * 1048576 + 17, 7);
  struct Case {
    const char* name;
    bool full;
  } cases[] = {{"room for the edition", false}, {"the editions' file system is full", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.Sub("dest"));
    Put(des_, data, kBaseTime);
    ::chmod(des_.c_str(), 0640);
    ASSERT_TRUE(FileModeUtil::WriteStoredMode(des_, 0604u));
    test::TmpfsMount editions(dir_.Sub("dest/Recycled"), 8 * 1048576);
    if (!editions.Mounted()) GTEST_SKIP() << test::TmpfsMount::kSkipText;
    Put(Edition(1), "older", kBaseTime - 100);
    if (c.full) {
      ASSERT_TRUE(editions.Fill(1048576));
    }

    const bool kept = Recycle(3);
    EXPECT_EQ(kept, !c.full);
    ExpectKeptOverOlder(kept, data, kBaseTime);
    if (kept) {
      EXPECT_EQ(test::ModeOf(Edition(1)), 0640u);
      EXPECT_EQ(test::StoredModeOf(Edition(1)), 0604u);
    }
    for (const auto& e : fs::recursive_directory_iterator(dir_.Sub("dest/Recycled/_Driver")))
      EXPECT_FALSE(CopyFileUtil::getIsPartialName(e.path().string())) << "left behind: " << e.path();
  }
}

// The deleted area on another mount of the same file system (a bind mount), where a rename
// fails as across file systems, whether the mounts were told apart beforehand or only the
// failed rename shows it: the edition is copied there whole; when that copy cannot be made
// the file and the editions stay as they were, and the handle says why.
TEST_F(EditionTest, AcrossMountsOfOneFileSystemTheEditionIsCopiedOrNothingMoves) {
  const std::string data = test::Bytes(1048576 + 11, 9);
  struct Case {
    const char* name;
    bool bind;        // a real bind mount; else a rename of the file that fails with EXDEV
    bool copy_fails;  // the copy on the way fails too
  } cases[] = {
      {"a bind mount", true, false},
      {"a rename that fails across mounts", false, false},
      {"a rename that fails across mounts and a copy that fails", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.Sub("dest"));
    std::unique_ptr<test::BindMount> mount;
    if (c.bind) {
      fs::remove_all(dir_.Sub("elsewhere"));
      mount = std::make_unique<test::BindMount>(dir_.Sub("elsewhere"), dir_.Sub("dest/Recycled"));
      if (!mount->Mounted()) {
        std::cout << "[  SKIPPED ] " << c.name << ": " << test::BindMount::kSkipText << "\n";
        continue;
      }
    }
    Put(des_, data, kBaseTime + 1);
    Put(Edition(1), "older", kBaseTime - 100);
    TFileRecycleHandle h;
    h.SetPathInfo(des_, recycled_);
    h.SetSaveDeletedEdition(3);
    bool kept = false;
    {
      test::FaultEnv env;
      if (!c.bind)
        env.rename_error = [&](const std::string& from, const std::string&) { return from == des_ ? EXDEV : 0; };
      if (c.copy_fails) {
        env.append_budget = 1000;
        env.budget_below = dir_.Sub("dest");
      }
      kept = h.Update();
    }
    EXPECT_EQ(kept, !c.copy_fails);
    ExpectKeptOverOlder(kept, data, kBaseTime + 1);
    if (!kept) {
      EXPECT_NE(h.getReason().find("could not be copied"), std::string::npos) << h.getReason();
    }
    if (c.bind) {
      EXPECT_TRUE(fs::exists(dir_.Sub("elsewhere/_Driver/a/f.txt.d_1"))) << "kept on the mounted folder";
    }
    for (const auto& e : fs::recursive_directory_iterator(dir_.Sub("dest")))
      EXPECT_FALSE(CopyFileUtil::getIsPartialName(e.path().string())) << "left behind: " << e.path();
  }
}

TEST_F(EditionTest, EditionCountStopsAtTheFirstGap) {
  Put(Edition(1), "a", kBaseTime);
  Put(Edition(2), "b", kBaseTime);
  Put(Edition(4), "d", kBaseTime);
  EXPECT_EQ(DeletedEditionUtil::getEditionCount(recycled_), 2);
}

// A stored copy keeps its source's permission bits beside it; they go with it into every
// edition it becomes, whatever the edition's number.
TEST_F(EditionTest, EditionsKeepThePermissionBitsOfTheirStoredCopies) {
  Put(des_, "first", kBaseTime - 100);
  ASSERT_TRUE(FileModeUtil::WriteStoredMode(des_, 0640u));
  ASSERT_TRUE(Recycle(3));
  Put(des_, "second!", kBaseTime);
  ASSERT_TRUE(FileModeUtil::WriteStoredMode(des_, 0755u));
  ASSERT_TRUE(Recycle(3));
  EXPECT_EQ(test::ReadFile(Edition(2)), "first");
  EXPECT_EQ(test::StoredModeOf(Edition(2)), 0640u);
  EXPECT_EQ(test::StoredModeOf(Edition(1)), 0755u);
}

class FolderEditionTest : public ::testing::Test {
 protected:
  bool Recycle() {
    TFolderRecycleHandle h;
    h.SetPathInfo(des_, recycled_);
    h.SetKeepEditionCount(3);
    return h.Update();
  }

  test::TempDir dir_;
  std::string des_ = dir_.Sub("dest/_Driver/a/dir");
  std::string recycled_ = dir_.Sub("dest/Recycled/_Driver/a/dir");
};

TEST_F(FolderEditionTest, MovesTheTreeAsFirstEditionsAndRemovesTheFolder) {
  Put(des_ + "/x", "new x", kBaseTime);
  Put(des_ + "/sub/y", "y", kBaseTime);
  fs::create_directories(des_ + "/empty");
  Put(des_ + "/z.qx_part", "an unfinished copy", kBaseTime);
  Put(recycled_ + "/x.d_1", "older x", kBaseTime - 100);
  EXPECT_TRUE(Recycle());
  EXPECT_FALSE(fs::exists(des_));
  EXPECT_EQ(test::ReadFile(recycled_ + "/x.d_1"), "new x");
  EXPECT_EQ(test::ReadFile(recycled_ + "/x.d_2"), "older x");
  EXPECT_EQ(test::ReadFile(recycled_ + "/sub/y.d_1"), "y");
  EXPECT_TRUE(fs::is_directory(recycled_ + "/empty"));
  EXPECT_FALSE(fs::exists(recycled_ + "/z.qx_part.d_1"));
}

TEST_F(FolderEditionTest, FilesOfARecycledFolderKeepTheirPermissionBits) {
  Put(des_ + "/sub/y", "y", kBaseTime);
  ASSERT_TRUE(FileModeUtil::WriteStoredMode(des_ + "/sub/y", 0604u));
  EXPECT_TRUE(Recycle());
  EXPECT_EQ(test::StoredModeOf(recycled_ + "/sub/y.d_1"), 0604u);
}

TEST_F(FolderEditionTest, FolderStaysWhenAFileCouldNotBeKept) {
  Put(des_ + "/x", "x", kBaseTime);
  Put(des_ + "/sub/y", "y", kBaseTime);
  {
    test::FaultEnv env;
    env.fail_rename = [](const std::string& to) { return to.ends_with("/y.d_1"); };
    EXPECT_FALSE(Recycle());
  }
  EXPECT_EQ(test::ReadFile(des_ + "/sub/y"), "y");
  EXPECT_FALSE(fs::exists(des_ + "/x"));
  EXPECT_EQ(test::ReadFile(recycled_ + "/x.d_1"), "x");
}

}  // namespace
}  // namespace stow::transfer
