// The restore commands of the main window against a recording engine and scripted dialogs:
// which jobs are added for each choice, the targets proposed and grouped, the names that
// may not become part of a target, and the password check.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/password_suffix.h"
#include "support/test_support.h"
#include "faces/restore_page.h"
#include "faces/restore_read.h"
#include "faces/restore_targets.h"
#include "ui/widgets/restore_commands.h"

namespace stow::test {
namespace {

using namespace ui;
using Calls = std::vector<std::string>;

// Runs the restore commands on a tree built in memory, against an engine that writes its calls
// down as text and dialogs that answer from a script. A test adds source and item rows, sets the
// answers, runs a TRestoreAllFileHandle and compares the calls and jobs. For an encrypted row the
// walk asks for the password first; a file then gets a target question, while a folder goes
// through the explorer and then the questions for what was chosen there. Further tests call the
// name, target and password functions directly, and the last one uses a shared filter choice that
// it must reset.
class RecordingRestoreEngine : public TRestoreCommandEngine {
 public:
  Calls calls;
  std::vector<restore::TRestoreDownAddParams> jobs;
  TBackupSpeedChoice limit;

  void AddLocalItem(const restore::TRestoreDownAddParams& p) override { Add("AddLocal", p); }
  void AddNetworkItem(const restore::TRestoreDownAddParams& p) override { Add("AddNetwork", p); }
  // Only the path is written down; a test cannot see the other two arguments here or in the two
  // methods below.
  void RemoveJob(const std::string& p, const std::string&, const std::string&) override {
    calls.push_back("RemoveJob " + p);
  }
  void RestoreSelectLocalItem(const std::string& p, const std::string&, const std::string&) override {
    calls.push_back("AgainLocal " + p);
  }
  void RestoreSelectNetworkItem(const std::string& p, const std::string&, const std::string&) override {
    calls.push_back("AgainNetwork " + p);
  }
  void RemoveLocalBackupItem(const std::string& d, const std::string& s) override {
    calls.push_back("RemoveLocal " + d + " " + s);
  }
  void RemoveNetworkBackupItem(const std::string& d, const std::string& s) override {
    calls.push_back("RemoveNetwork " + d + " " + s);
  }
  TBackupSpeedChoice ReadSpeedLimit() override { return limit; }
  // Records the limit without storing it, so ReadSpeedLimit goes on answering what the test put
  // in.
  void SetSpeedLimit(const TBackupSpeedChoice& l) override {
    calls.push_back("SetSpeed " + std::to_string(l.IsLimit) + " " + std::to_string(l.LimitValue));
  }

 private:
  // Adds to both lists, so jobs holds the full parameters of what calls shows as one line. The
  // other methods write to calls only, so the two indexes agree just as long as nothing but adds
  // was recorded.
  void Add(const char* kind, const restore::TRestoreDownAddParams& p) {
    jobs.push_back(p);
    calls.push_back(std::string(kind) + " " + p.RestorePath + " -> " + p.SavePath);
  }
};

// Dialogs that answer from scripts and record what they were asked.
class ScriptedDialogs : public TRestoreCommandDialogs {
 public:
  std::function<std::string(const TDecryptParams&)> password = [](const TDecryptParams&) { return "secret"; };
  std::vector<std::string> targets;  // answered in order; "" past the end
  // Left empty, the explorer answers as if it had been cancelled.
  std::optional<TRestoreExplorerChoice> explorer;
  bool confirm = true;
  Calls asked;
  std::vector<std::vector<std::string>> child_lists;
  TRestoreSelectParams explorer_params;

  std::string getPassword(const TDecryptParams& p) override {
    asked.push_back("Password " + p.RestorePath);
    return password(p);
  }
  // Every question adds one entry to child_lists, empty for a single file, so child_lists[0]
  // belongs to the first Target line in asked. When the answers run out it returns an empty
  // string, which the commands take as a cancel.
  std::string getRestoreTo(const TShowResotreParams& p, const std::vector<std::string>& children) override {
    asked.push_back("Target " + p.RestorePath + " file=" + std::to_string(p.IsFile));
    child_lists.push_back(children);
    return target_index < targets.size() ? targets[target_index++] : std::string();
  }
  std::optional<TRestoreExplorerChoice> ShowRestoreExplorer(const TRestoreSelectParams& p) override {
    asked.push_back("Explorer " + p.RestorePath);
    explorer_params = p;
    return explorer;
  }
  bool Confirm(const std::string& text) override {
    asked.push_back("Confirm " + text);
    return confirm;
  }
  std::optional<TBackupSpeedChoice> speed;
  std::optional<TBackupSpeedChoice> ShowSpeedLimit(const TBackupSpeedChoice&) override { return speed; }
  bool select_pc = false;
  bool ShowSelectPc() override { return select_pc; }
  // The targets to answer from the first again.
  void AnswerTargets(std::vector<std::string> answers) {
    targets = std::move(answers);
    // Without this the next run would go on from the old position, past the end of a new one-item
    // list, and look like a cancel.
    target_index = 0;
  }

