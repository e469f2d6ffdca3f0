#include "backup/backup_run.h"

#include <cmath>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>

#include "backup/apply_results.h"
#include "backup/backup_engine.h"
#include "backup/backup_item_api.h"
#include "backup/backup_log.h"
#include "backup/backup_model.h"
#include "backup/backup_progress_api.h"
#include "backup/recent_writes.h"
#include "backup/source_device.h"
#include "core/daily_log.h"
#include "core/debug_thread.h"
#include "core/my_file_path.h"
#include "core/my_hard_disk.h"
#include "core/password_suffix.h"
#include "core/shared_helpers.h"
#include "network/peer_model.h"
#include "transfer/entry_names.h"
#include "transfer/file_mode.h"

namespace stow::backup {

namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TNetworkRunFactory& NetworkRunFactory() {
  static TNetworkRunFactory factory;
  return factory;
}

}  // namespace

void SetNetworkRunFactory(TNetworkRunFactory Factory) { NetworkRunFactory() = std::move(Factory); }

// ---- operators ----

void TBackupOperater::SetParams(TBackupParamsData* params) {
  Params = params;
  DesItemID = params->DesItemID;
  SourcePath = params->SourcePath;
  IsFile = params->IsFile;
}

bool TLocalBackupOperater::getDesItemIsAvailable() {
  DesItemAppApi::SetIsLackSpace(DesItemID, false);
  // The destination folder itself must be there: a drive that is not mounted leaves at
  // most an empty mount point, and nothing may be written into it.
  const bool exists = core::MyHardDisk::getPathDriverExist(DesItemID) && IsFolder(DesItemID) &&
                      BackupSourceDeviceUtil::IsMountPresent(DesItemID, "", DesItemID);
  DesItemAppApi::SetIsExist(DesItemID, exists);
  if (!exists) {
    // A run that stops here stores nothing: say so under the item and in the log, so that
    // it is never taken for a run that found nothing to do.
    TBackupErrorAddParams error;
    error.SendRootItemID = DesItemID;
    error.SourcePath = SourcePath;
    error.FilePath = DesItemID;
    BackupErrorAppApi::WriteFileError(error);
    core::WriteLog("Error   Backup destination folder not found: " + DesItemID + " (" + SourcePath +
                   " was not backed up)");
    return false;
  }
  std::string stored = core::MyFilePath::getLocalBackupPath(DesItemID, SourcePath);
  if (IsFile) stored = core::MyString::CutLastFolder(stored);
  std::error_code ec;
  std::filesystem::create_directories(stored, ec);
  const bool is_write = core::MyFilePath::getIsModify(DesItemID);
  DesItemAppApi::SetIsWrite(DesItemID, is_write);
  if (!is_write || IsFile) return is_write;
  // Before anything is written or resumed there: an earlier build's names take their marks.
  if (transfer::EntryNamesUtil::EnsureMarked(DesItemID, stored,
                                             core::MyFilePath::getLocalRecyclePath(DesItemID, SourcePath),
                                             Params && Params->IsEncrypted))
    return true;
  TBackupErrorAddParams error;
  error.SendRootItemID = DesItemID;
  error.SourcePath = SourcePath;
  error.FilePath = stored;
  BackupErrorAppApi::WriteFileError(error);
  core::WriteLog("Error   The stored folder could not be made ready (a link on its way, or names an earlier build "
                 "stored that could not take their marks): " +
                 stored + " (" + SourcePath + " was not backed up)");
  return false;
}

void TLocalBackupOperater::SetBackupCompleted() { BackupItemAppApi::SetLocalBackupCompleted(DesItemID, SourcePath); }

void TLocalBackupOperater::RecordItemFolderMode() {
  if (IsFile) return;
  // Recorded only: the stored folder keeps the bits it was made with (see AddFolderHandle).
  const std::optional<uint32_t> mode = transfer::FileModeUtil::ReadOwnFolderMode(SourcePath);
  const std::string stored = core::MyFilePath::getLocalBackupPath(DesItemID, SourcePath);
  if (mode && transfer::FileModeUtil::ReadStoredFolderMode(stored) != mode)
    transfer::FileModeUtil::WriteStoredFolderMode(stored, mode);
}

