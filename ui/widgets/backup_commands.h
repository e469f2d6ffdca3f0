#pragma once
// The main window's backup commands that take more than one call: adding items (also by a
// file drop), changing an item's options, backing up and removing the selected rows, and
// choosing the computer filter. Plain C++ on the main thread; the dialogs they open and the
// engine operations they call come through the two interfaces below, so the commands run
// without a display.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup_item_api.h"
#include "core/backup_config.h"
#include "core/file_filter.h"
#include "faces/backup_tree.h"

namespace stow::ui {

// A backup speed limit as the speed dialog edits it (LimitType 0 KB/s, 1 MB/s).
struct TBackupSpeedChoice {
  bool IsLimit = false;
  int32_t LimitType = 0;
  int32_t LimitValue = 0;
  bool operator==(const TBackupSpeedChoice&) const = default;
};

// The engine operations the commands call. RealBackupEngine() calls the backup and account
// operations; tests give a recorder.
class TBackupCommandEngine {
 public:
  virtual ~TBackupCommandEngine() = default;
  virtual void AddItem(const std::string& DesItemID, const std::string& BackupPath,
                       const core::TBackupConfigInfo& ConfigInfo);
  virtual void BackupSelectItem(const std::string& DesItemID, const std::string& BackupPath);
  // Every item of one destination.
  virtual void BackupDesItem(const std::string& DesItemID);
  virtual void BackupAllItem();
  virtual void SetIsBackupNow(const std::string& DesItemID, const std::string& BackupPath, bool IsBackupNow);
  virtual void SetAutoSyncInfo(const backup::TBackupAutoSynParams& Params);
  virtual void AutoBackupNowCheck();
  virtual void SetEncryptInfo(const backup::TBackupEncryptParams& Params);
  virtual void SetSaveDeletedInfo(const backup::TBackupSaveDeletedParams& Params);
  virtual void SetIncludeFilterList(const std::string& DesItemID, const std::string& BackupPath,
                                    const core::TFileFilterList& List);
  virtual void SetExcludeFilterList(const std::string& DesItemID, const std::string& BackupPath,
                                    const core::TFileFilterList& List);
  // A local destination folder: model, tree root, dialog row, state file and restore source.
  virtual void AddLocalDes(const std::string& DesItemID);
  virtual void RemoveLocalDes(const std::string& DesItemID);
  // The folders this computer offers other computers as storage.
  virtual std::vector<std::string> ReadStoragePaths();
  virtual void RemoveNetworkDes(const std::string& DesItemID);
  virtual void RemoveLocalItem(const std::string& DesItemID, const std::string& BackupPath, bool IsDelete);
  virtual void RemoveNetworkItem(const std::string& DesItemID, const std::string& BackupPath, bool IsDelete);
  // The logged-in account's backup list (this computer's server address and account name).
  virtual void AddAccountPath(const std::string& BackupPath);
  virtual void RemoveAccountPath(const std::string& BackupPath);
  virtual TBackupSpeedChoice ReadSpeedLimit();
  virtual void SetSpeedLimit(const TBackupSpeedChoice& Limit);
  // Tells the server and updates the local count, the status bar and the settings window.
  virtual void SetRemoteCopyCount(int32_t CopyCount);
  // The item's current options; null when the item is gone.
  virtual std::unique_ptr<core::TBackupConfigInfo> ReadConfigInfo(const std::string& DesItemID,
                                                                  const std::string& BackupPath);
};
TBackupCommandEngine& RealBackupEngine();

// What the backup item dialog gave back when confirmed for adding.
struct TBackupItemChoice {
  core::TBackupConfigInfo ConfigInfo;
  std::vector<std::string> SourcePathList;
  std::vector<std::string> LocalDesList;
  std::vector<std::string> NetworkDesList;
};

// The dialogs the commands open (modal); nullopt / false when the user cancelled. The main
// window gives the real dialogs; tests give fakes.
class TBackupCommandDialogs {
 public:
  virtual ~TBackupCommandDialogs() = default;
  // The backup item dialog for adding, with these destinations ticked and these sources.
  virtual std::optional<TBackupItemChoice> ShowAddItem(const std::vector<std::string>& DesItemList,
                                                       const std::vector<std::string>& SourceItemList) = 0;
  // The same dialog as the properties of one item; the new options.
  virtual std::optional<core::TBackupConfigInfo> ShowItemProperies(const std::string& BackupPath, bool IsFile,
                                                                   const core::TBackupConfigInfo& ConfigInfo) = 0;
  // The removal question; whether the backed-up files go too.
  virtual std::optional<bool> ShowRemove() = 0;
  // The destination filter dialog; true when confirmed.
  virtual bool ShowSelectPc() = 0;
  // The speed dialog showing |Limit|; the new limit when confirmed (default: cancelled).
  virtual std::optional<TBackupSpeedChoice> ShowSpeedLimit(const TBackupSpeedChoice& Limit) { return std::nullopt; }
  // The input box "Copy Quantity" prefilled with |Current|; the text on OK (default: cancelled).
  virtual std::optional<std::string> AskCopyCount(const std::string& Current) { return std::nullopt; }
  // The folder picker for a new local destination (default: cancelled).
  virtual std::optional<std::string> ChooseLocalDes() { return std::nullopt; }
  // "Are you sure to remove?" (default: No).
  virtual bool ConfirmRemove() { return false; }
  // A warning box.
  virtual void Warn(const std::string& Text) {}
};

// Shows the dialog for adding; on OK adds and backs up every source on every chosen
// destination (local ones first), adding each source to the account for a network one.
class TSelectBackupItemHandle {
 public:
  TSelectBackupItemHandle(std::vector<std::string> DesItemList, TBackupCommandDialogs& Dialogs,
                          TBackupCommandEngine& Engine = RealBackupEngine());
  void SetSourceItemList(std::vector<std::string> SourceItemList);
  void Update();

