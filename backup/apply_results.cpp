#include "backup/apply_results.h"

#include <cmath>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <utility>

#include "backup/backup_item_api.h"
#include "backup/backup_log.h"
#include "backup/backup_model.h"
#include "backup/backup_progress_api.h"
#include "backup/source_device.h"
#include "core/app_data.h"
#include "core/debug_thread.h"
#include "core/daily_log.h"
#include "core/my_file_path.h"
#include "core/my_hard_disk.h"
#include "core/my_size.h"
#include "platform/env.h"
#include "transfer/deleted_edition.h"
#include "transfer/file_mode.h"
#include "transfer/read_fd.h"
#include "transfer/source_entry.h"

namespace stow::backup {

namespace {

// A write that failed with less free room than what was left to write and this beyond it
// failed for lack of space: a file system's last blocks go to its records or its owner.
constexpr int64_t kLackSpaceMargin = 65536;

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "name" + ".e_" + three characters: the stored form of |name| under some password.
bool IsEncryptedFormOf(const std::string& stored, const std::string& name) {
  const std::string mark = name + core::MyFilePath::kEncryptMark;
  return stored.size() == mark.size() + 3 && stored.compare(0, mark.size(), mark) == 0;
}

}  // namespace

// ---- per-file log ----

namespace BackupFileLogUtil {

void AddCompleted(const std::string& DesItemID, const std::string& SourcePath, const std::string& FilePath) {
  const core::TDateTime now = core::DateTimeNow();
  TBackupLogAddParams params;
  params.DesItemID = DesItemID;
  params.SourcePath = SourcePath;
  params.FilePath = FilePath;
  params.BackupDate = std::floor(now);
  // An entry path names a link or a file of a folder item; anything else is a path.
  int64_t size = 0;
  core::TDateTime time = 0;
  params.FileTime = transfer::SourceEntryUtil::getEntryInfo(FilePath, &size, &time)
                        ? time
                        : core::MyFileInfo::getFileLastWriteTime(FilePath);
  params.BackupTime = now;
  BackupLogApi::AddCompleted(params);
}

void AddIncompleted(const std::string& DesItemID, const std::string& SourcePath, const std::string& FilePath) {
  BackupLogApi::AddIncompleted(DesItemID, SourcePath, FilePath);
}

void AddZipLog(const TBackupParamsData& Params, const transfer::TScanResultAddZipInfo& Zip, bool IsCompleted) {
  if (!IsCompleted) {
    for (const transfer::TZipFileInfo& file : Zip.ZipFileList)
      AddIncompleted(Params.DesItemID, Params.SourcePath, file.FilePath);
    return;
  }
  BackupLogApi::AddCompletedList(Params.DesItemID, Params.SourcePath, core::DateTimeNow(), Zip.ZipFileList);
}

void LogStoreError(const TBackupParamsData& Params, const std::string& FilePath, const std::string& Reason) {
  core::WriteLog(std::string("Error   ") + (Params.CopyForm ? "Copy of " : "Backup of ") + FilePath + " to " +
                 Params.DesItemID + ": " + Reason);
}

void EditionNotKept(TBackupParamsData& Params, const std::string& StoredPath, const std::string& Why) {
  Params.IsRunError = true;
  Params.NotKeptPathList.insert(StoredPath);
  // The row names the source file, not its stored form.
  std::string path = StoredPath;
  if (Params.IsEncrypted && !Params.ExtPassword.empty() && path.ends_with(Params.ExtPassword))
    path.resize(path.size() - Params.ExtPassword.size());
  LogStoreError(Params, path,
                std::string("the destination could not keep its old edition, so the stored file stays as it was") +
                    (Why.empty() ? "" : " (" + Why + ")"));
  if (!Params.CopyForm) BackupErrorAppApi::WriteFileError({Params.DesItemID, Params.SourcePath, path, 0, 0, ""});
}

void NameTooLong(TBackupParamsData& Params, const std::string& FilePath, int64_t FileSize) {
  Params.IsRunError = true;
  LogStoreError(Params, FilePath,
                core::MyFilePath::getNameTooLongReason() + ", the longest name a destination holds, so it cannot be stored");
  if (Params.CopyForm) return;
  BackupErrorAppApi::WriteFileError({Params.DesItemID, Params.SourcePath, FilePath, FileSize, 0, ""});
}

void DesLackSpace(const TBackupParamsData& Params, const std::string& FilePath, int64_t FileSize, int64_t Position) {
  LogStoreError(Params, FilePath, "the destination has no space left");
  if (Params.CopyForm) return;
  DesItemAppApi::SetIsLackSpace(Params.DesItemID, true);
  BackupErrorAppApi::WriteFileError({Params.DesItemID, Params.SourcePath, FilePath, FileSize, Position, ""});
}

}  // namespace BackupFileLogUtil

// ---- folder compare ----

namespace {

// The progress clock is read before every file: UTC from the coarse clock, as a time-zone
// conversion or a full clock read each time would cost more than comparing the file, and a
// few milliseconds are nothing to a once-a-second report (nor does UTC stand still for an
// hour when the clocks go back).
core::TDateTime ScanClockNow() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return core::UnixToDateTime(ts.tv_sec, true) + ts.tv_nsec / 1e9 / core::kSecondsPerDay;
}

}  // namespace

