// Stored-path mapping, stored-name suffixes and the path helpers that backup, storage and
// restore all build names with.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/my_file_path.h"
#include "core/my_hard_disk.h"
#include "support/probe.h"
#include "support/test_support.h"

namespace stow::core {
namespace {

// Probe: where a path without a drive is placed, in a process whose mounts the test set.
[[maybe_unused]] const bool kPlacementProbe = test::RunProbeIfAsked("placement", [] {
  try {
    // One line for each answer, in the order in which the parent test reads them: the chosen disk,
    // the placed path, the path that already has its drive.
    test::ProbeWrite(MyHardDisk::getBiggestHardDIsk() + "\n" + MyHardDisk::getAvailablePath("_Driver/home/a/x") +
                     "\n" + MyHardDisk::getAvailablePath("/home/a/x") + "\n");
  } catch (const std::exception& e) {
    // A failure is written as text too, so the parent sees the message in its first comparison
    // instead of an empty line.
    test::ProbeWrite(std::string("error: ") + e.what() + "\n");
  }
});

TEST(StoredPath, SourcePathsMapToDriverFormAndBack) {
  struct Case {
    const char* source;
    const char* stored;
  } cases[] = {
      {"/home/a/x", "_Driver/home/a/x"},
      {"/", "_Driver/"},
      {"/home/a/b:c/x", "_Driver/home/a/b:c/x"},  // ":" means nothing here
      {"/srv/_Driver/x", "_Driver/srv/_Driver/x"},
      {"/home/a/x\\y.txt", "_Driver/home/a/x\\y.txt"},  // "\" is a name character
      {"/\\", "_Driver/\\"},
  };
  // Each row is checked in both directions, so the mapping must lose nothing: whatever a source
  // path holds has to come back byte for byte.
  for (const auto& c : cases) {
    EXPECT_EQ(MyFilePath::getDownloadPath(c.source), c.stored) << c.source;
    EXPECT_EQ(MyFilePath::getUploadPath(c.stored), c.source) << c.stored;
  }
  // The bare marker without a slash also means the root, though the root itself is stored with
  // one, as "_Driver/".
  EXPECT_EQ(MyFilePath::getUploadPath("_Driver"), "/");
  // A path that does not start at the root gets no marker, and the marker counts only as the whole
  // first element: "my_Driver/x" merely contains its text and stays as it is.
  EXPECT_EQ(MyFilePath::getDownloadPath("rel/x"), "rel/x");
  EXPECT_EQ(MyFilePath::getUploadPath("my_Driver/x"), "my_Driver/x");
}

// A copy lies at the destination followed by the stored form of its source, with one slash between
// them whether or not the destination ends in one. A recycled copy gets "Recycled" before the
// stored form, and cloud paths put the id ahead of both. A backslash never separates folders here.
TEST(StoredPath, LayoutsOfCopiesAndEditions) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {MyFilePath::getPath(""), ""},
      {MyFilePath::getPath("/"), "/"},
      {MyFilePath::getPath("/mnt/dest"), "/mnt/dest/"},
      {MyFilePath::getLocalBackupPath("/mnt/dest", "/home/a/x"), "/mnt/dest/_Driver/home/a/x"},
      {MyFilePath::getLocalBackupPath("/mnt/dest/", "/home/a/x"), "/mnt/dest/_Driver/home/a/x"},
      {MyFilePath::getDesRecyclePath("/mnt/dest"), "/mnt/dest/Recycled"},
      {MyFilePath::getLocalRecyclePath("/mnt/dest", "/home/a/x"),
       "/mnt/dest/Recycled/_Driver/home/a/x"},
      {MyFilePath::getCloudPcPath("/store", "K3B9Q2ZT"), "/store/K3B9Q2ZT"},
      {MyFilePath::getCloudFilePath("/store", "K3B9Q2ZT", "/home/a/x"),
       "/store/K3B9Q2ZT/_Driver/home/a/x"},
      {MyFilePath::getCloudRecyclePath("/store", "K3B9Q2ZT", "/home/a/x"),
       "/store/K3B9Q2ZT/Recycled/_Driver/home/a/x"},
      {MyFilePath::getReceivePath("/a/src", "/a/src", "/b/dst"), "/b/dst"},
      {MyFilePath::getReceivePath("/a/src", "/a/src/d/f.txt", "/b/dst"), "/b/dst/d/f.txt"},
      {MyFilePath::getCloudFilePath("/store", "K3B9Q2ZT", "/home/a/x\\y.txt"),
       "/store/K3B9Q2ZT/_Driver/home/a/x\\y.txt"},
      {MyFileInfo::getFileName("/home/a/x\\y.txt"), "x\\y.txt"},
      {MyString::CutLastFolder("/home/a\\b/x\\y.txt"), "/home/a\\b"},
  };
  // The rows hold finished results and no input, so a failure can be named only by its row number,
  // counted from 0.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

// A suffix is the last ".d_" followed by nothing but digits that fit an int32. "a.txt.d_12" splits
// into "a.txt" and 12, while 99999999999 is above 2147483647 and so stays part of the name. Both
// functions must agree on this: a name without a valid suffix comes back whole, with edition 0.
TEST(StoredName, EditionParsedFromTheEnd) {
  struct Case {
    const char* name;
    const char* undeleted;
    int edition;
  } cases[] = {
      {"a.txt.d_12", "a.txt", 12},
      {"a.txt", "a.txt", 0},
      {"a.d_x.txt.d_3", "a.d_x.txt", 3},  // an earlier ".d_" in the name is not the suffix
      {"a.d_x.txt", "a.d_x.txt", 0},      // the last ".d_" is not followed by digits only
      {"a.txt.d_", "a.txt.d_", 0},
      {"a.txt.d_3x", "a.txt.d_3x", 0},
      {"a.txt.d_99999999999", "a.txt.d_99999999999", 0},  // no int32 number
      {"a.e_5EB.d_2", "a.e_5EB", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MyFilePath::getUndeleteName(c.name), c.undeleted) << c.name;
    EXPECT_EQ(MyFilePath::getDeletedEdition(c.name), c.edition) << c.name;
  }
  EXPECT_EQ(MyFilePath::getDeleteName("a.txt", 12), "a.txt.d_12");
}

// The extension is cut once, from the end, and an empty or absent one leaves the name alone. An
// edition behind it goes as well: "plan.doc.e_5EB.d_2" loses ".d_2" and then ".e_5EB".
TEST(StoredName, EncryptionSuffixCutFromTheEnd) {
  struct Case {
    const char* name;
    const char* ext;
    const char* plain;
  } cases[] = {
      {"plan.doc.e_5EB", ".e_5EB", "plan.doc"},
      {"plan.doc", "", "plan.doc"},
      {"plan.doc", ".e_5EB", "plan.doc"},
      {"a.e_5EB.b.e_5EB", ".e_5EB", "a.e_5EB.b"},  // the name itself may hold the suffix text
      {"plan.doc.e_5EB.d_2", ".e_5EB", "plan.doc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MyFilePath::getDecryptName(c.name, c.ext), c.plain) << c.name;
}

TEST(StoredName, AdvanceAndOriginalNamesRoundTrip) {
  for (bool enc : {false, true}) {
    for (bool del : {false, true}) {
      // The name carries a ".d_" of its own, so cutting at the first one would leave "plan". The
      // same two flags go into both calls, because they say which suffixes the stored name has.
      std::string stored = MyFilePath::getAdvanceName(enc, del, "plan.d_x.doc", ".e_5EB", 2);
      EXPECT_EQ(MyFilePath::getOrinalName(enc, del, stored, ".e_5EB"), "plan.d_x.doc") << stored;
      // This comparison is given neither the flags nor the extension, so it has to recognise the
      // suffixes from the text alone.
      EXPECT_TRUE(MyFilePath::getIsEquals("plan.d_x.doc", stored)) << stored;
    }
  }
  // The encryption suffix goes on first and the edition last, so reading a name back has to take
  // the edition off first.
  EXPECT_EQ(MyFilePath::getAdvanceName(true, true, "plan.doc", ".e_5EB", 2), "plan.doc.e_5EB.d_2");
}

// The selected name may be the file name alone or followed by an encryption suffix, an edition, or
// both in that order. What is left after cutting them must equal the file name in full:
// "a.txt.bak.d_3" leaves "a.txt.bak", which is another file.
TEST(StoredName, SameFileComparesBaseNameExactly) {
  struct Case {
    const char* file;
    const char* select;
    bool equal;
  } cases[] = {
      {"a.txt", "a.txt", true},
      {"a.txt", "a.txt.d_3", true},
      {"a.txt", "a.txt.e_5EB", true},
      {"a.txt", "a.txt.e_5EB.d_3", true},
      {"a.txt", "ba.txt.d_3", false},   // substring is not the same file
      {"a.txt", "a.txt.bak.d_3", false},
      {"a.txt", "a.txt.e_5EBx", false},
      {"a.txt", "a.txt.d_3.e_5EB", false},  // wrong suffix order
      {"a.txt", "a.txt.d_x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MyFilePath::getIsEquals(c.file, c.select), c.equal) << c.select;
}

// A link's entry ends in ".qx_link". A plain file gets ".qx_file" only if its own name already
// ends in one of the two marks, so the last mark decides the kind and cutting one mark restores
// the name. "x.qx_link" as a file becomes "x.qx_link.qx_file", which reads back as the file
// "x.qx_link" and not as a link "x".
TEST(StoredName, EntryNamesReadBackAsWhatTheyStoodFor) {
  struct Case {
    const char* name;
    bool is_link;
    const char* entry;
  } cases[] = {
      {"notes.txt", false, "notes.txt"},
      {"notes.txt", true, "notes.txt.qx_link"},
      {"/home/a/bin", true, "/home/a/bin.qx_link"},
      {"x.qx_link", false, "x.qx_link.qx_file"},  // a file named like a link's entry
      {"x.qx_file", false, "x.qx_file.qx_file"},
      {"x.qx_file", true, "x.qx_file.qx_link"},
      {"x.qx_link", true, "x.qx_link.qx_link"},
      {".qx_link", false, ".qx_link"},  // the mark alone is a name, not a mark
      {"x.qx_linked", false, "x.qx_linked"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MyFilePath::getEntryName(c.name, c.is_link), c.entry) << c.name;
    // Starts as the opposite of the expected answer, so a call that leaves the flag unwritten
    // fails in each row.
    bool is_link = !c.is_link;
    EXPECT_EQ(MyFilePath::getEntryRealName(c.entry, &is_link), c.name) << c.entry;
    EXPECT_EQ(is_link, c.is_link) << c.entry;
    EXPECT_EQ(MyFilePath::getIsLinkEntry(c.entry), c.is_link) << c.entry;
  }
  // The stored forms keep the entry name whole before their suffixes.
  const std::string stored = MyFilePath::getAdvanceName(true, true, "bin.qx_link", ".e_5EB", 1);
  EXPECT_EQ(stored, "bin.qx_link.e_5EB.d_1");
  EXPECT_TRUE(MyFilePath::getIsLinkEntry(MyFilePath::getOrinalName(true, true, stored, ".e_5EB")));
  // For display the link mark turns into " (link)", while a file mark is dropped. What remains may
  // itself look like a link's entry, as in the next check, and must not be cut a second time.
  EXPECT_EQ(MyFilePath::getEntryShowName("bin.qx_link"), "bin (link)");
  EXPECT_EQ(MyFilePath::getEntryShowName("x.qx_link.qx_file"), "x.qx_link");
}

TEST(StoredName, RecycleShowNamesAndExtensions) {
  // A recycle name carries a positive number as ".(n)" just before its extension, and showing it
  // removes that part. Zero, letters, empty brackets or no brackets at all make it an ordinary
  // name, which is shown unchanged.
  EXPECT_TRUE(MyFilePath::getIsRecycleFile("report.(3).doc"));
  EXPECT_EQ(MyFilePath::getRecycleShowName("report.(3).doc"), "report.doc");
  for (const char* n : {"report.(0).doc", "report.(x).doc", "report.().doc", "report.doc"}) {
    EXPECT_FALSE(MyFilePath::getIsRecycleFile(n)) << n;
    EXPECT_EQ(MyFilePath::getRecycleShowName(n), n);
  }
  // The extension is given in lower case and looked for in the last path element only; the dot in
  // the folder "a.b" does not make "noext" a file with an extension.
  EXPECT_EQ(MyFilePath::getExtName("/a.b/Photo.JPG"), "jpg");
  EXPECT_EQ(MyFilePath::getExtName("/a.b/noext"), "");
  EXPECT_TRUE(MyFilePath::getIsZip("notes.zipped.txt"));  // anywhere in the path, as shown
  EXPECT_TRUE(MyFilePath::getIsZip("/x/A.RAR"));
  EXPECT_FALSE(MyFilePath::getIsZip("/x/a.txt"));
}

// A parent matches only up to an element boundary: "/database" starts with "/data" but goes on
// with "b" instead of a slash. A slash at the end of the parent changes nothing, letter case
// counts, and an empty parent has no children.
TEST(PathTests, ChildIsWholeElementPrefix) {
  struct Case {
    const char* child;
    const char* parent;
    bool child_of, equal_or_child;
  } cases[] = {
      {"/data/y", "/data", true, true},
      {"/data/y", "/data/", true, true},
      {"/data", "/data", false, true},
      {"/database", "/data", false, false},
      {"/mnt/x/data/y", "/data", false, false},
      {"/Data/y", "/data", false, false},
      {"/x", "/", true, true},
      {"/x", "", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MyMatchMask::CheckChild(c.child, c.parent), c.child_of) << c.child << " " << c.parent;
    EXPECT_EQ(MyMatchMask::CheckEqualsOrChild(c.child, c.parent), c.equal_or_child)
        << c.child << " " << c.parent;
  }
}

// The mask must cover the whole name and ignores letter case, so "*.doc" takes "Report.DOC" but
// not "report.docx". The row with eight stars can never match, since the name ends in "b" and the
// mask in "c"; a matcher that tried each way of sharing out the letters would be very slow there.
TEST(PathTests, FileNameMasks) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"Report.DOC", "*.doc", true},  {"report.docx", "*.doc", false},
      {"a.txt", "?.txt", true},       {"ab.txt", "?.txt", false},
      {"b1.log", "[abc]?.log", true}, {"d1.log", "[a-c]?.log", false},
      {"d1.log", "[!a-c]?.log", true}, {"x", "[abc", false},  // malformed
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*c", false},
      {"", "*", true},                {"", "?", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MyMatchMask::Check(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

// The piece to cut or look for comes first, the text second. CutStopStr goes by length, not
// content: "abcdef" does not end in "abc", yet it loses three characters, and a piece longer than
// the text leaves nothing. GetLastPos counts from 1, so 0 means not found: the last slash of
// "/a/b" is at 3. The root folder of an absolute path is the slash itself, and cutting it leaves a
// relative path.
TEST(PathTests, StringHelpers) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {MyString::CutStartStr("abc", "abcdef"), "def"},
      {MyString::CutStopStr("abc", "abcdef"), "abc"},
      {MyString::CutStopStr("abcdefgh", "abc"), ""},
      {MyString::GetBeforeStr("<S>", "x<S>y<S>z"), "x"},
      {MyString::GetBeforeStr("<S>", "xyz"), ""},
      {MyString::GetAfterStr("/", "/a/b/c"), "c"},
      {MyString::GetAfterStr("/", "abc"), ""},
      {std::to_string(MyString::GetLastPos("/", "/a/b")), "3"},
      {std::to_string(MyString::GetLastPos("/", "ab")), "0"},
      {MyString::GetLastFolder("/data/sub/"), "sub"},
      {MyString::GetLastFolder("/data/sub"), "sub"},
      {MyString::GetLastFolder("/"), ""},
      {MyString::CutLastFolder("/data/sub"), "/data"},
      {MyString::CutLastFolder("/data"), "/"},
      {MyString::GetRootFolder("/home/a"), "/"},
      {MyString::GetRootFolder("/"), ""},
      {MyString::GetRootFolder("rel/a"), "rel"},
      {MyString::CutRootFolder("/home/a"), "home/a"},
      {MyString::CutRootFolder("rel/a"), "a"},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;

  using V = std::vector<std::string>;
  // Empty pieces are dropped wherever they stand, so ",a,,b," gives two items, and an empty text
  // gives an empty list rather than one empty item.
  EXPECT_EQ(MySplitStr::getList("", ","), V{});
  EXPECT_EQ(MySplitStr::getList(",a,,b,", ","), (V{"a", "b"}));
  EXPECT_EQ(MySplitStr::getList("a||b|", "|"), (V{"a", "b"}));
  // The length is passed because a string built from the bare literal would stop at the first 0
  // byte, after "/". The 17 bytes include the literal's own closing 0.
  std::string drives("/\0/home\0\0/never\0", 17);
  EXPECT_EQ(MySplitStr::GetDriveString(drives, 1), "/home");
  EXPECT_EQ(MySplitStr::GetDriveString(drives, 2), "");  // the empty text ends the run
}

TEST(FileQueries, WriteTestNamesAndTimes) {
  test::TempDir dir;
  EXPECT_TRUE(MyFilePath::getIsModify(dir.path()));
  EXPECT_FALSE(MyFilePath::getIsModify(dir.Sub("missing")));
  EXPECT_FALSE(test::ReadFile(dir.Sub("Stowhaven_TestModify.zq")).size());
  // The write test must leave nothing behind; a forgotten test file would make the folder count as
  // having a child.
  EXPECT_FALSE(MyFilePath::getHasChild(dir.path()));

  // Many at once on one folder, as a storage computer's workers ask: each finds it writable.
  std::atomic<int> refused{0};
  std::vector<std::thread> askers;
  for (int t = 0; t < 8; ++t)
    askers.emplace_back([&] {
      // Eight threads with 300 calls each make 2400 overlapping write tests. If they got in each
      // other's way, for instance by one deleting a file another still needs, it would show up as
      // a refusal.
      for (int i = 0; i < 300; ++i)
        if (!MyFilePath::getIsModify(dir.path())) ++refused;
    });
  for (auto& t : askers) t.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_FALSE(MyFilePath::getHasChild(dir.path()));

  test::WriteFile(dir.Sub("a.txt"), "hello");
  ::mkdir(dir.Sub("a(1).txt").c_str(), 0700);  // a folder blocks the name too
  ::mkdir(dir.Sub("sub").c_str(), 0700);
  ::symlink(dir.Sub("sub").c_str(), dir.Sub("link").c_str());
  // The number goes before the extension for a file and at the very end for a folder, as the flag
  // says. "a(1).txt" is taken by the folder made above, so the search goes on to 2. A free name is
  // returned unchanged.
  EXPECT_EQ(MyFilePath::getNowExistPath(dir.Sub("a.txt"), true), dir.Sub("a(2).txt"));
  EXPECT_EQ(MyFilePath::getNowExistPath(dir.Sub("sub"), false), dir.Sub("sub(1)"));
  EXPECT_EQ(MyFilePath::getNowExistPath(dir.Sub("free.txt"), true), dir.Sub("free.txt"));
  auto folders = MyFilePath::getChildFolderList(dir.path());
  // A directory is read in no fixed order, so the result is sorted before it is compared.
  std::sort(folders.begin(), folders.end());
  // The file "a.txt" is left out, and so is "link": a symbolic link to a folder does not count as
  // a child folder.
  EXPECT_EQ(folders, (std::vector<std::string>{"a(1).txt", "sub"}));
  EXPECT_EQ(MyFilePath::getLinkPath(dir.Sub("link")), dir.Sub("sub"));
  // A path that is no link is its own answer, so callers need not check first.
  EXPECT_EQ(MyFilePath::getLinkPath(dir.Sub("a.txt")), dir.Sub("a.txt"));
  EXPECT_TRUE(MyFilePath::getHasChild(dir.path()));
  EXPECT_FALSE(MyFilePath::getHasChild(dir.Sub("a.txt")));
  EXPECT_EQ(MyFilePath::getPathType(dir.Sub("sub")), "Folder");
  EXPECT_EQ(MyFilePath::getPathType(dir.Sub("a.txt")), "File");
  EXPECT_TRUE(MyFilePath::getIsExist(dir.Sub("a.txt")));
  EXPECT_FALSE(MyFilePath::getIsExist(dir.Sub("nope")));

  EXPECT_EQ(MyFileInfo::getFileSize(dir.Sub("a.txt")), 5);
  // A missing file also has size 0, so the size alone cannot tell it from an empty one.
  EXPECT_EQ(MyFileInfo::getFileSize(dir.Sub("nope")), 0);
  EXPECT_EQ(MyFileInfo::getFileName("/x/y/a.txt"), "a.txt");
  EXPECT_FALSE(MyFileInfo::getFileIsInUse(dir.Sub("a.txt")));
  EXPECT_FALSE(MyFileInfo::getFileIsInUse(dir.Sub("nope")));

  // The stored UTC time is set and read back unchanged, whole seconds.
  TDateTime t = UnixToDateTime(1700000000, true);
  ASSERT_TRUE(MyFileSetTime::SetTime(dir.Sub("a.txt"), t));
  EXPECT_EQ(DateTimeToUnix(MyFileInfo::getFileLastWriteTime(dir.Sub("a.txt")), true), 1700000000);
  EXPECT_FALSE(MyFileSetTime::SetTime(dir.Sub("nope"), t));
}

TEST(FileQueries, DrivesAndFreeSpace) {
  test::TempDir dir;
  // A destination that does not exist yet is measured where it will be made.
  int64_t free = MyHardDisk::getHardDiskFreeSize(dir.Sub("not/yet/made"));
  EXPECT_GT(free, 0);
  EXPECT_TRUE(MyHardDisk::CheckHardDisk(dir.path(), 0));
  // No disk has this much free space, so the check must refuse; with 0 bytes wanted, as above, it
  // must agree.
  EXPECT_FALSE(MyHardDisk::CheckHardDisk(dir.path(), INT64_MAX));
  // Here a missing folder gives -1 and is not measured at an existing parent, so it stays distinct
  // from a full disk with 0 bytes free.
  EXPECT_EQ(MyHardDisk::getNetworkFolderFree(dir.Sub("missing")), -1);
  EXPECT_GT(MyHardDisk::getHardDiskAllSize(dir.path()), 0);
  EXPECT_EQ(MyHardDisk::getPathList().front(), "/");
  EXPECT_EQ(MyHardDisk::getAllHardDisk().front(), "/");
  EXPECT_TRUE(MyFilePath::getIsDriver("/"));
  EXPECT_FALSE(MyFilePath::getIsDriver(dir.path()));
  EXPECT_TRUE(MyHardDisk::getPathDriverExist("/home/a"));
  // The stored marker is no drive: a path counts as having one when it starts at the root, and
  // such a path is then kept unchanged.
  EXPECT_FALSE(MyHardDisk::getPathDriverExist("_Driver/home/a"));
  EXPECT_EQ(MyHardDisk::getAvailablePath("/home/a/x"), "/home/a/x");
  std::string drives("/\0/home\0\0", 9);
  EXPECT_EQ(MyHardDisk::GetDriveString(drives, 0), "/");
  // An index past the last text gives an empty string.
  EXPECT_EQ(MyHardDisk::GetDriveString(drives, 5), "");
}

// Mounts a file system of 1 PiB free space on the folder given (in mounts of its own).
int MountHugeHome(void* folder) {
  // Gives the process its own mount table, which needs privileges. The code 77 tells the parent to
  // skip the test rather than fail it.
  if (::unshare(CLONE_NEWNS) != 0) return 77;
  // Must come before the next mount. Where "/" is shared, a new mount would otherwise spread to
  // the mount table this one was copied from, and so to the rest of the system.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
  // The size of a tmpfs is only a limit, so 1 PiB shows as free space without taking up memory.
  if (::mount("none", static_cast<const char*>(folder), "tmpfs", 0, "size=1P") != 0) return 78;
  return 0;
}

// The home folder stands for the root of the user's own disk: on a file system with far
// more free space than any disk, it is where a path without a drive goes.
TEST(FileQueries, PathWithoutADriveGoesToTheDiskWithTheMostFreeSpace) {
  test::TempDir dir;
  const std::string home = dir.Sub("home");
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  // Starts this same test program again with the probe's name in its environment. The mounts are
  // set up in that child, so this process keeps its own, and HOME names the folder they are made
  // on.
  test::ProbeChild probe({test::SelfExe()}, {"STOW_TEST_PROBE=placement", "HOME=" + home}, &MountHugeHome,
                         const_cast<char*>(home.c_str()));
  ASSERT_TRUE(probe.started());
  // Declarators on one line are initialised from left to right, so the three reads follow the
  // order in which the probe writes.
  const std::string biggest = probe.ReadLine(), placed = probe.ReadLine(), absolute = probe.ReadLine();
  const int rc = probe.Finish();
  // The exit code is judged before the lines are, since they mean nothing if the mount step ended
  // the child early.
  if (rc == 77) GTEST_SKIP() << "no mounts of its own (needs root)";
  if (rc == 78) GTEST_SKIP() << "no memory file system can be mounted here";
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(biggest, home);
  // The stored form is appended whole, marker included, below the chosen disk.
  EXPECT_EQ(placed, home + "/_Driver/home/a/x");
  EXPECT_EQ(absolute, "/home/a/x") << "a path with its drive stays";
}

}  // namespace
}  // namespace stow::core