std::unique_ptr<TBackupFileCompareHandler> TLocalBackupOperater::CreaterFileCompareHandler() {
  return std::make_unique<TLocalBackupFileCompareHandler>();
}

std::unique_ptr<TBackupFolderCompareHandler> TLocalBackupOperater::CreaterFolderCompareHandler() {
  return std::make_unique<TLocalBackupFolderCompareHandler>();
}

std::unique_ptr<TBackupContinuesHandler> TLocalBackupOperater::CreaterContinuesHandler() {
  return std::make_unique<TLocalBackupContinuesHandler>();
}

std::unique_ptr<TFileBackupHandler> TLocalBackupOperater::CreaterFileBackupHandler() {
  return std::make_unique<TLocalFileBackupHandler>();
}

// ---- steps of a run ----

void TBackupProcessHandle::SetBackupParamsData(TBackupParamsData* Params) {
  BackupParamsData = Params;
  DesItemID = Params->DesItemID;
  SourcePath = Params->SourcePath;
  IsFile = Params->IsFile;
  BackupCancelReader = Params->BackupCancelReader;
}

void TBackupProcessHandle::Update() {
  core::DebugLock()->DebugFile("Backup Start", SourcePath);
  if (!BackupCancelReader->getIsRun()) return;
  if (!BackupOperator->getDesItemIsAvailable()) return;
  if (IsCopy()) {
    // No item stands behind a copy: nothing is resumed, counted, marked or announced.
    if (!core::MyFilePath::getIsExist(SourcePath)) return;
    CopyRule = transfer::ItemVersionUtil::getCopyRule(BackupParamsData->CopyForm->ItemVersion,
                                                      BackupParamsData->CopyDesVersion);
    if (CopyRule == transfer::TCopyRule::KeepDes) {
      // The destination got later data of the item (while this server was away): it stays.
      IsCopyDesNewer = true;
      IsReachedEnd = true;
      return;
    }
    core::DebugLock()->DebugFile("Scanning", SourcePath);
    if (!ScanSource()) return;
    BackupOperator->RecordItemFolderMode();
    core::DebugLock()->DebugFile("Backuping", SourcePath);
    // A folder that could not be read here, or a file the other server did not store,
    // means the copy did not go through.
    IsReachedEnd = RunBackup() && UnreadFolderList.empty() && !BackupParamsData->IsRunError;
    IsCopyDesEqual = IsReachedEnd && KeptNewerCount == 0;
    return;
  }
  if (!CheckSourceExist()) return;
  // Before anything of the source is read; a second early, as file times come from a
  // clock that may lag the one read here by some milliseconds.
  RecentWrites.Since = static_cast<int64_t>(::time(nullptr)) - 1;
  LastWrites = BackupRecentWritesUtil::Read(DesItemID, SourcePath);
  core::DebugLock()->DebugFile("Continues", SourcePath);
  if (!RunContinues()) return;
  core::DebugLock()->DebugFile("Scanning", SourcePath);
  if (!ScanSource()) return;
  ResetSpaceInfo();
  BackupOperator->RecordItemFolderMode();
  core::DebugLock()->DebugFile("Backuping", SourcePath);
  const bool ran = RunBackup();
  IsReachedEnd = ran;
  // A folder that could not be read, or a file the destination did not store, was not
  // backed up: the item is not complete, whatever sizes were counted.
  const bool complete = ran && UnreadFolderList.empty() && !BackupParamsData->IsRunError &&
                        BackupItemInfoReadUtil::ReadIsCompleted(DesItemID, SourcePath);
  if (!complete) {
    // What it stored is settled all the same, so that a failing item does not send its
    // recent files again on every run (each time an edition of unchanged content).
    if (IsNotesOpen) {
      RecentWrites.Settle();
      BackupRecentWritesUtil::SaveUnfinished(DesItemID, SourcePath, RecentWrites);
    }
    return;
  }
  RecentWrites.Settle();
  BackupRecentWritesUtil::Save(DesItemID, SourcePath, RecentWrites);
  BackupItemAppApi::RefreshLastSyncTime(DesItemID, SourcePath);
  BackupCompleted();
}