TLocalBackupFolderCompareHandler::TLocalBackupFolderCompareHandler() { ScanTime = ScanClockNow(); }

void TLocalBackupFolderCompareHandler::SetParams(TBackupParamsData* params) {
  Params = params;
  SetDesRootPath(params->DesItemID);
  SetFilterInfo(&params->IncludeFilterList, &params->ExcludeFilterList);
  SetEncryptedInfo(params->IsEncrypted, params->ExtPassword);
  // A server's copy reads a stored tree, whose entries are files already (and whose own
  // bits are the store's, not the source's).
  SetIsSourceEntries(params->CopyForm == nullptr);
  SetIsCompareModes(params->CopyForm == nullptr);
}

transfer::TFolderReadState TLocalBackupFolderCompareHandler::ReadSourceFolder() {
  transfer::TFolderReadState state = transfer::TLocalFolderCompareHandler::ReadSourceFolder();
  if (state == transfer::TFolderReadState::Read && Params && Params->BackupAnalyzer) {
    TAnalyzeReadHandle analyze(SourceFileHash);
    analyze.SetAnalyzer(Params->BackupAnalyzer);
    analyze.Update();
  }
  return state;
}


bool TLocalBackupFolderCompareHandler::CheckNextScan() {
  if (!transfer::TLocalFolderCompareHandler::CheckNextScan()) return false;
  if (!Params->BackupCancelReader->getIsRun()) return false;
  const core::TDateTime now = ScanClockNow();
  if (core::SecondsBetween(ScanTime, now) >= 1) {
    BackupItemAppApi::SetScaningCount(Params->DesItemID, Params->SourcePath, FileCount);
    ScanTime = now;
  }
  return true;
}

std::string TLocalBackupFolderCompareHandler::getDesFileName(const std::string& SourceName) {
  std::string des = transfer::TLocalFolderCompareHandler::getDesFileName(SourceName);
  // A link's mark lengthens a plain name too.
  if (core::MyFilePath::getIsNameFit(des)) return des;
  const transfer::TScanFileInfo* source = SourceFileHash.TryGetValue(SourceName);
  BackupFileLogUtil::NameTooLong(*Params, core::MyFilePath::getPath(SourceFolderPath) + SourceName,
                                 source ? source->FileSize : 0);
  return {};
}

std::unique_ptr<transfer::TLocalFolderCompareHandler> TLocalBackupFolderCompareHandler::NewLocalChild() {
  auto child = std::make_unique<TLocalBackupFolderCompareHandler>();
  child->Params = Params;
  return child;
}

// ---- single-file compare ----

