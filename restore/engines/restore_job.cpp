/*
 * Carries out the steps that restore jobs share: it maps stored paths to places under the save
 * path, compares the stored listing with what stands there, applies each difference, continues
 * partial files and tracks errors and speed. The classes work on one TRestoreParamsData. SetParams
 * copies its values and most classes also keep a raw pointer to it, so it must be called before
 * Update or a scan, and the parameters must outlive the handlers. A stored name is first turned
 * into its entry name and then into the real name, with link entries kept apart from files. A
 * failure on one item sets IsRunError and in most cases adds an error row, while the job goes on
 * with the next item.
 */
#include "restore/engines/restore_job.h"

#include <sys/stat.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

#include "core/app_data.h"
#include "core/daily_log.h"
#include "core/debug_thread.h"
#include "core/my_file_path.h"
#include "platform/env.h"
#include "restore/reports/restore_down_reports.h"
#include "restore/state/restore_model.h"
#include "transfer/file_mode.h"

namespace stow::restore {

using transfer::TScanResultAddFileInfo;
using transfer::TScanResultAddFolderInfo;
using transfer::TScanResultAddZipInfo;
using transfer::TScanResultGetZipInfo;
using transfer::TScanResultInfo;
using transfer::TScanResultRemoveFileInfo;
using transfer::TScanResultRemoveFolderInfo;

namespace {

// Shortest time between two reads of the item's enabled state in the restore model. Switching an
// item off can therefore take up to a second to be noticed, while a stopped queue is seen on the
// next call.
constexpr auto kCancelReadSpacing = std::chrono::seconds(1);

}  // namespace

// ---- parameters and error rows ----

void TNetworkRestoreParamsData::CheckHeartBeat() {
  if (TcpSocket) transfer::HeartBeatReceiver::CheckSend(TcpSocket, HeartBeatTime);
}

namespace RestoreJobErrorUtil {
namespace {
// Fills the row for all four reporters below and sets IsRunError on the way, so an error row
// cannot be added while the run still counts as error free.
TRestoreDownErrorAddParams Row(TRestoreParamsData& Params, const std::string& FilePath, int64_t FileSize,
                               int64_t CompletedSize) {
  Params.IsRunError = true;
  TRestoreDownErrorAddParams row;
  row.RestorePath = Params.RestorePath;
  row.OwnerPcID = Params.OwnerID;
  row.RestoreFrom = Params.RestoreFrom;
  row.FilePath = FilePath;
  row.FileSize = FileSize;
  row.CompletedSize = CompletedSize;
  return row;
}
}  // namespace

void ReadFileError(TRestoreParamsData& Params, const std::string& FilePath, int64_t FileSize, int64_t CompletedSize) {
  RestoreDownErrorApi::ReadFileError(Row(Params, FilePath, FileSize, CompletedSize));
}
void WriteFileError(TRestoreParamsData& Params, const std::string& FilePath, int64_t FileSize, int64_t CompletedSize) {
  RestoreDownErrorApi::WriteFileError(Row(Params, FilePath, FileSize, CompletedSize));
}
void ReceiveFileError(TRestoreParamsData& Params, const std::string& FilePath, int64_t FileSize,
                      int64_t CompletedSize) {
  RestoreDownErrorApi::ReceiveFileError(Row(Params, FilePath, FileSize, CompletedSize));
}
void LostConnectFileError(TRestoreParamsData& Params, const std::string& FilePath, int64_t FileSize,
                          int64_t CompletedSize) {
  RestoreDownErrorApi::LostConnectFileError(Row(Params, FilePath, FileSize, CompletedSize));
}
}  // namespace RestoreJobErrorUtil

namespace RestoreSpeedUtil {
namespace {
// Read once for each new reader, so a clock set later reaches only the readers created after it.
std::atomic<transfer::TSpeedClock*> g_speed_clock{nullptr};

void ApplyLimit(transfer::TSpeedReader& Reader) {
  Reader.SetLimitInfo(RestoreDownInfoReadUtil::ReadIsSpeedLimit(), RestoreDownInfoReadUtil::ReadLimitSpeed());
}
}  // namespace

std::unique_ptr<transfer::TSpeedReader> NewSpeedReader() {
  auto reader = std::make_unique<transfer::TSpeedReader>(g_speed_clock.load());
  ApplyLimit(*reader);
  return reader;
}

// Every call counts its bytes, but the speed report and the fresh read of the limit happen only
// when AddCompleted returns true. Without parameters or a reader nothing is counted.
void AddSpeedSpace(TRestoreParamsData* Params, int64_t SendSize) {
  if (!Params || !Params->SpeedReader || !Params->SpeedReader->AddCompleted(SendSize)) return;
  RestoreDownAppApi::SetSpeed(Params->RestorePath, Params->OwnerID, Params->RestoreFrom,
                              Params->SpeedReader->ReadLastSpeed());
  // A limit changed meanwhile applies from the next second.
  ApplyLimit(*Params->SpeedReader);
}

bool ReadIsLimitSpeed(TRestoreParamsData* Params) {
  return Params && Params->SpeedReader && Params->SpeedReader->ReadIsLimited();
}

// The 0 returned without a reader does not mean "no speed left"; ReadIsLimitSpeed tells whether a
// limit applies at all.
int64_t ReadLimitSpeed(TRestoreParamsData* Params) {
  return Params && Params->SpeedReader ? Params->SpeedReader->ReadAvailableSpeed() : 0;
}

void SetSpeedClock(transfer::TSpeedClock* Clock) { g_speed_clock.store(Clock); }
}  // namespace RestoreSpeedUtil

namespace RestoreSavePathUtil {

// Uses lstat, so a link is described by its own size and time and not by those of its target. A
// missing path or a folder returns false and leaves both outputs untouched. The time is taken in
// whole seconds.
bool ReadEntryInfo(const std::string& path, int64_t* size, core::TDateTime* time) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  *size = static_cast<int64_t>(st.st_size);
  *time = core::UnixToDateTime(st.st_mtim.tv_sec, true);
  return true;
}

std::string getPlainName(const TRestoreParamsData& Params, const std::string& StoredName) {
  return core::MyFilePath::getOrinalName(Params.IsEncrypt, Params.IsDeleted, StoredName, Params.ExtPassword);
}

// With IsPlainNames the names are taken literally, so a file whose name merely looks like a link
// entry is still restored as a file.
bool getIsLinkEntry(const TRestoreParamsData& Params, const std::string& EntryName) {
  return !Params.IsPlainNames && core::MyFilePath::getIsLinkEntry(EntryName);
}

// Replaces the entry name at the end of Path with the real name it stands for. This happens only
// if the last part of Path is that entry name: for entry "y", the path "/a/x" comes back
// unchanged, which keeps a save name that differs from the stored one. IsLink is filled in before
// the early return, so it is valid in both cases.
std::string getEntryTarget(const TRestoreParamsData& Params, const std::string& Path, const std::string& EntryName,
                           bool* IsLink) {
  if (IsLink) *IsLink = getIsLinkEntry(Params, EntryName);
  if (Params.IsPlainNames || core::MyFileInfo::getFileName(Path) != EntryName) return Path;
  return core::MyFilePath::getEntryRealName(Path);
}

bool getIsPlainEntry(const TRestoreParamsData& Params, const std::string& StoredPath) {
  if (Params.IsPlainNames) return true;
  const std::string entry = getPlainName(Params, core::MyFileInfo::getFileName(StoredPath));
  return core::MyFilePath::getEntryRealName(entry) == entry;
}

// Gives the place under the save path for a stored path, or nothing if there is no valid one. A
// file job, or the restored item itself, maps straight to SavePath. Anything else must lie below
// the root taken from RestorePath: with root "/c/docs/", the path "/c/docs/a/b.txt" leaves
// "a/b.txt" to be joined, while a path outside the root or equal to it is refused. IsPlain
// converts only the last part of the path; the folder parts stay as they are.
std::optional<std::string> getSaveFilePath(TRestoreParamsData& Params, const std::string& FilePath, bool IsPlain,
                                           bool IsName) {
  if (Params.SavePath.empty()) return std::nullopt;
  if (Params.IsFile || FilePath == Params.RestorePath) return Params.SavePath;
  const std::string root = core::MyFilePath::getPath(Params.RestorePath);
  if (root.empty() || FilePath.size() <= root.size() || FilePath.compare(0, root.size(), root) != 0)
    return std::nullopt;
  std::string rel = FilePath.substr(root.size());
  if (IsPlain) {
    const size_t slash = rel.rfind('/');
    const std::string plain = getPlainName(Params, slash == std::string::npos ? rel : rel.substr(slash + 1));
    // An empty name would leave only the folder part, and the file would then be aimed at its own
    // folder.
    if (plain.empty()) return std::nullopt;
    rel = (slash == std::string::npos ? std::string() : rel.substr(0, slash + 1)) + plain;
  }
  return Params.JoinSave(rel, IsName);
}

}  // namespace RestoreSavePathUtil

