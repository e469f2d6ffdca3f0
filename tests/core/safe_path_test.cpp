// Joining outside-supplied relative paths beneath a root, and owner id checks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/safe_path.h"
#include "support/test_support.h"

namespace stow::core {
namespace {

TEST(SafePath, RefusesHostileElements) {
  test::TempDir dir;
  // The length is given because a string built from the bare literal would end at the zero byte
  // and leave a harmless "a" to test.
  const std::string nul("a\0b", 3), nul_backslash("a\\\0", 3);
  const char* refused[] = {
      "", ".", "..", "a/../b", "../x", "a/./b", "/etc/passwd", "a//b", "a/..", "//", "/",
      // A "\" does not hide the "/" elements around it.
      "a\\b/../../x", "..\\/../x", "a\\/./b", "x\\//y", "/a\\b", "./\\", "\\/..",
  };
  for (const char* rel : refused)
    EXPECT_FALSE(JoinBeneath(dir.path(), rel).has_value()) << "'" << rel << "'";
  EXPECT_FALSE(JoinBeneath(dir.path(), nul).has_value());
  EXPECT_FALSE(JoinBeneath(dir.path(), nul_backslash).has_value());
  EXPECT_FALSE(JoinBeneath("", "a").has_value());
}

// "/" alone separates: a "\" is part of the element it stands in, wherever it stands.
TEST(SafePath, JoinsPlainElementsAndKeepsBackslashesInTheirNames) {
  test::TempDir dir;
  // Only a whole element equal to ".." climbs, so "..a", "b.." and "..\" are ordinary names. One
  // slash at the end is dropped: "dir/" gives the same path as "dir".
  struct Case {
    const char* rel;
    std::string want;
  } cases[] = {
      {"a", dir.Sub("a")},
      {"_Driver/home/a/x", dir.Sub("_Driver/home/a/x")},
      {"dir/", dir.Sub("dir")},
      {"..a/b..", dir.Sub("..a/b..")},
      {"x\\y.txt", dir.Sub("x\\y.txt")},
      {"_Driver/src/x\\y.txt", dir.Sub("_Driver/src/x\\y.txt")},
      {"p\\q/r.txt", dir.Sub("p\\q/r.txt")},
      {"dir\\", dir.Sub("dir\\")},
      {"\\", dir.Sub("\\")},
      {"\\\\", dir.Sub("\\\\")},
      {"\\etc", dir.Sub("\\etc")},
      {"..\\x", dir.Sub("..\\x")},
      {"a\\..\\b", dir.Sub("a\\..\\b")},
      {"x/..\\", dir.Sub("x/..\\")},
      {"x/.\\/y", dir.Sub("x/.\\/y")},
      {"C:\\x", dir.Sub("C:\\x")},
  };
  for (const auto& c : cases) {
    auto got = JoinBeneath(dir.path(), c.rel);
    // The value may be read only once it is known to exist, hence the assert rather than an
    // expect.
    ASSERT_TRUE(got.has_value()) << c.rel;
    EXPECT_EQ(*got, c.want) << c.rel;
  }
  // A root that ends in a slash does not lead to a doubled one in the result.
  EXPECT_EQ(*JoinBeneath(dir.path() + "/", "a"), dir.Sub("a"));
}

TEST(SafePath, NeverFollowsALinkOutOfTheRoot) {
  test::TempDir dir;
  std::string root = dir.Sub("root");
  ::mkdir(root.c_str(), 0700);
  ::mkdir((root + "/real").c_str(), 0700);
  ::symlink("/etc", (root + "/escape").c_str());
  ::symlink((root + "/real").c_str(), (root + "/real/inner").c_str());
  test::WriteFile(root + "/file", "x");
  EXPECT_FALSE(JoinBeneath(root, "escape/passwd").has_value());
  EXPECT_FALSE(JoinBeneath(root, "escape").has_value());
  ::symlink("/etc", (root + "/back\\slash").c_str());
  // The link's name is the whole element "back\slash". Splitting it at the backslash would look
  // for a folder "back", find nothing there and miss the link.
  EXPECT_FALSE(JoinBeneath(root, "back\\slash/passwd").has_value());
  // This link points to a folder inside the root and is refused all the same: being a link is
  // enough, wherever it leads.
  EXPECT_FALSE(JoinBeneath(root, "real/inner/x").has_value());
  // Folders that do not exist yet are accepted, so a path can be joined before it is created.
  EXPECT_TRUE(JoinBeneath(root, "real/new/x").has_value());
  EXPECT_TRUE(JoinBeneath(root, "file/below").has_value());  // nothing below a file exists
}

TEST(SafePath, ANameActedOnByItselfMayBeALinkAFolderOnTheWayNever) {
  test::TempDir dir;
  std::string root = dir.Sub("root");
  ::mkdir(root.c_str(), 0700);
  ::mkdir((root + "/real").c_str(), 0700);
  ::symlink("/etc", (root + "/escape").c_str());
  ::symlink("/etc/passwd", (root + "/real/link").c_str());
  // JoinBeneathName lets the last element be a link, for work on the name itself, and returns the
  // link's own path, not its target. JoinBeneath refuses the same path below.
  EXPECT_EQ(JoinBeneathName(root, "real/link"), root + "/real/link");
  EXPECT_EQ(JoinBeneathName(root, "escape"), root + "/escape");
  EXPECT_FALSE(JoinBeneathName(root, "escape/passwd").has_value());
  // The path would end at the same link, but ".." is refused even where it leads back into the
  // root.
  EXPECT_FALSE(JoinBeneathName(root, "../root/real/link").has_value());
  EXPECT_FALSE(JoinBeneath(root, "real/link").has_value());
}

TEST(SafePath, FolderCacheKeepsOnlyRealFoldersAndStillRefusesLinks) {
  test::TempDir dir;
  std::string root = dir.Sub("root");
  ::mkdir(root.c_str(), 0700);
  ::mkdir((root + "/real").c_str(), 0700);
  ::symlink("/etc", (root + "/escape").c_str());
  ::symlink("/etc/passwd", (root + "/real/link").c_str());
  TJoinFolderCache cache;
  EXPECT_FALSE(JoinBeneath(root, "escape/passwd", &cache).has_value());
  // The repeat matters: had the first call stored the link as a checked folder, this one would
  // accept it.
  EXPECT_FALSE(JoinBeneath(root, "escape/passwd", &cache).has_value()) << "a link is never cached";
  ASSERT_TRUE(JoinBeneath(root, "real/a", &cache).has_value());
  // Entries are full paths, root included. The count of one that follows shows that neither the
  // root nor the refused link was stored.
  EXPECT_EQ(cache.Folders.count(root + "/real"), 1u);
  EXPECT_EQ(cache.Folders.size(), 1u);
  // The last element is looked at every time, below a cached folder too.
  EXPECT_FALSE(JoinBeneath(root, "real/link", &cache).has_value());
  EXPECT_TRUE(JoinBeneath(root, "real/new/x", &cache).has_value());
  EXPECT_EQ(cache.Folders.size(), 1u) << "a missing folder is not cached";
}

// Reads what the descriptor holds and closes it; "<refused>" for -1.
std::string ReadAndClose(int fd) {
  if (fd < 0) return "<refused>";
  // One read of at most 64 bytes is enough for the short texts these tests write; longer content
  // would come back cut.
  char buf[64];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return n < 0 ? "<unreadable>" : std::string(buf, static_cast<size_t>(n));
}

TEST(SafePath, CheckRelativeAppliesTheJoinRulesByNameOnly) {
  EXPECT_EQ(*CheckRelative("a/b\\c/"), "a/b\\c");
  EXPECT_EQ(*CheckRelative("missing/x"), "missing/x");
  // "a//" is refused although "a/" passes: after one slash at the end is dropped, an empty element
  // is left.
  for (const char* rel : {"", ".", "..", "a/../b", "/etc/passwd", "a//b", "a/.", "a//"})
    EXPECT_FALSE(CheckRelative(rel).has_value()) << "'" << rel << "'";
  EXPECT_FALSE(CheckRelative(std::string("a\0b", 3)).has_value());
}

TEST(SafePath, BeneathFolderOpensOnlyRealFilesBelowItsRoot) {
  test::TempDir dir;
  const std::string root = dir.Sub("root");
  ::mkdir(root.c_str(), 0700);
  ::mkdir((root + "/real").c_str(), 0700);
  ::mkdir(dir.Sub("outside").c_str(), 0700);
  test::WriteFile(root + "/real/a", "inside");
  // The file outside has the same name but other content, so an open that followed a link would
  // return "outside" and not pass for the right file.
  test::WriteFile(dir.Sub("outside/a"), "outside");
  ::symlink(dir.Sub("outside").c_str(), (root + "/escape").c_str());
  ::symlink((root + "/real").c_str(), (root + "/inner").c_str());
  ::symlink((root + "/real/a").c_str(), (root + "/real/alias").c_str());
  TBeneathFolder folder(root + "/");
  EXPECT_EQ(folder.getPath(), root);
  // The first two rows differ by a slash at the end, which OpenFile ignores. "inner/a" and
  // "real/alias" lead to a file inside the root and are still refused, as they pass through links.
  struct Case {
    const char* rel;
    const char* want;
  } cases[] = {
      {"real/a", "inside"},       {"real/a/", "inside"},    {"escape/a", "<refused>"},
      {"inner/a", "<refused>"},   {"real/alias", "<refused>"}, {"real/../real/a", "<refused>"},
      {"../root/real/a", "<refused>"}, {"/etc/passwd", "<refused>"}, {"real//a", "<refused>"},
      {"real/missing", "<refused>"},   {"", "<refused>"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAndClose(folder.OpenFile(c.rel, O_RDONLY)), c.want) << c.rel;

  // A folder checked and read once is looked at again on the next open.
  ASSERT_EQ(::rename((root + "/real").c_str(), (root + "/real.old").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Sub("outside").c_str(), (root + "/real").c_str()), 0);
  EXPECT_EQ(ReadAndClose(folder.OpenFile("real/a", O_RDONLY)), "<refused>");
  EXPECT_EQ(ReadAndClose(folder.OpenFile("real.old/a", O_RDONLY)), "inside");
}

TEST(SafePath, BeneathFolderWaitsForItsRootToExist) {
  test::TempDir dir;
  TBeneathFolder folder(dir.Sub("later"));
  // A missing root makes the open fail, not the constructor. The failure is not remembered: the
  // same object opens the file once the folder exists.
  EXPECT_EQ(folder.OpenFile("a", O_RDONLY), -1);
  ::mkdir(dir.Sub("later").c_str(), 0700);
  test::WriteFile(dir.Sub("later/a"), "here");
  EXPECT_EQ(ReadAndClose(folder.OpenFile("a", O_RDONLY)), "here");
  EXPECT_EQ(TBeneathFolder("").OpenFile("a", O_RDONLY), -1);
}

TEST(SafePath, OwnerIdIsEightUpperAlnum) {
  // "../../.." and "K3B9/2ZT" are eight characters long, so they pass on length and must fail on
  // their characters. The seven and nine character ids fail on length alone.
  struct Case {
    const char* id;
    bool ok;
  } cases[] = {{"K3B9Q2ZT", true}, {"00000000", true}, {"k3B9Q2ZT", false}, {"K3B9Q2Z", false},
               {"K3B9Q2ZTX", false}, {"K3B9/2ZT", false}, {"../../..", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(IsValidPcId(c.id), c.ok) << c.id;
}

}  // namespace
}  // namespace stow::core