void TLocalBackupFileCompareHandler::SetParams(TBackupParamsData* params) {
  Params = params;
  DesItemID = params->DesItemID;
  SetDesRootPath(params->DesItemID);
  SetEncryptedInfo(params->IsEncrypted, params->ExtPassword);
  uint64_t device = 0;
  if (BackupSourceDeviceUtil::ReadOrRecord(params->DesItemID, params->SourcePath, &device)) SetSourceDevice(device);
}

void TLocalBackupFileCompareHandler::ReadParentDesFolder() {
  const std::string stored = core::MyFilePath::getLocalBackupPath(DesItemID, getDesFilePath());
  transfer::TScanFolderHash folders;
  transfer::TLocalFolderFindHandle find;
  find.SetFolderPath(core::MyString::CutLastFolder(stored));
  find.SetScanFile(&ParentFileHash);
  find.SetScanFolder(&folders);
  find.Update();
}

void TLocalBackupFileCompareHandler::Update() {
  if (IsEncrypted && !core::MyFilePath::getIsNameFit(getDesFilePath())) {
    if (ReadSourceFile()) BackupFileLogUtil::NameTooLong(*Params, SourceFilePath, SourceFileSize);
    return;
  }
  transfer::TLocalFileCompareHandler::Update();
  if (IsSourceMissing || !ScanResultList) return;
  // Another stored form of the same file is stale: the plain name after encryption was
  // switched on, or a copy under another password's suffix.
  if (!core::MyFilePath::getIsExist(SourceFilePath)) return;
  ReadParentDesFolder();
  const std::string name = core::MyFileInfo::getFileName(SourceFilePath);
  const std::string folder = core::MyFilePath::getPath(core::MyString::CutLastFolder(SourceFilePath));
  const std::string current = IsEncrypted ? name + PasswordExt : name;
  for (const auto& entry : ParentFileHash) {
    const std::string& stored = entry.first;
    if (stored != name && !IsEncryptedFormOf(stored, name)) continue;
    if (stored == current) continue;
    ScanResultList->push_back(std::make_unique<transfer::TScanResultRemoveFileInfo>(folder + stored));
  }
}

// ---- result handlers ----

void TBackupResultHandler::SetScanResultInfo(transfer::TScanResultInfo* Result) {
  ScanResultInfo = Result;
  SourceFilePath = Result->SourceFilePath;
}

void TBackupResultHandler::SetParams(TBackupParamsData* params) {
  Params = params;
  DesItemID = params->DesItemID;
  SourcePath = params->SourcePath;
  IsSaveDeleted = params->IsSaveDeleted;
  IsEncrypted = params->IsEncrypted;
  KeedEditionCount = params->KeepDeletedCount;
  Password = params->Password;
  ExtPassword = params->ExtPassword;
  SpeedReader = params->SpeedReader;
}

void TBackupResultHandler::Update() {
  try {
    core::DebugLock()->Debug(std::string(ScanResultInfo->ClassName()) + ":  " + SourceFilePath);
    if (dynamic_cast<transfer::TScanResultAddFileInfo*>(ScanResultInfo))
      AddFileHandle();
    else if (dynamic_cast<transfer::TScanResultAddFolderInfo*>(ScanResultInfo))
      AddFolderHandle();
    else if (dynamic_cast<transfer::TScanResultAddZipInfo*>(ScanResultInfo))
      AddZipHandle();
    else if (dynamic_cast<transfer::TScanResultRemoveFileInfo*>(ScanResultInfo))
      IsSaveDeleted ? RecycleFileHandle() : RemoveFileHandle();
    else if (dynamic_cast<transfer::TScanResultRemoveFolderInfo*>(ScanResultInfo))
      IsSaveDeleted ? RecycleFolderHandle() : RemoveFolderHandle();
  } catch (...) {
    // One result's failure does not end the run.
  }
}

