#include "transfer/file_mode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/test_support.h"
#include "transfer/file_mode_test_util.h"

namespace stow::transfer {
namespace {

// A folder made with its source's bits gets them (the owner's own always kept), whatever the
// umask; unknown bits make a new folder owner-only and leave one in place as it was; a link
// standing at the folder's name is never changed through.
TEST(FolderMode, AFolderGetsItsSourcesBitsOrStaysAsPrivateAsItWas) {
  const test::ScopedUmask mask(022);
  struct Case {
    const char* name;
    std::optional<uint32_t> mode;
    std::optional<uint32_t> existing;  // the bits of a folder already there
    uint32_t want;
  };
  const Case cases[] = {
      {"0700, new", 0700, std::nullopt, 0700},     {"0750, new", 0750, std::nullopt, 0750},
      {"0711, new", 0711, std::nullopt, 0711},     {"0750, in place", 0750, 0777, 0750},
      {"0500, new", 0500, std::nullopt, 0700},     {"unknown, new", std::nullopt, std::nullopt, 0700},
      {"unknown, in place", std::nullopt, 0751, 0751},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Sub(std::string(c.name) + "/a/b");
    if (c.existing) {
      std::filesystem::create_directories(path);
      ::chmod(path.c_str(), *c.existing);
    }
    ASSERT_TRUE(FileModeUtil::MakeFolderWithMode(path, c.mode));
    EXPECT_EQ(test::ModeOf(path), c.want) << std::oct << test::ModeOf(path);
    if (!c.existing) {
      EXPECT_EQ(test::ModeOf(dir.Sub(std::string(c.name) + "/a")), 0700u) << "a folder on the way";
    }
  }

  const std::string target = dir.Sub("target");
  std::filesystem::create_directories(target);
  ::chmod(target.c_str(), 0755);
  ASSERT_EQ(::symlink(target.c_str(), dir.Sub("link").c_str()), 0);
  FileModeUtil::MakeFolderWithMode(dir.Sub("link"), 0700);
  EXPECT_EQ(test::ModeOf(target), 0755u) << "changed through a link";
  ASSERT_TRUE(FileModeUtil::MakeFolders(dir.Sub("link/inner"))) << "a link on the way is walked as mkdir -p does";
}

// The bits beside a stored folder: kept, read back, removed; a path that is no folder keeps
// nothing.
TEST(FolderMode, AStoredFoldersRecordIsKeptReadAndRemoved) {
  test::TempDir dir;
  const std::string folder = dir.Sub("stored");
  ASSERT_TRUE(FileModeUtil::MakeFolders(folder));
  EXPECT_EQ(FileModeUtil::ReadStoredFolderMode(folder), std::nullopt);
  ASSERT_TRUE(FileModeUtil::WriteStoredFolderMode(folder, 0750u));
  EXPECT_EQ(FileModeUtil::ReadStoredFolderMode(folder), std::optional<uint32_t>(0750u));
  EXPECT_EQ(test::ModeOf(folder), 0700u) << "the stored folder itself stays private";
  ASSERT_TRUE(FileModeUtil::WriteStoredFolderMode(folder, std::nullopt));
  EXPECT_EQ(FileModeUtil::ReadStoredFolderMode(folder), std::nullopt);
  test::WriteFile(dir.Sub("file"), "x");
  EXPECT_FALSE(FileModeUtil::WriteStoredFolderMode(dir.Sub("file"), 0750u));
}

// Request "3" carries the bits beside the path only when they are known; a line without
// them (an older sender) reads as before.
TEST(FolderMode, TheCreateFolderLineCarriesTheBitsOnlyWhenKnown) {
  std::string path;
  EXPECT_EQ(FileModeUtil::ReadFolderPathLine(FileModeUtil::FolderPathLine("a/b", 0750u), &path),
            std::optional<uint32_t>(0750u));
  EXPECT_EQ(path, "a/b");
  const std::string plain = FileModeUtil::FolderPathLine("c", std::nullopt);
  EXPECT_EQ(plain.find("FileMode"), std::string::npos) << plain;
  EXPECT_EQ(FileModeUtil::ReadFolderPathLine(plain, &path), std::nullopt);
  EXPECT_EQ(path, "c");
  // Set-id and sticky bits never travel into a restored folder.
  EXPECT_EQ(FileModeUtil::ReadFolderPathLine(FileModeUtil::FolderPathLine("d", 07777u), &path),
            std::optional<uint32_t>(0777u));
}

}  // namespace
}  // namespace stow::transfer