 private:
  size_t target_index = 0;
};

// A restore tree: one local source and one network source with item rows.
class RestoreCommandsTest : public ::testing::Test {
 protected:
  TVstRestoreShow tree;
  RecordingRestoreEngine engine;
  ScriptedDialogs dialogs;

  // Appends a source row, so the sources keep the order in which a test makes them. The tree owns
  // the node; the pointer is good only until the tree is cleared.
  TRestoreNode* Source(const char* type, const char* id, const char* name) {
    TRestoreNode* n = tree.InsertRoot(tree.Roots().size());
    n->Data.NodeType = type;
    n->Data.ItemID = id;
    n->Data.ShowName = name;
    return n;
  }
  // Adds a selected item row under a source unless told otherwise. The source needs its NodeType
  // first, because the item's kind is derived from it: LocalDes gives LocalRestore, anything else
  // NetworkRestore.
  static TRestoreNode* Item(TRestoreNode* des, const std::string& path, bool is_file, bool selected = true) {
    TRestoreNode* n = TVstRestoreShow::AddChild(des);
    n->Data.NodeType = des->Data.NodeType == std::string("LocalDes") ? "LocalRestore" : "NetworkRestore";
    n->Data.ItemID = n->Data.ShowName = path;
    n->Data.IsFile = is_file;
    n->Data.OwnerID = "Me";
    n->Data.OwnerName = "My Computer";
    // The counts are fixed so that a test can tell a job that took them from the row, 1, from one
    // that left them open, -1.
    n->Data.FileCount = 1;
    n->Data.FileSize = 10;
    n->IsSelected = selected;
    return n;
  }
};

TEST_F(RestoreCommandsTest, FilesAreRestoredAtOnceAndFoldersThroughTheExplorer) {
  TRestoreNode* local = Source("LocalDes", "/media/d", "/media/d");
  TRestoreNode* net = Source("NetworkDes", "Peer:/store", "Peer");
  Item(local, "/home/u/a.txt", true);
  Item(local, "/home/u/skip.txt", true, false);
  Item(net, "/home/u/b.txt", true);
  Item(net, "/home/u/docs", false);
  local->IsSelected = true;  // a source row is not an item: skipped
  // One answer for each expected question, in walk order. A question for skip.txt or for the
  // source row would shift the answers and show up in the save paths.
  dialogs.targets = {"/out/a.txt", "/out/b.txt", "/out/docs"};
  // The first list holds the chosen paths, with the flags for file and deleted and the edition
  // number; the second holds editions of single deleted files. Choosing the folder itself gives
  // one job for all of it.
  dialogs.explorer = TRestoreExplorerChoice{{{"/home/u/docs", false, false, 0}}, {}};

  TRestoreAllFileHandle(tree, dialogs, engine).Update();

  EXPECT_EQ(engine.calls, (Calls{"AddLocal /home/u/a.txt -> /out/a.txt", "AddNetwork /home/u/b.txt -> /out/b.txt",
                                 "AddNetwork /home/u/docs -> /out/docs"}));
  ASSERT_EQ(engine.jobs.size(), 3u);
  EXPECT_EQ(engine.jobs[0].RestoreFrom, "/media/d");
  EXPECT_EQ(engine.jobs[0].FileCount, 1) << "a file restored at once carries the row's counts";
  EXPECT_EQ(engine.jobs[2].FileCount, -1) << "an explorer job is counted by the restore";
  EXPECT_EQ(engine.jobs[2].RestoreFrom, "Peer:/store");
}

TEST_F(RestoreCommandsTest, ACancelEndsTheWalkAndAddsNothingForThatRow) {
  TRestoreNode* local = Source("LocalDes", "/media/d", "/media/d");
  Item(local, "/home/u/a.txt", true);
  Item(local, "/home/u/b.txt", true);
  Item(local, "/home/u/c.txt", true);
  // The second answer is empty, which cancels at b.txt. The job for a.txt was added before that
  // question was asked, so it stays.
  dialogs.targets = {"/out/a.txt", ""};
  TRestoreAllFileHandle(tree, dialogs, engine).Update();
  EXPECT_EQ(engine.calls, (Calls{"AddLocal /home/u/a.txt -> /out/a.txt"}));
  EXPECT_EQ(dialogs.asked.size(), 2u) << "c.txt is never asked for";
}

TEST_F(RestoreCommandsTest, RowsAreCopiedBeforeTheFirstDialogSoFacesMayDeleteThem) {
  TRestoreNode* local = Source("LocalDes", "/media/d", "/media/d");
  Item(local, "/home/u/a.txt", true)->Data.IsEncrypted = true;
  Item(local, "/home/u/b.txt", true);
  // Clearing the tree inside the callback destroys the rows while Update is still working through
  // them. The job for b.txt can then only come from a copy made before the first question.
  dialogs.password = [this](const TDecryptParams&) {
    tree.Clear();  // a source removal face ran while the dialog was open
    return std::string("secret");
  };
  dialogs.targets = {"/out/a.txt", "/out/b.txt"};
  TRestoreAllFileHandle(tree, dialogs, engine).Update();
  EXPECT_EQ(engine.calls, (Calls{"AddLocal /home/u/a.txt -> /out/a.txt", "AddLocal /home/u/b.txt -> /out/b.txt"}));
  EXPECT_EQ(engine.jobs[0].Password, "secret");
  EXPECT_TRUE(engine.jobs[0].IsEncrypt);
  // The password given for a.txt must not carry over to the next row, which is not encrypted.
  EXPECT_EQ(engine.jobs[1].Password, "");
}

TEST_F(RestoreCommandsTest, AnEncryptedItemIsAskedWithItsDigestAndAnEmptyPasswordCancels) {
  TRestoreNode* net = Source("NetworkDes", "Peer:/store", "Peer");
  TRestoreNode* item = Item(net, "/home/u/docs", false);
  item->Data.IsEncrypted = true;
  // The row holds only the digest, which goes to the dialog so that a typed password can be
  // checked against it.
  item->Data.Password = core::MyEncrypt::EncodeMD5String("secret");
  item->Data.PasswordHint = "pet";
  TDecryptParams seen;
  dialogs.password = [&](const TDecryptParams& p) {
    seen = p;
    return std::string();
  };
  TRestoreAllFileHandle(tree, dialogs, engine).Update();
  EXPECT_EQ(seen.PasswordMD5, item->Data.Password);
  EXPECT_EQ(seen.PasswordHint, "pet");
  EXPECT_EQ(seen.RestoreFromName, "Peer");
  EXPECT_EQ(dialogs.asked, (Calls{"Password /home/u/docs"})) << "no explorer after a cancel";
  EXPECT_TRUE(engine.calls.empty());

  dialogs.password = [](const TDecryptParams&) { return std::string("secret"); };
  // The same row again, now with a password but no choice in the explorer, to see what the
  // explorer was given.
  dialogs.explorer = std::nullopt;
  TRestoreAllFileHandle(tree, dialogs, engine).Update();
  // The suffix is .e_ and the first three characters of the digest, so a digest that began with
  // ABC would give .e_ABC.
  EXPECT_EQ(dialogs.explorer_params.PasswordExt, ".e_" + item->Data.Password.substr(0, 3));
  EXPECT_EQ(dialogs.explorer_params.Password, "secret");
  EXPECT_TRUE(engine.calls.empty()) << "the explorer was cancelled";
}

TEST_F(RestoreCommandsTest, AFileTargetThatIsAnExistingFolderGetsTheFileName) {
  TempDir dir;
  TRestoreNode* local = Source("LocalDes", "/media/d", "/media/d");
  Item(local, "/home/u/a.txt", true);
  // The answer is a folder that exists on disk. The file name has to be added, or the job would
  // try to save a file under the path of the folder.
  dialogs.targets = {dir.path()};
  TRestoreAllFileHandle(tree, dialogs, engine).Update();
  ASSERT_EQ(engine.jobs.size(), 1u);
  EXPECT_EQ(engine.jobs[0].SavePath, dir.Sub("a.txt"));
}

// A file chosen alone in the explorer: a folder as its target receives it by its name.
TEST_F(RestoreCommandsTest, ALoneFileFromTheExplorerGoesIntoAnExistingFolder) {
  TempDir dir;
  // The folder and the file are really made, because the save path depends on what is found on
  // disk at the target.
  std::filesystem::create_directories(dir.Sub("folder"));
  test::WriteFile(dir.Sub("existing.txt"), "kept until the overwrite question");
  // A target that is a folder gets the file name added, with or without a slash at its end. A
  // target that is a file, or does not exist yet, is taken as the full new name. The deleted file
  // loses its edition marker on the way: report.(3).doc is saved as report.doc.
  struct Case {
    const char* chosen;
    bool deleted;
    std::string target, saved;
  } cases[] = {
      {"/home/u/docs/a.txt", false, dir.Sub("folder"), dir.Sub("folder/a.txt")},
      {"/home/u/docs/a.txt", false, dir.Sub("folder") + "/", dir.Sub("folder/a.txt")},
      {"/home/u/docs/report.(3).doc", true, dir.Sub("folder"), dir.Sub("folder/report.doc")},
      {"/home/u/docs/a.txt", false, dir.Sub("new-name.txt"), dir.Sub("new-name.txt")},
      {"/home/u/docs/a.txt", false, dir.Sub("existing.txt"), dir.Sub("existing.txt")},
  };
  TRestoreNode* local = Source("LocalDes", "/media/d", "/media/d");
  Item(local, "/home/u/docs", false)->Data.IsSaveDeleted = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chosen) + " to " + c.target);
    // Only the jobs are cleared, since they are what each round checks; the recorded calls go on
    // growing.
    engine.jobs.clear();
    // The edition number is set only for a deleted file, 3 to match the marker in its name, and is
    // 0 otherwise.
    dialogs.explorer = TRestoreExplorerChoice{{{c.chosen, true, c.deleted, c.deleted ? 3 : 0}}, {}};
    dialogs.AnswerTargets({c.target});
    TRestoreAllFileHandle(tree, dialogs, engine).Update();
    ASSERT_EQ(engine.jobs.size(), 1u);
    EXPECT_EQ(engine.jobs[0].SavePath, c.saved);
  }
}

