/*
 * Keeps the display state of a backup run (transfer speeds, popups, the log window's lists and
 * status) in process-wide view objects, and implements the faces that write to them. A face's
 * Update calls a method of one of these views, which changes the value under the view's mutex,
 * copies the observer, releases the mutex and then calls the copy. The observer can then fetch the
 * new state through getters that return copies, so no reader holds a reference into a view. Log
 * rows depend on call order: a date row must be added before the file rows that belong under it.
 */
#include "faces/backup_run_faces.h"

#include <utility>

#include "faces/main_faces.h"

#include "core/system_integration.h"

namespace stow::ui {

namespace {

// Runs a view's observer outside its lock, so that a repaint may read the view.
void Notify(const std::function<void()>& on_change) {
  if (on_change) on_change();
}

}  // namespace

// ---- status bar ----

std::string TStatusBarSpeedView::getUpSpeed() {
  std::lock_guard<std::mutex> lock(Lock);
  return UpSpeed;
}

std::string TStatusBarSpeedView::getDownSpeed() {
  std::lock_guard<std::mutex> lock(Lock);
  return DownSpeed;
}

void TStatusBarSpeedView::SetUpSpeed(const std::string& Text) {
  // The observer is copied while the lock is held, so a SetOnChange from another thread cannot
  // replace the function while it runs. The mutex is not recursive, so an observer that called
  // getUpSpeed with the lock still held would lock it twice.
  std::function<void()> f;
  {
    std::lock_guard<std::mutex> lock(Lock);
    UpSpeed = Text;
    f = OnChange;
  }
  Notify(f);
}

void TStatusBarSpeedView::SetDownSpeed(const std::string& Text) {
  std::function<void()> f;
  {
    std::lock_guard<std::mutex> lock(Lock);
    DownSpeed = Text;
    f = OnChange;
  }
  Notify(f);
}

void TStatusBarSpeedView::SetOnChange(std::function<void()> on_change) {
  std::lock_guard<std::mutex> lock(Lock);
  OnChange = std::move(on_change);
}

// The function-local static is built on first use, and C++ makes that initialization thread-safe,
// so callers on different threads get the same view.
TStatusBarSpeedView& MainStatusBarSpeed() {
  static TStatusBarSpeedView view;
  return view;
}

void TUpSpeedChangeInfo::Update() { MainStatusBarSpeed().SetUpSpeed(ShowStr); }
void TDownSpeedChangeInfo::Update() { MainStatusBarSpeed().SetDownSpeed(ShowStr); }

// ---- popups ----

void TBackupHintView::Add(TBackupHintShown Hint) {
  std::function<void()> f;
  {
    std::lock_guard<std::mutex> lock(Lock);
    List.push_back(std::move(Hint));
    f = OnChange;
  }
  Notify(f);
}

// The swap hands over the list and leaves an empty one within one lock, so a popup added at the
// same moment lands either in this result or in the next one.
std::vector<TBackupHintShown> TBackupHintView::Take() {
  std::lock_guard<std::mutex> lock(Lock);
  std::vector<TBackupHintShown> out;
  out.swap(List);
  return out;
}

std::vector<TBackupHintShown> TBackupHintView::getList() {
  std::lock_guard<std::mutex> lock(Lock);
  return List;
}

void TBackupHintView::SetOnChange(std::function<void()> on_change) {
  std::lock_guard<std::mutex> lock(Lock);
  OnChange = std::move(on_change);
}

TBackupHintView& BackupHintView() {
  static TBackupHintView view;
  return view;
}

// Two gates apply: the main window's and the user's hint setting. While HintSettingInfo is null
// the second gate is skipped and the popup is recorded.
void TFrmBackupingHintFace::Update() {
  if (!MainWindowState().getIsShowHint()) return;
  if (core::HintSettingInfo && !core::HintSettingInfo->IsShowBackuping) return;
  TBackupHintShown hint;
  hint.BackupPath = BackupPath;
  hint.BackupTo = BackupTo;
  BackupHintView().Add(std::move(hint));
}

void TFrmBackupCompletedHintFace::SetBackupInfo(const std::string& backup_to, int32_t total_backup) {
  BackupTo = backup_to;
  TotalBackup = total_backup;
}

void TFrmBackupCompletedHintFace::SetBackupFile(const std::vector<std::string>& List) { BackupFileList = List; }

// SetBackupInfo and SetBackupFile must run before this, because the hint is a snapshot of the
// fields; otherwise it carries an empty target, a total of 0 and no files.
void TFrmBackupCompletedHintFace::Update() {
  if (!MainWindowState().getIsShowHint()) return;
  if (core::HintSettingInfo && !core::HintSettingInfo->IsShowBackupCompleted) return;
  TBackupHintShown hint;
  hint.IsCompleted = true;
  hint.DesItemID = DesItemID;
  hint.BackupPath = BackupPath;
  hint.BackupTo = BackupTo;
  hint.TotalBackup = TotalBackup;
  hint.BackupFileList = BackupFileList;
  BackupHintView().Add(std::move(hint));
}

// ---- backup log window ----

void TfrmBackupLog::Changed(std::unique_lock<std::mutex>& held) {
  // Expects the caller's lock to be held and gives it up before notifying, so this must be the
  // last step of a method that touches members. The caller's unique_lock then owns nothing and
  // does not unlock again at scope end, which a lock_guard could not do.
  std::function<void()> f = OnChange;
  held.unlock();
  Notify(f);
}

// Both incompleted lists are emptied together to keep their indexes paired. The loading flag,
// status text and pending close request stay as they are.
void TfrmBackupLog::ClearItems() {
  std::unique_lock<std::mutex> lock(Lock);
  CompletedList.clear();
  IncompletedList.clear();
  IncompletedReasons.clear();
  Changed(lock);
}

void TfrmBackupLog::AddCompletedDate(core::TDateTime BackupDate, int32_t FileCount) {
  std::unique_lock<std::mutex> lock(Lock);
  TBackupLogDateRow row;
  row.BackupDate = BackupDate;
  row.FileCount = FileCount;
  row.ShowCount = std::to_string(FileCount) + " files";
  // A day with 5 files starts open, one with 6 starts closed.
  row.IsExpanded = FileCount <= 5;
  CompletedList.push_back(std::move(row));
  Changed(lock);
}

void TfrmBackupLog::AddCompleted(const std::string& FilePath, core::TDateTime FileTime, core::TDateTime BackupTime) {
  std::unique_lock<std::mutex> lock(Lock);
  // With no date row to attach to, the file is dropped and the observer is not called, since
  // nothing changed.
  if (CompletedList.empty()) return;
  TBackupLogFileRow row;
  row.FilePath = FilePath;
  row.FileTime = FileTime;
  row.BackupTime = BackupTime;
  CompletedList.back().FileList.push_back(std::move(row));
  Changed(lock);
}

void TfrmBackupLog::AddMoreCompleted() {
  std::unique_lock<std::mutex> lock(Lock);
  if (CompletedList.empty()) return;
  TBackupLogFileRow row;
  row.FilePath = "...";
  row.IsMore = true;
  CompletedList.back().FileList.push_back(std::move(row));
  Changed(lock);
}

void TfrmBackupLog::AddIncompleted(const std::string& FilePath, const std::string& Reason) {
  std::unique_lock<std::mutex> lock(Lock);
  // Path and reason go in under one lock, even when the reason is empty, so entry i of one list
  // belongs to entry i of the other.
  IncompletedList.push_back(FilePath);
  IncompletedReasons.push_back(Reason);
  Changed(lock);
}

std::vector<TBackupLogDateRow> TfrmBackupLog::getCompletedList() {
  std::lock_guard<std::mutex> lock(Lock);
  return CompletedList;
}

std::vector<std::string> TfrmBackupLog::getIncompletedList() {
  std::lock_guard<std::mutex> lock(Lock);
  return IncompletedList;
}

std::vector<std::string> TfrmBackupLog::getIncompletedReasons() {
  std::lock_guard<std::mutex> lock(Lock);
  return IncompletedReasons;
}

void TfrmBackupLog::SetLoading(bool is_loading) {
  std::unique_lock<std::mutex> lock(Lock);
  IsLoading = is_loading;
  // Only a start clears the text. In the sequence start, busy, stop, the busy message therefore
  // stays readable after loading has ended.
  if (is_loading) StatusText.clear();
  Changed(lock);
}

void TfrmBackupLog::SetStatusText(const std::string& Text) {
  std::unique_lock<std::mutex> lock(Lock);
  StatusText = Text;
  Changed(lock);
}

void TfrmBackupLog::SetClosed() {
  std::unique_lock<std::mutex> lock(Lock);
  IsClosedForRestore = true;
  Changed(lock);
}

bool TfrmBackupLog::getIsLoading() {
  std::lock_guard<std::mutex> lock(Lock);
  return IsLoading;
}

std::string TfrmBackupLog::getStatusText() {
  std::lock_guard<std::mutex> lock(Lock);
  return StatusText;
}

bool TfrmBackupLog::getIsClosedForRestore() {
  std::lock_guard<std::mutex> lock(Lock);
  return IsClosedForRestore;
}

bool TfrmBackupLog::TakeClosedForRestore() {
  std::lock_guard<std::mutex> lock(Lock);
  // Reading and clearing happen in one locked step, so a close request is handed to one caller
  // only.
  return std::exchange(IsClosedForRestore, false);
}

void TfrmBackupLog::SetOnChange(std::function<void()> on_change) {
  std::lock_guard<std::mutex> lock(Lock);
  OnChange = std::move(on_change);
}

TfrmBackupLog& frmBackupLog() {
  static TfrmBackupLog form;
  return form;
}

void TLogFileStartFace::Update() { frmBackupLog().SetLoading(true); }
void TLogFileStopFace::Update() { frmBackupLog().SetLoading(false); }
void TLogFileBusyFace::Update() { frmBackupLog().SetStatusText("Backup Destination PC Busy"); }
void TLogFileNotConnFace::Update() { frmBackupLog().SetStatusText("Cannot Connect to Backup Destination PC"); }
void TLogFileNotExistFace::Update() { frmBackupLog().SetStatusText("Backup file not exist"); }
void TLogFileStartRestore::Update() {
  // The close request is set first, so the log window's observer hears of it before the main
  // window changes page.
  frmBackupLog().SetClosed();
  MainWindowState().EnterMainPage(1);
  MainWindowState().Changed();
}

}  // namespace stow::ui