bool TBackupProcessHandle::CheckSourceExist() {
  if (!BackupItemInfoReadUtil::ReadIsEnable(DesItemID, SourcePath)) return false;
  const bool exists = core::MyFilePath::getIsExist(SourcePath);
  BackupItemAppApi::SetIsExist(DesItemID, SourcePath, exists);
  return exists;
}

bool TBackupProcessHandle::RunContinues() {
  TBackupContinusList list = BackupItemInfoReadUtil::ReadContinuesList(DesItemID, SourcePath);
  if (!list.empty()) BackupItemAppApi::SetStartBackup(DesItemID, SourcePath);
  for (const auto& entry : list) {
    if (!BackupCancelReader->getIsRun()) break;
    std::unique_ptr<TBackupContinuesHandler> h = BackupOperator->CreaterContinuesHandler();
    h->SetFilePath(entry->FilePath);
    h->SetFileInfo(entry->FileTime, entry->FileSize);
    h->SetParams(BackupParamsData);
    h->Update();
  }
  return BackupCancelReader->getIsRun();
}

bool TBackupProcessHandle::IsCopy() const { return BackupParamsData && BackupParamsData->CopyForm; }

bool TBackupProcessHandle::ScanSource() {
  if (!IsCopy()) BackupItemAppApi::SetAnalyzeBackup(DesItemID, SourcePath);
  bool go_on = true;
  if (IsFile)
    ScanFile();
  else
    go_on = ScanFolder();
  if (IsSourceMissing) {
    // Gone, or its disk is: the destination is left exactly as it is.
    if (!IsCopy()) BackupItemAppApi::SetIsExist(DesItemID, SourcePath, false);
    return false;
  }
  if (IsCopy()) return go_on && BackupCancelReader->getIsRun();
  LogLeftOutEntries();
  for (const std::string& folder : UnreadFolderList) {
    BackupLogApi::AddIncompleted(DesItemID, SourcePath, folder);
    BackupErrorAppApi::ReadFileError({DesItemID, SourcePath, folder, 0, 0, ""});
  }
  return go_on && BackupCancelReader->getIsRun();
}

void TBackupProcessHandle::ScanFile() {
  std::unique_ptr<TBackupFileCompareHandler> h = BackupOperator->CreaterFileCompareHandler();
  transfer::TFileCompareHandler& compare = h->getCompare();
  compare.SetSourceFilePath(SourcePath);
  h->SetParams(BackupParamsData);
  compare.SetResultList(&ScanResultList);
  // Where a version is unknown, a server's copy may meet later data where the owner's last
  // backup went meanwhile, and only the file times can tell.
  compare.SetIsKeepNewerDes(IsCopy() && CopyRule == transfer::TCopyRule::ByFileTime);
  if (!IsCopy()) compare.SetRecentCheck({LastWrites.get(), &RecentWrites});
  compare.Update();
  IsSourceMissing = h->getIsSourceMissing();
  KeptNewerCount = compare.IsKeptNewer ? 1 : 0;
  TotalSize = compare.SourceFileSize;
  TotalCount = 1;
  TotalCompleted = compare.CompletedSize;
}