TEST_F(RestoreCommandsTest, FilesOfOneFolderAreAskedOnceAndDeletedNamesLoseTheirMarker) {
  TRestoreNode* local = Source("LocalDes", "/media/d", "/media/d");
  Item(local, "/home/u/docs", false)->Data.IsSaveDeleted = true;
  // The first three entries share the parent /home/u/docs and get one question for that folder.
  // The last is alone in /home/u/other and is asked for as a file.
  dialogs.explorer = TRestoreExplorerChoice{{{"/home/u/docs/a.txt", true, false, 0},
                                             {"/home/u/docs/old", false, true, 2},
                                             {"/home/u/docs/report.(3).doc", true, true, 3},
                                             {"/home/u/other/c.txt", true, false, 0}},
                                            {{"/home/u/docs/old/x.txt", 4},
                                             {"/home/u/docs/older/y.txt", 5},
                                             {"/home/u/docs/old", 6}}};
  // The first answer is a folder, to which each of the three names is added; the second is used
  // whole as the path of c.txt.
  dialogs.targets = {"/out", "/out/c.txt"};
  TRestoreAllFileHandle(tree, dialogs, engine).Update();

  EXPECT_EQ(dialogs.asked, (Calls{"Explorer /home/u/docs", "Target /home/u/docs file=0", "Target /home/u/other/c.txt file=1"}));
  // Each child is written as its name, a bar and a number, -1 for a file and 0 for a folder. The
  // deleted file still has its marker here and loses it only in the save path.
  EXPECT_EQ(dialogs.child_lists[0], (std::vector<std::string>{"a.txt|-1", "old|0", "report.(3).doc|-1"}));
  EXPECT_TRUE(dialogs.child_lists[1].empty());
  EXPECT_EQ(engine.calls, (Calls{"AddLocal /home/u/docs/a.txt -> /out/a.txt",
                                 "AddLocal /home/u/docs/old -> /out/old",
                                 "AddLocal /home/u/docs/report.(3).doc -> /out/report.doc",
                                 "AddLocal /home/u/other/c.txt -> /out/c.txt"}));
  // Of the editions 4, 5 and 6 only 4 is kept: older/y.txt merely begins with the same letters,
  // and the entry for old itself is not below it.
  EXPECT_EQ(engine.jobs[1].FileEditions, (std::vector<std::pair<std::string, int32_t>>{{"/home/u/docs/old/x.txt", 4}}))
      << "the deleted folder's job carries only the editions below it, on a separator boundary";
  for (size_t i : {0u, 2u, 3u}) EXPECT_TRUE(engine.jobs[i].FileEditions.empty()) << i;
  EXPECT_EQ(engine.jobs[1].EditionNum, 2);
  EXPECT_TRUE(engine.jobs[1].IsDeleted);
}