void TLocalBackupResultHandle::Update() {
  DesFilePath = core::MyFilePath::getLocalBackupPath(DesItemID, SourceFilePath);
  RecycleFilePath = core::MyFilePath::getLocalRecyclePath(DesItemID, SourceFilePath);
  TBackupResultHandler::Update();
}

void TLocalBackupResultHandle::AddFileHandle() {
  if (IsEncrypted) DesFilePath += ExtPassword;
  TBackupCopyFileOperator op;
  op.SetParams(*Params);
  transfer::TCopyFileHandle copy;
  copy.SetPathInfo(SourceFilePath, DesFilePath);
  copy.SetEncryptInfo(IsEncrypted, Password);
  copy.SetCopyFileOperator(&op);
  copy.SetDesRootPath(DesItemID);
  copy.SetIsSourceEntry(Params->getIsSourceEntry());
  if (copy.Update()) {
    BackupFileLogUtil::AddCompleted(DesItemID, SourcePath, SourceFilePath);
    return;
  }
  // The copy counted what it wrote; a file that is not in place counts nothing.
  op.TakeBackCompleted();
  Params->IsRunError = true;
  BackupFileLogUtil::AddIncompleted(DesItemID, SourcePath, SourceFilePath);
}

void TLocalBackupResultHandle::AddFolderHandle() {
  // Only below an existing destination folder. The copy takes its source's bits, as the
  // files' copies do, and records them beside it as a storage computer does: a restore
  // trusts only the record, since a folder made by an earlier build has the umask's bits.
  if (!IsFolder(DesItemID)) return;
  const std::optional<uint32_t> mode = transfer::FileModeUtil::ReadOwnFolderMode(SourceFilePath);
  if (transfer::FileModeUtil::MakeFolderWithMode(DesFilePath, mode) && mode)
    transfer::FileModeUtil::WriteStoredFolderMode(DesFilePath, mode);
}

void TLocalBackupResultHandle::AddZipHandle() {
  // The caller keeps the pack; the job only borrows it.
  auto* zip = static_cast<transfer::TScanResultAddZipInfo*>(ScanResultInfo);
  TLocalBackupPackJob job(Params, std::shared_ptr<transfer::TScanResultAddZipInfo>(std::shared_ptr<void>(), zip));
  job.Write();
  job.Place();
}

void TLocalBackupResultHandle::RemoveFileHandle() { platform::CurrentEnv()->RemoveFile(DesFilePath); }

void TLocalBackupResultHandle::RemoveFolderHandle() { core::MyFolderDelete::DeleteDir(DesFilePath); }

void TLocalBackupResultHandle::RecycleFileHandle() {
  transfer::TFileRecycleHandle recycle;
  recycle.SetPathInfo(DesFilePath, RecycleFilePath);
  recycle.SetSaveDeletedEdition(KeedEditionCount);
  if (!recycle.Update()) BackupFileLogUtil::EditionNotKept(*Params, SourceFilePath, recycle.getReason());
}

void TLocalBackupResultHandle::RecycleFolderHandle() {
  transfer::TFolderRecycleHandle recycle;
  recycle.SetPathInfo(DesFilePath, RecycleFilePath);
  recycle.SetKeepEditionCount(KeedEditionCount);
  if (!recycle.Update()) BackupFileLogUtil::EditionNotKept(*Params, SourceFilePath, recycle.getReason());
}

// ---- copy callbacks ----

void TBackupCopyFileOperator::SetParams(const TBackupParamsData& Params) {
  this->Params = &Params;
  DesItemID = Params.DesItemID;
  SourcePath = Params.SourcePath;
  SpeedReader = Params.SpeedReader;
  BackupCancelReader = Params.BackupCancelReader;
}

bool TBackupCopyFileOperator::ReadIsNextCopy() {
  return transfer::TCopyFileOperator::ReadIsNextCopy() && BackupCancelReader->getIsRun();
}

void TBackupCopyFileOperator::AddSpeedSpace(int64_t SendSize) {
  if (SpeedReader && SpeedReader->AddCompleted(SendSize))
    BackupItemAppApi::SetSpeed(DesItemID, SourcePath, SpeedReader->ReadLastSpeed());
}