// The lock is held for the whole join because SaveJoinCache is passed in by pointer and may be
// used by several threads. JoinStored takes the same lock for its own cache.
std::optional<std::string> TRestoreParamsData::JoinSave(const std::string& Relative, bool IsName) {
  std::lock_guard<std::mutex> lock(JoinCacheLock);
  return IsName ? core::JoinBeneathName(SavePath, Relative, &SaveJoinCache)
                : core::JoinBeneath(SavePath, Relative, &SaveJoinCache);
}

// Adds up sizes per folder so that FlushPlacedLinks needs one sync for each folder, not one for
// each link. Links of 10, 20 and 5 bytes in the same folder make a single entry of 35.
void TRestoreParamsData::NoteLinkPlaced(const std::string& Path, int64_t Size) {
  std::lock_guard<std::mutex> lock(LinkFoldersLock);
  LinkFolders[core::MyString::CutLastFolder(Path)] += Size;
}

// Counts placed links as completed only after their folder has been synced. If one folder fails,
// its bytes stay uncounted and the run is marked as failed, but the remaining folders are still
// flushed.
void TRestoreParamsData::FlushPlacedLinks() {
  std::map<std::string, int64_t> folders;
  {
    // The map is swapped out under the lock so that the slow syncs run without it. Links noted in
    // the meantime land in the emptied map and wait for the next flush.
    std::lock_guard<std::mutex> lock(LinkFoldersLock);
    folders.swap(LinkFolders);
  }
  int64_t flushed = 0;
  for (const auto& [folder, size] : folders) {
    if (platform::CurrentEnv()->SyncDir(folder)) {
      flushed += size;
    } else {
      IsRunError = true;
      core::WriteLog("Error   Restored links could not be flushed in " + folder);
    }
  }
  if (flushed > 0) RestoreDownAppApi::AddCompletedSpace(RestorePath, OwnerID, RestoreFrom, flushed);
}