TEST_F(RestoreCommandsTest, ACancelledTargetDropsTheTargetsChosenBefore) {
  TRestoreNode* local = Source("LocalDes", "/media/d", "/media/d");
  Item(local, "/home/u/docs", false);
  // The two files lie in different folders, so each gets a question of its own.
  dialogs.explorer = TRestoreExplorerChoice{{{"/home/u/docs/a", true, false, 0}, {"/home/u/x/b", true, false, 0}}, {}};
  // One answer for two questions, so the second is a cancel. Targets of one explorer choice are
  // collected before its first job is added, which is why not even a is restored; jobs from
  // earlier rows of the tree would stay.
  dialogs.targets = {"/out/a"};
  TRestoreAllFileHandle(tree, dialogs, engine).Update();
  EXPECT_EQ(dialogs.asked.size(), 3u);
  EXPECT_TRUE(engine.calls.empty());
}

TEST(RestoreNames, NamesThatWouldLeaveTheTargetAreRefused) {
  struct Row {
    std::string name;
    bool ok;
  };
  // Only the exact names . and .. are refused, so ..a passes. The last name is built with its
  // length of 3, because a plain literal would end at the NUL and be tested as the harmless a.
  const Row rows[] = {{"a.txt", true},  {"..a", true},   {"", false},       {".", false},
                      {"..", false},    {"a/b", false},  {std::string("a\0b", 3), false}};
  for (const Row& r : rows) EXPECT_EQ(IsSafeRestoreName(r.name), r.ok) << r.name;
}