void TBackupCopyFileOperator::RefreshCompletedSpace() {
  const int64_t completed = ReadCompletedSpace();
  if (completed == 0) return;
  CompletedAdded += completed;
  BackupItemAppApi::AddBackupCompletedSpace(DesItemID, SourcePath, completed);
}

void TBackupCopyFileOperator::TakeBackCompleted() {
  const int64_t counted = std::exchange(CompletedAdded, 0);
  if (counted != 0) BackupItemAppApi::AddBackupCompletedSpace(DesItemID, SourcePath, -counted);
}

void TBackupCopyFileOperator::MarkContinusCopy() {
  if (!BackupItemInfoReadUtil::ReadIsEnable(DesItemID, SourcePath)) {
    // The item went during the copy: with no entry, nothing would ever resume or remove
    // its partial file.
    const std::string des = getDesFilePath();
    if (!des.empty()) platform::CurrentEnv()->RemoveFile(transfer::CopyFileUtil::getPartialPath(des));
    return;
  }
  TBackupContinusAddParams params;
  params.DesItemID = DesItemID;
  params.SourcePath = SourcePath;
  params.FilePath = getCopyName();
  params.FileSize = ReadFileSize();
  params.FileTime = ReadFileTime();
  BackupContinusAppApi::AddItem(params);
}

void TBackupCopyFileOperator::DesWriteSpaceLack() {
  BackupFileLogUtil::DesLackSpace(*Params, getCopyName(), ReadFileSize(), ReadFilePos());
}

void TBackupCopyFileOperator::ReadFileError() {
  BackupErrorAppApi::ReadFileError({DesItemID, SourcePath, getCopyName(), ReadFileSize(), ReadFilePos(), ""});
}

void TBackupCopyFileOperator::WriteFileError() {
  // A disk that filled while the file was written says so, as one that was full before.
  const int64_t free = core::MyHardDisk::getHardDiskFreeSize(DesItemID);
  if (free >= 0 && free < ReadFileSize() - ReadFilePos() + kLackSpaceMargin) {
    DesWriteSpaceLack();
    return;
  }
  BackupFileLogUtil::LogStoreError(*Params, getCopyName(), "the destination could not write it");
  BackupErrorAppApi::WriteFileError({DesItemID, SourcePath, getCopyName(), ReadFileSize(), ReadFilePos(), ""});
}

// ---- unpack callbacks ----

void TBackupFileUnpackOperator::SetParams(const TBackupParamsData& Params) {
  DesItemID = Params.DesItemID;
  SourcePath = Params.SourcePath;
  SpeedReader = Params.SpeedReader;
  BackupCancelReader = Params.BackupCancelReader;
}

bool TBackupFileUnpackOperator::ReadIsNextCopy() {
  return transfer::TFileUnpackOperator::ReadIsNextCopy() && BackupCancelReader->getIsRun();
}

void TBackupFileUnpackOperator::AddSpeedSpace(int64_t SendSize) {
  if (SpeedReader && SpeedReader->AddCompleted(SendSize))
    BackupItemAppApi::SetSpeed(DesItemID, SourcePath, SpeedReader->ReadLastSpeed());
}

void TBackupFileUnpackOperator::RefreshCompletedSpace() {
  const int64_t completed = ReadCompletedSpace();
  if (completed != 0) BackupItemAppApi::AddBackupCompletedSpace(DesItemID, SourcePath, completed);
}

// ---- packs in a pipeline ----

TLocalBackupPackJob::TLocalBackupPackJob(TBackupParamsData* params, std::shared_ptr<transfer::TScanResultAddZipInfo> pack)
    : Params(params), Pack(std::move(pack)) {
  Operator.SetParams(*Params);
}

