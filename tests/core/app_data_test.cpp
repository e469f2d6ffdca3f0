/*
 * Checks the data folder helpers on real files in a temporary folder, and the message boxes and
 * folder pickers through a scripted dispatcher. The folder tests build a small tree, set modes or
 * links, call one helper and then look at what is left on disk. They find the data folder through
 * an environment variable that the fixture sets before each test body runs. The dialog tests need
 * no fixture: they register a dispatcher for their own scope and compare what reached it with what
 * the caller got back.
 */
#include "core/app_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/main_thread.h"
#include "support/test_support.h"

namespace stow::core {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link reports its own mode and not its target's. A path that cannot be read
// gives 0, which makes the "is writable" checks below fail for a missing file too.
mode_t ModeOf(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Each file gets the single byte "x" and its parent folders are made on the way. An empty folder
// therefore takes two steps: make a file in it, then remove that file.
void MakeTree(const std::string& root, const std::vector<std::string>& files) {
  for (const auto& f : files) {
    fs::path p = fs::path(root) / f;
    fs::create_directories(p.parent_path());
    test::WriteFile(p.string(), "x");
  }
}

// Member order matters: env_ builds its value from dir_, so dir_ must be declared first. Both
// exist before SetUp runs.
class AppDataTest : public ::testing::Test {
 protected:
  // The flag is static and outlives a test, and ConfirmWriteFileCases leaves it true, so each test
  // starts by clearing it.
  void SetUp() override { MyAppDataUtil::SetRepairRequested(false); }
  std::string Data() const { return dir_.Sub("data"); }
  // Counts occurrences over all files in Log, not lines or files. With no Log folder the count is
  // 0.
  int LogCount(const std::string& needle) const {
    int n = 0;
    if (!fs::exists(Data() + "/Log")) return 0;
    for (auto& e : fs::directory_iterator(Data() + "/Log")) {
      std::string t = test::ReadFile(e.path().string());
      for (size_t p = t.find(needle); p != std::string::npos; p = t.find(needle, p + 1)) ++n;
    }
    return n;
  }

  test::TempDir dir_;
  test::ScopedEnv env_{"STOWHAVEN_DATA_DIR", dir_.Sub("data/")};
};

// The variable ends in a slash here while Data() does not, so this also shows that the slash is
// not doubled. Asking for the path is what creates the folder.
TEST_F(AppDataTest, DataFolderIsCreatedOwnerOnlyWithTrailingSlash) {
  EXPECT_EQ(MyAppDataUtil::getPath(), Data() + "/");
  EXPECT_EQ(ModeOf(Data()), 0700u);
  EXPECT_EQ(MyIniFile::getIniFilePath(), Data() + "/MyConfig.dat");
}

TEST_F(AppDataTest, ConfirmWriteFileCases) {
  // Must come first: the call creates the data folder that the mkdir and WriteFile lines below
  // need as a parent.
  const std::string base = MyAppDataUtil::getPath();
  ::mkdir((base + "Log").c_str(), 0700);
  test::WriteFile(base + "plain.dat", "x");
  test::WriteFile(base + "ro.dat", "x");
  ::chmod((base + "ro.dat").c_str(), 0400);
  ::mkdir((base + "rodir").c_str(), 0700);
  // The file is written and made read-only before its folder loses write permission, because a
  // 0500 folder takes no new entries from an ordinary user.
  test::WriteFile(base + "rodir/in.dat", "x");
  ::chmod((base + "rodir/in.dat").c_str(), 0400);
  ::chmod((base + "rodir").c_str(), 0500);
  test::WriteFile(base + "afile", "x");
  // Outside the data folder the repair does not reach.
  test::WriteFile(dir_.Sub("outside.dat"), "x");
  ::chmod(dir_.Sub("outside.dat").c_str(), 0400);

  struct Case {
    const char* what;
    std::string path;
    bool expect;
  };
  const std::vector<Case> cases = {
      {"missing file in missing folders", base + "new/deeper/f.dat", true},
      {"writable file", base + "plain.dat", true},
      {"read-only file is repaired", base + "ro.dat", true},
      {"read-only folder and file are repaired", base + "rodir/in.dat", true},
      {"folder cannot be made (a file is in the way)", base + "afile/x/f.dat", false},
      {"read-only file outside the data folder", dir_.Sub("outside.dat"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MyAppDataUtil::ConfirmWriteFile(c.path), c.expect) << c.what;
  }
  EXPECT_TRUE(fs::is_directory(base + "new/deeper"));
  EXPECT_EQ(ModeOf(base + "new/deeper"), 0700u);
  EXPECT_NE(ModeOf(base + "ro.dat") & S_IWUSR, 0u);
  EXPECT_NE(ModeOf(base + "rodir") & S_IWUSR, 0u);
  EXPECT_NE(ModeOf(base + "rodir/in.dat") & S_IWUSR, 0u);

  // The unrepairable failure is logged once per run, however often it recurs.
  EXPECT_FALSE(MyAppDataUtil::ConfirmWriteFile(dir_.Sub("outside.dat")));
  // outside.dat has now failed twice, once in the table and once just above, yet one entry is
  // expected.
  EXPECT_EQ(LogCount("Cannot make the data folder writable"), 1);
  EXPECT_TRUE(MyAppDataUtil::getRepairRequested());
}

// chmod follows links, so a repair that treated link.dat like a plain file would change
// elsewhere.dat. Its mode must still be 0400 afterwards.
TEST_F(AppDataTest, RepairSkipsSymlinksOutOfTheDataFolder) {
  const std::string base = MyAppDataUtil::getPath();
  test::WriteFile(dir_.Sub("elsewhere.dat"), "x");
  ::chmod(dir_.Sub("elsewhere.dat").c_str(), 0400);
  fs::create_symlink(dir_.Sub("elsewhere.dat"), base + "link.dat");
  MyAppDataUtil::SetAppDataModify();
  EXPECT_EQ(ModeOf(dir_.Sub("elsewhere.dat")), 0400u);
}

TEST_F(AppDataTest, DeleteDirRemovesTreesButNeverFollowsLinks) {
  const std::string t = dir_.Sub("tree");
  MakeTree(t, {"a.txt", "sub/b.txt", "sub/deeper/c.txt", "empty/.keep"});
  fs::remove(t + "/empty/.keep");
  MakeTree(dir_.Sub("precious"), {"keep.txt", "inner/keep2.txt"});
  fs::create_directory_symlink(dir_.Sub("precious"), t + "/sub/link_to_dir");
  fs::create_symlink(dir_.Sub("precious/keep.txt"), t + "/link_to_file");

  EXPECT_TRUE(MyFolderDelete::DeleteDir(t));
  // symlink_status looks at the path itself. A plain exists() follows links and would report a
  // leftover link with a lost target as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(t)));
  EXPECT_TRUE(fs::exists(dir_.Sub("precious/keep.txt")));
  EXPECT_TRUE(fs::exists(dir_.Sub("precious/inner/keep2.txt")));

  // A link given as the folder itself: the link goes, the target stays.
  fs::create_directory_symlink(dir_.Sub("precious"), dir_.Sub("toplink"));
  EXPECT_TRUE(MyFolderDelete::DeleteDir(dir_.Sub("toplink")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.Sub("toplink"))));
  EXPECT_TRUE(fs::exists(dir_.Sub("precious/inner/keep2.txt")));

  EXPECT_FALSE(MyFolderDelete::DeleteDir(dir_.Sub("missing")));
}

// On POSIX, unlinking depends on the folder's permissions, not the file's, so a bare unlink would
// remove ro.txt. DeleteDir is expected to spare it, return false, and still delete the writable
// files around it; a false result does not mean that nothing was removed.
TEST_F(AppDataTest, DeleteDirLeavesReadOnlyFilesAndTheirFolders) {
  const std::string t = dir_.Sub("tree");
  MakeTree(t, {"gone.txt", "sub/ro.txt", "sub/gone2.txt"});
  ::chmod((t + "/sub/ro.txt").c_str(), 0444);
  EXPECT_FALSE(MyFolderDelete::DeleteDir(t));
  EXPECT_TRUE(fs::exists(t + "/sub/ro.txt"));
  EXPECT_FALSE(fs::exists(t + "/gone.txt"));
  EXPECT_FALSE(fs::exists(t + "/sub/gone2.txt"));
}

TEST_F(AppDataTest, RemoveParentFolderClimbsToTheRootButNeverPastIt) {
  const std::string root = dir_.Sub("dest");
  struct Case {
    const char* what;
    std::vector<std::string> files;   // made under root
    std::string remove;               // file deleted, then its parents
    std::string root;                 // stop folder
    std::vector<std::string> gone;    // folders under root removed
    std::vector<std::string> kept;    // folders that stay
  };
  // An empty string in the kept list stands for the dest folder itself. In the second case c and b
  // go, but a stays because it still holds "other". In the dot-dot case the path begins with the
  // text of dest/a but resolves to outside/f beside dest, so comparing raw prefixes would not be
  // enough.
  const std::vector<Case> cases = {
      {"empties up to the root", {"a/b/c/f"}, "a/b/c/f", root, {"a/b/c", "a/b", "a"}, {""}},
      {"stops at a folder with an entry", {"a/b/c/f", "a/other"}, "a/b/c/f", root, {"a/b/c", "a/b"}, {"a"}},
      {"root with a trailing slash", {"a/f"}, "a/f", root + "/", {"a"}, {""}},
      {"path outside the root", {"a/f"}, "a/f", dir_.Sub("elsewhere"), {}, {"a", ""}},
      {"dot-dot leaves the root", {"a/f"}, "a/../../outside/f", root + "/a", {}, {"a", ""}},
      {"empty root", {"a/f"}, "a/f", "", {}, {"a", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases leave different remains behind, so each one starts from an empty root.
    fs::remove_all(root);
    fs::create_directories(root);
    MakeTree(root, c.files);
    fs::remove(root + "/" + c.remove);
    // The file is already gone at this point; its path only tells the climb where to start.
    MyFolderDelete::RemoveParentFolder(root + "/" + c.remove, c.root);
    for (const auto& g : c.gone) EXPECT_FALSE(fs::exists(root + "/" + g)) << g;
    for (const auto& k : c.kept) EXPECT_TRUE(fs::exists(root + "/" + k)) << k;
  }
}

TEST_F(AppDataTest, FileDeleteRemovesEmptiedParentsUpToTheRoot) {
  const std::string root = dir_.Sub("dest");
  MakeTree(root, {"x/y/file.txt"});
  EXPECT_TRUE(MyFolderDelete::FileDelete(root + "/x/y/file.txt", root));
  EXPECT_FALSE(fs::exists(root + "/x"));
  EXPECT_TRUE(fs::exists(root));
  // The file no longer exists, so a second delete reports false.
  EXPECT_FALSE(MyFolderDelete::FileDelete(root + "/x/y/file.txt", root));
}

TEST_F(AppDataTest, IsExistChild) {
  const std::string d = dir_.Sub("d");
  EXPECT_FALSE(MyFolderDelete::IsExistChild(d));
  fs::create_directories(d);
  EXPECT_FALSE(MyFolderDelete::IsExistChild(d));
  // A dot file counts as a child, even with no content.
  test::WriteFile(d + "/.hidden", "");
  EXPECT_TRUE(MyFolderDelete::IsExistChild(d));
}

TEST_F(AppDataTest, UnreadableFolderCountsAsOccupied) {
  // Permission bits do not stop root from listing a folder, so the locked state cannot be produced
  // there.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  const std::string d = dir_.Sub("locked");
  fs::create_directories(d);
  ::chmod(d.c_str(), 0);
  EXPECT_TRUE(MyFolderDelete::IsExistChild(d));
  // The folder is really empty, and rmdir needs rights on the parent only, so an attempt to remove
  // it would succeed. It survives only if being unreadable counts as being occupied.
  MyFolderDelete::RemoveParentFolder(d + "/f", dir_.path());
  ::chmod(d.c_str(), 0700);
  EXPECT_TRUE(fs::exists(d));
}

// Records what it is asked and answers as told.
class ScriptedDispatcher : public MainThreadDispatcher {
 public:
  // Runs the function at once on the calling thread, so nothing is left pending when the call
  // returns.
  void Invoke(const std::function<void()>& fn) override { fn(); }
  bool ShowMessage(MessageKind kind, const std::string& caption, const std::string& text) override {
    shown.push_back({kind, caption, text});
    return answer;
  }
  bool SelectFolder(const std::string& title, const std::string& initial, std::string* out) override {
    picker_initial = initial;
    // An empty pick plays the user's cancel and leaves *out untouched. Any clearing seen by a test
    // is therefore done by the caller.
    if (pick.empty()) return false;
    *out = pick;
    return true;
  }
  std::vector<HeadlessDispatcher::Shown> shown;
  bool answer = true;
  std::string pick;
  std::string picker_initial;
};

// Registers a dispatcher it does not own. Declare it after the dispatcher, so that it is destroyed
// first and no dangling pointer stays registered. On exit it sets null and does not restore an
// earlier dispatcher.
class DispatcherScope {
 public:
  explicit DispatcherScope(MainThreadDispatcher* d) { SetDispatcher(d); }
  ~DispatcherScope() { SetDispatcher(nullptr); }
};

TEST(MyMessageBox, BoxesCarryTheirCaptionsAndKinds) {
  ScriptedDispatcher d;
  DispatcherScope scope(&d);
  MyMessageBox::ShowError("e1");
  MyMessageBox::ShowErrorTop("e2");
  MyMessageBox::ShowWarnning(nullptr, "w");
  MyMessageBox::ShowOk("o");
  MyMessageHint::ShowError(nullptr, "h");
  EXPECT_TRUE(MyMessageBox::ShowRemoveComfirm());
  d.answer = false;
  EXPECT_FALSE(MyMessageBox::ShowClearComfirm());

  struct Want {
    MessageKind kind;
    const char* caption;
    const char* text;
  };
  const std::vector<Want> want = {
      {MessageKind::kError, "Error", "e1"},
      {MessageKind::kErrorTop, "Error", "e2"},
      {MessageKind::kWarning, "Warning", "w"},
      {MessageKind::kOk, "OK", "o"},
      {MessageKind::kError, "Error", "h"},
      {MessageKind::kConfirm, "Confirm", "Are you sure to remove?"},
      {MessageKind::kConfirm, "Confirm", "Are you sure to clear all success records?"},
  };
  // Stops the test on a size mismatch, since the loop indexes both lists by the same position. The
  // rows of want follow the order of the calls above.
  ASSERT_EQ(d.shown.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(d.shown[i].kind, want[i].kind) << i;
    EXPECT_EQ(d.shown[i].caption, want[i].caption) << i;
    EXPECT_EQ(d.shown[i].text, want[i].text) << i;
  }
}

// No scope is set up here, so this relies on earlier tests having put the dispatcher back to null.
TEST(MyMessageBox, WithoutADisplayConfirmationsAnswerNo) {
  EXPECT_FALSE(MyMessageBox::ShowConfirm("Really?"));
}

TEST(MySelectFolderDialog, CancelClearsOrKeepsTheOutPathAsEachPickerDoes) {
  ScriptedDispatcher d;
  DispatcherScope scope(&d);
  std::string out = "/previous";
  // On cancel, Select empties the out path, while SelectNormal below keeps the previous one.
  EXPECT_FALSE(MySelectFolderDialog::Select("t", "/start", out));
  EXPECT_EQ(out, "");
  EXPECT_EQ(d.picker_initial, "/start");

  out = "/previous";
  EXPECT_FALSE(MySelectFolderDialog::SelectNormal("t", "/ini", out));
  EXPECT_EQ(out, "/previous");
  // A non-empty out path is used as the starting folder, ahead of the "/ini" argument. Once out is
  // cleared, the picker starts at "/ini".
  EXPECT_EQ(d.picker_initial, "/previous");
  out.clear();
  d.pick = "/chosen";
  EXPECT_TRUE(MySelectFolderDialog::SelectNormal("t", "/ini", out));
  EXPECT_EQ(d.picker_initial, "/ini");
  EXPECT_EQ(out, "/chosen");
  EXPECT_TRUE(MySelectFolderDialog::Select("t", "/start", nullptr, out));
  EXPECT_EQ(out, "/chosen");
}

}  // namespace
}  // namespace stow::core