TEST(RestoreNames, PathsWithRefusedNamesAreDroppedBeforeAnyQuestion) {
  TRestoreDownList list;
  // The last path ends in a slash and so has an empty name. Of the five, only a and b have names
  // that can be joined to a target.
  for (const char* p : {"/docs/..", "/docs/a", "/docs/.", "/docs/b", "/docs/"}) list.emplace_back(p);
  std::vector<std::vector<std::string>> asked;
  bool ok = SetRestoreTargets(list, "Anna", "Peer", [&](const TShowResotreParams& p, const auto& children) {
    asked.push_back(children);
    return std::string("/out");
  });
  ASSERT_TRUE(ok);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].SavePath, "/out/a");
  EXPECT_EQ(list[1].SavePath, "/out/b");
  // One question is asked for the shared folder, and the refused names are not in its list, so the
  // user is never offered them.
  EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"a|0", "b|0"}}));
}

TEST(RestoreTargets, ProposalsUseTheWritableMountWithTheMostFreeSpace) {
  const std::vector<TMountInfo> mounts = {
      {"/", 100, false}, {"/data", 500, true}, {"/big-ro", 900, false}, {"/small", 50, true}};
  // The fields are path, free space and whether it can be written to. /big-ro has the most space,
  // 900, but is not writable; of the two that are, /data with 500 beats /small with 50.
  EXPECT_EQ(getRestoreRoot(mounts, "/home/u"), "/data");
  // With no writable mount the home folder given as the second argument is the root.
  EXPECT_EQ(getRestoreRoot({{"/", 100, false}}, "/home/u"), "/home/u");
  // The first proposal is the original path, the second the bare file name in the restore folder
  // under the chosen root.
  EXPECT_EQ(getRestoreToProposals("/home/a/report.doc", mounts, "/home/u"),
            (std::vector<std::string>{"/home/a/report.doc", "/data/Stowhaven.Restore/report.doc"}));
  EXPECT_EQ(getRestoreToProposals("_Driver/x/docs", {}, "/home/u"),
            (std::vector<std::string>{"/home/u/_Driver/x/docs", "/home/u/Stowhaven.Restore/docs"}))
      << "a relative path goes under the restore root";
  EXPECT_EQ(getRestoreToProposals("/x/..", mounts, "/home/u"), (std::vector<std::string>{"/x/.."}))
      << "a refused name gives no second choice";
  // A browsed folder gets the name added only for a file; for a folder it is already the target
  // and comes back unchanged.
  EXPECT_EQ(getBrowseRestoreTo("/out", "/home/a/report.doc", true), "/out/report.doc");
  EXPECT_EQ(getBrowseRestoreTo("/out", "/home/a/docs", false), "/out");
}

