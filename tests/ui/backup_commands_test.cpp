// The backup commands of the main window against a recording engine and scripted dialogs:
// what is added, backed up, changed and removed for each choice, and the computer filter.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "faces/backup_faces.h"
#include "faces/backup_tree.h"
#include "faces/main_faces.h"
#include "ui/widgets/backup_commands.h"

namespace stow::test {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;
using ui::BackupPage;

// Writes each command down as one line, its name first and then its arguments, so that a test can
// compare the exact sequence. Reading the storage paths or the speed limit leaves no line, while
// ReadConfigInfo does, because the tests on item properties check that the options are read first.
class RecordingEngine : public ui::TBackupCommandEngine {
 public:
  Calls calls;
  std::unique_ptr<core::TBackupConfigInfo> stored;  // what ReadConfigInfo returns (a copy)

  void AddItem(const std::string& d, const std::string& p, const core::TBackupConfigInfo&) override {
    calls.push_back("Add " + d + " " + p);
  }
  void BackupSelectItem(const std::string& d, const std::string& p) override { calls.push_back("Backup " + d + " " + p); }
  void BackupDesItem(const std::string& d) override { calls.push_back("BackupDes " + d); }
  void BackupAllItem() override { calls.push_back("BackupAll"); }
  // The option setters log their values but not the item they were given, so the tests built on
  // them check values and order, not the target.
  void SetIsBackupNow(const std::string&, const std::string&, bool v) override {
    calls.push_back("SetIsBackupNow " + std::to_string(v));
  }
  void SetAutoSyncInfo(const backup::TBackupAutoSynParams& p) override {
    calls.push_back("SetAutoSync " + std::to_string(p.IsAutoSync) + " " + std::to_string(p.SyncTimeType) + " " +
                    std::to_string(p.SyncTimeValue));
  }
  void AutoBackupNowCheck() override { calls.push_back("AutoCheck"); }
  void SetEncryptInfo(const backup::TBackupEncryptParams& p) override {
    calls.push_back("SetEncrypt " + std::to_string(p.IsEncrypt) + " " + p.Password + " " + p.PasswordHint);
  }
  void SetSaveDeletedInfo(const backup::TBackupSaveDeletedParams& p) override {
    calls.push_back("SetSaveDeleted " + std::to_string(p.IsSaveDeleted) + " " + std::to_string(p.SaveDeletedEdition));
  }
  // Only the length of the list is logged: one filter added to the single exclude filter of the
  // base options shows as "SetExclude 2".
  void SetIncludeFilterList(const std::string&, const std::string&, const core::TFileFilterList& l) override {
    calls.push_back("SetInclude " + std::to_string(l.size()));
  }
  void SetExcludeFilterList(const std::string&, const std::string&, const core::TFileFilterList& l) override {
    calls.push_back("SetExclude " + std::to_string(l.size()));
  }
  void AddLocalDes(const std::string& d) override { calls.push_back("AddLocalDes " + d); }
  void RemoveLocalDes(const std::string& d) override { calls.push_back("RemoveLocalDes " + d); }
  std::vector<std::string> storage_paths;
  std::vector<std::string> ReadStoragePaths() override { return storage_paths; }
  void RemoveNetworkDes(const std::string& d) override { calls.push_back("RemoveNetworkDes " + d); }
  void RemoveLocalItem(const std::string& d, const std::string& p, bool del) override {
    calls.push_back("RemoveLocal " + d + " " + p + " " + std::to_string(del));
  }
  void RemoveNetworkItem(const std::string& d, const std::string& p, bool del) override {
    calls.push_back("RemoveNetwork " + d + " " + p + " " + std::to_string(del));
  }
  void AddAccountPath(const std::string& p) override { calls.push_back("AccountAdd " + p); }
  void RemoveAccountPath(const std::string& p) override { calls.push_back("AccountRemove " + p); }
  ui::TBackupSpeedChoice limit;
  ui::TBackupSpeedChoice ReadSpeedLimit() override { return limit; }
  void SetSpeedLimit(const ui::TBackupSpeedChoice& l) override {
    calls.push_back("SetLimit " + std::to_string(l.IsLimit) + " " + std::to_string(l.LimitType) + " " +
                    std::to_string(l.LimitValue));
  }
  void SetRemoteCopyCount(int32_t n) override { calls.push_back("CopyCount " + std::to_string(n)); }
  // An empty stored plays an item that no longer exists, and the caller then gets null. Otherwise
  // the caller owns a fresh copy, so changing it can't alter what the next read returns.
  std::unique_ptr<core::TBackupConfigInfo> ReadConfigInfo(const std::string& d, const std::string& p) override {
    calls.push_back("Read " + d + " " + p);
    if (!stored) return nullptr;
    return std::make_unique<core::TBackupConfigInfo>(Copy(*stored));
  }