void TLocalBackupPackJob::Write() {
  // The stored copies keep their sources' permissions, as single copies do, so that a
  // restore can give them back.
  for (const transfer::TZipFileInfo& file : Pack->ZipFileList) Modes.push_back(file.FileMode);
  Unpack = std::make_unique<transfer::TFileUnpackHandle>(Pack->ZipStream);
  Unpack->SetEntryModes(&Modes);
  Unpack->SetSavePath(core::MyFilePath::getLocalBackupPath(Params->DesItemID, Params->SourcePath));
  Unpack->SetFileUnpackOperator(&Operator);
  IsWritten = Unpack->Write();
  IsLackSpace = Unpack->getIsLackSpace();
}

void TLocalBackupPackJob::Place() {
  const bool placed = Unpack && Unpack->Place();
  Unpack.reset();
  const bool stored = IsWritten && placed;
  if (!stored) {
    Params->IsRunError = true;
    if (IsLackSpace && !Pack->ZipFileList.empty()) {
      // One row for the pack, named by its first file; the log counts them all.
      const transfer::TZipFileInfo& first = Pack->ZipFileList.front();
      BackupFileLogUtil::LogStoreError(*Params,
                                       std::to_string(Pack->ZipFileList.size()) + " small files of " + Params->SourcePath,
                                       "the destination has no space left");
      DesItemAppApi::SetIsLackSpace(Params->DesItemID, true);
      BackupErrorAppApi::WriteFileError({Params->DesItemID, Params->SourcePath, first.FilePath, Pack->TotalSize, 0, ""});
    }
  }
  BackupFileLogUtil::AddZipLog(*Params, *Pack, stored);
}

// ---- resume ----

void TBackupContinuesHandler::SetParams(TBackupParamsData* params) {
  Params = params;
  DesItemID = params->DesItemID;
  SourcePath = params->SourcePath;
  IsEncrypted = params->IsEncrypted;
  Password = params->Password;
  ExtPassword = params->ExtPassword;
  TimeReader = params->SpeedReader;
}

bool TBackupContinuesHandler::getIsSourceChanged() {
  int64_t size = 0;
  core::TDateTime time = 0;
  const bool found = Params->getIsSourceEntry() ? transfer::SourceEntryUtil::getEntryInfo(FilePath, &size, &time)
                                                : transfer::LocalScanUtil::getFileInfo(FilePath, &size, &time);
  if (!found) return true;
  return size != FileSize || !core::MyDatetime::Equals(time, FileTime);
}

void TBackupContinuesHandler::Update() {
  // A resume entry is only ever made for a file of this item.
  const bool own_file = core::MyMatchMask::CheckEqualsOrChild(FilePath, SourcePath);
  if (!own_file) {
    BackupContinusAppApi::RemoveItem(DesItemID, SourcePath, FilePath);
    return;
  }
  // Nothing resumes a stored part once its entry goes, and a file that went or became
  // small (it then travels in a pack) would leave it for good.
  if (getIsSourceChanged() || !ReadDestinationPos()) {
    RemoveDestinationPartial();
    BackupContinusAppApi::RemoveItem(DesItemID, SourcePath, FilePath);
    return;
  }
  if (!FileCopy()) return;
  BackupContinusAppApi::RemoveItem(DesItemID, SourcePath, FilePath);
  BackupFileLogUtil::AddCompleted(DesItemID, SourcePath, FilePath);
}

void TLocalBackupContinuesHandler::Update() {
  DesFilePath = core::MyFilePath::getLocalBackupPath(DesItemID, FilePath);
  if (IsEncrypted) DesFilePath += ExtPassword;
  TBackupContinuesHandler::Update();
}

bool TLocalBackupContinuesHandler::ReadDestinationPos() {
  const int64_t partial = transfer::CopyFileUtil::ReadPartialSize(DesFilePath);
  if (partial < 0) return false;
  Position = partial;
  return Position <= FileSize;
}

void TLocalBackupContinuesHandler::RemoveDestinationPartial() {
  platform::CurrentEnv()->RemoveFile(transfer::CopyFileUtil::getPartialPath(DesFilePath));
}

