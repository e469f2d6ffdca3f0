#include "backup/network_backup.h"

#include <algorithm>
#include <utility>

#include "backup/backup_item_api.h"
#include "backup/backup_model.h"
#include "backup/source_device.h"
#include "core/daily_log.h"
#include "core/list_name.h"
#include "core/my_file_path.h"
#include "core/shared_helpers.h"
#include "network/socket_util.h"
#include "transfer/deleted_edition.h"
#include "transfer/file_mode.h"
#include "transfer/item_version.h"
#include "transfer/local_copy.h"
#include "transfer/remote_find.h"
#include "transfer/speed_meter.h"

namespace stow::backup {

namespace Sock = network::MySocketUtil;

namespace {

// "name" + ".e_" + three characters: the stored form of |name| under some password.
bool IsEncryptedFormOf(const std::string& stored, const std::string& name) {
  const std::string mark = name + core::MyFilePath::kEncryptMark;
  return stored.size() == mark.size() + 3 && stored.compare(0, mark.size(), mark) == 0;
}

int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

// ---- helpers ----

namespace NetworkBackupUtil {

std::string ReadAccessResult(TcpSocket* Socket, int64_t* ItemVersion) {
  transfer::TCopyAccessLine answer;
  const std::string line = Sock::RevData(Socket);
  try {
    if (!line.empty()) answer.SetMsg(line);
  } catch (...) {
  }
  if (ItemVersion) *ItemVersion = answer.ItemVersion;
  std::string result = answer.MsgStr;
  // The storage computer let this one in: its lines (listings among them) may be long.
  if (result == "OK") Socket->MarkProven();
  return result;
}

void CheckHeartBeat(TcpSocket* Socket, core::TDateTime& LastTime) {
  const core::TDateTime now = core::DateTimeNow();
  if (core::SecondsBetween(LastTime, now) <= 10) return;
  Sock::SendData(Socket, transfer::kHeartBeatLine);
  LastTime = now;
}

TcpSocket* RunSocket(TBackupParamsData* Params) {
  auto* network = dynamic_cast<TNetworkBackupParamsData*>(Params);
  return network ? network->TcpSocket : nullptr;
}

namespace {
std::optional<uint32_t> ReadSourceFolderMode(const TBackupParamsData& Params, const std::string& SourceFilePath) {
  return Params.CopyForm ? transfer::FileModeUtil::ReadStoredFolderMode(SourceFilePath)
                         : transfer::FileModeUtil::ReadOwnFolderMode(SourceFilePath);
}
}  // namespace

void SendAddFolder(TcpSocket* Socket, const TBackupParamsData& Params, const std::string& SourceFilePath) {
  // The value-line form carries the folder's bits beside its path.
  const std::optional<uint32_t> mode = ReadSourceFolderMode(Params, SourceFilePath);
  Sock::SendJsonStr(Socket, "CloudReqType", "Json");
  Sock::SendJsonStr(Socket, "FileReq", "3");
  Sock::SendData(Socket, transfer::FileModeUtil::FolderPathLine(getSendPath(Params, SourceFilePath), mode));
  Sock::SendJsonStr(Socket, "IsDeleted", false);
}

void RecordItemFolderMode(TcpSocket* Socket, const TBackupParamsData& Params, const std::string& SourcePath) {
  const std::optional<uint32_t> mode = ReadSourceFolderMode(Params, SourcePath);
  // Only a change goes out, so that an unchanged run sends nothing: the listing of the folder
  // above tells the bits recorded now. A folder not there yet is made by this request even
  // where its bits are unknown: the storage computer records then how its names read.
  const std::string path = getSendPath(Params, SourcePath);
  const std::string parent = core::MyString::CutLastFolder(path);
  if (parent.empty() || parent == path) {
    if (mode) SendAddFolder(Socket, Params, SourcePath);
    return;
  }
  const transfer::TFolderEntry folder = transfer::ReadFolderEntry(Socket, path, false);
  if (!folder.Answered) return;  // the connection is closed
  if (folder.Found && (!mode || folder.FolderMode == mode)) return;
  SendAddFolder(Socket, Params, SourcePath);
}

}  // namespace NetworkBackupUtil

// ---- send callbacks ----

void TBackupSendFileOperator::SetParams(const TBackupParamsData& Params) {
  DesItemID = Params.DesItemID;
  SourcePath = Params.SourcePath;
  SpeedReader = Params.SpeedReader;
  BackupCancelReader = Params.BackupCancelReader;
  IsCopy = Params.CopyForm != nullptr;
}

bool TBackupSendFileOperator::ReadIsNextSend() {
  return transfer::TSendFileOperator::ReadIsNextSend() && (!BackupCancelReader || BackupCancelReader->getIsRun());
}

bool TBackupSendFileOperator::ReadIsLimitSpeed() { return SpeedReader && SpeedReader->ReadIsLimited(); }

int64_t TBackupSendFileOperator::ReadLimitSpeed() { return SpeedReader ? SpeedReader->ReadAvailableSpeed() : 0; }

void TBackupSendFileOperator::AddSpeedSpace(int64_t SendSize) {
  if (transfer::MyRefreshSpeedHandler) transfer::MyRefreshSpeedHandler->AddUpload(ClampToInt32(SendSize));
  if (!SpeedReader || !SpeedReader->AddCompleted(SendSize)) return;
  if (IsCopy) return;
  BackupItemAppApi::SetSpeed(DesItemID, SourcePath, SpeedReader->ReadLastSpeed());
  // A limit changed meanwhile applies from the next second.
  SpeedReader->SetLimitInfo(BackupSpeedInfoReadUtil::getIsLimit(), BackupSpeedInfoReadUtil::getLimitSpeed());
}

void TBackupSendFileOperator::RefreshCompletedSpace() {
  const int64_t completed = ReadCompletedSpace();
  if (completed == 0 || IsCopy) return;
  CompletedAdded += completed;
  BackupItemAppApi::AddBackupCompletedSpace(DesItemID, SourcePath, completed);
}

void TBackupSendFileOperator::TakeBackCompleted() {
  const int64_t counted = std::exchange(CompletedAdded, 0);
  if (counted != 0 && !IsCopy) BackupItemAppApi::AddBackupCompletedSpace(DesItemID, SourcePath, -counted);
}

void TBackupSendFileOperator::LogStoreError(const std::string& Reason) const {
  core::WriteLog(std::string("Error   ") + (IsCopy ? "Copy of " : "Backup of ") + getSendName() + " to " + DesItemID +
                 ": " + Reason);
}

void TBackupSendFileOperator::RevFileLackSpaceHandle() {
  LogStoreError("the destination has no space left");
  if (IsCopy) return;
  DesItemAppApi::SetIsLackSpace(DesItemID, true);
  // The row names the file that was not stored; the destination shows why.
  BackupErrorAppApi::WriteFileError(ErrorParams());
}

void TBackupSendFileOperator::MarkContinusSend() {
  if (IsCopy || !BackupItemInfoReadUtil::ReadIsEnable(DesItemID, SourcePath)) return;
  TBackupContinusAddParams params;
  params.DesItemID = DesItemID;
  params.SourcePath = SourcePath;
  params.FilePath = getSendName();
  params.FileSize = ReadFileSize();
  params.FileTime = ReadFileTime();
  BackupContinusAppApi::AddItem(params);
}

TBackupErrorAddParams TBackupSendFileOperator::ErrorParams() const {
  return {DesItemID, SourcePath, getSendName(), ReadFileSize(), ReadFilePos(), ""};
}

// A copy has no item to show errors under; its end tells the replication how it went.
void TBackupSendFileOperator::ReadFileError() {
  if (!IsCopy) BackupErrorAppApi::ReadFileError(ErrorParams());
}

void TBackupSendFileOperator::WriteFileError() {
  LogStoreError("the destination could not write it");
  if (!IsCopy) BackupErrorAppApi::WriteFileError(ErrorParams());
}

void TBackupSendFileOperator::LostConnectError() {
  if (IsCopy) return;
  BackupErrorAppApi::LostConnectError(ErrorParams());
  BackupItemAppApi::SetIsLostConn(DesItemID, SourcePath, true);
}

void TBackupSendFileOperator::TransferFileError() {
  if (IsCopy) return;
  BackupErrorAppApi::SendFileError(ErrorParams());
  BackupItemAppApi::SetIsLostConn(DesItemID, SourcePath, true);
}

// ---- folder compare ----

void TNetworkFolderCompareHandler::SetParams(TBackupParamsData* params) {
  TLocalBackupFolderCompareHandler::SetParams(params);
  NetworkBackupParamsData = dynamic_cast<TNetworkBackupParamsData*>(params);
  TcpSocket_ = NetworkBackupUtil::RunSocket(params);
}

transfer::TFolderReadState TNetworkFolderCompareHandler::ReadDesFolder() {
  if (IsDesReaded) return transfer::TFolderReadState::Read;
  if (!TcpSocket_) return transfer::TFolderReadState::Unread;
  transfer::TNetworkFolderFindHandle find;
  find.SetTcpSocket(TcpSocket_);
  find.SetFolderPath(Params ? getSendPath(*Params, SourceFolderPath) : SourceFolderPath);
  find.SetScanFile(&DesFileHash);
  find.SetScanFolder(&DesFolderHash);
  find.SetIsDeep(true);
  find.SetIsDeleted(false);
  find.SetIsFilter(false);
  find.SetIsFileModes(IsCompareModes);
  find.Update();
  if (NetworkBackupParamsData) NetworkBackupParamsData->HeartBeatTime = core::DateTimeNow();
  return find.getIsAnswered() ? transfer::TFolderReadState::Read : transfer::TFolderReadState::Unread;
}

bool TNetworkFolderCompareHandler::CheckNextScan() {
  if (!TLocalBackupFolderCompareHandler::CheckNextScan()) return false;
  // A long scan must not let the storage side's 60-second read expire.
  if (NetworkBackupParamsData && TcpSocket_)
    NetworkBackupUtil::CheckHeartBeat(TcpSocket_, NetworkBackupParamsData->HeartBeatTime);
  return true;
}

std::unique_ptr<transfer::TLocalFolderCompareHandler> TNetworkFolderCompareHandler::NewLocalChild() {
  auto child = std::make_unique<TNetworkFolderCompareHandler>();
  child->Params = Params;
  child->NetworkBackupParamsData = NetworkBackupParamsData;
  child->TcpSocket_ = TcpSocket_;
  return child;
}

// ---- single-file compare ----

void TNetworkFileCompareHandler::SetParams(TBackupParamsData* params) {
  Params = params;
  TcpSocket_ = NetworkBackupUtil::RunSocket(params);
  SetDesRootPath(params->DesItemID);
  SetEncryptedInfo(params->IsEncrypted, params->ExtPassword);
  if (params->CopyForm) return;
  uint64_t device = 0;
  if (BackupSourceDeviceUtil::ReadOrRecord(params->DesItemID, params->SourcePath, &device)) SetSourceDevice(device);
}

bool TNetworkFileCompareHandler::ReadDesFile() {
  if (!TcpSocket_) return false;
  transfer::TNetworkFileFindHandle find;
  find.SetTcpSocket(TcpSocket_);
  find.SetFilePath(getSendPath(*Params, getDesFilePath()));
  find.Update();
  if (!find.getIsExist()) return false;
  DesFileSize = find.getFileSize();
  DesFileTime = find.getFileTime();
  return true;
}

void TNetworkFileCompareHandler::ReadParentDesFolder() {
  if (!TcpSocket_) return;
  transfer::TScanFolderHash folders;
  transfer::TNetworkFolderFindHandle find;
  find.SetTcpSocket(TcpSocket_);
  find.SetFolderPath(core::MyString::CutLastFolder(getDesFilePath()));
  find.SetScanFile(&ParentFileHash);
  find.SetScanFolder(&folders);
  find.SetIsDeep(false);
  find.SetIsDeleted(false);
  find.SetIsFilter(false);
  find.Update();
}

void TNetworkFileCompareHandler::Update() {
  if (IsEncrypted && !core::MyFilePath::getIsNameFit(getDesFilePath())) {
    if (ReadSourceFile()) BackupFileLogUtil::NameTooLong(*Params, SourceFilePath, SourceFileSize);
    return;
  }
  transfer::TLocalFileCompareHandler::Update();
  if (IsSourceMissing || !ScanResultList) return;
  // A copy removes nothing, so other stored forms are not looked for.
  if (Params && Params->CopyForm) return;
  // Another stored form of the same file is stale: the plain name after encryption was
  // switched on, or a copy under another password's suffix.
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

// ---- one result ----

void TNetworkBackupResultHandle::AddFileHandle() {
  const std::string path = getSendPath(*Params, IsEncrypted ? SourceFilePath + ExtPassword : SourceFilePath);
  Sock::SendJsonStr(TcpSocket_, "CloudReqType", "Json");
  Sock::SendJsonStr(TcpSocket_, "FileReq", "2");
  Sock::SendJsonStr(TcpSocket_, "FilePath", path);
  Sock::SendJsonStr(TcpSocket_, "IsDeleted", false);
  TBackupSendFileOperator op;
  op.SetParams(*Params);
  bool ok;
  {
    transfer::TNetworkSendFileHandle send;
    send.SetTcpSocket(TcpSocket_);
    send.SetSendFileOperator(&op);
    send.SetEncryptInfo(IsEncrypted, Password);
    send.SetSendFilePath(SourceFilePath);
    send.SetIsStoredCopy(Params->CopyForm != nullptr);
    send.SetIsSourceEntry(Params->getIsSourceEntry());
    ok = send.Update();
  }
  if (!ok) {
    // Nothing of a file counts until the storage side confirmed it whole.
    op.TakeBackCompleted();
    Params->IsRunError = true;
  }
  if (Params->CopyForm) return;
  if (ok)
    BackupFileLogUtil::AddCompleted(DesItemID, SourcePath, SourceFilePath);
  else
    BackupFileLogUtil::AddIncompleted(DesItemID, SourcePath, SourceFilePath);
}

void TNetworkBackupResultHandle::AddFolderHandle() { NetworkBackupUtil::SendAddFolder(TcpSocket_, *Params, SourceFilePath); }

void TNetworkBackupResultHandle::AddZipHandle() {
  auto* zip = static_cast<transfer::TScanResultAddZipInfo*>(ScanResultInfo);
  const bool framed = zip->ZipStream.empty() && zip->FramedStream.Size > 0;
  const int64_t stream_size = framed ? zip->FramedStream.Size : static_cast<int64_t>(zip->ZipStream.size());
  TBackupSendFileOperator op;
  op.SetParams(*Params);
  Sock::SendData(TcpSocket_, "27");
  bool sent;
  {
    std::unique_ptr<transfer::TNetworkSendBaseHandle> send;
    if (framed) {
      auto handle = std::make_unique<transfer::TNetworkSendFramedHandle>();
      handle->SetFramedStream(&zip->FramedStream);
      send = std::move(handle);
    } else {
      auto handle = std::make_unique<transfer::TNetworkSendStreamHandle>();
      handle->SetSendStream(&zip->ZipStream);
      send = std::move(handle);
    }
    send->SetTcpSocket(TcpSocket_);
    send->SetSendFileOperator(&op);
    sent = send->Update();
  }
  std::string reply;
  if (TcpSocket_->IsOpen()) reply = transfer::HeartBeatReceiver::CheckReceive(TcpSocket_);
  // Every entry is in place only when the storage side says so after unpacking.
  const bool stored = sent && reply == "24";
  if (!stored) {
    Params->IsRunError = true;
    // Each file of the pack is logged as incomplete below.
    const bool no_space = reply == transfer::kPackNoSpaceLine;
    if (sent)
      BackupFileLogUtil::LogStoreError(*Params, std::to_string(zip->ZipFileList.size()) + " small files of " + SourcePath,
                                       no_space ? "the destination did not store their pack, it has no space left"
                                                : "the destination did not store their pack");
    if (no_space && !Params->CopyForm && !zip->ZipFileList.empty()) {
      // One row for the pack, named by its first file, as a local destination shows it.
      DesItemAppApi::SetIsLackSpace(DesItemID, true);
      BackupErrorAppApi::WriteFileError({DesItemID, SourcePath, zip->ZipFileList.front().FilePath, zip->TotalSize, 0, ""});
    }
  }
  BackupFileLogUtil::AddZipLog(*Params, *zip, stored);
  if (stored) {
    // The transfer counted the pack's bytes; the item counts the packed files' sizes.
    BackupItemAppApi::AddBackupCompletedSpace(DesItemID, SourcePath, zip->TotalSize - stream_size);
  } else {
    // Nothing of a refused or cut pack is stored: what its transfer counted must not
    // make the item look complete.
    op.TakeBackCompleted();
  }
  std::string().swap(zip->ZipStream);
  zip->FramedStream = {};
  // The run keeps its packs until the senders are done: only what is still needed stays.
  std::vector<transfer::TZipFileInfo>().swap(zip->ZipFileList);
}

std::string TNetworkBackupResultHandle::SendRemoveRequest(const char* code, bool with_count) {
  Sock::SendData(TcpSocket_, code);
  Sock::SendData(TcpSocket_, core::ListNameUtil::ToLine(getSendPath(*Params, SourceFilePath)));
  Sock::SendData(TcpSocket_, false);
  if (with_count) Sock::SendData(TcpSocket_, KeedEditionCount);
  // Waiting for the reply keeps the dialogue in step.
  return Sock::RevData(TcpSocket_, kRemoveReplySeconds);
}

void TNetworkBackupResultHandle::SendRecycleRequest(const char* code) {
  // A copy never deletes at the destination (its run drops such results before this).
  if (Params->CopyForm) return;
  // No answer is no proof either: the file is not replaced in this run.
  if (SendRemoveRequest(code, true) != transfer::kEditionKeptLine)
    BackupFileLogUtil::EditionNotKept(*Params, SourceFilePath);
}

// A copy's removal (only the run lets one through) is kept or not by the destination.
void TNetworkBackupResultHandle::RemoveFileHandle() { SendRemoveRequest("4", false); }

void TNetworkBackupResultHandle::RemoveFolderHandle() { SendRemoveRequest("5", false); }

void TNetworkBackupResultHandle::RecycleFileHandle() { SendRecycleRequest("6"); }

void TNetworkBackupResultHandle::RecycleFolderHandle() { SendRecycleRequest("7"); }

// ---- resume ----

void TNetworkSendContinuesHandler::SetParams(TBackupParamsData* params) {
  TBackupContinuesHandler::SetParams(params);
  TcpSocket_ = NetworkBackupUtil::RunSocket(params);
}

void TNetworkSendContinuesHandler::Update() {
  DesFilePath = IsEncrypted ? FilePath + ExtPassword : FilePath;
  TBackupContinuesHandler::Update();
}

bool TNetworkSendContinuesHandler::ReadDestinationPos() {
  if (!TcpSocket_) return false;
  // The stored part of a cut-off transfer is the storage side's partial file.
  transfer::TNetworkFileFindHandle find;
  find.SetTcpSocket(TcpSocket_);
  find.SetFilePath(transfer::CopyFileUtil::getPartialPath(DesFilePath));
  find.Update();
  if (!find.getIsExist()) return false;
  Position = find.getFileSize();
  return Position <= FileSize;
}

void TNetworkSendContinuesHandler::RemoveDestinationPartial() {
  if (!TcpSocket_ || !TcpSocket_->IsOpen()) return;
  Sock::SendData(TcpSocket_, "4");
  Sock::SendData(TcpSocket_, core::ListNameUtil::ToLine(transfer::CopyFileUtil::getPartialPath(DesFilePath)));
  Sock::SendData(TcpSocket_, false);
  Sock::RevData(TcpSocket_, TNetworkBackupResultHandle::kRemoveReplySeconds);
}

bool TNetworkSendContinuesHandler::FileCopy() {
  Sock::SendData(TcpSocket_, "2");
  Sock::SendData(TcpSocket_, core::ListNameUtil::ToLine(DesFilePath));
  Sock::SendData(TcpSocket_, false);
  TBackupSendFileOperator op;
  op.SetParams(*Params);
  transfer::TNetworkSendFileHandle send;
  send.SetTcpSocket(TcpSocket_);
  send.SetSendFileOperator(&op);
  send.SetEncryptInfo(IsEncrypted, Password);
  send.SetReadStreamPos(Position);
  send.SetSendFilePath(FilePath);
  send.SetIsStoredCopy(Params->CopyForm != nullptr);
  send.SetIsSourceEntry(Params->getIsSourceEntry());
  if (send.Update()) return true;
  // The entry stays; the scan that follows finds the file not stored and sends it.
  op.TakeBackCompleted();
  return false;
}

}  // namespace stow::backup