  // Copies field by field, because the filter lists own their entries through pointers and have to
  // be cloned. An option added to the config needs a line here too, or the doubles in this test
  // would drop its value on the way.
  static core::TBackupConfigInfo Copy(const core::TBackupConfigInfo& c) {
    core::TBackupConfigInfo out;
    out.IsBackupupNow = c.IsBackupupNow;
    out.SetSyncInfo(c.IsAuctoSync, c.SyncTimeType, c.SyncTimeValue);
    out.SetEncryptInfo(c.IsEncrypt, c.Password, c.PasswordHint);
    out.SetDeleteInfo(c.IsKeepDeleted, c.KeepEditionCount);
    out.IncludeFilterList = core::FileFilterUtil::getCloneFilter(c.IncludeFilterList);
    out.ExcludeFilterList = core::FileFilterUtil::getCloneFilter(c.ExcludeFilterList);
    return out;
  }
};

// Plays the user: a test sets the answers first and then runs a command. An optional that is empty
// means the dialog was cancelled, and what a dialog was opened with is kept where the tests need
// to check it.
class ScriptedDialogs : public ui::TBackupCommandDialogs {
 public:
  // What ShowAddItem answers (nullopt: cancel) and what it was asked with.
  std::optional<ui::TBackupItemChoice> add_answer;
  std::vector<std::string> asked_des, asked_sources;
  int add_shown = 0;
  std::function<void(core::TBackupConfigInfo&)> edit;  // null: cancel the properties
  // Three outcomes: empty cancels the removal, while true or false confirms it with that choice.
  // With true the item removals are logged with a trailing 1.
  std::optional<bool> remove_answer;
  bool select_pc_answer = false;
  int select_pc_shown = 0;

  std::optional<ui::TBackupItemChoice> ShowAddItem(const std::vector<std::string>& des,
                                                   const std::vector<std::string>& sources) override {
    // The count and the arguments are noted before the cancel check, so a test can see how the
    // dialog was opened even when it gets no answer.
    ++add_shown;
    asked_des = des;
    asked_sources = sources;
    if (!add_answer) return std::nullopt;
    ui::TBackupItemChoice c;
    c.ConfigInfo = RecordingEngine::Copy(add_answer->ConfigInfo);
    // A script without sources plays a user who accepts the ones offered, so the dropped paths
    // come back as the choice. Destinations are never filled in this way; they come from the
    // script alone.
    c.SourcePathList = add_answer->SourcePathList.empty() ? sources : add_answer->SourcePathList;
    c.LocalDesList = add_answer->LocalDesList;
    c.NetworkDesList = add_answer->NetworkDesList;
    return c;
  }
  std::optional<core::TBackupConfigInfo> ShowItemProperies(const std::string&, bool,
                                                           const core::TBackupConfigInfo& c) override {
    if (!edit) return std::nullopt;
    // The edit works on a copy, so the options passed in stay as they were and can still serve as
    // the old side of the comparison.
    core::TBackupConfigInfo out = RecordingEngine::Copy(c);
    edit(out);
    return out;
  }
  std::optional<bool> ShowRemove() override { return remove_answer; }
  std::optional<ui::TBackupSpeedChoice> speed_answer;
  std::optional<ui::TBackupSpeedChoice> ShowSpeedLimit(const ui::TBackupSpeedChoice&) override { return speed_answer; }
  std::optional<std::string> copy_answer;
  std::string copy_asked;
  std::optional<std::string> AskCopyCount(const std::string& current) override {
    copy_asked = current;
    return copy_answer;
  }
  bool ShowSelectPc() override {
    ++select_pc_shown;
    return select_pc_answer;
  }
  std::optional<std::string> folder_answer;
  std::optional<std::string> ChooseLocalDes() override { return folder_answer; }
  bool confirm_answer = false;
  bool ConfirmRemove() override { return confirm_answer; }
  std::vector<std::string> warnings;
  void Warn(const std::string& text) override { warnings.push_back(text); }
};

// Searching backwards from position 0 can match only at the start, so each comparison is a
// starts-with test that adds 1 or 0. Callers end the prefix with a space, which keeps "Backup "
// from also counting "BackupDes" and "BackupAll" lines.
size_t CountPrefix(const Calls& calls, const std::string& prefix) {
  size_t n = 0;
  for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
  return n;
}

// The page and the computer filter are shared by the whole process, so they are reset on both
// sides of each test. The helpers fill the tree through the same update objects that the faces
// headers provide, then look the new node up.
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BackupPage().Reset();
    ui::PcFilterUtil::Reset();
  }
  void TearDown() override {
    BackupPage().Reset();
    // Hooks are cleared by a step of their own, so that a lambda installed by one test is gone
    // before the next one runs.
    BackupPage().Hooks = {};
    ui::PcFilterUtil::Reset();
  }
  // Returns the node that the update created. It belongs to the tree, so a test may change its
  // flags but must not keep it beyond a Reset.
  ui::TBackupNode* AddLocal(const std::string& id) {
    ui::TDesItemAddLocalFace face(id);
    face.Update();
    return BackupPage().VstBackup.FindRoot(id);
  }
  ui::TBackupNode* AddNet(const std::string& id, bool online) {
    ui::TDesItemAddNetworkFace face(id);
    face.SetIsOnline(online);
    face.Update();
    return BackupPage().VstBackup.FindRoot(id);
  }
  // The destination has to be in the tree already, because the new item is looked up below that
  // root.
  ui::TBackupNode* AddItem(const std::string& des, const std::string& path) {
    ui::TBackupItemAddFace face(des);
    face.SetBackupPath(path);
    face.Update();
    return ui::TVstBackup::FindChild(BackupPage().VstBackup.FindRoot(des), path);
  }
  RecordingEngine engine;
  ScriptedDialogs dialogs;
};