std::optional<std::string> TRestoreParamsData::JoinStored(const std::string& Relative) {
  std::lock_guard<std::mutex> lock(JoinCacheLock);
  return core::JoinBeneath(RestoreFrom, Relative, &StoredJoinCache);
}

// ---- cancel readers ----

void TRestoreCancelReader::SetParams(TRestoreParamsData& Params) {
  RestorePath = Params.RestorePath;
  OwnerID = Params.OwnerID;
  RestoreFrom = Params.RestoreFrom;
  RestoreHandler = Params.RestoreHandler;
}

// The queue is asked on every call, the model only when the last good read is at least a second
// old. LastReadTime moves on only after an "enabled" answer, so once an item is disabled each
// further call reads the model again and keeps returning false until it is enabled.
bool TRestoreCancelReader::getIsRun() {
  if (!RestoreHandler || !RestoreHandler->getIsRun()) return false;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  if (now - std::chrono::steady_clock::duration(LastReadTime.load()) < kCancelReadSpacing) return true;
  if (!RestoreDownInfoReadUtil::ReadIsEnable(RestorePath, OwnerID, RestoreFrom)) return false;
  LastReadTime = now.count();
  return true;
}

void TNetworkRestoreCancelReader::SetParams(TRestoreParamsData& Params) {
  TRestoreCancelReader::SetParams(Params);
  // Parameters of another type leave TcpSocket as it was, and getIsRun returns false for as long
  // as it is null. The socket is picked up here, so parameters that get a new one need another
  // SetParams call.
  if (auto* net = dynamic_cast<TNetworkRestoreParamsData*>(&Params)) TcpSocket = net->TcpSocket;
}

bool TNetworkRestoreCancelReader::getIsRun() {
  return TRestoreCancelReader::getIsRun() && TcpSocket && TcpSocket->IsOpen();
}

// ---- compare layer ----