 private:
  std::vector<std::string> DesItemList, SourceItemList;
  TBackupCommandDialogs& Dialogs;
  TBackupCommandEngine& Engine;
};

// Files dropped on the main window. Each path is taken whole; a symbolic link gives its
// target. On the backup page the first visible destination root is preselected, or
// |DesItemList| when given; on any other page nothing happens.
void DropBackupFiles(const std::vector<std::string>& PathList, bool IsBackupPage, const TBackupPage& Page,
                     TBackupCommandDialogs& Dialogs, TBackupCommandEngine& Engine = RealBackupEngine(),
                     const std::vector<std::string>* DesItemList = nullptr);

// "Add Backup Item": the dialog with the first visible destination root chosen, no sources.
void AddBackupItem(const TBackupPage& Page, TBackupCommandDialogs& Dialogs,
                   TBackupCommandEngine& Engine = RealBackupEngine());
// "Add Local Backup Items" of the warning board: the first root only when it is local.
void AddLocalBackupItem(const TBackupPage& Page, TBackupCommandDialogs& Dialogs,
                        TBackupCommandEngine& Engine = RealBackupEngine());

// Applies only what changed between the old and new options, then backs up when a change
// needs it (encryption or filters).
class TResetBackupOptionHandle {
 public:
  TResetBackupOptionHandle(const core::TBackupConfigInfo& NewBackupConfigInfo,
                           TBackupCommandEngine& Engine = RealBackupEngine());
  void SetOldBackupConfigInfo(const core::TBackupConfigInfo& OldBackupConfigInfo);
  void SetItemInfo(const std::string& DesItemID, const std::string& BackupPath);
  void Update();
  // Whether the last Update started a backup.
  bool getIsBackupNow() const { return IsBackupNow; }

 private:
  const core::TBackupConfigInfo& NewBackupConfigInfo;
  const core::TBackupConfigInfo* OldBackupConfigInfo = nullptr;
  std::string DesItemID, BackupPath;
  bool IsBackupNow = false;
  TBackupCommandEngine& Engine;
};

// "Properties" of one item: reads its options, shows them, applies the changes.
class TBackupItemOptionsHandle {
 public:
  TBackupItemOptionsHandle(std::string DesItemID, std::string BackupPath, TBackupCommandDialogs& Dialogs,
                           TBackupCommandEngine& Engine = RealBackupEngine());
  void SetIsFile(bool IsFile) { this->IsFile = IsFile; }
  void Update();

 private:
  std::string DesItemID, BackupPath;
  bool IsFile = false;
  TBackupCommandDialogs& Dialogs;
  TBackupCommandEngine& Engine;
};

// Rows of the tree that are selected, in tree order (roots, then each root's children).
std::vector<const TBackupNode*> SelectedRows(const TVstBackup& Tree);

// "Backup Items": a selected destination backs up all its items; a selected item whose
// destination is not selected too backs up itself.
void BackupSelectedRows(const TVstBackup& Tree, TBackupCommandEngine& Engine = RealBackupEngine());

// "Remove Items": asks; on OK removes every selected destination and item (a network item
// also leaves the account's backup list). False when cancelled.
bool RemoveSelectedRows(const TVstBackup& Tree, TBackupCommandDialogs& Dialogs,
                        TBackupCommandEngine& Engine = RealBackupEngine());

// Why |Folder| cannot be a local destination: it is one already, or lies in a backed-up
// source or in a storage folder of this computer (each compared by whole path elements).
// Empty when it may be one.
std::string getLocalDesRefusal(const std::string& Folder, const TVstBackup& Tree,
                               const std::vector<std::string>& StoragePaths);
// "Add Local Destination": the folder picker; a refused folder gives a warning. True when
// a destination was added.
bool AddLocalDestination(const TVstBackup& Tree, TBackupCommandDialogs& Dialogs,
                         TBackupCommandEngine& Engine = RealBackupEngine());
// "Remove Local Destination" of a local root's menu: asks, then removes it. Its items stay
// in the folder; they are no longer backed up there.
bool RemoveLocalDestination(const std::string& DesItemID, TBackupCommandDialogs& Dialogs,
                            TBackupCommandEngine& Engine = RealBackupEngine());

// "Speed": shows the current limit; sets the new one when confirmed and changed.
void ChangeBackupSpeed(TBackupCommandDialogs& Dialogs, TBackupCommandEngine& Engine = RealBackupEngine());

// The copy quantity typed by the user; 2 when the text is not a whole number.
int32_t getCopyCountValue(const std::string& Text);
// "Copy Quantity": asks with the status bar's text; on OK sets the count and backs up every
// item again.
void ChangeCopyCount(const std::string& CurrentText, TBackupCommandDialogs& Dialogs,
                     TBackupCommandEngine& Engine = RealBackupEngine());

// A click on an entry of the backup computer-filter menu: "Group Computers" asks the
// destination filter dialog first and keeps the old choice when it is cancelled.
void BackupPcFilterClick(int32_t EntryIndex, TBackupPage& Page, TBackupCommandDialogs& Dialogs);

}  // namespace stow::ui