TEST(RestoreTargets, PasswordMatchesOnlyItsExactDigest) {
  std::string md5 = core::MyEncrypt::EncodeMD5String("secret");
  EXPECT_TRUE(getIsPasswordMatch("secret", md5));
  EXPECT_FALSE(getIsPasswordMatch("Secret", md5));
  EXPECT_FALSE(getIsPasswordMatch("", ""));
  std::string lower = md5;
  // tolower is undefined for negative values, hence the cast to unsigned char. The check below
  // depends on the digest having upper-case letters, since otherwise the lowered copy would equal
  // it.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_FALSE(getIsPasswordMatch("secret", lower)) << "case-sensitive";
}

TEST_F(RestoreCommandsTest, PageActionsOnSelectedRowsAndJobs) {
  TRestoreNode* local = Source("LocalDes", "/media/d", "/media/d");
  TRestoreNode* net = Source("NetworkDes", "Peer:/store", "Peer");
  Item(local, "/a", true);
  Item(net, "/b", true);
  dialogs.confirm = false;
  EXPECT_FALSE(RemoveRestoreItems(tree, dialogs, engine));
  dialogs.confirm = true;
  EXPECT_TRUE(RemoveRestoreItems(tree, dialogs, engine));
  // The list holds one call for each row although the command ran twice, so the declined run made
  // none.
  EXPECT_EQ(engine.calls, (Calls{"RemoveLocal /media/d /a", "RemoveNetwork Peer:/store /b"}));

  TVstRestoreDown jobs;
  // j1 is completed and selected, j2 only selected, j3 neither, so the two commands below must
  // pick different rows.
  const struct {
    const char* path;
    const char* type;
    bool completed, selected;
  } rows[] = {{"/j1", "Local", true, true}, {"/j2", "Network", false, true}, {"/j3", "Local", false, false}};
  for (const auto& r : rows) {
    TRestoreDownNode* n = jobs.InsertRoot(jobs.Roots().size());
    n->Data.RestorePath = r.path;
    n->Data.NodeType = r.type;
    n->Data.IsCompleted = r.completed;
    n->IsSelected = r.selected;
  }
  // This child sits under j2, which is not completed itself. No RemoveJob for it may appear, so
  // clearing has to go by the job rows and not their children.
  TVstRestoreDown::AddChild(jobs.Roots()[1].get())->Data.IsCompleted = true;  // an error row
  engine.calls.clear();
  RestoreJobsAgain(jobs, engine);
  EXPECT_TRUE(ClearCompletedJobs(jobs, dialogs, engine));
  // Running again takes the selected jobs, j1 and j2, and picks the engine call by their type;
  // clearing takes only the completed j1.
  EXPECT_EQ(engine.calls, (Calls{"AgainLocal /j1", "AgainNetwork /j2", "RemoveJob /j1"}));

  engine.calls.clear();
  // The dialog first gives back the limit the engine already has, and nothing is set. With the
  // limit switched off it differs, and the one call shows 0 for the flag and 100 for the value.
  engine.limit = {true, 0, 100};
  dialogs.speed = TBackupSpeedChoice{true, 0, 100};
  ChangeRestoreSpeed(dialogs, engine);
  dialogs.speed = TBackupSpeedChoice{false, 0, 100};
  ChangeRestoreSpeed(dialogs, engine);
  EXPECT_EQ(engine.calls, (Calls{"SetSpeed 0 100"})) << "an unchanged limit is not set";
}

TEST(RestorePcFilterMenu, GroupIsChosenOnlyWhenItsDialogIsConfirmed) {
  ScriptedDialogs dialogs;
  RestorePage().Reset();
  // Choice 0 takes effect at once. Choice 1 first opens the dialog, which answers false here, so
  // the filter stays at 0.
  RestorePcFilterClick(0, RestorePage(), dialogs);
  RestorePcFilterClick(1, RestorePage(), dialogs);
  EXPECT_EQ(PcFilterUtil::getRestorePcFilter(), 0) << "cancelled: the old choice stays";
  dialogs.select_pc = true;
  RestorePcFilterClick(1, RestorePage(), dialogs);
  EXPECT_EQ(PcFilterUtil::getRestorePcFilterType(), "GroupPc");
  EXPECT_EQ(PcFilterUtil::getRestorePcFilterCaption(), "Group Backup Files");
  // The filter choice is kept outside the objects of this test and would still be set for the next
  // one.
  PcFilterUtil::ResetRestore();
}

}  // namespace
}  // namespace stow::test
