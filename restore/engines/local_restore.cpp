/*
 * Restores files from a stored copy that is reachable through the local file system. The operator
 * first finds out whether the stored item exists and how its names are to be read, then makes the
 * handlers that compare, restore and resume. The compare handlers read the stored side. In a
 * folder job small files are gathered into packages, which a pipeline writes and places, while
 * other results are handled one by one; a single-file job never packs. LastCompleted has to follow
 * the last result, as it sends the open package and waits. Stored paths come from getStoredPath,
 * whose empty answer each user must handle.
 */
#include "restore/engines/local_restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "backup/backup_model.h"
#include "core/app_data.h"
#include "core/my_file_path.h"
#include "core/my_size.h"
#include "core/safe_path.h"
#include "platform/env.h"
#include "restore/reports/restore_down_reports.h"
#include "restore/state/restore_model.h"
#include "restore/state/restore_versions.h"
#include "transfer/data_cipher.h"
#include "transfer/deleted_edition.h"
#include "transfer/entry_names.h"
#include "transfer/file_mode.h"
#include "transfer/remote_find.h"
#include "transfer/source_entry.h"

namespace stow::restore {

namespace fs = std::filesystem;
using transfer::TScanResultAddFileInfo;
using transfer::TScanResultAddZipInfo;
using transfer::TScanResultInfo;

namespace {

// A folder given whole: the root a copy may create folders below.
std::string FolderRoot(const std::string& path) {
  // Trailing slashes go but a lone one stays: "/data/out//" gives "/data/out", and "/" stays "/".
  std::string root = path;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// The stored tree as a restore reads it: links and special files left out, copies in
// progress left out, the job's filters applied on every level.
class TRestoreStoredFolderFindHandle : public transfer::TLocalFolderFilterFindHandle {
 protected:
  // True leaves the file out. The partial-name test comes first, so a half-written copy is skipped
  // whatever the job's filters say.
  bool IsFileFilter(const std::string& file_path, const core::TFileSearchRec& rec) override {
    return transfer::CopyFileUtil::getIsPartialName(file_path) ||
           transfer::TLocalFolderFilterFindHandle::IsFileFilter(file_path, rec);
  }
  // Subfolders need a handle of this same class, or partial copies would be let through below the
  // first level. The encryption and edition settings are handed on by hand because the child is
  // newly made.
  std::unique_ptr<transfer::TLocalFolderFindHandle> CreateChildHandle() override {
    auto child = std::make_unique<TRestoreStoredFolderFindHandle>();
    child->SetEncryptedInfo(IsEncrypted, PasswordExt);
    child->SetEditionInfo(IsEdition, FileEditionHash);
    return child;
  }
};

// The whole of a small regular file (not through a link), with its UTC last-write time;
// false when it is not 1..|max| bytes long as read.
bool ReadWholeFile(const std::string& path, int64_t max, std::string* data, core::TDateTime* time, uint32_t* mode) {
  // O_NOFOLLOW refuses only a link in the last part of the path; links among the folders above it
  // are still followed.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= max;
  if (ok) {
    const auto size = static_cast<int64_t>(st.st_size);
    // One byte more than the size: a file that grew since fstat fills it and is refused.
    data->resize(static_cast<size_t>(size + 1));
    const int64_t got = transfer::CopyFileUtil::ReadFull(fd, data->data(), size + 1, 0);
    // For a file of 100 bytes, 101 are asked for: 100 read is the whole file, 101 means it grew,
    // and anything less means it shrank or the read failed.
    ok = got == size;
    data->resize(ok ? static_cast<size_t>(size) : 0);
    *time = core::UnixToDateTime(st.st_mtim.tv_sec, true);
    *mode = static_cast<uint32_t>(st.st_mode & 0777);
  }
  ::close(fd);
  return ok;
}

}  // namespace

namespace LocalRestorePathUtil {

// Turns a path of the job into the path of its stored copy, or nothing when RestoreFrom or the
// path is empty or the join refuses it. A live item is joined directly. A deleted one first gets
// the recycled folder put in front, and JoinKept settles its final path through the same
// JoinStored.
std::optional<std::string> getStoredPath(TRestoreParamsData& Params, const std::string& Path, bool IsDeleted) {
  if (Params.RestoreFrom.empty() || Path.empty()) return std::nullopt;
  std::string rel = core::MyFilePath::getDownloadPath(Path);
  if (!IsDeleted) return Params.JoinStored(rel);
  return transfer::DeletedEditionUtil::JoinKept(std::string(core::MyFilePath::kRecycledFolder) + "/" + rel,
                                               [&](const std::string& r) { return Params.JoinStored(r); });
}

}  // namespace LocalRestorePathUtil

using LocalRestorePathUtil::getStoredPath;

// ---- operator ----

bool TLocalRestoreOpterator::ReadRestoreFromIsAvailable() {
  // Names read as the live folder that holds them was stored: by this build, or as they stand.
  const std::optional<std::string> live = getStoredPath(*Params, RestorePath, false);
  // The mark is looked for in a folder: a single file is judged by the folder that holds it, a
  // folder item by itself.
  const std::string folder = live ? (IsFile ? core::MyString::CutLastFolder(*live) : *live) : std::string();
  const bool file_item = IsFile && RestoreVersionUtil::ReadIsFileItem(OwnerID, RestorePath);
  // A renaming of an earlier build's names cut short is finished first, as a backup would.
  if (live && !file_item) transfer::EntryNamesUtil::FinishMarking(RestoreFrom, folder, IsEncrypt);
  // Names count as plain when there is no live path, when the item is a file item, or when the
  // live folder carries no mark. The mark is read after FinishMarking, so that a renaming finished
  // just now is taken into account.
  Params->IsPlainNames = !live || file_item || !transfer::EntryNamesUtil::ReadIsMarked(RestoreFrom, folder);
  const std::string path =
      IsFile ? core::MyFilePath::getAdvanceName(IsEncrypt, IsDeleted, RestorePath, ExtPassword, EditionNum) : RestorePath;
  // A single file is sought under the name that its encryption and edition settings give it, a
  // folder under its own path. A path that cannot be joined counts as not existing and is reported
  // that way.
  std::optional<std::string> stored = getStoredPath(*Params, path, IsDeleted);
  const bool is_exist = stored && core::MyFilePath::getIsExist(*stored);
  RestoreDownAppApi::SetIsExist(RestorePath, OwnerID, RestoreFrom, is_exist);
  return is_exist;
}

std::optional<uint32_t> TLocalRestoreOpterator::ReadRestoreFolderMode() {
  // Only the record counts: an item's own folder was made with the destination's bits, and
  // one stored by an earlier build has no record.
  std::optional<std::string> stored = getStoredPath(*Params, RestorePath, IsDeleted);
  return stored ? transfer::FileModeUtil::ReadStoredFolderMode(*stored) : std::nullopt;
}

std::unique_ptr<TRestoreFileCompareHandler> TLocalRestoreOpterator::CreateFileCompareHandler() {
  return std::make_unique<TLocalRestoreFileCompareHandler>();
}

// Maps the chosen editions from job paths to stored paths in the recycled area, since the search
// through the stored tree meets only those. It replaces the table in the parameters, so it may run
// only once per job: a second run would map paths that are already mapped.
std::unique_ptr<TRestoreFolderCompareHandler> TLocalRestoreOpterator::CreateFolderCompareHandler() {
  auto table = std::make_unique<core::TFileEditionHash>();
  if (Params->FileEditionHash) {
    for (const auto& [path, edition] : *Params->FileEditionHash) {
      // A chosen path that cannot lie in the recycled area chooses nothing.
      std::optional<std::string> recycle = getStoredPath(*Params, edition->FilePath, true);
      if (!recycle) continue;
      table->AddOrSetValue(*recycle, std::make_unique<core::TFileEditionInfo>(*recycle, edition->EditionNum));
    }
  }
  // Swapped in only after the loop, which still reads the old table.
  Params->FileEditionHash = std::move(table);
  return std::make_unique<TLocalRestoreFolderCompareHandler>();
}

std::unique_ptr<TRestoreContinuesHandler> TLocalRestoreOpterator::CreateContinuesHandler() {
  return std::make_unique<TLocalRestoreContinuesHandler>();
}

std::unique_ptr<TFileRestoreHandler> TLocalRestoreOpterator::CreateFileRestoreHandler() {
  return std::make_unique<TLocalFileRestoreHandler>();
}

// ---- compare ----

void TLocalRestoreFolderCompareHandler::SetParams(TRestoreParamsData& P) {
  TRestoreFolderCompareHandler::SetParams(P);
  // Borrowed: the parameters own the table and must keep it as long as this handler uses it.
  // SetParams has to come after CreateFolderCompareHandler, which replaces the table and would
  // leave this pointer dangling.
  FileEditionHash = P.FileEditionHash.get();
}

// Fills the file and folder tables from one stored folder. A path that cannot be joined and a
// folder that cannot be read are both recorded as read errors and returned as Unread, so the
// caller can tell them from a folder that is empty.
transfer::TFolderReadState TLocalRestoreFolderCompareHandler::ReadSourceFolder() {
  if (IsSourceReaded) return transfer::TFolderReadState::Read;
  std::optional<std::string> folder = getStoredPath(*Params, SourceFolderPath, IsDeleted);
  if (!folder) {
    RestoreJobErrorUtil::ReadFileError(*Params, SourceFolderPath, 0, 0);
    return transfer::TFolderReadState::Unread;
  }
  TRestoreStoredFolderFindHandle find;
  find.SetFolderPath(*folder);
  find.SetScanFile(&SourceFileHash);
  find.SetScanFolder(&SourceFolderHash);
  // The count goes into the search and is taken back after it, so it runs on past this folder
  // instead of starting anew.
  find.SetSleepCount(SleepCount);
  find.SetDeepInfo(0, kSourceDeepMax);
  find.SetEncryptedInfo(IsEncrypted, PasswordExt);
  // Chosen editions matter only among deleted files, so a live restore passes no table.
  find.SetEditionInfo(IsDeleted, IsDeleted ? FileEditionHash : nullptr);
  find.SetIsFollowLink(false);
  find.Update();
  SleepCount = find.SleepCount;
  if (find.ReadState == transfer::TFolderReadState::Unread)
    RestoreJobErrorUtil::ReadFileError(*Params, SourceFolderPath, 0, 0);
  return find.ReadState;
}

std::unique_ptr<transfer::TFolderCompareHandler> TLocalRestoreFolderCompareHandler::CreateChildHandler(
    const std::string& name) {
  auto child = std::make_unique<TLocalRestoreFolderCompareHandler>();
  PrepareChild(*child, name);
  return child;
}

void TLocalRestoreFileCompareHandler::SetParams(TRestoreParamsData& P) {
  TRestoreFileCompareHandler::SetParams(P);
  RestoreFrom = P.RestoreFrom;
}

bool TLocalRestoreFileCompareHandler::ReadSourceFile() {
  std::optional<std::string> stored = getStoredPath(*Params, RestoreFilePath, IsDeleted);
  if (!stored) {
    RestoreJobErrorUtil::ReadFileError(*Params, RestoreFilePath, 0, 0);
    return false;
  }
  transfer::TLocalFileFindHandle find;
  find.SetFilePath(*stored);
  find.Update();
  // A stored file that is not there is no read error, unlike a path that cannot be joined: the
  // source is just left as not existing.
  if (!find.getIsExist()) return false;
  SourceFileSize = find.getFileSize();
  SourceFileTime = find.getFileTime();
  IsSourceExist = true;
  return true;
}

// ---- copy and unpack callbacks ----

void TRestoreCopyFileOperator::SetParams(TRestoreParamsData& P) { Params = &P; }

// The copy goes on only while the job runs. Missing parameters or a missing cancel reader count as
// a stop.
bool TRestoreCopyFileOperator::ReadIsNextCopy() {
  return Params && Params->RestoreCancelReader && Params->RestoreCancelReader->getIsRun();
}

void TRestoreCopyFileOperator::AddSpeedSpace(int64_t SendSize) { RestoreSpeedUtil::AddSpeedSpace(Params, SendSize); }

bool TRestoreCopyFileOperator::ReadIsLimitSpeed() { return RestoreSpeedUtil::ReadIsLimitSpeed(Params); }

int64_t TRestoreCopyFileOperator::ReadLimitSpeed() { return RestoreSpeedUtil::ReadLimitSpeed(Params); }

void TRestoreCopyFileOperator::RefreshCompletedSpace() {
  const int64_t done = ReadCompletedSpace();
  if (Params && done > 0)
    RestoreDownAppApi::AddCompletedSpace(Params->RestorePath, Params->OwnerID, Params->RestoreFrom, done);
}

// Records where a copy stopped, under the job's path, owner and source, so that a later run can go
// on from Position. Size and time are kept with it because ReadSourceIsChange compares them with
// the stored file before resuming. Nothing is recorded when ReadIsEnable denies the job.
void TRestoreCopyFileOperator::MarkContinusCopy() {
  if (!Params || !RestoreDownInfoReadUtil::ReadIsEnable(Params->RestorePath, Params->OwnerID, Params->RestoreFrom))
    return;
  TRestoreDownContinusAddParams record;
  record.RestorePath = Params->RestorePath;
  record.OwnerPcID = Params->OwnerID;
  record.RestoreFrom = Params->RestoreFrom;
  record.FilePath = RestoreFilePath;
  record.FileSize = ReadFileSize();
  record.Position = ReadFilePos();
  record.FileTime = ReadFileTime();
  RestoreDownContinusApi::AddItem(record);
}

void TRestoreCopyFileOperator::DesWriteSpaceLack() {
  if (Params) RestoreDownAppApi::SetIsLackSpace(Params->RestorePath, Params->OwnerID, Params->RestoreFrom, true);
}

void TRestoreCopyFileOperator::ReadFileError() {
  if (Params) RestoreJobErrorUtil::ReadFileError(*Params, RestoreFilePath, ReadFileSize(), ReadFilePos());
}

void TRestoreCopyFileOperator::WriteFileError() {
  if (Params) RestoreJobErrorUtil::WriteFileError(*Params, RestoreFilePath, ReadFileSize(), ReadFilePos());
}

bool TRestoreFileUnpackOperator::ReadIsNextCopy() {
  return Params && Params->RestoreCancelReader && Params->RestoreCancelReader->getIsRun();
}

void TRestoreFileUnpackOperator::AddSpeedSpace(int64_t SendSize) { RestoreSpeedUtil::AddSpeedSpace(Params, SendSize); }

void TRestoreFileUnpackOperator::RefreshCompletedSpace() {
  const int64_t done = ReadCompletedSpace();
  if (Params && done > 0)
    RestoreDownAppApi::AddCompletedSpace(Params->RestorePath, Params->OwnerID, Params->RestoreFrom, done);
}

// ---- applying results ----

std::optional<uint32_t> TLocalRestoreResultHandler::ReadSourceFolderMode() {
  std::optional<std::string> stored = getStoredPath(*Params, SourceFilePath, IsDeleted);
  // The bits recorded with the stored folder: its own may be the umask's of the build
  // that made it.
  return stored ? transfer::FileModeUtil::ReadStoredFolderMode(*stored) : std::nullopt;
}

// Restores one file by itself: a link is rebuilt from its stored target, and other files are
// copied from the first byte and deciphered on the way if the job is encrypted. The result of the
// copy is not looked at here, because its failures come back through the callbacks of the
// operator, which must therefore have its parameters and path set before the copy starts.
void TLocalRestoreResultHandler::AddFileHandle() {
  auto* add = static_cast<TScanResultAddFileInfo*>(ScanResultInfo);
  std::optional<std::string> stored = getStoredPath(*Params, SourceFilePath, IsDeleted);
  if (!stored) {
    RestoreJobErrorUtil::ReadFileError(*Params, SourceFilePath, add->FileSize, 0);
    return;
  }
  if (IsSaveLink) {
    AddLinkHandle(*stored, add->FileSize);
    return;
  }
  TRestoreCopyFileOperator op;
  op.SetParams(*Params);
  op.RestoreFilePath = SourceFilePath;
  transfer::TCopyFileHandle copy;
  copy.SetPathInfo(*stored, SaveFilePath);
  copy.SetPosition(0);
  copy.SetDecryptInfo(IsEncrypt, Password);
  copy.SetCopyFileOperator(&op);
  // The root for new folders is the save path itself for a folder job, and the folder around it
  // for a single file: saving to "/data/out/x.txt" gives "/data/out".
  copy.SetDesRootPath(FolderRoot(IsFile ? core::MyString::CutLastFolder(SavePath) : SavePath));
  copy.Update();
}

// The content of the stored file is the target of the link. An unreadable or oversized one is a
// read error, a link that cannot be placed a write error, and both carry the size found by the
// compare.
void TLocalRestoreResultHandler::AddLinkHandle(const std::string& Stored, int64_t Size) {
  std::string target;
  core::TDateTime time = 0;
  uint32_t mode = 0;
  if (!ReadWholeFile(Stored, transfer::SourceEntryUtil::kMaxLinkSize, &target, &time, &mode)) {
    RestoreJobErrorUtil::ReadFileError(*Params, SourceFilePath, Size, 0);
    return;
  }
  // The target is enciphered as a file this small is: one buffer.
  if (IsEncrypt) transfer::CopyFileUtil::Deccrypt(target.data(), static_cast<int32_t>(target.size()), Password);
  if (!transfer::SourceEntryUtil::PlaceLink(SaveFilePath, target, time, false)) {
    RestoreJobErrorUtil::WriteFileError(*Params, SourceFilePath, Size, 0);
    return;
  }
  // Noted only once the link is in place, with the length of its target as the size: "../a.txt"
  // counts 8 bytes.
  Params->NoteLinkPlaced(SaveFilePath, static_cast<int64_t>(target.size()));
}

void TLocalRestoreResultHandler::AddZipHandle() {
  // The caller keeps the package; the job only borrows it.
  auto* zip = static_cast<TScanResultAddZipInfo*>(ScanResultInfo);
  // The pointer is built on an empty owner, so it never deletes the package. That is sound only
  // because the job is a local and ends before the caller lets go of the package.
  TLocalRestorePackageJob job(Params, std::shared_ptr<TScanResultAddZipInfo>(std::shared_ptr<void>(), zip));
  job.Write();
  job.Place();
}

TLocalRestorePackageJob::TLocalRestorePackageJob(TRestoreParamsData* params,
                                                 std::shared_ptr<TScanResultAddZipInfo> package)
    : Params(params), Package(std::move(package)) {
  Operator.SetParams(*Params);
}

void TLocalRestorePackageJob::Write() {
  // Package entries keep times to 2 seconds; the restored files get the stored ones.
  Times.reserve(Package->ZipFileList.size());
  // Times and modes run parallel to the package's entries: item i of each belongs to entry i. They
  // are passed on by address, so they are members that outlast this method and must not change
  // while Unpack is in use.
  Modes.reserve(Package->ZipFileList.size());
  for (const transfer::TZipFileInfo& entry : Package->ZipFileList) {
    Times.push_back(core::DateTimeToUnix(entry.FileTime, true));
    // A restored file gets its stored copy's permissions back, as a copied one does.
    Modes.push_back(entry.FileMode);
  }
  Unpack = std::make_unique<transfer::TFileUnpackHandle>(Package->ZipStream);
  Unpack->SetEntryTimes(&Times);
  Unpack->SetEntryModes(&Modes);
  Unpack->SetNewFileMode(kRestoredFileMode);
  Unpack->SetSavePath(Params->SavePath);
  Unpack->SetIsCreateFolders(true);
  // The size limit lies one largest file above the mark at which a package is closed, because the
  // file that passes the mark is still inside.
  Unpack->SetLimits(TRestorePackageHandler::kZipMaxCount, TRestorePackageHandler::kZipFileMaxSize,
                    TRestorePackageHandler::kZipMaxSize + TRestorePackageHandler::kZipFileMaxSize);
  Unpack->SetFileUnpackOperator(&Operator);
  IsWritten = Unpack->Write();
  // Frees the packed bytes now, so that a package waiting to be placed does not keep them in
  // memory.
  Package->ZipStream = std::string();
}

void TLocalRestorePackageJob::Place() {
  // Runs after Write and is tried even if Write failed, so that entries already written can still
  // be placed. Unpack is released either way, and only success in both steps counts. A failure
  // while the job runs is recorded as a write error for the whole job path; after a stop the run
  // is only marked as incomplete.
  const bool placed = Unpack && Unpack->Place();
  Unpack.reset();
  if (IsWritten && placed) return;
  // Stopped, or an entry was refused: what is missing is found again by the next run.
  if (Operator.ReadIsNextCopy())
    RestoreJobErrorUtil::WriteFileError(*Params, Params->RestorePath, Package->TotalSize, 0);
  else
    Params->IsRunError = true;
}

// ---- small-file package ----

bool TRestorePackageHandler::AddZipFile(const TScanResultInfo& Result, std::unique_ptr<TScanResultAddZipInfo>* Full) {
  // False means that the result was not taken and the caller must restore it alone; true means
  // that it went into the package. Only file results of 1 to kZipFileMaxSize bytes are taken.
  auto* add = dynamic_cast<const TScanResultAddFileInfo*>(&Result);
  if (!Params || !add || add->FileSize <= 0 || add->FileSize > kZipFileMaxSize) return false;
  if (!RestoreSavePathUtil::getIsPlainEntry(*Params, add->SourceFilePath)) return false;
  if (!IsZipCreated) {
    // Room for the largest package (its last file may pass the mark): a buffer that has to
    // grow doubles.
    if (!ZipFile.Open(static_cast<size_t>(kZipMaxSize + kZipFileMaxSize) + transfer::TFilePackWriter::kRecordsRoom))
      return false;
    IsZipCreated = true;
    ZipSize = 0;
    ZipCount = 0;
    TotalSize = 0;
    ZipFileList.clear();
  }
  // A file that cannot be added leaves the package open for the next one. No error is recorded
  // here, because the caller then restores the file alone and that path reports its own failures.
  if (!AddZipItem(*add)) return false;
  // The limits are tested after adding. If ZipSize grows 60, 90, 110 against a mark of 100, the
  // package closes at 110 with the third file inside.
  if (ZipCount < kZipMaxCount && ZipSize < kZipMaxSize) return true;
  *Full = getZipResult();
  return true;
}

bool TRestorePackageHandler::AddZipItem(const TScanResultAddFileInfo& Result) {
  std::optional<std::string> stored = getStoredPath(*Params, Result.SourceFilePath, Params->IsDeleted);
  if (!stored) return false;
  // The entry is named by its path below the job's folder: with the root "/data/docs/",
  // "/data/docs/a/b.txt" becomes "a/b.txt". A path that does not start with the root, or is no
  // longer than it, is refused.
  const std::string root = core::MyFilePath::getPath(Params->RestorePath);
  if (Result.SourceFilePath.size() <= root.size() || Result.SourceFilePath.compare(0, root.size(), root) != 0)
    return false;
  std::string rel = Result.SourceFilePath.substr(root.size());
  // Only the last part is turned into its plain name. In "a/b.txt" the slash is at 1, so "a/" is
  // kept and "b.txt" is looked up; without a slash the whole name is. An empty answer refuses the
  // file.
  const size_t slash = rel.rfind('/');
  const std::string plain =
      RestoreSavePathUtil::getPlainName(*Params, slash == std::string::npos ? rel : rel.substr(slash + 1));
  if (plain.empty()) return false;
  rel = (slash == std::string::npos ? std::string() : rel.substr(0, slash + 1)) + plain;

  core::TDateTime time = 0;
  uint32_t mode = 0;
  int64_t size = 0;
  if (Params->IsEncrypt) {
    // An entry holds the plain bytes: unpacking never deciphers. A file this small is one
    // cipher buffer, deciphered as the copy would.
    std::string data;
    if (!ReadWholeFile(*stored, kZipFileMaxSize, &data, &time, &mode)) return false;
    // Taken before AddData, which is given the buffer by move.
    size = static_cast<int64_t>(data.size());
    transfer::CopyFileUtil::Deccrypt(data.data(), static_cast<int32_t>(data.size()), Params->Password);
    if (!ZipFile.AddData(rel, std::move(data), time, mode)) return false;
  } else {
    // The file's size is the growth of the writer's total: 500 before and 620 after make 120. Time
    // and mode are also asked of the writer, so they belong to the file as it was packed.
    const int64_t before = ZipFile.getTotalSize();
    if (!ZipFile.AddFile(rel, *stored, false, std::string(), 1, kZipFileMaxSize)) return false;
    size = ZipFile.getTotalSize() - before;
    time = ZipFile.getLastFileTime();
    mode = ZipFile.getLastFileMode();
  }
  // ZipSize and ZipCount come from the writer and decide when the package is full. TotalSize adds
  // up the bytes of the files themselves and goes into the result or the error report.
  ZipSize = ZipFile.getZipSize();
  ZipCount = ZipFile.getZipCount();
  TotalSize += size;
  // Listed only once the writer has taken the entry, so the list keeps the order of the package,
  // on which the times and modes given to the unpacking depend.
  ZipFileList.push_back({rel, time, mode});
  return true;
}

// Closes the package and hands over its bytes. IsZipCreated falls first, so even after a failed
// close the next file opens a new package and resets the counters. Null means that the close
// failed and the error is already recorded.
std::unique_ptr<TScanResultAddZipInfo> TRestorePackageHandler::getZipResult() {
  IsZipCreated = false;
  std::optional<std::string> bytes = ZipFile.Close();
  if (!bytes) {
    // The files in it were neither copied nor unpacked: the run is incomplete.
    RestoreJobErrorUtil::WriteFileError(*Params, Params->RestorePath, TotalSize, 0);
    return nullptr;
  }
  auto result = std::make_unique<TScanResultAddZipInfo>(Params->RestorePath);
  result->SetZipStream(std::move(*bytes));
  result->SetTotalSize(TotalSize);
  result->ZipFileList = std::move(ZipFileList);
  // A vector that was moved from is valid but not certain to be empty.
  ZipFileList.clear();
  ZipSize = 0;
  ZipCount = 0;
  TotalSize = 0;
  return result;
}

std::unique_ptr<TScanResultAddZipInfo> TRestorePackageHandler::getLastSendFile() {
  if (!IsZipCreated) return nullptr;
  // A package can be open without a file in it when its first file could not be added. It is
  // closed and dropped instead of being sent.
  if (ZipCount == 0) {
    ZipFile.Close();
    IsZipCreated = false;
    return nullptr;
  }
  return getZipResult();
}

void TLocalFileRestoreHandler::SetParams(TRestoreParamsData& P) {
  TFileRestoreHandler::SetParams(P);
  IsFile = P.IsFile;
  RestorePackageHandler.SetParams(P);
}

void TLocalFileRestoreHandler::HandleResult(TScanResultInfo& Result) {
  TLocalRestoreResultHandler handler;
  handler.SetScanResultInfo(Result);
  handler.SetParams(*Params);
  handler.Update();
}

void TLocalFileRestoreHandler::Handle(TScanResultInfo& Result) {
  if (IsFile) {
    HandleResult(Result);
    return;
  }
  std::unique_ptr<TScanResultAddZipInfo> full;
  if (!RestorePackageHandler.AddZipFile(Result, &full)) {
    HandleResult(Result);
    return;
  }
  // Set only when this file filled the package. It also stays null when closing failed, which
  // getZipResult has already reported.
  if (full) HandlePackage(std::move(full));
}

TLocalFileRestoreHandler::~TLocalFileRestoreHandler() {
  // The pipeline's packages use the job's parameters: they end first.
  Packages.reset();
}

void TLocalFileRestoreHandler::HandlePackage(std::unique_ptr<TScanResultAddZipInfo> Package) {
  // Made with the first package, so a job that packs nothing has no pipeline.
  if (!Packages)
    Packages = std::make_unique<transfer::TPackPipeline>("TLocalRestorePackWriteThread", "TLocalRestorePackPlaceThread");
  // Here the job takes over the package and keeps it alive until the pipeline is done with it,
  // unlike the borrowed one in AddZipHandle.
  Packages->Add(std::make_shared<TLocalRestorePackageJob>(Params, std::move(Package)));
}

// Must be called after the last Handle: files in a package that is still open are restored only
// from here. Once it returns the pipeline is idle, so the failures of its packages have been
// recorded.
void TLocalFileRestoreHandler::LastCompleted() {
  if (std::unique_ptr<TScanResultAddZipInfo> last = RestorePackageHandler.getLastSendFile())
    HandlePackage(std::move(last));
  if (Packages) Packages->WaitIdle();
}

// ---- resume ----

void TLocalRestoreContinuesHandler::Update() {
  if (!Params) return;
  // DesFilePath holds the stored file, the source of the copy. It is set before the base class
  // runs because ReadSourceIsChange and FileCopy read it; empty means that no stored path could be
  // made.
  DesFilePath = getStoredPath(*Params, FilePath, IsDeleted).value_or(std::string());
  TRestoreContinuesHandler::Update();
}

bool TLocalRestoreContinuesHandler::ReadSourceIsChange() {
  if (DesFilePath.empty()) {
    RestoreJobErrorUtil::ReadFileError(*Params, FilePath, FileSize, 0);
    return true;
  }
  transfer::TLocalFileFindHandle find;
  find.SetFilePath(DesFilePath);
  find.Update();
  // The part already restored can be continued only if the stored file is still the same. One
  // recorded with 5000 bytes that now has 5200, or one with another time, counts as changed, and
  // so does one that is gone.
  return !find.getIsExist() || find.getFileSize() != FileSize || !core::MyDatetime::Equals(find.getFileTime(), FileTime);
}

bool TLocalRestoreContinuesHandler::FileCopy() {
  TRestoreCopyFileOperator op;
  op.SetParams(*Params);
  op.RestoreFilePath = FilePath;
  transfer::TCopyFileHandle copy;
  copy.SetPathInfo(DesFilePath, SaveFilePath);
  // Goes on at the recorded place, where AddFileHandle starts at 0: with Position 4096 in a file
  // of 10000 bytes, 5904 are left to copy.
  copy.SetPosition(Position);
  copy.SetDecryptInfo(IsEncrypt, Password);
  copy.SetCopyFileOperator(&op);
  copy.SetDesRootPath(FolderRoot(IsFile ? core::MyString::CutLastFolder(SavePath) : SavePath));
  return copy.Update();
}

}  // namespace stow::restore
