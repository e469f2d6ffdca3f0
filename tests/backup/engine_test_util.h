#pragma once
// Helpers of the engine tests: logging in, options, running an item to its end.
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "backup/backup_item_api.h"
#include "backup/backup_model.h"
#include "core/backup_config.h"
#include "core/change_queue.h"
#include "core/xml_state.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "support/queue_fixture.h"
#include "support/test_support.h"
#include "faces/backup_run_faces.h"
#include "faces/backup_tree.h"
#include "faces/main_faces.h"

namespace stow::test {

// Logs this computer into |account| on |server|, an account that lists |paths| (the login
// itself is the network's business).
inline void LoginAccount(const std::string& account, const std::string& server, const std::vector<std::string>& paths) {
  network::PcInfo->SetAccountInfo(account, "", server);
  network::TAccountRemoveInfo(server, account).Update();
  network::TAccountAddInfo(server, account).Update();
  for (const std::string& path : paths) {
    network::TBackupListAddInfo add(server, account);
    add.SetBackupPath(path);
    add.Update();
  }
}

// The options of an encrypted item keeping |editions| deleted editions (none for 0).
inline core::TBackupConfigInfo EncryptedConfig(const std::string& password, int32_t editions) {
  core::TBackupConfigInfo c;
  c.SetEncryptInfo(true, password, "the usual");
  c.SetDeleteInfo(editions > 0, editions);
  return c;
}

// Files whose names hold "\" beside the real folders and files their text looks like,
// written below |src|: "\" is a name character, so each is a file of its own. Small files
// (a folder item would pack them) and large ones, a folder whose name holds "\", and names
// that would step out or be empty if "\" separated.
inline std::map<std::string, std::string> MakeBackslashTree(const std::string& src) {
  std::map<std::string, std::string> tree = {
      {"x\\y.txt", Bytes(300, 1)},      {"x/y.txt", Bytes(301, 2)},
      {"x\\big.bin", Bytes(200000, 3)}, {"x/big.bin", Bytes(200001, 4)},
      {"p\\q/r.txt", Bytes(302, 5)},    {"p/q/r.txt", Bytes(303, 6)},
      {"..\\up.txt", Bytes(304, 7)},    {"\\lead.txt", Bytes(305, 8)},
      {"tail\\", Bytes(306, 9)},        {"x/\\\\", Bytes(307, 10)},
  };
  for (const auto& [rel, data] : tree) PutFile(src + "/" + rel, data);
  return tree;
}

// Waits until the item's run has ended and its changes are applied: four minutes at most, as a
// run on a loaded machine or in an instrumented build may take that long; the bound only ends
// the wait for a run that never ends.
inline void WaitRun(const std::string& des, const std::string& path) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 4 * 60 * 40 && backup::BackupItemInfoReadUtil::ReadIsBackuping(des, path); ++i)
    std::this_thread::sleep_for(25ms);
  ASSERT_FALSE(backup::BackupItemInfoReadUtil::ReadIsBackuping(des, path)) << "run of " << path << " did not end";
  ASSERT_TRUE(FlushXml());
  ASSERT_TRUE(FlushFaces());
}

// Popups show only while the main window is away; this puts it in the tray for a scope.
class WindowInTray {
 public:
  WindowInTray() : saved_(ui::MainWindowState().IsHideForm) { ui::MainWindowState().IsHideForm = true; }
  ~WindowInTray() { ui::MainWindowState().IsHideForm = saved_; }
  WindowInTray(const WindowInTray&) = delete;
  WindowInTray& operator=(const WindowInTray&) = delete;

 private:
  bool saved_;
};

// The user's "back up" on one item; the completed popup of the run, if any.
inline std::optional<ui::TBackupHintShown> RunItem(const std::string& des, const std::string& path) {
  WindowInTray in_tray;
  ui::BackupHintView().Take();
  backup::BackupItemUserApi::BackupSelectItem(des, path);
  WaitRun(des, path);
  std::optional<ui::TBackupHintShown> done;
  for (auto& h : ui::BackupHintView().Take())
    if (h.IsCompleted && h.BackupPath == path) done = h;
  return done;
}

// A run that did not store |sources| as asked: the item's |row| is not completed and an error
// row ("Write File Error") names each of them.
inline void ExpectErrorRows(const ui::TBackupNode* row, const std::vector<std::string>& sources) {
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->Data.IsCompleted);
  for (const std::string& source : sources) {
    bool named = false;
    for (const auto& e : row->Children) named |= e->Data.NodeStatus == "Write File Error" && e->Data.ItemID == source;
    EXPECT_TRUE(named) << "no error row names " << source;
  }
}

// The daily log's line for each of |sources| backed up to |des|, ending in |reason|.
inline void ExpectLogLines(const std::string& log, const std::vector<std::string>& sources, const std::string& des,
                           const std::string& reason) {
  for (const std::string& source : sources)
    EXPECT_NE(log.find("Backup of " + source + " to " + des + ": " + reason), std::string::npos)
        << source << "\n" << log;
}

// The daily log names each of |sources| as an entry a run left out because its stored name
// cannot be, with |reason|, on the run's line for |item| at |des|.
inline void ExpectLeftOutNames(const std::string& log, const std::string& item, const std::string& des,
                               const std::vector<std::string>& sources, const std::string& reason) {
  const std::string line = "Backup of " + item + " to " + des + ": " + std::to_string(sources.size()) +
                           (sources.size() == 1 ? " entry is" : " entries are") + " not backed up, as ";
  EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  for (const std::string& source : sources)
    EXPECT_NE(log.find(source + " (" + reason + ")"), std::string::npos) << source << "\n" << log;
}

}  // namespace stow::test