bool TBackupProcessHandle::ScanFolder() {
  std::unique_ptr<TBackupFolderCompareHandler> h = BackupOperator->CreaterFolderCompareHandler();
  h->SetParams(BackupParamsData);
  transfer::TFolderCompareHandler& compare = h->getCompare();
  compare.SetSourceFolderPath(SourcePath);
  compare.SetIsDesEmpty(false);
  compare.SetIsDesReaded(false);
  compare.SetResultList(&ScanResultList);
  compare.SetIsKeepNewerDes(IsCopy() && CopyRule == transfer::TCopyRule::ByFileTime);
  compare.SpecialFileList = &SpecialFileList;
  if (!IsCopy()) compare.SetRecentCheck({LastWrites.get(), &RecentWrites});
  uint64_t device = 0;
  // A copy's source is the storage folder's own: there is no item to record a mount for.
  if (!IsCopy() && BackupSourceDeviceUtil::ReadOrRecord(DesItemID, SourcePath, &device))
    compare.SetSourceDevice(device);
  compare.Update();
  TotalSize = compare.FileSize;
  TotalCount = compare.FileCount;
  TotalCompleted = compare.CompletedSize;
  IsSourceMissing = compare.IsSourceMissing;
  UnreadFolderList = compare.UnreadFolderList;
  KeptNewerCount = compare.KeptNewerCount;
  // A stopped comparison is incomplete and must not be applied.
  return !compare.IsStopped;
}

namespace {
// One daily-log line a run for entries it left out: how many, and the first hundred named.
void LogLeftOut(const std::string& SourcePath, const std::string& DesItemID, int64_t Count,
                const std::vector<std::string>& Named, const std::string& What) {
  std::string text = "Backup of " + SourcePath + " to " + DesItemID + ": " + std::to_string(Count) + What + ": ";
  for (size_t i = 0; i < Named.size(); ++i) text += (i ? ", " : "") + Named[i];
  const int64_t unnamed = Count - static_cast<int64_t>(Named.size());
  if (unnamed > 0) text += " and " + std::to_string(unnamed) + " more";
  core::WriteLog(text);
}
}  // namespace

// The item's backup log, which a person reads in the program, names them too.
void TBackupProcessHandle::LogLeftOutEntries() {
  const transfer::TSpecialFileList& list = SpecialFileList;
  if (list.UnstorableCount > 0) {
    std::vector<std::string> named;
    for (const auto& [path, reason] : list.Unstorable) named.push_back(path + " (" + reason + ")");
    LogLeftOut(SourcePath, DesItemID, list.UnstorableCount, named,
               list.UnstorableCount == 1 ? " entry is not backed up, as its name cannot be stored"
                                         : " entries are not backed up, as their names cannot be stored");
    for (const auto& [path, reason] : list.Unstorable)
      BackupLogApi::AddIncompleted(DesItemID, SourcePath, path, "not backed up: " + reason);
  }
  if (list.Count > 0) {
    static const std::string kReason = "special file (pipe, socket or device) is not backed up";
    LogLeftOut(SourcePath, DesItemID, list.Count, list.Paths,
               list.Count == 1 ? " " + kReason : " special files (pipes, sockets, devices) are not backed up");
    for (const std::string& path : list.Paths) BackupLogApi::AddIncompleted(DesItemID, SourcePath, path, kReason);
  }
}

void TBackupProcessHandle::ResetSpaceInfo() {
  TBackupSetSpaceParams params;
  params.DesItemID = DesItemID;
  params.BackupPath = SourcePath;
  params.FileCount = TotalCount;
  params.FileSpace = TotalSize;
  params.CompletedSpce = TotalCompleted;
  BackupItemAppApi::SetSpaceInfo(params);
}