// Three destinations times three sources make 9 adds and 9 backups. Only the three items of the
// network destination are also told to the account.
TEST_F(CommandsTest, TwoLocalAndOneNetworkDestinationTimesThreeSources) {
  dialogs.add_answer.emplace();
  dialogs.add_answer->SourcePathList = {"/s1", "/s2", "/s3"};
  dialogs.add_answer->LocalDesList = {"/l1", "/l2"};
  dialogs.add_answer->NetworkDesList = {"PC1:/n"};
  // The "/l1" passed here is just what the dialog is opened with. The destinations used are those
  // in the answer, so "/l2" and "PC1:/n" must appear as well.
  ui::TSelectBackupItemHandle handle({"/l1"}, dialogs, engine);
  handle.Update();
  EXPECT_EQ(CountPrefix(engine.calls, "Add "), 9u);
  EXPECT_EQ(CountPrefix(engine.calls, "Backup "), 9u);
  EXPECT_EQ(CountPrefix(engine.calls, "AccountAdd "), 3u);
  // Local destinations first, each item added before it is backed up; the account learns a
  // network item's path before its backup starts.
  const Calls head = {"Add /l1 /s1", "Backup /l1 /s1", "Add /l1 /s2", "Backup /l1 /s2"};
  EXPECT_EQ(Calls(engine.calls.begin(), engine.calls.begin() + 4), head);
  const Calls tail = {"Add PC1:/n /s3", "AccountAdd /s3", "Backup PC1:/n /s3"};
  EXPECT_EQ(Calls(engine.calls.end() - 3, engine.calls.end()), tail);

  engine.calls.clear();
  dialogs.add_answer.reset();
  // With the answer removed the dialog counts as cancelled, and the engine must not be called at
  // all.
  ui::TSelectBackupItemHandle(std::vector<std::string>{}, dialogs, engine).Update();
  EXPECT_TRUE(engine.calls.empty());
}