bool TLocalBackupContinuesHandler::FileCopy() {
  TBackupCopyFileOperator op;
  op.SetParams(*Params);
  transfer::TCopyFileHandle copy;
  copy.SetPathInfo(FilePath, DesFilePath);
  copy.SetPosition(Position);
  copy.SetEncryptInfo(IsEncrypted, Password);
  copy.SetCopyFileOperator(&op);
  copy.SetDesRootPath(DesItemID);
  copy.SetIsSourceEntry(Params->getIsSourceEntry());
  if (copy.Update()) return true;
  op.TakeBackCompleted();
  return false;
}

// ---- packs ----

void TBackupPackageHandler::SetParams(const TBackupParamsData& Params) {
  DesItemID = Params.DesItemID;
  SourcePath = Params.SourcePath;
  IsEncrypt = Params.IsEncrypted;
  Password = Params.Password;
  ExtPassword = Params.ExtPassword;
}

bool TBackupPackageHandler::AddFile(const std::string& FilePath) {
  const std::string root = core::MyFilePath::getPath(SourcePath);
  if (FilePath.compare(0, root.size(), root) != 0) return false;
  std::string name = FilePath.substr(root.size());
  if (IsEncrypt) name += ExtPassword;
  // Sizes are judged again on the entry as read: it may have changed since the scan.
  struct stat st{};
  transfer::TReadFd entry(transfer::TReadFd::Adopt{transfer::SourceEntryUtil::OpenEntry(FilePath, &st)});
  if (entry.get() < 0 || !ZipFile.AddOpenFile(name, entry.get(), IsEncrypt, Password, 1, kMaxPackFileSize, &st))
    return false;
  ZipFileList.push_back({FilePath, ZipFile.getLastFileTime(), ZipFile.getLastFileMode()});
  return true;
}

std::unique_ptr<transfer::TScanResultAddZipInfo> TBackupPackageHandler::ClosePack() {
  const int64_t total = ZipFile.getTotalSize();
  std::optional<std::string> bytes = ZipFile.Close();
  IsZipCreated = false;
  std::vector<transfer::TZipFileInfo> files;
  files.swap(ZipFileList);
  if (!bytes) return nullptr;
  auto pack = std::make_unique<transfer::TScanResultAddZipInfo>(SourcePath);
  pack->SetZipStream(std::move(*bytes));
  pack->SetTotalSize(total);
  pack->ZipFileList = std::move(files);
  return pack;
}

std::unique_ptr<transfer::TScanResultInfo> TBackupPackageHandler::AddZipFile(transfer::TScanResultInfo* Result, bool* IsTaken) {
  *IsTaken = false;
  auto* add = dynamic_cast<transfer::TScanResultAddFileInfo*>(Result);
  if (!add) return nullptr;
  // The size the scan read saves a look at the file here.
  if (add->FileSize == 0 || add->FileSize > kMaxPackFileSize) return nullptr;
  // Entry names separate with "\": a path holding one could not come back unchanged.
  if (Result->SourceFilePath.find('\\', SourcePath.size()) != std::string::npos) return nullptr;
  if (!IsZipCreated) {
    // Room for a full pack and its records, so that it is never moved while it grows.
    const size_t room = kMaxZipSize + kMaxPackFileSize + transfer::TFilePackWriter::kRecordsRoom;
    if (!ZipFile.Open(room, std::move(SpareBuffer))) return nullptr;
    IsZipCreated = true;
  }
  if (!AddFile(Result->SourceFilePath)) return nullptr;
  *IsTaken = true;
  if (ZipFile.getZipCount() < kMaxZipCount && ZipFile.getZipSize() < kMaxZipSize) return nullptr;
  return ClosePack();
}

std::unique_ptr<transfer::TScanResultAddZipInfo> TBackupPackageHandler::getLastSendFile() {
  if (!IsZipCreated) return nullptr;
  return ClosePack();
}

// ---- file backup handlers ----