bool TBackupProcessHandle::RunBackup() {
  if (ScanResultList.empty()) return true;
  const bool is_copy = IsCopy();
  // A copy brings the destination to the source's tree of the item only where the versions
  // decided; where one is unknown, what only the destination holds may be the newer.
  const bool copy_removes = is_copy && CopyRule == transfer::TCopyRule::Replace &&
                            BackupParamsData->CopyForm->IsItemPath && BackupParamsData->CopyForm->ItemVersion > 0;
  if (!is_copy) {
    BackupItemAppApi::SetStartBackup(DesItemID, SourcePath);
    BackupRecentWritesUtil::Open(DesItemID, SourcePath, RecentWrites.Since);
    IsNotesOpen = true;
  }
  std::unique_ptr<TFileBackupHandler> handler = BackupOperator->CreaterFileBackupHandler();
  handler->SetNewBackupFileList(&NewBackupFileList);
  handler->SetParams(BackupParamsData);
  handler->IniHandle();
  bool all_passed = true;
  for (size_t i = 0; i < ScanResultList.size(); ++i) {
    transfer::TScanResultInfo* result = ScanResultList[i].get();
    core::DebugLock()->Debug(std::string("Handle: ") + result->ClassName(), result->SourceFilePath);
    if (!BackupCancelReader->getIsRun()) {
      all_passed = false;
      break;
    }
    const bool removal = dynamic_cast<transfer::TScanResultRemoveFileInfo*>(result) ||
                         dynamic_cast<transfer::TScanResultRemoveFolderInfo*>(result);
    if (is_copy && removal) {
      if (!copy_removes) continue;
      // A changed file comes as its removal and its add: the add alone replaces it there,
      // and a removal would keep the older bytes as an edition the source may not keep.
      if (i + 1 < ScanResultList.size()) {
        const auto* next = dynamic_cast<const transfer::TScanResultAddFileInfo*>(ScanResultList[i + 1].get());
        if (next && next->SourceFilePath == result->SourceFilePath) continue;
      }
    }
    handler->Handle(result);
    // A file taken into a pack is not referred to any more: its result is freed now.
    if (handler->LastResultPacked) ScanResultList.Release(i);
  }
  if (all_passed) handler->CompletedHandle();
  NewBackupCount = handler->NewBackupCount;
  handler.reset();
  return BackupCancelReader->getIsRun();
}

void TBackupProcessHandle::BackupCompleted() {
  BackupOperator->SetBackupCompleted();
  TCompletedHintParams hint;
  hint.DesItemID = DesItemID;
  hint.BackupPath = SourcePath;
  if (DesItemInfoReadUtil::ReadIsLocalDes(DesItemID))
    hint.BackupTo = DesItemID;
  else
    hint.BackupTo = network::MyNetPcInfoReadUtil::ReadName(core::NetworkDesItemUtil::getPcID(DesItemID));
  hint.TotalBackup = NewBackupCount;
  hint.BackupFileList = NewBackupFileList;
  BackupHintAppApi::ShowBackupCompleted(hint);
  TAnalyzeResetHandle reset(BackupParamsData->BackupAnalyzer);
  reset.SetDesItemID(DesItemID);
  reset.SetBackupPath(SourcePath);
  reset.Update();
}

// ---- start of a run ----