TEST_F(CommandsTest, DropTakesLongNamesWholeAndLinksAsTheirTargets) {
  TempDir dir;
  fs::path target = fs::path(dir.path()) / "real folder";
  fs::create_directories(target);
  fs::path link = fs::path(dir.path()) / "shortcut";
  fs::create_directory_symlink(target, link);
  // A real path past any 256-character buffer.
  fs::path long_path = fs::path(dir.path()) / std::string(120, 'a') / std::string(120, 'b') / std::string(120, 'c');
  // Three names of 120 characters make more than 360 for the whole path, while each single name
  // stays below the 255 that common Linux file systems allow.
  fs::create_directories(long_path);
  std::string long_name = long_path.string();

  AddNet("PC1:/hidden", false);  // hidden under "Online Computers"
  AddLocal("/l");
  dialogs.add_answer.emplace();
  dialogs.add_answer->LocalDesList = {"/l"};
  ui::DropBackupFiles({long_name, link.string()}, true, BackupPage(), dialogs, engine);
  // The network root was added first but is hidden, so it must not be offered as the destination;
  // the visible local one is.
  EXPECT_EQ(dialogs.asked_des, std::vector<std::string>{"/l"});
  ASSERT_EQ(dialogs.asked_sources.size(), 2u);
  EXPECT_EQ(dialogs.asked_sources[0], long_name);
  EXPECT_EQ(fs::path(dialogs.asked_sources[1]), target);
  // The script names no sources, so the dialog hands back the ones it was opened with. That is why
  // the link appears here as its target, and why the long path is expected without any loss.
  EXPECT_EQ(engine.calls, (Calls{"Add /l " + long_name, "Backup /l " + long_name, "Add /l " + target.string(),
                                 "Backup /l " + target.string()}));

  // On the restore page a drop does nothing.
  dialogs.add_shown = 0;
  engine.calls.clear();
  // The false argument says that the backup page is not the one in front. The counter was set back
  // to 0 first, so even opening the dialog without further effect would be noticed.
  ui::DropBackupFiles({long_name}, false, BackupPage(), dialogs, engine);
  EXPECT_EQ(dialogs.add_shown, 0);
  EXPECT_TRUE(engine.calls.empty());
}

TEST_F(CommandsTest, AddButtonsPreselectTheirDestination) {
  AddNet("PC1:/n", true);
  AddLocal("/l");  // local roots go first
  // The network root was added before the local one, yet "/l" must be preselected, because the
  // order in the tree counts and not the order of adding.
  ui::AddBackupItem(BackupPage(), dialogs, engine);
  EXPECT_EQ(dialogs.asked_des, std::vector<std::string>{"/l"});
  EXPECT_TRUE(dialogs.asked_sources.empty());

  BackupPage().Reset();
  AddNet("PC1:/n", true);
  // With only a network root in the tree, the button for local items opens the dialog without a
  // destination. The general button below takes that same root.
  ui::AddLocalBackupItem(BackupPage(), dialogs, engine);
  EXPECT_TRUE(dialogs.asked_des.empty());  // the first root is no local folder
  ui::AddBackupItem(BackupPage(), dialogs, engine);
  EXPECT_EQ(dialogs.asked_des, std::vector<std::string>{"PC1:/n"});
}

// The starting point for the option rows: each switch is on, with two include filters and one
// exclude filter, so a row can turn off, change, reorder or extend something. Each call builds new
// filter objects, which keeps the old and the new side independent of each other.
core::TBackupConfigInfo BaseOptions() {
  core::TBackupConfigInfo c;
  c.SetIsBackupNow(true);
  c.SetSyncInfo(true, 1, 2);
  c.SetEncryptInfo(true, "secret", "pet");
  c.SetDeleteInfo(true, 3);
  c.IncludeFilterList.push_back(std::make_unique<core::TFileFilterInfo>(core::FilterTypes::kMask, "*.doc"));
  c.IncludeFilterList.push_back(std::make_unique<core::TFileFilterInfo>(core::FilterTypes::kMask, "*.xls"));
  c.ExcludeFilterList.push_back(std::make_unique<core::TFileFilterInfo>(core::FilterTypes::kMask, "*.tmp"));
  return c;
}