void TFileBackupHandler::SetParams(TBackupParamsData* params) {
  Params = params;
  DesItemID = params->DesItemID;
  SourcePath = params->SourcePath;
  IsFile = params->IsFile;
  BackupPackageHandler.SetParams(*params);
}

void TFileBackupHandler::Handle(transfer::TScanResultInfo* Result) {
  LastResultPacked = false;
  if (!dynamic_cast<transfer::TScanResultAddFileInfo*>(Result)) return;
  ++NewBackupCount;
  if (NewBackupFileList && NewBackupFileList->size() < 10) NewBackupFileList->push_back(Result->SourceFilePath);
}

void TLocalFileBackupHandler::HandleResult(transfer::TScanResultInfo* Result) {
  TLocalBackupResultHandle handle;
  handle.SetScanResultInfo(Result);
  handle.SetParams(Params);
  handle.Update();
}

void TLocalFileBackupHandler::Handle(transfer::TScanResultInfo* Result) {
  LastResultPacked = false;
  // An outdated copy is never deleted ahead of its new copy: the copy's rename replaces it,
  // and a copy that fails (source unreadable, write error) leaves it. With editions kept it
  // is recycled first; when that fails it is not overwritten either.
  if (transfer::TScanResultInfo* remove = std::exchange(PendingRemove, nullptr)) {
    const bool replaced = dynamic_cast<transfer::TScanResultAddFileInfo*>(Result) &&
                          remove->SourceFilePath == (Params->IsEncrypted ? Result->SourceFilePath + Params->ExtPassword
                                                                         : Result->SourceFilePath);
    if (!replaced || Params->IsSaveDeleted) HandleResult(remove);
    struct stat st;
    if (replaced && Params->IsSaveDeleted &&
        ::lstat(core::MyFilePath::getLocalBackupPath(DesItemID, remove->SourceFilePath).c_str(), &st) == 0) {
      BackupFileLogUtil::AddIncompleted(DesItemID, SourcePath, Result->SourceFilePath);
      return;
    }
  }
  if (dynamic_cast<transfer::TScanResultRemoveFileInfo*>(Result)) {
    PendingRemove = Result;
    return;
  }
  TFileBackupHandler::Handle(Result);
  if (IsFile) {
    HandleResult(Result);
    return;
  }
  bool taken = false;
  std::unique_ptr<transfer::TScanResultInfo> pack = BackupPackageHandler.AddZipFile(Result, &taken);
  if (!taken) HandleResult(Result);
  if (pack) HandlePack(std::move(pack));
  LastResultPacked = taken;
}

TLocalFileBackupHandler::~TLocalFileBackupHandler() {
  // The pipeline's packs use the run's parameters and results: they end first.
  Packs.reset();
}

void TLocalFileBackupHandler::HandlePack(std::unique_ptr<transfer::TScanResultInfo> Pack) {
  if (!dynamic_cast<transfer::TScanResultAddZipInfo*>(Pack.get())) {
    HandleResult(Pack.get());
    return;
  }
  std::shared_ptr<transfer::TScanResultAddZipInfo> pack(static_cast<transfer::TScanResultAddZipInfo*>(Pack.release()));
  if (!Packs) Packs = std::make_unique<transfer::TPackPipeline>("TLocalBackupPackWriteThread", "TLocalBackupPackPlaceThread");
  Packs->WaitWritten();
  if (LastPack) BackupPackageHandler.GiveBackBuffer(std::move(LastPack->ZipStream));
  LastPack = pack;
  Packs->Add(std::make_shared<TLocalBackupPackJob>(Params, std::move(pack)));
}

void TLocalFileBackupHandler::CompletedHandle() {
  if (transfer::TScanResultInfo* remove = std::exchange(PendingRemove, nullptr)) HandleResult(remove);
  std::unique_ptr<transfer::TScanResultAddZipInfo> pack = BackupPackageHandler.getLastSendFile();
  if (pack) HandlePack(std::move(pack));
  if (Packs) Packs->WaitIdle();
}

}  // namespace stow::backup