namespace BackupRun {

TBackupStartHandle::TBackupStartHandle(TBackupPathInfo* info)
    : BackupPathInfo(info),
      DesItemID(info->DesItemID),
      SourcePath(info->SourcePath),
      IsLocalBackup(dynamic_cast<TLocalBackupPathInfo*>(info) != nullptr) {
  if (auto* network = dynamic_cast<TNetworkBackupPathInfo*>(info)) CopyForm = network->CopyForm.get();
}

std::string TBackupStartHandle::getBackupToShow() {
  if (IsLocalBackup) return DesItemID;
  return network::MyNetPcInfoReadUtil::ReadName(core::NetworkDesItemUtil::getPcID(DesItemID));
}

bool TBackupStartHandle::CreateLocalRun() {
  // Local copies are never speed-limited.
  TimeReader = std::make_unique<transfer::TSpeedReader>();
  BackupCancelReader = std::make_unique<TBackupCancelReader>();
  BackupParamsData = std::make_unique<TBackupParamsData>();
  BackupOperator = std::make_unique<TLocalBackupOperater>();
  return true;
}

bool TBackupStartHandle::CreateNetworkRun() {
  const TNetworkRunFactory& factory = NetworkRunFactory();
  if (!factory) return false;
  TNetworkRunObjects objects;
  objects.CopyForm = CopyForm;
  if (!factory(DesItemID, SourcePath, objects)) return false;
  if (!objects.SpeedReader || !objects.BackupCancelReader || !objects.BackupParamsData || !objects.BackupOperator) {
    if (objects.TearDown) objects.TearDown();
    return false;
  }
  TimeReader = std::move(objects.SpeedReader);
  BackupCancelReader = std::move(objects.BackupCancelReader);
  BackupParamsData = std::move(objects.BackupParamsData);
  BackupOperator = std::move(objects.BackupOperator);
  TearDown = std::move(objects.TearDown);
  return true;
}

void TBackupStartHandle::FillParams() {
  TBackupParamsData& p = *BackupParamsData;
  p.DesItemID = DesItemID;
  p.SourcePath = SourcePath;
  p.CopyForm = CopyForm;
  if (CopyForm) {
    // No item, no options: the defaults of an item without any, and the kind on disk.
    struct stat st;
    p.IsFile = ::stat(SourcePath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  } else {
    p.IsFile = BackupItemInfoReadUtil::ReadIsFile(DesItemID, SourcePath);
    p.IsSaveDeleted = BackupItemInfoReadUtil::ReadIsKeepDeleted(DesItemID, SourcePath);
    p.KeepDeletedCount = BackupItemInfoReadUtil::ReadIsKeepEditionCount(DesItemID, SourcePath);
    p.IsEncrypted = BackupItemInfoReadUtil::ReadIsEncrypted(DesItemID, SourcePath);
    p.Password = BackupItemInfoReadUtil::ReadPassword(DesItemID, SourcePath);
    p.ExtPassword = p.IsEncrypted ? core::MyEncrypt::getPasswordExt(p.Password) : std::string();
    p.IncludeFilterList = BackupItemInfoReadUtil::ReadIncludeFilter(DesItemID, SourcePath);
    p.ExcludeFilterList = BackupItemInfoReadUtil::ReadExcludeFilter(DesItemID, SourcePath);
  }
  BackupAnalyzer = std::make_unique<TBackupAnalyzer>();
  p.BackupAnalyzer = BackupAnalyzer.get();
  p.SpeedReader = TimeReader.get();
  p.BackupCancelReader = BackupCancelReader.get();
  BackupOperator->SetParams(&p);
  BackupCancelReader->SetParams(p);
}

void TBackupStartHandle::Update() {
  if (!CopyForm) BackupHintAppApi::ShowBackuping(SourcePath, getBackupToShow());
  const bool built = IsLocalBackup ? CreateLocalRun() : CreateNetworkRun();
  if (!built) {
    if (CopyForm) CopyForm->Ended(false);
    return;
  }
  bool reached_end = false;
  // The destination's answer names its version even when the job fails after it.
  auto tell_des_version = [this] {
    if (CopyForm && BackupParamsData) CopyForm->SetDesVersion(BackupParamsData->CopyDesVersion);
  };
  try {
    FillParams();
    TBackupProcessHandle process;
    process.SetBackupParamsData(BackupParamsData.get());
    process.SetBackupOperator(BackupOperator.get());
    process.Update();
    reached_end = process.IsReachedEnd;
    if (CopyForm && process.IsCopyDesNewer) CopyForm->SetDesNewer();
    if (CopyForm && process.IsCopyDesEqual) CopyForm->SetDesEqual();
  } catch (...) {
    // The worker reports the error; the borrowed connection still goes back first.
    if (TearDown) TearDown();
    tell_des_version();
    if (CopyForm) CopyForm->Ended(false);
    throw;
  }
  if (TearDown) TearDown();
  tell_des_version();
  // Told after the connection went back, so whoever hears it may use the pool at once.
  if (CopyForm) CopyForm->Ended(reached_end);
}

}  // namespace BackupRun

}  // namespace stow::backup