// Each row changes one copy of the base options and lists the setters that may run for it.
// Password, hint and filter changes end with a backup of the item; interval and unit changes end
// with a check for due backups; the edition count needs neither.
TEST_F(CommandsTest, ChangedOptionsRunOnlyTheirSettersAndSomeStartABackup) {
  struct Row {
    const char* name;
    std::function<void(core::TBackupConfigInfo&)> change;
    Calls expected;
  };
  const std::string backup = "Backup D /p";
  // Swapping the two include filters must count as no change, so the lists can't be compared
  // position by position. The last row fixes the order of all setters, and expects a single backup
  // at the end although encryption and both filter lists each call for one.
  const Row rows[] = {
      {"nothing", [](core::TBackupConfigInfo&) {}, {}},
      {"back up now", [](core::TBackupConfigInfo& c) { c.IsBackupupNow = false; }, {"SetIsBackupNow 0"}},
      {"interval", [](core::TBackupConfigInfo& c) { c.SyncTimeValue = 5; }, {"SetAutoSync 1 1 5", "AutoCheck"}},
      {"unit", [](core::TBackupConfigInfo& c) { c.SyncTimeType = 2; }, {"SetAutoSync 1 2 2", "AutoCheck"}},
      {"password", [](core::TBackupConfigInfo& c) { c.Password = "other"; }, {"SetEncrypt 1 other pet", backup}},
      {"hint", [](core::TBackupConfigInfo& c) { c.PasswordHint = "cat"; }, {"SetEncrypt 1 secret cat", backup}},
      {"editions count", [](core::TBackupConfigInfo& c) { c.KeepEditionCount = 9; }, {"SetSaveDeleted 1 9"}},
      {"include order only",
       [](core::TBackupConfigInfo& c) { std::swap(c.IncludeFilterList[0], c.IncludeFilterList[1]); },
       {}},
      {"include", [](core::TBackupConfigInfo& c) { c.IncludeFilterList.clear(); }, {"SetInclude 0", backup}},
      {"exclude",
       [](core::TBackupConfigInfo& c) {
         c.ExcludeFilterList.push_back(std::make_unique<core::TFileFilterInfo>(core::FilterTypes::kMask, "*.bak"));
       },
       {"SetExclude 2", backup}},
      {"everything",
       [](core::TBackupConfigInfo& c) {
         // Switching an option off leaves its other values in place, and they are still sent
         // along: the interval goes out as "0 1 2" and the encryption as "0 secret pet".
         c.IsBackupupNow = false;
         c.IsAuctoSync = false;
         c.IsEncrypt = false;
         c.IsKeepDeleted = false;
         c.IncludeFilterList.clear();
         c.ExcludeFilterList.clear();
       },
       {"SetIsBackupNow 0", "SetAutoSync 0 1 2", "AutoCheck", "SetEncrypt 0 secret pet", "SetSaveDeleted 0 3",
        "SetInclude 0", "SetExclude 0", backup}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    engine.calls.clear();
    core::TBackupConfigInfo old_info = BaseOptions();
    core::TBackupConfigInfo new_info = BaseOptions();
    r.change(new_info);
    // The handle is given the new options first, then the old ones to compare with and the item
    // they belong to. All of that must be in place before Update.
    ui::TResetBackupOptionHandle handle(new_info, engine);
    handle.SetOldBackupConfigInfo(old_info);
    handle.SetItemInfo("D", "/p");
    handle.Update();
    EXPECT_EQ(engine.calls, r.expected);
    // The result tells whether Update started a backup, which in this table means that the last
    // expected call is the backup line. It is not the option of a similar name: the "back up now"
    // row changes that one and still expects false. The emptiness test comes first because back()
    // needs an element.
    EXPECT_EQ(handle.getIsBackupNow(), !r.expected.empty() && r.expected.back() == backup);
  }
}

TEST_F(CommandsTest, PropertiesReadShowAndApply) {
  // A gone item shows nothing.
  ui::TBackupItemOptionsHandle gone("D", "/p", dialogs, engine);
  // The script would change the edition count if the dialog were shown, so going on with a missing
  // item would not stay unnoticed.
  dialogs.edit = [](core::TBackupConfigInfo& c) { c.KeepEditionCount = 1; };
  gone.Update();
  EXPECT_EQ(engine.calls, Calls{"Read D /p"});

  engine.stored = std::make_unique<core::TBackupConfigInfo>(BaseOptions());
  engine.calls.clear();
  ui::TBackupItemOptionsHandle(std::string("D"), std::string("/p"), dialogs, engine).Update();
  // Only the edition count differs, 1 instead of 3, so one setter follows the read and no backup
  // is started.
  EXPECT_EQ(engine.calls, (Calls{"Read D /p", "SetSaveDeleted 1 1"}));

  engine.calls.clear();
  dialogs.edit = nullptr;  // cancelled
  ui::TBackupItemOptionsHandle(std::string("D"), std::string("/p"), dialogs, engine).Update();
  // The options are read before the dialog opens, so a cancel still leaves the read in the list,
  // but no setter.
  EXPECT_EQ(engine.calls, Calls{"Read D /p"});
}

// Two destinations, one selected as a whole and one with a single selected item, show both ways in
// which a row gets backed up.
TEST_F(CommandsTest, BackupSelectedSkipsItemsOfASelectedDestination) {
  ui::TBackupNode* l = AddLocal("/l");
  ui::TBackupNode* m = AddLocal("/m");
  AddItem("/l", "/a")->IsSelected = true;
  AddItem("/m", "/b")->IsSelected = true;
  AddItem("/m", "/c");
  l->IsSelected = true;
  (void)m;
  ui::BackupSelectedRows(BackupPage().VstBackup, engine);
  // "/a" is selected too but gets no line of its own, since backing up "/l" already covers it.
  // "/m" is not selected, so its item "/b" is sent alone and "/c" is left out.
  EXPECT_EQ(engine.calls, (Calls{"BackupDes /l", "Backup /m /b"}));
}

TEST_F(CommandsTest, RemoveAsksThenRemovesAndClearsTheAccountOnlyForNetworkItems) {
  AddLocal("/l")->IsSelected = true;
  AddItem("/l", "/a")->IsSelected = true;
  AddNet("PC1:/n", true);
  AddItem("PC1:/n", "/b")->IsSelected = true;
  AddItem("PC1:/n", "/c");

  dialogs.remove_answer.reset();  // cancelled
  // A cancelled question must give false and leave the tree's selection without effect on the
  // engine.
  EXPECT_FALSE(ui::RemoveSelectedRows(BackupPage().VstBackup, dialogs, engine));
  EXPECT_TRUE(engine.calls.empty());

  dialogs.remove_answer = true;
  EXPECT_TRUE(ui::RemoveSelectedRows(BackupPage().VstBackup, dialogs, engine));
  // Unlike the backup command, removal also sends the selected item of a selected destination:
  // first "/l", then "/l /a". "PC1:/n" itself is not selected, so only its item "/b" goes, and
  // that one alone is also taken from the account.
  EXPECT_EQ(engine.calls, (Calls{"RemoveLocalDes /l", "RemoveLocal /l /a 1", "RemoveNetwork PC1:/n /b 1",
                                 "AccountRemove /b"}));
}

TEST_F(CommandsTest, ComputerFilterDecidesWhichNetworkRootsShow) {
  AddLocal("/l");
  AddNet("PC1:/on", true);
  AddNet("PC2:/off", false);
  // The hook answers which computers belong to the chosen group. Only the offline one does, so the
  // Online and the Group filter show different network roots.
  BackupPage().Hooks.SendPcFilterIsChecked = [](const std::string& id) { return id == "PC2:/off"; };
  // Collects the visible roots in tree order, so the expected lists fix the order as well as the
  // choice.
  auto visible = [] {
    std::vector<std::string> out;
    for (const auto& r : BackupPage().VstBackup.Roots())
      if (r->IsVisible) out.push_back(r->Data.ItemID);
    return out;
  };
  // Indexes 7 and -3 lie outside the three filters and must fall back to 0, Online. The row with 7
  // follows the one for All, so it also has to hide "PC2:/off" again.
  struct {
    int32_t index, chosen;
    const char* type;
    const char* caption;
    std::vector<std::string> shown;
  } rows[] = {
      {0, 0, "Online", "Online Computers", {"/l", "PC1:/on"}},
      {1, 1, "Group", "Group Computers", {"/l", "PC2:/off"}},
      {2, 2, "All", "All Computers", {"/l", "PC1:/on", "PC2:/off"}},
      {7, 0, "Online", "Online Computers", {"/l", "PC1:/on"}},
      {-3, 0, "Online", "Online Computers", {"/l", "PC1:/on"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.index);
    ui::PcFilterUtil::SetBackupPcFilter(r.index, BackupPage());
    EXPECT_EQ(ui::PcFilterUtil::getBackupPcFilter(), r.chosen);
    EXPECT_EQ(ui::PcFilterUtil::getBackupPcFilterType(), r.type);
    EXPECT_EQ(ui::PcFilterUtil::getBackupPcFilterCaption(), r.caption);
    EXPECT_EQ(visible(), r.shown);
  }

  // A computer coming online under "Online" shows its root.
  ui::TDesItemSetPcIsOnlineFace online("PC2");
  online.SetIsOnline(true);
  online.Update();
  EXPECT_EQ(visible(), (std::vector<std::string>{"/l", "PC1:/on", "PC2:/off"}));

  // "Group Computers" asks first; a cancel keeps the choice.
  ui::BackupPcFilterClick(2, BackupPage(), dialogs);
  dialogs.select_pc_answer = false;
  ui::BackupPcFilterClick(1, BackupPage(), dialogs);
  // A count of 1 also proves that choosing All did not ask for computers.
  EXPECT_EQ(dialogs.select_pc_shown, 1);
  EXPECT_EQ(ui::PcFilterUtil::getBackupPcFilterType(), "All");
  dialogs.select_pc_answer = true;
  ui::BackupPcFilterClick(1, BackupPage(), dialogs);
  EXPECT_EQ(ui::PcFilterUtil::getBackupPcFilterType(), "Group");
}

// The picked folder is checked against the sources of items, the storage folders and the known
// destinations, and each refusal must give its own warning and no engine call.
TEST_F(CommandsTest, LocalDestinationIsRefusedInsideASourceAStorageFolderOrWhenKnown) {
  TempDir dir;
  fs::create_directories(dir.Sub("src/deep"));
  fs::create_directories(dir.Sub("share/in"));
  fs::create_directories(dir.Sub("des"));
  fs::create_directories(dir.Sub("srcfolder"));
  fs::create_symlink(dir.Sub("src/deep"), dir.Sub("link"));
  AddLocal(dir.Sub("des"));
  AddNet("PC1:/n", true);
  // The source hangs below a network destination, and it must still block a local destination
  // inside it.
  AddItem("PC1:/n", dir.Sub("src"));
  engine.storage_paths = {dir.Sub("share")};
  // The folders cover a source itself, a folder below it, a link into it, a folder inside a
  // storage path, and a known destination written with a trailing slash. The last two must be
  // accepted: "srcfolder" shares only its first letters with "src", and a parent of a source does
  // not lie inside it.
  const struct {
    std::string folder;
    const char* refused_because;  // a word of the warning; "" when accepted
  } cases[] = {
      {dir.Sub("src"), "backup item"},
      {dir.Sub("src/deep"), "backup item"},
      {dir.Sub("link"), "backup item"},  // a link into a source is the source
      {dir.Sub("share/in"), "shared folder"},
      {dir.Sub("des") + "/", "destination already"},
      {dir.Sub("srcfolder"), ""},  // a name that only starts like a source
      {dir.path(), ""},            // a folder holding a source is fine
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    engine.calls.clear();
    dialogs.warnings.clear();
    dialogs.folder_answer = c.folder;
    const bool added = ui::AddLocalDestination(BackupPage().VstBackup, dialogs, engine);
    // The first character of the text tells the two kinds of row apart: an empty string starts
    // with its terminator, so the folder is expected to be accepted.
    EXPECT_EQ(added, !*c.refused_because);
    if (*c.refused_because) {
      // A hard check, because the next line reads the first warning and needs it to exist.
      ASSERT_EQ(dialogs.warnings.size(), 1u);
      EXPECT_NE(dialogs.warnings[0].find(c.refused_because), std::string::npos) << dialogs.warnings[0];
      EXPECT_TRUE(engine.calls.empty());
    } else {
      EXPECT_TRUE(dialogs.warnings.empty());
      // An accepted folder must reach the engine spelled as it was picked.
      EXPECT_EQ(engine.calls, Calls{"AddLocalDes " + c.folder});
    }
  }
  engine.calls.clear();
  dialogs.folder_answer.reset();  // the picker cancelled
  EXPECT_FALSE(ui::AddLocalDestination(BackupPage().VstBackup, dialogs, engine));
  EXPECT_TRUE(engine.calls.empty());
}

TEST_F(CommandsTest, LocalDestinationIsRemovedOnlyAfterAYes) {
  // The scripted confirmation starts as false, so this first call plays a user who says no.
  EXPECT_FALSE(ui::RemoveLocalDestination("/media/d", dialogs, engine));
  EXPECT_TRUE(engine.calls.empty());
  dialogs.confirm_answer = true;
  EXPECT_TRUE(ui::RemoveLocalDestination("/media/d", dialogs, engine));
  EXPECT_EQ(engine.calls, Calls{"RemoveLocalDes /media/d"});
}

TEST_F(CommandsTest, SpeedIsSetOnlyWhenTheDialogChangedIt) {
  engine.limit = {true, 1, 4};
  // The answer equals the limit in force, so nothing is sent. The cancelled dialog after it must
  // have the same effect.
  dialogs.speed_answer = ui::TBackupSpeedChoice{true, 1, 4};
  ui::ChangeBackupSpeed(dialogs, engine);
  dialogs.speed_answer.reset();
  ui::ChangeBackupSpeed(dialogs, engine);
  EXPECT_TRUE(engine.calls.empty());
  // Only the unit differs, 0 instead of 1, and that alone must be enough for the limit to be set.
  dialogs.speed_answer = ui::TBackupSpeedChoice{true, 0, 4};
  ui::ChangeBackupSpeed(dialogs, engine);
  EXPECT_EQ(engine.calls, Calls{"SetLimit 1 0 4"});
}

TEST_F(CommandsTest, CopyQuantityFallsBackToTwoAndBacksUpEverything) {
  struct {
    const char* text;
    int32_t value;
  } rows[] = {{"3", 3}, {"abc", 2}, {"", 2}, {"4x", 2}, {"99999999999", 2}};
  // The whole text has to be a number that fits: "4x" gives 2 and not 4, and 99999999999 gives 2
  // because it is beyond the 32-bit maximum of 2147483647.
  for (const auto& r : rows) EXPECT_EQ(ui::getCopyCountValue(r.text), r.value) << r.text;

  // No answer is scripted yet, so the question is cancelled. The current text must still have been
  // handed to the dialog.
  ui::ChangeCopyCount("5", dialogs, engine);  // cancelled
  EXPECT_EQ(dialogs.copy_asked, "5");
  EXPECT_TRUE(engine.calls.empty());
  dialogs.copy_answer = "abc";
  ui::ChangeCopyCount("5", dialogs, engine);
  // The fallback is applied to the answer, not to the current 5: "abc" sends 2. The backup of
  // everything comes after the new count.
  EXPECT_EQ(engine.calls, (Calls{"CopyCount 2", "BackupAll"}));
}

// Each row gives a node type, whether it is being backed up and whether rows are selected, with
// the buttons that may then be used. For a backup item without a selection only Remove stays on,
// and a running backup takes away only the button that would start one.
TEST(BackupToolbarRules, SelectionButtonsFollowTheFocusedRow) {
  struct {
    const char* type;
    bool backuping, selection;
    ui::TBackupSelectionButtons expected;  // Selected, Explorer, Options, ShowLog, Remove
  } rows[] = {
      {"Backup", false, true, {true, true, true, true, true}},
      {"NetworkBackup", true, true, {false, true, true, true, true}},
      {"Backup", false, false, {false, false, false, false, true}},
      {"LocalDes", false, true, {false, true, false, false, false}},
      {"NetworkDes", false, true, {false, false, false, false, false}},
      {"ErrorItem", false, true, {false, true, false, false, false}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.type) + (r.backuping ? " backuping" : "") + (r.selection ? " selected" : ""));
    // The node stands alone, outside any tree, because the rules are fed only its type, its
    // running state and the selection flag.
    ui::TBackupNode node;
    node.Data.NodeType = r.type;
    node.Data.IsBackuping = r.backuping;
    ui::TBackupSelectionButtons b = ui::getBackupSelectionButtons(&node, r.selection);
    EXPECT_EQ(b.BackupSelected, r.expected.BackupSelected);
    EXPECT_EQ(b.Explorer, r.expected.Explorer);
    EXPECT_EQ(b.Options, r.expected.Options);
    EXPECT_EQ(b.ShowLog, r.expected.ShowLog);
    EXPECT_EQ(b.Remove, r.expected.Remove);
  }
  // Without a focused row all five buttons must be off, even though the selection flag is true.
  ui::TBackupSelectionButtons none = ui::getBackupSelectionButtons(nullptr, true);
  EXPECT_FALSE(none.BackupSelected || none.Explorer || none.Options || none.ShowLog || none.Remove);
}

}  // namespace
}  // namespace stow::test
