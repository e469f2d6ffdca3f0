#pragma once
// The main window's restore commands: restoring the selected items (at once, or through the
// restore explorer for folders and files with editions), removing backed-up items, managing
// the restore jobs, the restore speed and the restore computer filter. Plain C++ on the main
// thread; the dialogs and the restore operations come through the two interfaces below, so
// the commands run without a display.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "restore/ops/restore_down_ops.h"
#include "restore/ops/restore_explorer_ops.h"
#include "faces/restore_page.h"
#include "faces/restore_targets.h"
#include "ui/widgets/backup_commands.h"

namespace stow::ui {

// The restore operations the commands call. RealRestoreEngine() calls the restore layer;
// tests give a recorder.
class TRestoreCommandEngine {
 public:
  virtual ~TRestoreCommandEngine() = default;
  virtual void AddLocalItem(const restore::TRestoreDownAddParams& Params);
  virtual void AddNetworkItem(const restore::TRestoreDownAddParams& Params);
  virtual void RemoveJob(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom);
  virtual void RestoreSelectLocalItem(const std::string& RestorePath, const std::string& OwnerPcID,
                                      const std::string& RestoreFrom);
  virtual void RestoreSelectNetworkItem(const std::string& RestorePath, const std::string& OwnerPcID,
                                        const std::string& RestoreFrom);
  // The backed-up item leaves the restore view (local) or its computer is told (network).
  virtual void RemoveLocalBackupItem(const std::string& DesPath, const std::string& SourcePath);
  virtual void RemoveNetworkBackupItem(const std::string& DesItemID, const std::string& SourcePath);
  virtual TBackupSpeedChoice ReadSpeedLimit();
  virtual void SetSpeedLimit(const TBackupSpeedChoice& Limit);
  // Clears the restore queue's run flag; the faces follow when the worker stops.
  virtual void StopRestore();
  virtual void ContinusRestore();
};
TRestoreCommandEngine& RealRestoreEngine();

// The dialogs the commands open (modal). Empty text / nullopt / false: cancelled.
class TRestoreCommandDialogs {
 public:
  virtual ~TRestoreCommandDialogs() = default;
  // The decrypt dialog: the typed password once it matched.
  virtual std::string getPassword(const TDecryptParams& Params) = 0;
  // The restore target dialog, with the child list beside it when ChildList is not empty.
  virtual std::string getRestoreTo(const TShowResotreParams& Params, const std::vector<std::string>& ChildList) = 0;
  // The restore explorer.
  virtual std::optional<TRestoreExplorerChoice> ShowRestoreExplorer(const TRestoreSelectParams& Params) = 0;
  // A Yes/No question.
  virtual bool Confirm(const std::string& Text) { return false; }
  virtual std::optional<TBackupSpeedChoice> ShowSpeedLimit(const TBackupSpeedChoice& Limit) { return std::nullopt; }
  // The restore computer filter dialog; true when confirmed.
  virtual bool ShowSelectPc() { return false; }
};

// An item row and its source row, copied: the faces may delete rows while a dialog runs.
struct TRestoreRowCopy {
  TVstRestoreData Data;
  TVstRestoreData Parent;
};
// The selected item rows in tree order, copied.
std::vector<TRestoreRowCopy> CopySelectedItemRows(const TVstRestoreShow& Tree);

// "Restore Selected Item": every selected item, a folder or a file with kept editions
// through the explorer, any other file at once; a cancel ends the walk.
class TRestoreAllFileHandle {
 public:
  TRestoreAllFileHandle(const TVstRestoreShow& Tree, TRestoreCommandDialogs& Dialogs,
                        TRestoreCommandEngine& Engine = RealRestoreEngine());
  void Update();

 private:
  std::vector<TRestoreRowCopy> Rows;
  TRestoreCommandDialogs& Dialogs;
  TRestoreCommandEngine& Engine;
};

// One file restored at once: password, target, one job. False when cancelled.
class TRestoreNowSelectHandle {
 public:
  TRestoreNowSelectHandle(TRestoreRowCopy Row, TRestoreCommandDialogs& Dialogs,
                          TRestoreCommandEngine& Engine = RealRestoreEngine());
  bool Update();

 private:
  TRestoreRowCopy Row;
  TRestoreCommandDialogs& Dialogs;
  TRestoreCommandEngine& Engine;
};

// A folder, or a file with editions: password, explorer, targets, one job per chosen path.
// False when cancelled.
class TRestoreExplorerSelectHandle {
 public:
  TRestoreExplorerSelectHandle(TRestoreRowCopy Row, TRestoreCommandDialogs& Dialogs,
                               TRestoreCommandEngine& Engine = RealRestoreEngine());
  bool Update();

 private:
  TRestoreRowCopy Row;
  TRestoreCommandDialogs& Dialogs;
  TRestoreCommandEngine& Engine;
};

// "Delete Backuped Files": asks; on Yes removes every selected item. False when declined.
bool RemoveRestoreItems(const TVstRestoreShow& Tree, TRestoreCommandDialogs& Dialogs,
                        TRestoreCommandEngine& Engine = RealRestoreEngine());
// "Remove selected records".
bool RemoveRestoreJobs(const TVstRestoreDown& Tree, TRestoreCommandDialogs& Dialogs,
                       TRestoreCommandEngine& Engine = RealRestoreEngine());
// "Restoer Again": every selected job, locally or over the network by its type.
void RestoreJobsAgain(const TVstRestoreDown& Tree, TRestoreCommandEngine& Engine = RealRestoreEngine());
// "clear success records": asks; on Yes removes every completed job (top level only).
bool ClearCompletedJobs(const TVstRestoreDown& Tree, TRestoreCommandDialogs& Dialogs,
                        TRestoreCommandEngine& Engine = RealRestoreEngine());
// "Speed": shows the current limit; sets the new one when confirmed and changed.
void ChangeRestoreSpeed(TRestoreCommandDialogs& Dialogs, TRestoreCommandEngine& Engine = RealRestoreEngine());
// A click on an entry of the restore computer-filter menu: "Group Backup Files" asks the
// restore computer filter dialog first and keeps the old choice when it is cancelled.
void RestorePcFilterClick(int32_t EntryIndex, TRestorePage& Page, TRestoreCommandDialogs& Dialogs);

}  // namespace stow::ui