void TRestoreFolderCompareHandler::SetParams(TRestoreParamsData& P) {
  Params = &P;
  RestorePath = P.RestorePath;
  OwnerID = P.OwnerID;
  RestoreFrom = P.RestoreFrom;
  SavePath = P.SavePath;
  IsEncrypted = P.IsEncrypt;
  PasswordExt = P.ExtPassword;
  IsDeleted = P.IsDeleted;
  RestoreCancelReader = P.RestoreCancelReader;
}

// Lists the save folder that matches SourceFolderPath. A path that cannot be mapped returns Unread
// with an error row, so it is not mistaken for a folder that was read and found empty.
transfer::TFolderReadState TRestoreFolderCompareHandler::ReadDesFolder() {
  const bool is_root = SourceFolderPath == RestorePath;
  std::optional<std::string> folder =
      is_root ? std::optional<std::string>(SavePath)
              : RestoreSavePathUtil::getSaveFilePath(*Params, SourceFolderPath, false);
  if (!folder) {
    RestoreJobErrorUtil::WriteFileError(*Params, SourceFolderPath, 0, 0);
    return transfer::TFolderReadState::Unread;
  }
  transfer::TLocalFolderFindHandle find;
  find.SetFolderPath(*folder);
  find.SetScanFile(&DesFileHash);
  find.SetScanFolder(&DesFolderHash);
  find.SetSleepCount(SleepCount);
  // The save path is the user's; below it nothing is followed.
  find.SetIsFollowLink(is_root);
  // Links are listed among the files so that getIsSameKind can compare their kind with the stored
  // entry.
  find.SetIsLinkAsFile(true);
  find.Update();
  SleepCount = find.SleepCount;
  if (find.ReadState == transfer::TFolderReadState::Unread)
    RestoreJobErrorUtil::WriteFileError(*Params, SourceFolderPath, 0, 0);
  return find.ReadState;
}

bool TRestoreFolderCompareHandler::CheckNextScan() {
  bool go_on = TFolderCompareHandler::CheckNextScan();
  if (go_on && RestoreCancelReader) go_on = RestoreCancelReader->getIsRun();
  const core::TDateTime now = core::DateTimeNow();
  // The absolute difference keeps the reports going when the system clock is set back: from
  // 12:00:00 to 11:59:00 the distance is 60, so the count is sent and ScanTime starts again from
  // the new time.
  if (std::llabs(core::SecondsBetween(ScanTime, now)) >= 1) {
    ScanTime = now;
    RestoreDownAppApi::SetScaningCount(RestorePath, OwnerID, RestoreFrom, FileCount);
  }
  return go_on;
}

// Gives the name to look for in the save folder. It has to agree with the name under which
// TRestoreResultHandler places the file, or a file already restored would look missing.
std::string TRestoreFolderCompareHandler::getDesFileName(const std::string& source_name) {
  const std::string entry = core::MyFilePath::getOrinalName(IsEncrypted, IsDeleted, source_name, PasswordExt);
  return Params && Params->IsPlainNames ? entry : core::MyFilePath::getEntryRealName(entry);
}

// The expected kind comes from the stored name, not from source.FileKind, because the name is what
// marks a link entry. Anything at the save location that is neither a file nor a link never
// matches.
bool TRestoreFolderCompareHandler::getIsSameKind(const transfer::TScanFileInfo& source,
                                                 const transfer::TScanFileInfo& des) {
  const bool is_link = (!Params || !Params->IsPlainNames) &&
                       core::MyFilePath::getIsLinkEntry(
                           core::MyFilePath::getOrinalName(IsEncrypted, IsDeleted, source.FileName, PasswordExt));
  return des.FileKind == (is_link ? transfer::TFileKind::Link : transfer::TFileKind::File);
}

// Hands a subfolder listing that was already read over to the child and marks it as read. The
// parent's entry gets new empty hashes, so its pointers still lead to usable objects after the
// move. If the entry is missing or was not read, the child gets only the parameters.
void TRestoreFolderCompareHandler::PrepareChild(TRestoreFolderCompareHandler& child, const std::string& name) {
  child.SetParams(*Params);
  transfer::TScanFolderInfo* entry = SourceFolderHash.TryGetValue(name);
  if (entry == nullptr || !entry->IsReaded) return;
  child.SourceFileHash = std::move(*entry->ScanFileHash);
  child.SourceFolderHash = std::move(*entry->ScanFolderHash);
  entry->ScanFileHash = std::make_unique<transfer::TScanFileHash>();
  entry->ScanFolderHash = std::make_unique<transfer::TScanFolderHash>();
  child.IsSourceReaded = true;
}

