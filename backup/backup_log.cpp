/*
 * Queues an item's backup log entries as XML changes, and reads the logs back to fill the log
 * window. Writes pass from a facade function into a handle or straight into a change object, and
 * end at AddChange, so they never wait for the document here. The refresh goes the other way: it
 * copies both logs into its own lists under the XML lock, then builds the rows from those copies
 * after the lock is released. The extension list is the one value here that goes to the backup
 * model as well as to the XML.
 */
#include "backup/backup_log.h"

#include <cmath>

#include "backup/backup_model.h"
#include "backup/backup_xml.h"
#include "core/change_queue.h"
#include "core/xml_state.h"
#include "faces/backup_run_faces.h"

namespace stow::backup {

namespace X = core::MyXmlUtil;

// ---- log writes ----

void TBackupLogCompletedAddHandle::Update() {
  auto* xml = new TBackupLogAddCompletedXml(DesItemID);
  xml->SetBackupPath(BackupPath);
  xml->SetBackupDate(BackupDate);
  xml->SetFilePath(FilePath);
  // Both times have the same type, so the compiler will not catch a swap: the file's own time goes
  // first, the backup time second.
  xml->SetBackupTime(FileTime, BackupTime);
  xml->AddChange();
}

// An incomplete entry carries just the path and the reason; unlike a completed one it belongs to
// no day and has no times.
void TBackupLogIncompletedAddHandle::Update() {
  auto* xml = new TBackupLogAddIncompletedXml(DesItemID);
  xml->SetBackupPath(BackupPath);
  xml->SetFilePath(FilePath);
  xml->SetReason(Reason);
  xml->AddChange();
}

void TBackupLogClearCompletedHandle::Update() {
  auto* xml = new TBackupLogClearCompletedXml(DesItemID);
  xml->SetBackupPath(BackupPath);
  xml->AddChange();
}

void TBackupLogClearIncompletedHandle::Update() {
  auto* xml = new TBackupLogClearIncompletedXml(DesItemID);
  xml->SetBackupPath(BackupPath);
  xml->AddChange();
}

// ---- refresh ----

namespace {

// Holds the XML lock for one read (the document is only touched under it once the writer
// queue exists).
class TXmlLockHold {
 public:
  TXmlLockHold() {
    // Before the queue exists there is nothing to lock against. Constructor and destructor test
    // the pointer separately, so it must not be set or cleared while a hold lives, or enter and
    // leave would not pair.
    if (core::MyXmlChange) core::MyXmlChange->EnterXml();
  }
  ~TXmlLockHold() {
    if (core::MyXmlChange) core::MyXmlChange->LeaveXml();
  }
};

}  // namespace

void TRefreshBackupLogHandle::ReadCompleted() {
  TXmlLockHold hold;
  try {
    // The node is a handle into the shared document, not a copy, so the lock must cover the whole
    // walk and not only this lookup.
    pugi::xml_node list = MyBackupLogXmlReadUtil::ReadCompletedDateLogList(DesItemID, BackupPath);
    if (!list) return;
    for (pugi::xml_node date : list.children()) {
      if (date.type() != pugi::node_element) continue;
      auto info = std::make_unique<TBackupDateLogInfo>(X::GetChildFloatValue(date, "bd"));
      info->SetFileCount(X::GetChildIntValue(date, "fc"));
      // A day without this child yields a null node with no children, so it simply gets an empty
      // file list.
      for (pugi::xml_node file : date.child("bcfll").children()) {
        if (file.type() != pugi::node_element) continue;
        auto f = std::make_unique<TBackupFileLogInfo>();
        f->SetFilePath(X::GetChildValue(file, "fp"));
        f->SetBackupTime(X::GetChildFloatValue(file, "ft"), X::GetChildFloatValue(file, "bt"));
        info->BackupFileLogList.insert(info->BackupFileLogList.begin(), std::move(f));
      }
      // The day is stored only after its files are read. If reading throws halfway, that day is
      // dropped whole and the days read before it stay.
      BackupCompletedDateLogList.insert(BackupCompletedDateLogList.begin(), std::move(info));
    }
  } catch (...) {
    // An error stops the reading; what was read is shown.
  }
}

void TRefreshBackupLogHandle::ReadIncompleted() {
  TXmlLockHold hold;
  try {
    pugi::xml_node list = MyBackupLogXmlReadUtil::ReadIncompletedLogList(DesItemID, BackupPath);
    if (!list) return;
    for (pugi::xml_node n : list.children()) {
      if (n.type() != pugi::node_element) continue;
      // Path and reason go in as a pair at the front, because SetToFace reads both lists with one
      // index.
      BackupIncompletedList.insert(BackupIncompletedList.begin(), X::GetChildValue(n, "fp"));
      BackupIncompletedReasons.insert(BackupIncompletedReasons.begin(), X::GetChildValue(n, "er"));
    }
  } catch (...) {
  }
}

void TRefreshBackupLogHandle::SetToFace() {
  ui::TfrmBackupLog& form = ui::frmBackupLog();
  form.ClearItems();
  for (const auto& date : BackupCompletedDateLogList) {
    form.AddCompletedDate(date->BackupDate, date->FileCount);
    for (const auto& f : date->BackupFileLogList) form.AddCompleted(f->FilePath, f->FileTime, f->BackupTime);
    // The count may exceed the entries kept: 500 logged with 200 kept adds the extra row, 3 with 3
    // does not. The cast keeps the comparison signed, so a negative count adds no row.
    if (static_cast<int64_t>(date->BackupFileLogList.size()) < date->FileCount) form.AddMoreCompleted();
  }
  for (size_t i = 0; i < BackupIncompletedList.size(); ++i)
    form.AddIncompleted(BackupIncompletedList[i], BackupIncompletedReasons[i]);
}

// The lists are not emptied first, so a handle serves one Update; a second would show the entries
// twice.
void TRefreshBackupLogHandle::Update() {
  try {
    ReadCompleted();
    ReadIncompleted();
    SetToFace();
  } catch (...) {
  }
}

// ---- facades ----

namespace BackupLogApi {

// BackupDate is passed on as given, so the caller must already have cut off the time part.
void AddCompleted(const TBackupLogAddParams& Params) {
  TBackupLogCompletedAddHandle h(Params.DesItemID);
  h.SetBackupPath(Params.SourcePath);
  h.SetFilePath(Params.FilePath);
  h.SetBackupDate(Params.BackupDate);
  h.SetBackupTime(Params.FileTime, Params.BackupTime);
  h.Update();
}

void AddCompletedList(const std::string& DesItemID, const std::string& SourcePath, core::TDateTime Now,
                      const std::vector<transfer::TZipFileInfo>& Files) {
  if (Files.empty()) return;
  auto* xml = new TBackupLogAddCompletedListXml(DesItemID);
  xml->SetBackupPath(SourcePath);
  // Whole days are the integer part, so 45000.75 (18:00) is logged under day 45000, while each
  // file keeps the full 45000.75 as its backup time.
  xml->SetBackupDate(std::floor(Now));
  for (const transfer::TZipFileInfo& file : Files) xml->AddFile(file.FilePath, file.FileTime, Now);
  xml->AddChange();
}

void AddIncompleted(const std::string& DesItemID, const std::string& BackupPath, const std::string& FilePath,
                    const std::string& Reason) {
  TBackupLogIncompletedAddHandle h(DesItemID);
  h.SetBackupPath(BackupPath);
  h.SetFilePath(FilePath);
  h.SetReason(Reason);
  h.Update();
}

void ClearCompleted(const std::string& DesItemID, const std::string& BackupPath) {
  TBackupLogClearCompletedHandle h(DesItemID);
  h.SetBackupPath(BackupPath);
  h.Update();
}

void ClearIncompleted(const std::string& DesItemID, const std::string& BackupPath) {
  TBackupLogClearIncompletedHandle h(DesItemID);
  h.SetBackupPath(BackupPath);
  h.Update();
}

void RefreshLogFace(const std::string& DesItemID, const std::string& SourcePath) {
  TRefreshBackupLogHandle(DesItemID, SourcePath).Update();
}

}  // namespace BackupLogApi

namespace BackupLogAppApi {
void StartLoading() { (new ui::TLogFileStartFace)->AddChange(); }
void StopLoading() { (new ui::TLogFileStopFace)->AddChange(); }
void FileNotExist() { (new ui::TLogFileNotExistFace)->AddChange(); }
void CloudPcBusy() { (new ui::TLogFileBusyFace)->AddChange(); }
void CloudPcNotConn() { (new ui::TLogFileNotConnFace)->AddChange(); }
void StartRestore() { (new ui::TLogFileStartRestore)->AddChange(); }
}  // namespace BackupLogAppApi

namespace BackupHintAppApi {

void ShowBackuping(const std::string& BackupPath, const std::string& BackupTo) {
  (new ui::TFrmBackupingHintFace(BackupPath, BackupTo))->AddChange();
}

void ShowBackupCompleted(const TCompletedHintParams& Params) {
  auto* face = new ui::TFrmBackupCompletedHintFace(Params.DesItemID, Params.BackupPath);
  face->SetBackupInfo(Params.BackupTo, Params.TotalBackup);
  face->SetBackupFile(Params.BackupFileList);
  face->AddChange();
}

}  // namespace BackupHintAppApi

// ---- file extensions ----

void TBackupItemFileExtReadHandle::SetToInfo() {
  TBackupItemFileExtSetInfo info(DesItemID);
  info.SetBackupPath(BackupPath);
  // A handle with no list set stores an empty one, replacing what the item had.
  info.SetNewFileExtList(FileExtList ? *FileExtList : std::vector<std::string>{});
  info.Update();
}

void TBackupItemFileExtReadHandle::Update() { SetToInfo(); }

void TBackupItemFileExtSetHandle::SetToXml() {
  auto* xml = new TBackupItemFileExtSetXml(DesItemID);
  xml->SetBackupPath(BackupPath);
  xml->SetNewFileExtList(FileExtList ? *FileExtList : std::vector<std::string>{});
  xml->AddChange();
}

// Both steps read the caller's list through the pointer, so model and document get the same
// entries and the list must live until Update returns.
void TBackupItemFileExtSetHandle::Update() {
  SetToInfo();
  SetToXml();
}

namespace BackupItemUserApi {
void SetFileExtList(const std::string& DesItemID, const std::string& BackupPath,
                    const std::vector<std::string>& FileExtList) {
  TBackupItemFileExtSetHandle h(DesItemID);
  h.SetBackupPath(BackupPath);
  h.SetFileExtList(&FileExtList);
  h.Update();
}
}  // namespace BackupItemUserApi

}  // namespace stow::backup
