/*
 * Turns the user's choices on the restore page into calls on a restore engine, asking through the
 * dialogs interface wherever an answer is needed. A restore copies the selected rows, picks a
 * handler for each, and that handler collects password, paths and target before it hands over a
 * job. The other commands ask first where they need a confirmation, copy the rows they work on,
 * and only then call the engine. The copying matters because an engine call or a dialog may change
 * the tree. The engine methods at the top hold no state and forward to the restore and backup
 * layers.
 */
#include "ui/widgets/restore_commands.h"

#include <utility>

#include "backup/backup_events.h"
#include "core/my_file_path.h"
#include "core/password_suffix.h"
#include "restore/queue/restore_queue.h"
#include "faces/restore_read.h"

namespace stow::ui {

// ---- the real engine ----

void TRestoreCommandEngine::AddLocalItem(const restore::TRestoreDownAddParams& Params) {
  restore::RestoreDownUserApi::AddLocalItem(Params);
}
void TRestoreCommandEngine::AddNetworkItem(const restore::TRestoreDownAddParams& Params) {
  restore::RestoreDownUserApi::AddNetworkItem(Params);
}
void TRestoreCommandEngine::RemoveJob(const std::string& RestorePath, const std::string& OwnerPcID,
                                      const std::string& RestoreFrom) {
  // A job has no id of its own here: path, owner computer and source together name it, as they do
  // for restoring it again.
  restore::RestoreDownUserApi::RemoveItem(RestorePath, OwnerPcID, RestoreFrom);
}
void TRestoreCommandEngine::RestoreSelectLocalItem(const std::string& RestorePath, const std::string& OwnerPcID,
                                                   const std::string& RestoreFrom) {
  restore::RestoreDownUserApi::RestoreSelectLocalItem(RestorePath, OwnerPcID, RestoreFrom);
}
void TRestoreCommandEngine::RestoreSelectNetworkItem(const std::string& RestorePath, const std::string& OwnerPcID,
                                                     const std::string& RestoreFrom) {
  restore::RestoreDownUserApi::RestoreSelectNetworkItem(RestorePath, OwnerPcID, RestoreFrom);
}
void TRestoreCommandEngine::RemoveLocalBackupItem(const std::string& DesPath, const std::string& SourcePath) {
  backup::LocalBackupEvent::RemoveBackupItem(DesPath, SourcePath);
}
void TRestoreCommandEngine::RemoveNetworkBackupItem(const std::string& DesItemID, const std::string& SourcePath) {
  backup::NetworkBackupEvent::RemoveBackupItem(DesItemID, SourcePath);
}
TBackupSpeedChoice TRestoreCommandEngine::ReadSpeedLimit() {
  // The braces fill the fields by position, so the order must stay on/off, type, value.
  return {restore::RestoreSpeedInfoReadUtil::getIsLimit(), restore::RestoreSpeedInfoReadUtil::getLimitType(),
          restore::RestoreSpeedInfoReadUtil::getLimitValue()};
}
void TRestoreCommandEngine::SetSpeedLimit(const TBackupSpeedChoice& Limit) {
  restore::RestoreSpeedApi::SetLimit(Limit.IsLimit, Limit.LimitType, Limit.LimitValue);
}
void TRestoreCommandEngine::StopRestore() {
  // Without a queue handler there is nothing to stop. Otherwise this lowers the flag and returns
  // without waiting for the worker.
  if (restore::MyRestoreDownHandler) restore::MyRestoreDownHandler->IsRestoreRun = false;
}
void TRestoreCommandEngine::ContinusRestore() { restore::RestoreDownAppApi::ContinusRestore(); }

TRestoreCommandEngine& RealRestoreEngine() {
  // Built on the first call. The class has no fields, so all commands can share one instance as
  // their default argument.
  static TRestoreCommandEngine engine;
  return engine;
}

// ---- restoring items ----

namespace {

// Adds a selected node before its children and visits the children whether or not the node is
// selected, so the result is in tree order and may hold both a row and rows below it.
template <class TData>
void CollectSelected(const TTreeNode<TData>& node, std::vector<const TTreeNode<TData>*>* out) {
  if (node.IsSelected) out->push_back(&node);
  for (const auto& child : node.Children) CollectSelected(*child, out);
}

// The pointers belong to the tree and are good only until a row is deleted, so callers copy the
// data out before any engine call.
template <class TData>
std::vector<const TTreeNode<TData>*> SelectedNodes(const TPlainTree<TData>& Tree) {
  std::vector<const TTreeNode<TData>*> out;
  for (const auto& root : Tree.Roots()) CollectSelected(*root, &out);
  return out;
}

// Source rows can be selected too; this test keeps them out of the restore and remove commands.
bool IsItemRow(const TVstRestoreData& d) {
  return d.NodeType == RestoreNodeType::kLocalRestore || d.NodeType == RestoreNodeType::kNetworkRestore;
}

// Asks for the password of an encrypted row; "" for an unencrypted row (nullopt: cancelled).
std::optional<std::string> AskPassword(const TRestoreRowCopy& Row, TRestoreCommandDialogs& Dialogs) {
  // An empty string means "go on without a password", while nullopt means "stop". An empty answer
  // for an encrypted row is therefore turned into nullopt below, and callers test only the
  // optional.
  if (!Row.Data.IsEncrypted) return std::string();
  TDecryptParams p;
  p.RestorePath = Row.Data.ItemID;
  p.OwnerName = Row.Data.OwnerName;
  p.RestoreFromName = Row.Parent.ShowName;
  p.PasswordHint = Row.Data.PasswordHint;
  // The stored value goes to the dialog as the one to check against; the plain text comes back
  // only as the dialog's result.
  p.PasswordMD5 = Row.Data.Password;
  p.IsFile = Row.Data.IsFile;
  std::string password = Dialogs.getPassword(p);
  if (password.empty()) return std::nullopt;
  return password;
}

}  // namespace

std::vector<TRestoreRowCopy> CopySelectedItemRows(const TVstRestoreShow& Tree) {
  std::vector<TRestoreRowCopy> out;
  for (const TRestoreNode* node : SelectedNodes(Tree)) {
    if (!IsItemRow(node->Data)) continue;
    TRestoreRowCopy row;
    row.Data = node->Data;
    // A top-level row has no parent; its copy then keeps a default-constructed Parent.
    if (node->Parent) row.Parent = node->Parent->Data;
    out.push_back(std::move(row));
  }
  return out;
}

// The rows are copied here, so a selection changed between construction and Update has no effect.
TRestoreAllFileHandle::TRestoreAllFileHandle(const TVstRestoreShow& Tree, TRestoreCommandDialogs& Dialogs,
                                             TRestoreCommandEngine& Engine)
    : Rows(CopySelectedItemRows(Tree)), Dialogs(Dialogs), Engine(Engine) {}

void TRestoreAllFileHandle::Update() {
  // With folder A, plain file B and file C with kept editions selected, A and C go through the
  // explorer and B directly. If B is cancelled, C is not asked about, but the jobs already added
  // for A stay.
  for (const TRestoreRowCopy& row : Rows) {
    bool done;
    if (!row.Data.IsFile || row.Data.IsSaveDeleted) {
      done = TRestoreExplorerSelectHandle(row, Dialogs, Engine).Update();
    } else {
      done = TRestoreNowSelectHandle(row, Dialogs, Engine).Update();
    }
    if (!done) return;
  }
}

TRestoreNowSelectHandle::TRestoreNowSelectHandle(TRestoreRowCopy Row, TRestoreCommandDialogs& Dialogs,
                                                 TRestoreCommandEngine& Engine)
    : Row(std::move(Row)), Dialogs(Dialogs), Engine(Engine) {}

// Asks for everything first and calls the engine last, so a cancel at any step adds no job.
bool TRestoreNowSelectHandle::Update() {
  const TVstRestoreData& d = Row.Data;
  std::optional<std::string> password = AskPassword(Row, Dialogs);
  if (!password) return false;

  TShowResotreParams p;
  p.RestorePath = d.ItemID;
  p.OwnerPcName = d.OwnerName;
  p.RestoreFromName = Row.Parent.ShowName;
  p.IsFile = d.IsFile;
  std::string target = Dialogs.getRestoreTo(p, {});
  if (target.empty()) return false;
  // For a file the chosen target is combined with the source path into the path to save to. That
  // can come back empty, which counts as a cancel too; a folder target is used as it is.
  if (d.IsFile) target = getFileSavePath(target, d.ItemID, false);
  if (target.empty()) return false;

  restore::TRestoreDownAddParams job;
  job.RestorePath = d.ItemID;
  job.OwnerPcID = d.OwnerID;
  job.RestoreFrom = Row.Parent.ItemID;
  job.OwnerName = d.OwnerName;
  job.IsFile = d.IsFile;
  job.IsDeleted = false;
  job.EditionNum = 0;
  job.IsEncrypt = d.IsEncrypted;
  job.Password = *password;
  job.FileCount = d.FileCount;
  job.FileSize = d.FileSize;
  job.SavePath = target;
  // The source row's type decides here, and everything but kLocalDes goes to the network. The
  // explorer handler looks at the item row's type instead, so a new type has to be handled in
  // both.
  if (Row.Parent.NodeType == RestoreNodeType::kLocalDes) {
    Engine.AddLocalItem(job);
  } else {
    Engine.AddNetworkItem(job);
  }
  return true;
}

TRestoreExplorerSelectHandle::TRestoreExplorerSelectHandle(TRestoreRowCopy Row, TRestoreCommandDialogs& Dialogs,
                                                           TRestoreCommandEngine& Engine)
    : Row(std::move(Row)), Dialogs(Dialogs), Engine(Engine) {}

// Runs in a fixed order: the explorer needs the password, the targets need the chosen paths, and
// jobs are added only once all targets are known.
bool TRestoreExplorerSelectHandle::Update() {
  const TVstRestoreData& d = Row.Data;
  const bool IsLocalRestore = d.NodeType == RestoreNodeType::kLocalRestore;
  std::optional<std::string> password = AskPassword(Row, Dialogs);
  if (!password) return false;

  TRestoreSelectParams p;
  p.RestorePath = d.ItemID;
  p.IsFile = d.IsFile;
  p.OwnerID = d.OwnerID;
  p.RestoreFrom = Row.Parent.ItemID;
  p.RestoreFromName = Row.Parent.ShowName;
  p.IsLocal = IsLocalRestore;
  p.HasDeleted = d.IsSaveDeleted;
  p.IsEncrypted = d.IsEncrypted;
  // Derived from the stored password value, not from the typed text; it stays default for an
  // unencrypted item.
  if (d.IsEncrypted) p.PasswordExt = core::MyEncrypt::getPasswordMD5Ext(d.Password);
  p.Password = *password;
  if (d.IsFile) p.FileSize = d.FileSize;
  std::optional<TRestoreExplorerChoice> choice = Dialogs.ShowRestoreExplorer(p);
  if (!choice) return false;

  TRestoreDownList list;
  for (const TRestoreSelectInfo& s : choice->SelectList) {
    TRestoreDownInfo info(s.FilePath);
    info.SetIsFile(s.IsFile);
    info.SetDeletedInfo(s.IsDeleted, s.EditionNum);
    list.push_back(std::move(info));
  }
  // Works out SavePath for the entries, which the job loop below reads. A false result leaves
  // before that loop, so a cancel drops the whole choice and not just one path.
  if (!SetRestoreTargets(list, d.OwnerName, Row.Parent.ShowName, [this](const auto& params, const auto& children) {
        return Dialogs.getRestoreTo(params, children);
      })) {
    return false;
  }

  for (const TRestoreDownInfo& e : list) {
    restore::TRestoreDownAddParams job;
    job.RestorePath = e.RestorePath;
    job.OwnerPcID = d.OwnerID;
    job.RestoreFrom = Row.Parent.ItemID;
    job.OwnerName = d.OwnerName;
    job.IsFile = e.IsFile;
    job.IsDeleted = e.IsDeleted;
    job.EditionNum = e.EditionNum;
    job.IsEncrypt = d.IsEncrypted;
    job.Password = *password;
    // The row's count and size describe the whole item and not the chosen path, so they are not
    // copied as the direct handler does.
    job.FileCount = -1;
    job.FileSize = 0;
    job.SavePath = e.SavePath;
    // A deleted folder has no single edition, so the job carries an edition number for each listed
    // file that lies under it. A deleted file needs only its own EditionNum.
    if (e.IsDeleted && !e.IsFile) {
      for (const core::TFileEditionInfo& edition : choice->FileEditionList)
        if (core::MyMatchMask::CheckChild(edition.FilePath, e.RestorePath))
          job.FileEditions.emplace_back(edition.FilePath, edition.EditionNum);
    }
    if (IsLocalRestore) {
      Engine.AddLocalItem(job);
    } else {
      Engine.AddNetworkItem(job);
    }
  }
  return true;
}

// ---- the page's other actions ----

bool RemoveRestoreItems(const TVstRestoreShow& Tree, TRestoreCommandDialogs& Dialogs, TRestoreCommandEngine& Engine) {
  // The question comes before the selection is read, so the rows removed are those selected when
  // the user answers. True means confirmed, even if no item row was selected.
  if (!Dialogs.Confirm("Are you sure to delete backuped files")) return false;
  for (const TRestoreRowCopy& row : CopySelectedItemRows(Tree)) {
    if (row.Data.NodeType == RestoreNodeType::kLocalRestore) {
      Engine.RemoveLocalBackupItem(row.Parent.ItemID, row.Data.ItemID);
    } else {
      Engine.RemoveNetworkBackupItem(row.Parent.ItemID, row.Data.ItemID);
    }
  }
  return true;
}

bool RemoveRestoreJobs(const TVstRestoreDown& Tree, TRestoreCommandDialogs& Dialogs, TRestoreCommandEngine& Engine) {
  if (!Dialogs.Confirm("Are you sure to remove?")) return false;
  std::vector<TVstRestoreDownData> jobs;
  // Copied before the first RemoveJob, because removing a job may delete the very nodes being
  // walked.
  for (const TRestoreDownNode* node : SelectedNodes(Tree)) jobs.push_back(node->Data);
  for (const auto& j : jobs) Engine.RemoveJob(j.RestorePath, j.OwnerPcID, j.RestoreFrom);
  return true;
}

void RestoreJobsAgain(const TVstRestoreDown& Tree, TRestoreCommandEngine& Engine) {
  // Asks nothing, but still copies first, since restarting a job may change the tree under the
  // loop.
  std::vector<TVstRestoreDownData> jobs;
  for (const TRestoreDownNode* node : SelectedNodes(Tree)) jobs.push_back(node->Data);
  for (const auto& j : jobs) {
    if (j.NodeType == RestoreDownNodeType::kLocal) {
      Engine.RestoreSelectLocalItem(j.RestorePath, j.OwnerPcID, j.RestoreFrom);
    } else {
      Engine.RestoreSelectNetworkItem(j.RestorePath, j.OwnerPcID, j.RestoreFrom);
    }
  }
}

bool ClearCompletedJobs(const TVstRestoreDown& Tree, TRestoreCommandDialogs& Dialogs, TRestoreCommandEngine& Engine) {
  if (!Dialogs.Confirm("Are you sure to clear all success records?")) return false;
  std::vector<TVstRestoreDownData> jobs;
  // The selection plays no part here: a completed job is taken whether selected or not.
  for (const auto& root : Tree.Roots()) {
    if (root->Data.IsCompleted) jobs.push_back(root->Data);
  }
  for (const auto& j : jobs) Engine.RemoveJob(j.RestorePath, j.OwnerPcID, j.RestoreFrom);
  return true;
}

void ChangeRestoreSpeed(TRestoreCommandDialogs& Dialogs, TRestoreCommandEngine& Engine) {
  TBackupSpeedChoice old_limit = Engine.ReadSpeedLimit();
  std::optional<TBackupSpeedChoice> new_limit = Dialogs.ShowSpeedLimit(old_limit);
  // An unchanged answer is treated like a cancel, so the engine is not given the same limit again.
  if (!new_limit || *new_limit == old_limit) return;
  Engine.SetSpeedLimit(*new_limit);
}

void RestorePcFilterClick(int32_t EntryIndex, TRestorePage& Page, TRestoreCommandDialogs& Dialogs) {
  // Only entry 1 opens the dialog; for entry 0, say, the test ends at the index and the filter is
  // set at once.
  if (EntryIndex == 1 && !Dialogs.ShowSelectPc()) return;
  PcFilterUtil::SetRestorePcFilter(EntryIndex, Page);
}

}  // namespace stow::ui