void TRestoreFileCompareHandler::SetParams(TRestoreParamsData& P) {
  Params = &P;
  SavePath = P.SavePath;
  IsEncrypted = P.IsEncrypt;
  PasswordExt = P.ExtPassword;
  IsDeleted = P.IsDeleted;
  EditionNum = P.EditionNum;
}

void TRestoreFileCompareHandler::Update() {
  // Worked out before the base class runs, so that RestoreFilePath is already that of this source
  // file and edition.
  RestoreFilePath = core::MyFilePath::getAdvanceName(IsEncrypted, IsDeleted, SourceFilePath, PasswordExt, EditionNum);
  TFileCompareHandler::Update();
}

std::string TRestoreFileCompareHandler::getRemoveFilePath() {
  return RestoreSavePathUtil::getEntryTarget(*Params, SavePath, core::MyFileInfo::getFileName(SourceFilePath));
}

// Looks at the same path that getRemoveFilePath names, so the comparison and a later removal
// concern the same entry. A link is examined itself, a folder counts as no file, and a pipe or
// device becomes Other, which getIsSameKind never accepts.
bool TRestoreFileCompareHandler::ReadDesFile() {
  struct stat st;
  const std::string target = getRemoveFilePath();
  if (::lstat(target.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  DesFileSize = static_cast<int64_t>(st.st_size);
  DesFileTime = core::UnixToDateTime(st.st_mtim.tv_sec, true);
  DesFileKind = S_ISREG(st.st_mode) ? transfer::TFileKind::File
                : S_ISLNK(st.st_mode) ? transfer::TFileKind::Link
                                      : transfer::TFileKind::Other;
  return true;
}

bool TRestoreFileCompareHandler::getIsSameKind() {
  const bool is_link = RestoreSavePathUtil::getIsLinkEntry(*Params, core::MyFileInfo::getFileName(SourceFilePath));
  return DesFileKind == (is_link ? transfer::TFileKind::Link : transfer::TFileKind::File);
}

// ---- result dispatch ----

void TRestoreJobSettings::CopyJobSettings(TRestoreParamsData& P) {
  Params = &P;
  RestorePath = P.RestorePath;
  OwnerID = P.OwnerID;
  RestoreFrom = P.RestoreFrom;
  IsFile = P.IsFile;
  IsDeleted = P.IsDeleted;
  EditionNum = P.EditionNum;
  IsEncrypt = P.IsEncrypt;
  SavePath = P.SavePath;
  Password = P.Password;
  ExtPassword = P.ExtPassword;
  SpeedReader = P.SpeedReader;
}

void TRestoreResultHandler::SetParams(TRestoreParamsData& P) { CopyJobSettings(P); }

std::optional<uint32_t> TRestoreResultHandler::ReadSourceFolderMode() {
  auto* add = dynamic_cast<TScanResultAddFolderInfo*>(ScanResultInfo);
  return add ? add->FolderMode : std::nullopt;
}

// Success is judged by what stands at the path afterwards, so a folder that already existed is
// fine. symlink_status does not follow links, so a link to a folder is reported as an error just
// like a missing folder.
void TRestoreResultHandler::AddFolderHandle() {
  std::error_code ec;
  transfer::FileModeUtil::MakeFolderWithMode(SaveFilePath, ReadSourceFolderMode());
  if (std::filesystem::symlink_status(SaveFilePath, ec).type() != std::filesystem::file_type::directory)
    RestoreJobErrorUtil::WriteFileError(*Params, SourceFilePath, 0, 0);
}

// A path that is already gone needs no work and raises no error. A folder is left alone, since
// removing folders belongs to RemoveFolderHandle.
void TRestoreResultHandler::RemoveFileHandle() {
  struct stat st;
  if (::lstat(SaveFilePath.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  // Unlinked, never opened: a link or pipe there goes as what it is.
  if (!platform::CurrentEnv()->RemoveFile(SaveFilePath))
    RestoreJobErrorUtil::WriteFileError(*Params, SourceFilePath, st.st_size, 0);
}

void TRestoreResultHandler::RemoveFolderHandle() { core::MyFolderDelete::DeleteDir(SaveFilePath); }

// Finds the save path of one scan result, then calls the handler for its type. An exception ends
// only this result: it sets IsRunError but adds no error row.
void TRestoreResultHandler::Update() {
  if (!ScanResultInfo || !Params) return;
  SourceFilePath = ScanResultInfo->SourceFilePath;
  try {
    core::DebugLock()->Debug(std::string(ScanResultInfo->ClassName()) + ":  " + SourceFilePath);
    auto* add_file = dynamic_cast<TScanResultAddFileInfo*>(ScanResultInfo);
    const bool remove_file = dynamic_cast<TScanResultRemoveFileInfo*>(ScanResultInfo) != nullptr;
    // A file is replaced or removed by its name: a link standing there goes itself.
    std::optional<std::string> save =
        RestoreSavePathUtil::getSaveFilePath(*Params, SourceFilePath, add_file != nullptr, add_file || remove_file);
    if (!save) {
      RestoreJobErrorUtil::WriteFileError(*Params, SourceFilePath, add_file ? add_file->FileSize : 0, 0);
      return;
    }
    SaveFilePath = *save;
    // An added file's path (and a file job's save path) was made for an entry: the entry
    // is restored at the name it stands for, a link as a link. A folder job's removals
    // already name what stands at the save location.
    IsSaveLink = false;
    if (add_file)
      SaveFilePath = RestoreSavePathUtil::getEntryTarget(
          *Params, SaveFilePath, RestoreSavePathUtil::getPlainName(*Params, core::MyFileInfo::getFileName(SourceFilePath)),
          &IsSaveLink);
    else if (IsFile && remove_file)
      SaveFilePath = RestoreSavePathUtil::getEntryTarget(*Params, SaveFilePath, core::MyFileInfo::getFileName(RestorePath));
    if (add_file)
      AddFileHandle();
    else if (dynamic_cast<TScanResultAddFolderInfo*>(ScanResultInfo))
      AddFolderHandle();
    else if (dynamic_cast<TScanResultRemoveFileInfo*>(ScanResultInfo))
      RemoveFileHandle();
    else if (dynamic_cast<TScanResultRemoveFolderInfo*>(ScanResultInfo))
      RemoveFolderHandle();
    else if (dynamic_cast<TScanResultGetZipInfo*>(ScanResultInfo))
      GetZipHandle();
    else if (dynamic_cast<TScanResultAddZipInfo*>(ScanResultInfo))
      AddZipHandle();
  } catch (const std::exception& e) {
    Params->IsRunError = true;
    core::WriteLog("Restore result: " + std::string(e.what()));
  } catch (...) {
    Params->IsRunError = true;
  }
}

// ---- resume ----

void TRestoreContinuesHandler::SetParams(TRestoreParamsData& P) { CopyJobSettings(P); }

// Accepts a partial size from 0 up to and including FileSize. For a file of 100 bytes, 40 and 100
// are taken as Position, while -1 and 101 are refused and leave Position unchanged.
bool TRestoreContinuesHandler::ReadSavePosition() {
  const int64_t partial = transfer::CopyFileUtil::ReadPartialSize(SaveFilePath);
  if (partial < 0 || partial > FileSize) return false;
  Position = partial;
  return true;
}

void TRestoreContinuesHandler::Update() {
  if (!Params) return;
  std::optional<std::string> save = RestoreSavePathUtil::getSaveFilePath(*Params, FilePath, true, true);
  bool drop;
  if (!save) {
    // A record whose path leaves the item or the save folder can never be continued.
    RestoreJobErrorUtil::WriteFileError(*Params, FilePath, FileSize, 0);
    drop = true;
  } else {
    SaveFilePath = RestoreSavePathUtil::getEntryTarget(
        *Params, *save, RestoreSavePathUtil::getPlainName(*Params, core::MyFileInfo::getFileName(FilePath)));
    // The order matters: a changed source is ruled out first, then ReadSavePosition sets Position,
    // and only then does FileCopy run. The record is kept for another try only when FileCopy
    // returns false; a changed source, an unusable partial file or a true result removes it.
    drop = ReadSourceIsChange() || !ReadSavePosition() || FileCopy();
  }
  if (drop) RestoreDownContinusApi::RemoveItem(RestorePath, OwnerID, RestoreFrom, FilePath);
}

// ---- operator ----

void TRestoreOpterator::SetParams(TRestoreParamsData& P) { CopyJobSettings(P); }

}  // namespace stow::restore
