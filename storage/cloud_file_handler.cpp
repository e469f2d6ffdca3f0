#include "storage/cloud_file_handler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/computer_key.h"
#include "core/daily_log.h"
#include "core/list_name.h"
#include "core/my_file_path.h"
#include "core/my_hard_disk.h"
#include "core/safe_path.h"
#include "core/settings.h"
#include "core/web_report.h"
#include "network/contact_queues.h"
#include "network/peer_key.h"
#include "network/peer_model.h"
#include "network/socket_util.h"
#include "network/source_penalty.h"
#include "network/tcp_conn.h"
#include "platform/env.h"
#include "storage/cloud_pack.h"
#include "storage/cloud_registry.h"
#include "storage/stored_names.h"
#include "transfer/deleted_edition.h"
#include "transfer/entry_names.h"
#include "transfer/file_mode.h"
#include "transfer/folder_search.h"
#include "transfer/item_version.h"
#include "transfer/net_transfer.h"
#include "transfer/remote_find.h"

namespace stow::storage {

namespace fs = std::filesystem;
using network::MySocketUtil::RevBoolData;
using network::MySocketUtil::RevData;
using network::MySocketUtil::RevIntData;
using network::MySocketUtil::RevJsonBool;
using network::MySocketUtil::RevJsonInt64;
using network::MySocketUtil::RevJsonStr;
using network::MySocketUtil::SendData;
using network::MySocketUtil::SendJsonStr;

TMyCloudFileHandler* MyCloudFileHandler = nullptr;

namespace {

// One per stored item: an owner's write mark and a copy's check of it before it puts a
// received file in place take it, so that no mark comes between the check and the place.
std::mutex& ItemPlaceLock(const std::string& OwnerID, const std::string& BackupPath) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard<std::mutex> lock(guard);
  std::unique_ptr<std::mutex>& slot = locks[OwnerID + "\n" + BackupPath];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::mutex HooksLock;
CloudAccessUtil::TCloudAccessRule AccessRule;
CloudAccessUtil::TServerCopyRule ServerCopyRule;
CloudAccessUtil::TCopyKeptOutHook CopyKeptOutHook;
CloudBackConnHooks BackConnHooks;
CloudPreviewHooks PreviewHooks;

CloudBackConnHooks GetBackConnHooks() {
  std::lock_guard<std::mutex> lock(HooksLock);
  return BackConnHooks;
}

CloudPreviewHooks GetPreviewHooks() {
  std::lock_guard<std::mutex> lock(HooksLock);
  return PreviewHooks;
}

// The largest text preview (request "37").
constexpr int64_t kMaxTextPreviewSize = 1048576;
constexpr char kWordTextEnd[] = "<Stowhaven_Word_567>";
// What the registry of threads shows of a line.
constexpr size_t kDebugLineChars = 200;

// One line of an item dialogue: waits up to |seconds| in one-second steps, so that a
// stopping service or a closed connection ends the wait early. Empty on any of these.
std::string ReadDialogueLine(TcpSocket* socket, TMyCloudFileHandler* handler, int seconds) {
  for (int i = 0; i < seconds; ++i) {
    if (!handler->getIsRun() || !socket->IsOpen()) return {};
    int ready = socket->WaitReadable(1000);
    if (ready < 0) return {};
    // The line has begun; the default read takes it (and shows it in the debug window).
    if (ready > 0) return RevData(socket);
  }
  return {};
}

// The stored (or recycle) path of a source path, confined beneath the owner's folder;
// empty when the path would leave it.
std::string MapPath(const std::string& cloud_path, const std::string& owner, const std::string& file_path,
                    bool recycle) {
  std::string rel = core::MyFilePath::getDownloadPath(file_path);
  if (recycle) rel = std::string(core::MyFilePath::kRecycledFolder) + "/" + rel;
  std::optional<std::string> path = core::JoinBeneath(core::MyFilePath::getCloudPcPath(cloud_path, owner), rel);
  return path ? *path : std::string();
}

// MapPath of a recycled edition, which a name too long for its mark keeps under a cut name.
std::string MapKeptPath(const std::string& cloud_path, const std::string& owner, const std::string& file_path) {
  const std::string rel =
      std::string(core::MyFilePath::kRecycledFolder) + "/" + core::MyFilePath::getDownloadPath(file_path);
  const std::string root = core::MyFilePath::getCloudPcPath(cloud_path, owner);
  std::optional<std::string> path =
      transfer::DeletedEditionUtil::JoinKept(rel, [&](const std::string& r) { return core::JoinBeneath(root, r); });
  return path ? *path : std::string();
}

// A path of a server copy: relative to the storage folder and beginning with an owner's
// folder, so that a copy can reach nothing but owners' data. Empty when it may not.
std::string MapCopyPath(const std::string& cloud_path, const std::string& file_path) {
  if (!core::IsValidPcId(file_path.substr(0, file_path.find('/')))) return {};
  std::optional<std::string> path = core::JoinBeneath(cloud_path, file_path);
  return path ? *path : std::string();
}

// Where a path of an item dialogue lies: a server copy names stored paths themselves
// (recycled editions included), an owner names its source paths.
std::string MapItemPath(const std::string& cloud_path, const std::string& owner, bool server_copy,
                        const std::string& file_path, bool recycle) {
  return server_copy ? MapCopyPath(cloud_path, file_path) : MapPath(cloud_path, owner, file_path, recycle);
}

// The folder that every path of an item dialogue lies beneath: the owner's folder, or the
// storage folder for a server copy.
std::string ItemBasePath(const std::string& cloud_path, const std::string& owner, bool server_copy) {
  return server_copy ? cloud_path : core::MyFilePath::getCloudPcPath(cloud_path, owner);
}

// MapItemPath confined by name only, for the restore pack, which opens it beneath
// ItemBasePath without following links: looking at every folder on the way for each of
// many small files would cost more than reading them.
std::string NameItemPath(const std::string& cloud_path, const std::string& owner, bool server_copy,
                         const std::string& file_path, bool recycle) {
  std::string rel = file_path;
  if (server_copy) {
    if (!core::IsValidPcId(file_path.substr(0, file_path.find('/')))) return {};
  } else {
    rel = core::MyFilePath::getDownloadPath(file_path);
    if (recycle) rel = std::string(core::MyFilePath::kRecycledFolder) + "/" + rel;
  }
  std::optional<std::string> checked = core::CheckRelative(rel);
  if (!checked) return {};
  const std::string path = core::MyFilePath::getPath(ItemBasePath(cloud_path, owner, server_copy)) + *checked;
  return recycle && !server_copy ? transfer::DeletedEditionUtil::getKeptPath(path) : path;
}

std::string OneLine(std::string text) {
  // A reply of one line must not carry a line break: the peer would read the rest as the
  // next reply.
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

std::string EmptyListing() {
  transfer::TScanFileHash files;
  transfer::TScanFolderHash folders;
  transfer::TGetNetworkFullFolderResultStrHandle builder;
  builder.SetFileHash(&files);
  builder.SetFolderHash(&folders);
  return builder.get();
}

template <class F>
auto CallHook(const F& hook, const std::string& path) -> decltype(hook(path)) {
  try {
    if (hook) return hook(path);
  } catch (...) {
  }
  return {};
}

void Debug(const std::string& type, const std::string& text) {
  core::DebugLock()->Debug(type, text.substr(0, kDebugLineChars));
}

// Answers a receive request that is refused: the opening dialogue runs and the target
// cannot be created, so the sender reports a write error and the connection stays usable.
class TCloudRefuseReceiveHandle : public transfer::TNetworkReceiveBaseHandle {
 public:
  std::string getReceiveName() override { return "qx_refused"; }

 protected:
  bool CheckSpace() override { return true; }
  bool CreateWriteStream() override { return false; }
  bool WriteData(const char*, int64_t) override { return false; }
};

// Answers a send request that is refused: the source "cannot be read".
class TCloudRefuseSendHandle : public transfer::TNetworkSendBaseHandle {
 public:
  std::string getSendName() override { return "qx_refused"; }

 protected:
  bool CreateReadStream() override { return false; }
  int64_t ReadData(char*, int64_t, int64_t) override { return 0; }
};

// Sends an in-memory stream with the transfer dialogue.
void SendStream(TcpSocket* socket, TMyCloudFileHandler* handler, const std::string& stream,
                transfer::TTransferBuffers* buffers = nullptr) {
  TCloudSendFileOperator op(handler);
  transfer::TNetworkSendStreamHandle send;
  send.SetTcpSocket(socket);
  send.SetBuffers(buffers);
  send.SetSendFileOperator(&op);
  send.SetSendStream(&stream);
  send.Update();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Access rule and hooks

namespace CloudAccessUtil {

void SetAccessRule(TCloudAccessRule rule) {
  std::lock_guard<std::mutex> lock(HooksLock);
  AccessRule = std::move(rule);
}

namespace {

}  // namespace

bool DefaultAccessRule(const std::string& OwnerID, const std::string& RemoteKey, bool IsWrite) {
  if (RemoteKey.empty()) return false;
  if (network::PeerKeyUtil::IsPinned(OwnerID, RemoteKey)) return true;
  // Computers logged in to the owner's account may read its backups (to restore them);
  // only the owner itself changes them.
  if (IsWrite) return false;
  const std::string owner_account = network::MyNetPcInfoReadUtil::ReadAccount(OwnerID);
  if (owner_account.empty()) return false;
  for (const std::string& pc_id : network::TNetPcReadPcIDsByKey().get(RemoteKey))
    if (network::MyNetPcInfoReadUtil::ReadAccount(pc_id) == owner_account) return true;
  return false;
}

TCloudAccess ReadAccess(const std::string& CloudPath, const std::string& OwnerPcID, const std::string& RemoteKey) {
  TCloudAccess access;
  // No owner: another server of the cloud copies stored data, owner folders and all.
  access.IsServerCopy = OwnerPcID.empty() && CheckServerCopy(RemoteKey);
  if (!access.IsServerCopy && !core::IsValidPcId(OwnerPcID)) return access;
  if (!MyCloudInfoReadUtil::ReadCloudPathExist(CloudPath) || !core::MyHardDisk::getPathDriverExist(CloudPath))
    return access;
  if (access.IsServerCopy) {
    access.CanRead = access.CanWrite = true;
  } else {
    // A computer is its key: the address of the connection decides nothing here.
    access.CanRead = CheckAccess(OwnerPcID, RemoteKey, false);
    access.CanWrite = CheckAccess(OwnerPcID, RemoteKey, true);
    if (!access.CanRead && !access.CanWrite) return access;
    access.CanRead = true;  // whoever may write the owner's data may also read it
  }
  access.Result = core::MyFilePath::getIsModify(CloudPath) ? "OK" : "CannotWrite";
  return access;
}

bool CheckAccess(const std::string& OwnerID, const std::string& RemoteKey, bool IsWrite) {
  TCloudAccessRule rule;
  {
    std::lock_guard<std::mutex> lock(HooksLock);
    rule = AccessRule;
  }
  try {
    return rule ? rule(OwnerID, RemoteKey, IsWrite) : DefaultAccessRule(OwnerID, RemoteKey, IsWrite);
  } catch (...) {
    return false;
  }
}

void SetServerCopyRule(TServerCopyRule rule) {
  std::lock_guard<std::mutex> lock(HooksLock);
  ServerCopyRule = std::move(rule);
}

bool CheckServerCopy(const std::string& RemoteKey) {
  TServerCopyRule rule;
  {
    std::lock_guard<std::mutex> lock(HooksLock);
    rule = ServerCopyRule;
  }
  if (!rule || RemoteKey.empty()) return false;
  try {
    return rule(RemoteKey);
  } catch (...) {
    return false;
  }
}

void SetCopyKeptOutHook(TCopyKeptOutHook hook) {
  std::lock_guard<std::mutex> lock(HooksLock);
  CopyKeptOutHook = std::move(hook);
}

}  // namespace CloudAccessUtil

void SetCloudBackConnHooks(CloudBackConnHooks hooks) {
  std::lock_guard<std::mutex> lock(HooksLock);
  BackConnHooks = std::move(hooks);
}

void SetCloudPreviewHooks(CloudPreviewHooks hooks) {
  std::lock_guard<std::mutex> lock(HooksLock);
  PreviewHooks = std::move(hooks);
}

// ---------------------------------------------------------------------------------------------
// One request

namespace {

class TCloudFileHandle {
 public:
  TCloudFileHandle(TcpSocket* socket, TMyCloudFileHandler* handler) : TcpSocket_(socket), Handler(handler) {}

  void SetFileInfo(const std::string& file_req, const std::string& file_path, bool is_deleted) {
    FileReq = file_req;
    FilePath = file_path;
    IsDeleted = is_deleted;
  }
  void SetFolderMode(std::optional<uint32_t> mode) { FolderMode = mode; }
  void SetItemInfo(const std::string& cloud_path, const std::string& owner, const std::string& backup_path,
                   bool can_read, bool can_write, bool is_server_copy) {
    CloudPath = cloud_path;
    OwnerPcID = owner;
    BackupPath = backup_path;
    CanRead = can_read;
    CanWrite = can_write;
    IsServerCopy = is_server_copy;
  }
  void SetDialogue(TCompressRestoreFileHandle* pack, core::TFileEditionHash* editions,
                   transfer::TTransferBuffers* buffers, std::set<std::string>* not_kept) {
    CompressRestoreFileHandle = pack;
    FileEditionHash = editions;
    TransferBuffers = buffers;
    NotKeptPaths = not_kept;
  }
  // A server copy's: what a received file must pass just before it replaces anything.
  void SetPlaceGuard(transfer::TNetworkReceiveFileHandle::TPlaceGuard guard) { PlaceGuard = std::move(guard); }
  // A server copy's: removes a stored path (a file, or a folder with its tree) that the
  // copy's source lacks, where it may.
  using TCopyRemover = std::function<void(const std::string& Path, bool IsFolder)>;
  void SetCopyRemover(TCopyRemover remover) { CopyRemover = std::move(remover); }

  // Requests that change what is stored.
  bool IsWrite() const {
    return FileReq == "2" || FileReq == "3" || FileReq == "4" || FileReq == "5" || FileReq == "6" ||
           FileReq == "7";
  }

  void Update() {
    if (FileReq == "28") {
      AddToPack();
      return;
    }
    CloudFilePath = MapItemPath(CloudPath, OwnerPcID, IsServerCopy, FilePath, false);
    CloudRecyclePath = MapItemPath(CloudPath, OwnerPcID, IsServerCopy, FilePath, true);
    RequestFilePath = IsDeleted ? CloudRecyclePath : CloudFilePath;
    // Only a read names an edition, which may be kept under a cut name.
    if (IsDeleted && !IsWrite() && !IsServerCopy) RequestFilePath = MapKeptPath(CloudPath, OwnerPcID, FilePath);
    const std::string& c = FileReq;
    if (c == "0") FileInfo();
    else if (c == "1") FolderListing();
    else if (c == "2") ReceiveFile();
    else if (c == "3") CreateFolder();
    else if (c == "4") DeleteFile();
    else if (c == "5") DeleteFolder();
    else if (c == "6" || c == "7") Recycle(c == "7");
    else if (c == "8") SendFile();
    else if (c == "20") DeletedEditions();
    else if (c == "21") Search();
    else if (c == "33" || c == "37" || c == "39") StreamPreview();
    else if (c == "34") WordPreview();
    else if (c == "35" || c == "36" || c == "38" || c == "40") TextPreview();
  }

 private:
  bool CanReadPath() const { return CanRead && !RequestFilePath.empty(); }
  // A preview reads only a stored copy: a regular file at the name, no link or pipe.
  bool CanPreviewPath() const {
    struct stat st;
    return CanReadPath() && ::lstat(RequestFilePath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  bool CanWritePath() const { return CanWrite && !RequestFilePath.empty(); }
  // A server copy adds, and removes only through its CopyRemover.
  bool CanDelete() const { return CanWrite && !IsServerCopy; }

  void FileInfo() {
    if (!CanReadPath()) {
      SendJsonStr(TcpSocket_, "IsExistFile", false);
      return;
    }
    transfer::TNetworkFileAccessFindHandle find(RequestFilePath);
    find.SetTcpSocket(TcpSocket_);
    find.Update();
  }

  void FolderListing() {
    bool modes = false;
    bool deep = transfer::ListingLineUtil::ReadDeepLine(RevData(TcpSocket_), &modes);
    bool filter = RevJsonBool(TcpSocket_);
    if (!CanReadPath()) {
      if (filter) {
        RevData(TcpSocket_);
        RevData(TcpSocket_);
        RevData(TcpSocket_);
      }
      SendJsonStr(TcpSocket_, "FolderResponse", EmptyListing());
      return;
    }
    transfer::TNetworkFolderAccessFindHandle find(RequestFilePath);
    find.SetTcpSocket(TcpSocket_);
    find.SetIsDeep(deep);
    find.SetIsFilter(filter);
    find.SetIsFileModes(modes);
    find.SetFileEditionHash(FileEditionHash);
    find.Update();
  }

  void ReceiveFile() {
    TCloudRecieveFileOperator op(Handler);
    if (!CanWritePath() || (NotKeptPaths && NotKeptPaths->count(RequestFilePath))) {
      TCloudRefuseReceiveHandle refuse;
      refuse.SetTcpSocket(TcpSocket_);
      refuse.SetRecieveFileOperator(&op);
      refuse.Update();
      return;
    }
    transfer::TNetworkReceiveFileHandle receive;
    receive.SetTcpSocket(TcpSocket_);
    receive.SetRecieveFileOperator(&op);
    receive.SetBuffers(TransferBuffers);
    receive.SetReceiveFilePath(RequestFilePath);
    receive.SetFileModeRule(transfer::TFileModeRule::kStoredCopy);
    receive.SetPlaceGuard(PlaceGuard);
    receive.Update();
  }

  void CreateFolder() {
    if (!CanWritePath()) return;
    struct stat st;
    const bool existed = ::lstat(RequestFilePath.c_str(), &st) == 0;
    // The stored folder stays private; its source's bits go into the record beside it.
    if (!transfer::FileModeUtil::MakeFolders(RequestFilePath)) return;
    // An item's folder made now holds the names this build writes (an earlier build's item
    // took its marks when the dialogue began).
    if (!existed &&
        !transfer::EntryNamesUtil::RecordNewFolder(ItemBasePath(CloudPath, OwnerPcID, IsServerCopy), RequestFilePath))
      core::WriteLog("Error   How the names of a stored folder read could not be kept: " + RequestFilePath);
    if (!FolderMode) return;
    if (!transfer::FileModeUtil::WriteStoredFolderMode(RequestFilePath, FolderMode))
      core::WriteLog("Error   The permission bits of a stored folder could not be kept: " + RequestFilePath);
  }

  void DeleteFile() {
    if (IsServerCopy && CopyRemover && CanWritePath()) CopyRemover(RequestFilePath, false);
    if (CanDelete() && !RequestFilePath.empty()) {
      struct stat st;
      // Only a file (or a link as an entry); a folder goes through request "5".
      if (::lstat(RequestFilePath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(RequestFilePath.c_str());
    }
    SendData(TcpSocket_, "1");
  }

  void DeleteFolder() {
    if (IsServerCopy && CopyRemover && CanWritePath()) CopyRemover(RequestFilePath, true);
    if (CanDelete() && !RequestFilePath.empty()) Handler->AddRemovePath(RequestFilePath);
    SendData(TcpSocket_, "1");
  }

  void Recycle(bool is_folder) {
    int32_t keep = RevIntData(TcpSocket_);
    bool kept = true;
    // Always from the stored copy into the recycle area, whatever IsDeleted says.
    if (CanDelete() && !CloudFilePath.empty() && !CloudRecyclePath.empty()) {
      if (is_folder) {
        transfer::TFolderRecycleHandle recycle;
        recycle.SetPathInfo(CloudFilePath, CloudRecyclePath);
        recycle.SetKeepEditionCount(keep);
        kept = recycle.Update();
      } else {
        transfer::TFileRecycleHandle recycle;
        recycle.SetPathInfo(CloudFilePath, CloudRecyclePath);
        recycle.SetSaveDeletedEdition(keep);
        kept = recycle.Update();
      }
    }
    // The owner replaces a file only once its old edition is kept: a file left in place
    // must not be written over by this dialogue either.
    if (!kept && NotKeptPaths) NotKeptPaths->insert(CloudFilePath);
    SendData(TcpSocket_, kept ? transfer::kEditionKeptLine : transfer::kEditionNotKeptLine);
  }

  void SendFile() {
    int64_t position = RevJsonInt64(TcpSocket_);
    bool zip = RevJsonBool(TcpSocket_);
    TCloudSendFileOperator op(Handler);
    if (!CanReadPath()) {
      TCloudRefuseSendHandle refuse;
      refuse.SetTcpSocket(TcpSocket_);
      refuse.SetSendFileOperator(&op);
      refuse.Update();
      return;
    }
    transfer::TNetworkSendFileHandle send;
    send.SetTcpSocket(TcpSocket_);
    send.SetBuffers(TransferBuffers);
    send.SetSendFileOperator(&op);
    send.SetIsZip(zip);
    send.SetReadStreamPos(position);
    send.SetSendFilePath(RequestFilePath);
    send.SetIsStoredCopy(true);
    send.Update();
  }

  void DeletedEditions() {
    if (!CanReadPath()) {
      SendData(TcpSocket_, transfer::kListEmpty);
      return;
    }
    transfer::TNetworkFileDeletedListAccessFindHandle find(RequestFilePath);
    find.SetTcpSocket(TcpSocket_);
    find.Update();
  }

  void Search() {
    std::string mask = RevData(TcpSocket_);
    bool encrypted = RevBoolData(TcpSocket_);
    std::string ext = RevData(TcpSocket_);
    if (!CanReadPath()) {
      // The closing exchange of a search that found nothing.
      SendData(TcpSocket_, EmptyListing());
      RevData(TcpSocket_);
      SendData(TcpSocket_, "-1");
      return;
    }
    transfer::TScanFileHash files;
    transfer::TScanFolderHash folders;
    transfer::TNetworkFolderSearchAccessHandle search;
    search.SetTcpSocket(TcpSocket_);
    search.SetFolderPath(RequestFilePath);
    search.SetResultFolderPath("");
    search.SetSerachName(mask);
    search.SetEncryptInfo(encrypted, ext);
    // Recycled names are matched without their edition suffix, as the local search does.
    search.SetIsDeleted(IsDeleted);
    search.SetResultFile(&files);
    search.SetResultFolder(&folders);
    search.Update();
    search.LastRefresh();
  }

  void AddToPack() {
    std::string path;
    if (CanRead) path = NameItemPath(CloudPath, OwnerPcID, IsServerCopy, FilePath, IsDeleted);
    CompressRestoreFileHandle->AddFile(FilePath, path, IsDeleted);
  }

  void StreamPreview() {
    std::optional<std::string> stream;
    if (CanPreviewPath()) {
      CloudPreviewHooks hooks = GetPreviewHooks();
      if (FileReq == "33") stream = CallHook(hooks.PictureStream, RequestFilePath);
      else if (FileReq == "39") stream = CallHook(hooks.ExeIconStream, RequestFilePath);
      else stream = ReadTextPreview(RequestFilePath);
    }
    SendData(TcpSocket_, stream.has_value());
    if (stream) SendStream(TcpSocket_, Handler, *stream);
  }

  void WordPreview() {
    std::string text;
    if (CanPreviewPath()) text = CallHook(GetPreviewHooks().WordText, RequestFilePath);
    // The text may span lines; the end mark tells the reader where it stops.
    SendData(TcpSocket_, text);
    SendData(TcpSocket_, kWordTextEnd);
  }

  void TextPreview() {
    std::string text;
    if (CanPreviewPath()) {
      CloudPreviewHooks hooks = GetPreviewHooks();
      if (FileReq == "35") text = CallHook(hooks.ExcelText, RequestFilePath);
      else if (FileReq == "36") text = CallHook(hooks.CompressText, RequestFilePath);
      else if (FileReq == "38") text = CallHook(hooks.ExeText, RequestFilePath);
      else text = CallHook(hooks.MusicText, RequestFilePath);
    }
    SendData(TcpSocket_, OneLine(text));
  }

  static std::optional<std::string> ReadTextPreview(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxTextPreviewSize)
      return std::nullopt;
    std::string bytes;
    if (!platform::CurrentEnv()->ReadFileToString(path, &bytes) ||
        static_cast<int64_t>(bytes.size()) > kMaxTextPreviewSize)
      return std::nullopt;
    return bytes;
  }

  TcpSocket* TcpSocket_;
  TMyCloudFileHandler* Handler;
  std::string FileReq;
  std::string FilePath;
  bool IsDeleted = false;
  std::optional<uint32_t> FolderMode;  // request "3": the source folder's bits, where sent
  std::string CloudPath;
  std::string OwnerPcID;
  std::string BackupPath;
  bool CanRead = false;
  bool CanWrite = false;
  bool IsServerCopy = false;
  std::string CloudFilePath;
  std::string CloudRecyclePath;
  std::string RequestFilePath;
  TCompressRestoreFileHandle* CompressRestoreFileHandle = nullptr;  // the dialogue's
  core::TFileEditionHash* FileEditionHash = nullptr;                // the dialogue's
  transfer::TTransferBuffers* TransferBuffers = nullptr;            // the dialogue's
  std::set<std::string>* NotKeptPaths = nullptr;                    // the dialogue's
  transfer::TNetworkReceiveFileHandle::TPlaceGuard PlaceGuard;
  TCopyRemover CopyRemover;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Item dialogue

TCloudFileRequestHandle::TCloudFileRequestHandle(TcpSocket* socket, TMyCloudFileHandler* handler,
                                                 transfer::TTransferBuffers* buffers, TRestorePackSender* pack_sender,
                                                 const TCloudItemHeader* header)
    : TcpSocket_(socket), Handler(handler), TransferBuffers(buffers), PackSender(pack_sender), Header(header) {}

TCloudFileRequestHandle::~TCloudFileRequestHandle() = default;

std::string TCloudItemHeader::CloudPath() const { return network::MySocketUtil::ReadMsgToMsgStr(CloudPathLine); }
std::string TCloudItemHeader::OwnerPcID() const { return network::MySocketUtil::ReadMsgToMsgStr(OwnerLine); }

bool TCloudFileRequestHandle::ReadHeader() {
  if (Header) {
    // Read by the header stage; shown as the default read shows every line it takes.
    for (const std::string* line : {&Header->CloudPathLine, &Header->OwnerLine, &Header->SourceLine})
      network::ReceiveLog(*line);
    SetHeader(*Header);
    Header = nullptr;
    return TcpSocket_->IsOpen();
  }
  TCloudItemHeader header;
  header.CloudPathLine = ReadDialogueLine(TcpSocket_, Handler, kCloudLineSeconds);
  header.OwnerLine = ReadDialogueLine(TcpSocket_, Handler, kCloudLineSeconds);
  header.SourceLine = ReadDialogueLine(TcpSocket_, Handler, kCloudLineSeconds);
  SetHeader(header);
  return TcpSocket_->IsOpen();
}

void TCloudFileRequestHandle::SetHeader(const TCloudItemHeader& header) {
  CloudPath = header.CloudPath();
  OwnerPcID = header.OwnerPcID();
  transfer::TCopySourceLine source;
  try {
    if (!header.SourceLine.empty()) source.SetMsg(header.SourceLine);
  } catch (...) {
  }
  BackupPath = source.MsgStr;
  CopyOwnerID = source.OwnerID;
  CopyBackupPath = source.BackupPath;
  CopyItemVersion = transfer::ItemVersionUtil::getOtherVersion(source.ItemVersion);
}

std::string TCloudFileRequestHandle::CheckAccess() {
  // Nothing is created before the owner, the folder and the caller have been checked.
  const CloudAccessUtil::TCloudAccess access = CloudAccessUtil::ReadAccess(CloudPath, OwnerPcID, TcpSocket_->PeerKey());
  IsServerCopy = access.IsServerCopy;
  CanRead = access.CanRead;
  CanWrite = access.CanWrite;
  if (access.Result == "NotExit") return access.Result;
  if (IsServerCopy) {
    CheckCopyVersion();
  } else if (CanWrite) {
    std::error_code ec;
    fs::create_directories(core::MyFilePath::getCloudPcPath(CloudPath, OwnerPcID), ec);
  }
  return access.Result;
}

void TCloudFileRequestHandle::CheckCopyVersion() {
  IsCopyItem = core::IsValidPcId(CopyOwnerID) && !CopyBackupPath.empty();
  if (!IsCopyItem) return;
  DesItemVersion = AnswerVersion = MyCloudInfoReadUtil::ReadItemVersion(CloudPath, CopyOwnerID, CopyBackupPath);
  // Kept even when the copy does not get through: a landing here must go above it.
  MyCloudItemVersionApi::SeeItemVersion(CloudPath, CopyOwnerID, CopyBackupPath, CopyItemVersion);
  // A mark whose notice never came (the owner's run here was cut off for good) would keep
  // every copy out for ever: past a bound after the owner's last write it ends.
  // Under the lock an owner's write marks under, so that no write comes between.
  {
    std::lock_guard<std::mutex> lock(ItemPlaceLock(CopyOwnerID, CopyBackupPath));
    std::optional<int64_t> last_write = TCloudItemLandedInfo(CopyOwnerID, CopyBackupPath).LastWriteMs();
    if (last_write && NowMs() - *last_write > MyCloudItemVersionApi::MarkBoundMs())
      MyCloudItemVersionApi::EndMark(CloudPath, CopyOwnerID, CopyBackupPath, "no notice of its run came in time");
  }
  // An owner wrote here and its notice has not raised the version yet: what is stored is
  // newer than the version says, so newer than any copy. The answer says so to the copier
  // (a version above its own) and the notice's rise sends the item on.
  const bool writing = TCloudItemLandedInfo(CopyOwnerID, CopyBackupPath).IsMarked();
  // The same version landed here too, and reached no other server: two runs of the owner's
  // while the servers were apart. Both sides order them alike, by their keys, so the two
  // copies never replace each other; the loser's writes are kept as editions.
  const bool tie_kept = !writing && DesItemVersion > 0 && CopyItemVersion == DesItemVersion &&
                        MyCloudInfoReadUtil::ReadUnsentVersion(CloudPath, CopyOwnerID, CopyBackupPath) ==
                            TCloudBackupPathInfo::kUnsentPending &&
                        TcpSocket_->PeerKey() < core::ComputerKey::OwnKey();
  if (writing || tie_kept) {
    AnswerVersion = transfer::ItemVersionUtil::getNextVersion(std::max(DesItemVersion, CopyItemVersion));
  } else if (transfer::ItemVersionUtil::getCopyRule(CopyItemVersion, DesItemVersion) != transfer::TCopyRule::KeepDes) {
    // Let in: what it replaces of writes here that no other server has is kept.
    UnsentVersion = MyCloudItemVersionApi::MeetCopy(CloudPath, CopyOwnerID, CopyBackupPath, CopyItemVersion);
    return;
  }
  // What this computer holds of the item is newer than what the copier has: the copier
  // reads that from the answer and sends nothing, and nothing it might send is written.
  CanWrite = false;
  core::WriteLog(OneLine(std::string(writing    ? "Copy kept out, an owner's write here waits for its notice: "
                                     : tie_kept ? "Copy kept out, the same version landed here, which goes first: "
                                                : "Copy kept out, a later version is stored here: ") +
                         CopyOwnerID + " " + CopyBackupPath));
  if (writing) return;
  // The newer data goes the other way.
  CloudAccessUtil::TCopyKeptOutHook hook;
  {
    std::lock_guard<std::mutex> lock(HooksLock);
    hook = CopyKeptOutHook;
  }
  if (!hook) return;
  try {
    hook(TcpSocket_->PeerKey(), CloudPath, CopyOwnerID, CopyBackupPath);
  } catch (...) {
  }
}

void TCloudFileRequestHandle::CheckCopyStillBehind() {
  if (!IsCopyItem || !CanWrite || !TCloudItemLandedInfo(CopyOwnerID, CopyBackupPath).IsMarked()) return;
  CanWrite = false;
  core::WriteLog(OneLine("Copy kept out from here on, an owner wrote here meanwhile: " + CopyOwnerID + " " +
                         CopyBackupPath));
}

void TCloudFileRequestHandle::MarkLanded() {
  if (IsServerCopy || !CanWrite || !core::IsValidPcId(OwnerPcID)) return;
  std::lock_guard<std::mutex> lock(ItemPlaceLock(OwnerPcID, BackupPath));
  MyCloudItemVersionApi::MarkLanded(OwnerPcID, BackupPath);
}

bool TCloudFileRequestHandle::PlaceCopied(const std::string& Written, const std::string& Target,
                                          const std::function<bool()>& Place) {
  // A pack or file in flight when the owner wrote: the check before the request came
  // before that write, so it is made again here, under the lock the mark takes.
  std::lock_guard<std::mutex> lock(ItemPlaceLock(CopyOwnerID, CopyBackupPath));
  CheckCopyStillBehind();
  return CanWrite && PlaceKeeping(Written, Target, Place);
}

void TCloudFileRequestHandle::RemoveCopied(const std::string& Path, bool IsFolder) {
  // Only where both versions are known and the item is registered here, and only beneath
  // its own stored path: never the item itself, its editions, another item's data, or an
  // item stored inside it.
  if (DesItemVersion <= 0 || CopyItemVersion <= 0) return;
  const std::string item = MapPath(CloudPath, CopyOwnerID, CopyBackupPath, false);
  if (item.empty() || Path.size() <= item.size() + 1 || Path.compare(0, item.size() + 1, item + "/") != 0) return;
  bool registered = false;
  for (const auto& stored : MyCloudInfoReadUtil::ReadCloudOwnerBackupPathList(CloudPath, CopyOwnerID)) {
    if (stored->BackupPath == CopyBackupPath) {
      registered = true;
      continue;
    }
    const std::string other = MapPath(CloudPath, CopyOwnerID, stored->BackupPath, false);
    if (!other.empty() && (other == Path || other.compare(0, Path.size() + 1, Path + "/") == 0 ||
                           Path.compare(0, other.size() + 1, other + "/") == 0))
      return;
  }
  if (!registered) return;
  std::lock_guard<std::mutex> lock(ItemPlaceLock(CopyOwnerID, CopyBackupPath));
  CheckCopyStillBehind();
  struct stat st;
  if (!CanWrite || ::lstat(Path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) != IsFolder) return;
  // Kept as editions, always: the destination cannot tell whether its copy is the last one
  // of those bytes. Writes here that reached no other server go after the editions the
  // source numbered.
  const bool unsent = UnsentVersion != 0;
  const std::string recycle = MapPath(CloudPath, CopyOwnerID, CopyBackupPath, true) + Path.substr(item.size());
  constexpr int32_t kKeepAll = std::numeric_limits<int32_t>::max();
  if (IsFolder) {
    transfer::TFolderRecycleHandle recycled;
    recycled.SetPathInfo(Path, recycle);
    recycled.SetKeepEditionCount(kKeepAll);
    if (recycled.Update() && unsent)
      core::WriteLog(OneLine("Kept as editions, writes here that reached no other server, removed by a copy: " + Path));
    return;
  }
  transfer::TFileRecycleHandle recycled;
  recycled.SetPathInfo(Path, recycle);
  recycled.SetSaveDeletedEdition(kKeepAll);
  recycled.SetIsLast(unsent);
  if (recycled.Update() && unsent && !recycled.getKeptPath().empty())
    core::WriteLog(OneLine("Kept as an edition, a write here that reached no other server, replaced by a copy: " +
                           Path + " -> " + recycled.getKeptPath()));
}

bool TCloudFileRequestHandle::PlaceKeeping(const std::string& Written, const std::string& Target,
                                           const std::function<bool()>& Place) {
  // Target lies beneath an owner's folder of this storage folder (MapCopyPath): a stored
  // file keeps its editions in the owner's recycle folder, an edition beside itself.
  const std::string root = core::MyFilePath::getPath(CloudPath);
  if (Target.compare(0, root.size(), root) != 0) return false;
  const std::string rel = Target.substr(root.size());
  const size_t slash = rel.find('/');
  if (slash == std::string::npos) return false;
  const std::string owner = rel.substr(0, slash), inner = rel.substr(slash + 1);
  const std::string recycled = std::string(core::MyFilePath::kRecycledFolder) + "/";
  std::string base;
  // An edition here that another edition of the source would take the number of is never
  // written over: it goes after the last (the numbers of the two sides may have parted). A
  // stored file is kept only where this side's writes reached no other server.
  const bool unsent = UnsentVersion != 0;
  if (inner.compare(0, recycled.size(), recycled) == 0) {
    const std::string name = core::MyFileInfo::getFileName(Target);
    if (core::MyFilePath::getDeletedEdition(name) <= 0) return Place();  // no edition: a copy's own leftover
    base = std::filesystem::path(Target).parent_path().string() + "/" + core::MyFilePath::getUndeleteName(name);
  } else {
    if (!unsent) return Place();
    base = core::MyFilePath::getPath(core::MyFilePath::getCloudPcPath(CloudPath, owner)) + recycled + inner;
  }
  // Only now, where something might be kept, is what stands there looked at.
  struct stat st;
  if (::lstat(Target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      transfer::DeletedEditionUtil::IsSameContent(Written, Target))
    return Place();
  transfer::TFileRecycleHandle keep;
  keep.SetPathInfo(Target, base);
  keep.SetIsLast(true);
  const bool kept = keep.Update();
  if (!kept) {
    if (!keep.getKeptPath().empty()) platform::CurrentEnv()->RenameNoReplace(keep.getKeptPath(), Target);
    core::WriteLog(OneLine("Error   A copy did not replace " + Target + ": what it holds could not be kept (" +
                           keep.getReason() + ")"));
    return false;
  }
  if (!keep.getKeptPath().empty() && unsent)
    core::WriteLog(OneLine("Kept as an edition, a write here that reached no other server, replaced by a copy: " +
                           Target + " -> " + keep.getKeptPath()));
  if (Place()) return true;
  if (!keep.getKeptPath().empty()) platform::CurrentEnv()->RenameNoReplace(keep.getKeptPath(), Target);
  return false;
}

void TCloudFileRequestHandle::Update() {
  core::DebugLock()->Debug("Handle Request");
  if (!ReadHeader()) return;
  std::string result = CheckAccess();
  CompressRestoreFileHandle = std::make_unique<TCompressRestoreFileHandle>(
      ItemBasePath(CloudPath, OwnerPcID, IsServerCopy), ItemRootPath(false), ItemRootPath(true));
  if (IsCopyItem) {
    transfer::TCopyAccessLine answer;
    answer.SetMsgInfo("CloudAccessResult", result);
    answer.ItemVersion = AnswerVersion;
    SendData(TcpSocket_, answer.getMsg());
  } else {
    SendJsonStr(TcpSocket_, "CloudAccessResult", result);
  }
  if (result != "OK") return;
  // The caller passed the access check: its requests (edition tables, lists) may be long.
  TcpSocket_->MarkProven();
  EnsureItemNames();
  CommandLoop();
}

void TCloudFileRequestHandle::EnsureItemNames() {
  // Before anything of the item is listed, served or written: an earlier build's names there
  // take their marks. A copy that names no item brings only this build's names.
  const std::string owner = IsServerCopy ? CopyOwnerID : OwnerPcID;
  const std::string path = IsServerCopy ? CopyBackupPath : BackupPath;
  if (IsServerCopy && !IsCopyItem) return;
  if (!StoredNamesUtil::EnsureItemNames(CloudPath, owner, path)) CanWrite = false;
}

void TCloudFileRequestHandle::CommandLoop() {
  for (;;) {
    std::string line = ReadDialogueLine(TcpSocket_, Handler, kCloudLineSeconds);
    if (line == "-1") return;
    if (line.empty() || !Handler->getIsRun()) {
      TcpSocket_->Close();
      return;
    }
    Debug("Handle", line + "  ");
    try {
      HandleLine(line);
    } catch (const std::exception&) {
      // A failed request ends there; the peer sees what was sent so far.
    }
  }
}

void TCloudFileRequestHandle::HandleLine(const std::string& line) {
  if (line == transfer::kHeartBeatLine) return;
  CheckCopyStillBehind();
  if (line == "27") {
    // The connection's memory: the receive clears it first, and the unpack reads only
    // what this receive wrote.
    std::string& stream = TransferBuffers->Whole;
    TCloudRecieveFileOperator op(Handler);
    transfer::TNetworkReceiveStreamHandle receive;
    receive.SetTcpSocket(TcpSocket_);
    receive.SetRecieveFileOperator(&op);
    receive.SetRevStream(&stream);
    receive.SetMaxStreamSize(kMaxPackStreamSize);
    receive.SetBuffers(TransferBuffers);
    bool received = receive.Update();
    if (!TcpSocket_->IsOpen()) return;
    bool stored = false;
    std::string refusal = kPackFailedLine;
    std::string save_path = ItemRootPath(false);
    std::unique_lock<std::mutex> place;
    if (IsCopyItem) {
      place = std::unique_lock<std::mutex>(ItemPlaceLock(CopyOwnerID, CopyBackupPath));
      CheckCopyStillBehind();
    }
    if (received && CanWrite && !save_path.empty()) {
      // Marked before anything is written, so no stored file goes without a mark.
      MarkLanded();
      TUncompressZipStreamHandle unpack(stream, save_path, TcpSocket_);
      if (IsServerCopy) {
        unpack.SetEntryNameRule([this](const std::string& name) { return !MapCopyPath(CloudPath, name).empty(); });
        // The place lock is held for the whole unpack.
        if (IsCopyItem)
          unpack.SetPlaceGuard([this](const std::string& written, const std::string& target,
                                      const std::function<bool()>& place) { return PlaceKeeping(written, target, place); });
      } else if (!NotKeptPaths.empty()) {
        unpack.SetEntryNameRule([this, root = core::MyFilePath::getPath(save_path)](const std::string& name) {
          return !NotKeptPaths.count(root + name);
        });
      }
      stored = unpack.Update();
      if (!stored) {
        // The owner logs why its files were not stored; so does this computer.
        if (unpack.getIsLackSpace()) refusal = transfer::kPackNoSpaceLine;
        core::WriteLog(OneLine("Error   A pack for " + OwnerPcID + " " + BackupPath + " was not stored: " +
                               (unpack.getIsLackSpace() ? "the storage folder has no space left"
                                                        : "not every file of it could be stored")));
      }
    }
    // "24" only when every entry is in place, so the sender never counts a lost file as done.
    SendData(TcpSocket_, stored ? std::string(kPackStoredLine) : refusal);
    return;
  }
  if (line == "29") {
    std::string stream = CompressRestoreFileHandle->ClosePack();
    if (PackSender)
      PackSender->Send(TcpSocket_, Handler, stream, TransferBuffers);
    else
      SendStream(TcpSocket_, Handler, stream, TransferBuffers);
    CompressRestoreFileHandle->ReturnPackBuffer(std::move(stream));
    // The peer acknowledges after unpacking; keep-alive lines may come first.
    while (TcpSocket_->IsOpen()) {
      std::string ack = RevData(TcpSocket_);
      if (ack != transfer::kHeartBeatLine) break;
    }
    return;
  }
  if (line == "30") {
    SendData(TcpSocket_, CompressRestoreFileHandle->getErrorStr());
    return;
  }
  if (line == "32") {
    core::TFileEditionHash received;
    core::FileEditionUtil::SetStr(RevData(TcpSocket_), received);
    FileEditionHash.Clear();
    for (const auto& [path, edition] : received) {
      std::string key = MapItemPath(CloudPath, OwnerPcID, IsServerCopy, path, true);
      if (key.empty()) continue;
      FileEditionHash.AddOrSetValue(key, std::make_unique<core::TFileEditionInfo>(key, edition->EditionNum));
    }
    return;
  }

  TCloudFileHandle request(TcpSocket_, Handler);
  if (line.find("CloudReqType") != std::string::npos) {
    std::string code = RevJsonStr(TcpSocket_);
    std::string path;
    std::optional<uint32_t> mode = transfer::FileModeUtil::ReadFolderPathLine(RevData(TcpSocket_), &path);
    bool deleted = RevJsonBool(TcpSocket_);
    request.SetFileInfo(code, path, deleted);
    if (code == "3") request.SetFolderMode(mode);
  } else {
    // A raw path line comes escaped, so that a name holding a line break stays one line.
    std::string path = core::ListNameUtil::FromLine(RevData(TcpSocket_));
    bool deleted = RevBoolData(TcpSocket_);
    request.SetFileInfo(line, path, deleted);
  }
  request.SetItemInfo(CloudPath, OwnerPcID, BackupPath, CanRead, CanWrite, IsServerCopy);
  request.SetDialogue(CompressRestoreFileHandle.get(), &FileEditionHash, TransferBuffers, &NotKeptPaths);
  if (IsCopyItem) {
    request.SetPlaceGuard([this](const std::string& written, const std::string& target,
                                 const std::function<bool()>& place) { return PlaceCopied(written, target, place); });
    request.SetCopyRemover([this](const std::string& path, bool is_folder) { RemoveCopied(path, is_folder); });
  }
  // Marked before the answer, so the owner's notice that its run completed always finds
  // the mark; only that notice raises the version, and only a run whose every file was
  // confirmed sends it.
  if (request.IsWrite()) MarkLanded();
  request.Update();
}

std::string TCloudFileRequestHandle::ItemRootPath(bool recycle) const {
  // A server copy's packs hold stored paths, relative to the storage folder (each entry
  // is checked for its owner's folder as it is unpacked).
  if (IsServerCopy) return CloudPath;
  return MapPath(CloudPath, OwnerPcID, BackupPath, recycle);
}

// ---------------------------------------------------------------------------------------------
// Connection

void TCloudRootRequestHandle::Update() {
  const TCloudItemHeader* header = Header;
  do {
    TCloudFileRequestHandle(TcpSocket_, Handler, &Buffers, &PackSender, header).Update();
    header = nullptr;
    // The packs of one dialogue (a run) share the memory; an idle connection keeps none.
    Buffers = {};
  } while (IdleWait());
}

bool TCloudRootRequestHandle::IdleWait() {
  int32_t idle = 0;
  for (;;) {
    if (!Handler->getIsRun() || !TcpSocket_->IsOpen()) return false;
    std::string line = RevData(TcpSocket_, 1);
    if (line == transfer::kHeartBeatLine) {
      idle = 0;
    } else if (line == "24") {
      SendData(TcpSocket_, "24");
      return true;
    } else if (line == "-1") {
      return false;
    } else {
      if (idle > kCloudIdleMaxCount) return false;
      ++idle;
    }
  }
}

TCloudFileHandleThread::TCloudFileHandleThread(TMyCloudFileHandler* handler)
    : TDebugThread("TCloudFileHandleThread"), Handler(handler) {}

TCloudFileHandleThread::~TCloudFileHandleThread() { StopAndWait(); }

void TCloudFileHandleThread::SetTcpSocket(std::unique_ptr<TcpSocket> socket, TCloudItemHeader header) {
  TcpSocket_ = std::move(socket);
  Header = std::move(header);
  IsConnnected = true;
}

void TCloudFileHandleThread::SetBackConnInfo(const std::string& des_pc_id, const std::string& back_conn_type) {
  DesPcID = des_pc_id;
  BackConnType = back_conn_type;
  IsConnnected = false;
}

bool TCloudFileHandleThread::ConnectBack() {
  core::DebugLock()->Debug("Back Conn Pc", DesPcID);
  // The relay may bring the request before the contact that confirms the asking
  // computer's address has ended.
  std::string ip, port;
  if (!network::MyNetPcInfoReadUtil::ReadSocketWait(DesPcID, core::ScaledSeconds(network::kSocketConfirmWaitSeconds),
                                                    [this] { return !Terminated() && Handler->getIsRun(); }, ip, port))
    return false;
  network::TMyTcpConn conn;
  conn.SetConnSocket(ip, port);
  conn.SetConnType(BackConnType);
  if (!conn.Conn()) return false;
  TcpSocket_ = conn.TakeSocket();
  // Whoever answers at that address must hold the key first met for the asking computer.
  if (TcpSocket_ && !network::AdmitOrAskProof(DesPcID, ip, port, TcpSocket_.get())) {
    TcpSocket_->Close();
    TcpSocket_.reset();
  }
  return TcpSocket_ != nullptr;
}

void TCloudFileHandleThread::Execute() {
  try {
    bool connected = IsConnnected;
    if (!connected) {
      connected = ConnectBack();
      if (!connected) {
        CloudBackConnHooks hooks = GetBackConnHooks();
        auto& notice = BackConnType == network::ConnType::kRestore ? hooks.RestoreConnError : hooks.BackupConnError;
        if (notice) notice(DesPcID);
      }
    }
    if (connected && TcpSocket_)
      TCloudRootRequestHandle(TcpSocket_.get(), Handler, IsConnnected ? &Header : nullptr).Update();
  } catch (const std::exception& e) {
    core::MyWebDebug::AddItem("Cloud File Error", e.what());
  } catch (...) {
  }
  // The connection ends here, not when the service gets round to freeing this worker.
  if (TcpSocket_) TcpSocket_->Close();
  TcpSocket_.reset();
  Place.reset();
  // Nothing of this object may be touched after this: the service frees it.
  Handler->RemoveThread(this);
}

// ---------------------------------------------------------------------------------------------
// Service

namespace {

// An unproven storage connection in the header stage: its item header, and after a refused
// one the idle lines, until its key check passed or its deadline.
struct TCloudOpening {
  TMyCloudFileHandler* Handler = nullptr;  // outlives the stage
  std::unique_ptr<network::TSourcePlaces::TPlace> Place;
  std::vector<std::string> Lines;
  bool IsIdle = false;

  bool OnLine(std::unique_ptr<TcpSocket>& socket) {
    std::string line = network::TLineStage::TakeLine(*socket);
    if (IsIdle) {
      if (line == "-1") return false;
      if (line == "24") {
        SendData(socket.get(), "24");
        IsIdle = false;
      }
      return true;  // "<23>" and anything else: it goes on idling
    }
    Lines.push_back(std::move(line));
    if (Lines.size() < 3) return true;
    TCloudItemHeader header{std::move(Lines[0]), std::move(Lines[1]), std::move(Lines[2])};
    Lines.clear();
    const CloudAccessUtil::TCloudAccess access =
        CloudAccessUtil::ReadAccess(header.CloudPath(), header.OwnerPcID(), socket->PeerKey());
    if (access.Result == "NotExit") {
      // A stranger refused marks its address, as a contact that ends without a login does.
      if (!Place || !Place->Source().IsKnown) network::SourcePenalties().Failed(socket->RemoteIp(), "storage refused");
      // Refused without a worker; the connection idles here, as after any item dialogue,
      // until its deadline.
      for (const std::string* line : {&header.CloudPathLine, &header.OwnerLine, &header.SourceLine})
        network::ReceiveLog(*line);
      SendJsonStr(socket.get(), "CloudAccessResult", access.Result);
      IsIdle = true;
      return true;
    }
    Handler->Admit(std::move(socket), std::move(header), std::move(Place));
    return true;
  }
};

}  // namespace

TMyCloudFileHandler::TMyCloudFileHandler(int header_seconds)
    : HeaderSeconds(header_seconds),
      Places(network::TSourcePlaces::Create(
          {SIZE_MAX, SIZE_MAX, kMaxCloudFileThreadsPerSource, kMaxCloudFileThreadsPerSource})) {}

TMyCloudFileHandler::~TMyCloudFileHandler() { StopRun(); }

void TMyCloudFileHandler::StartWorker(std::unique_ptr<TCloudFileHandleThread> worker) {
  TCloudFileHandleThread* raw = worker.get();
  CloudFileThreadList.push_back(std::move(worker));
  raw->Start();
}

void TMyCloudFileHandler::StartWorker(TWaiting waiting) {
  auto worker = std::make_unique<TCloudFileHandleThread>(this);
  worker->SetTcpSocket(std::move(waiting.Socket), std::move(waiting.Header));
  worker->SetPlace(std::move(waiting.Place));
  StartWorker(std::move(worker));
}

void TMyCloudFileHandler::ReceiveConn(std::unique_ptr<TcpSocket> socket) {
  if (!socket) return;
  ReapFinished();
  if (!IsRun.load()) {
    socket->Close();
    return;
  }
  const network::TPlaceSource source = network::SourceOf(*socket);
  auto opening = std::make_shared<TCloudOpening>();
  opening->Handler = this;
  {
    std::lock_guard<std::mutex> lock(ThreadLock);
    // Checked again under the lock: a stop that began meanwhile waits for the list, so no
    // worker can start after it.
    if (!IsRun.load()) {
      socket->Close();
      return;
    }
    // A stranger whose address keeps ending its contacts refused waits: told busy.
    if (CloudFileThreadList.size() < kMaxCloudFileThreads &&
        (source.IsKnown || !network::SourcePenalties().IsWaiting(source.Ip)))
      opening->Place = Places->Take(source);
  }
  if (opening->Place) {
    std::lock_guard<std::mutex> lock(StageLock);
    if (!HeaderStage && IsRun.load())
      HeaderStage = std::make_unique<network::TLineStage>(
          "TCloudHeaderStage",
          network::TLineStage::TLimits{kMaxCloudHeaderConns, static_cast<int>(kMaxCloudFileThreadsPerSource),
                                       static_cast<int>(kMaxCloudFileThreadsPerSource)},
          [this] { DropExpiredWaiting(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(HeaderSeconds);
    // A stranger's header that never came whole marks its address; one refused was marked
    // then, and one that idles after its dialogue did nothing wrong.
    network::TLineStage::DropHandler dropped;
    if (!source.IsKnown)
      dropped = [opening](TcpSocket& s, const char* why) {
        if (!opening->IsIdle) network::SourcePenalties().Failed(s.RemoteIp(), std::string("storage header ") + why);
      };
    if (HeaderStage &&
        HeaderStage->Add(
            socket, deadline, source.IsKnown, [opening](std::unique_ptr<TcpSocket>& s) { return opening->OnLine(s); },
            [](TcpSocket& s) { SendJsonStr(&s, "IsCloudBusy", false); }, std::move(dropped)))
      return;
  }
  SendJsonStr(socket.get(), "IsCloudBusy", true);
  socket->Close();
}

void TMyCloudFileHandler::Admit(std::unique_ptr<TcpSocket> socket, TCloudItemHeader header,
                                std::unique_ptr<network::TSourcePlaces::TPlace> place) {
  TWaiting waiting{std::move(socket), std::move(header), std::move(place), std::chrono::steady_clock::now()};
  std::lock_guard<std::mutex> lock(ThreadLock);
  if (!IsRun.load()) return;  // closed with |waiting|
  if (CloudFileThreadList.size() < kMaxCloudFileThreads) {
    StartWorker(std::move(waiting));
    return;
  }
  if (WaitingList.size() < kMaxCloudWaitingConns) WaitingList.push_back(std::move(waiting));
}

void TMyCloudFileHandler::ExpireWaiting(std::vector<TWaiting>* expired) {
  const auto oldest = std::chrono::steady_clock::now() - std::chrono::seconds(HeaderSeconds);
  for (auto it = WaitingList.begin(); it != WaitingList.end();) {
    if (it->Since > oldest) {
      ++it;
      continue;
    }
    expired->push_back(std::move(*it));
    it = WaitingList.erase(it);
  }
}

bool TMyCloudFileHandler::TakeWaiting(TWaiting* next, std::vector<TWaiting>* expired) {
  ExpireWaiting(expired);
  auto it = std::find_if(WaitingList.begin(), WaitingList.end(),
                         [](const TWaiting& w) { return w.Place && w.Place->Source().IsKnown; });
  if (it == WaitingList.end()) it = WaitingList.begin();
  if (it == WaitingList.end()) return false;
  *next = std::move(*it);
  WaitingList.erase(it);
  return true;
}

void TMyCloudFileHandler::DropExpiredWaiting() {
  std::vector<TWaiting> expired;  // closed without the lock
  std::lock_guard<std::mutex> lock(ThreadLock);
  ExpireWaiting(&expired);
}

void TMyCloudFileHandler::ReceiveBackConn(const std::string& PcID, const std::string& conn_type) {
  ReapFinished();
  if (!IsRun.load()) return;
  // The computer that asked, by the key pinned for it (else its id).
  network::TPlaceSource source;
  source.Key = network::PeerKeyUtil::ReadKey(PcID);
  source.IsKnown = network::IsKnownKey(source.Key);
  if (source.Key.empty()) source.Key = "id:" + PcID;
  bool busy = false;
  {
    auto worker = std::make_unique<TCloudFileHandleThread>(this);
    worker->SetBackConnInfo(PcID, conn_type);
    std::lock_guard<std::mutex> lock(ThreadLock);
    std::unique_ptr<network::TSourcePlaces::TPlace> place;
    if (IsRun.load() && CloudFileThreadList.size() < kMaxCloudFileThreads) place = Places->Take(source);
    if (place) {
      worker->SetPlace(std::move(place));
      StartWorker(std::move(worker));
    } else {
      busy = true;
    }
  }
  if (busy) {
    CloudBackConnHooks hooks = GetBackConnHooks();
    auto& notice = conn_type == network::ConnType::kRestore ? hooks.RestoreConnBusy : hooks.BackupConnBusy;
    if (notice) notice(PcID);
  }
}

void TMyCloudFileHandler::ReceiveBackConnBackup(const std::string& PcID) {
  ReceiveBackConn(PcID, network::ConnType::kBackup);
}

void TMyCloudFileHandler::ReceiveBackConnRestore(const std::string& PcID) {
  ReceiveBackConn(PcID, network::ConnType::kRestore);
}

void TMyCloudFileHandler::AddRemovePath(const std::string& Path) {
  if (!IsRun.load()) return;
  std::unique_ptr<TRemoveFolderThread> ended;
  {
    std::lock_guard<std::mutex> lock(ThreadLock);
    bool create = !IsCreateThread;
    if (create) {
      ended = std::move(EndedRemoveFolderThread);
      RemoveFolderThread = std::make_unique<TRemoveFolderThread>(this);
      IsCreateThread = true;
    }
    RemoveFolderThread->AddRemovePath(Path);
    if (create) RemoveFolderThread->Start();
  }
  // The previous worker has left its loop; waiting for its last steps is short.
  ended.reset();
}

bool TMyCloudFileHandler::RemoveCreateThread(TRemoveFolderThread* thread) {
  std::lock_guard<std::mutex> lock(ThreadLock);
  // A path queued after the worker found its list empty is still its to do.
  if (IsRun.load() && !thread->IsEmpty()) return false;
  if (RemoveFolderThread.get() == thread) {
    EndedRemoveFolderThread = std::move(RemoveFolderThread);
    IsCreateThread = false;
  }
  return true;
}

size_t TMyCloudFileHandler::getThreadCount() {
  std::lock_guard<std::mutex> lock(ThreadLock);
  return CloudFileThreadList.size();
}

size_t TMyCloudFileHandler::getWaitingCount() {
  std::lock_guard<std::mutex> lock(ThreadLock);
  return WaitingList.size();
}

size_t TMyCloudFileHandler::getConnCount() {
  size_t staged = 0;
  {
    std::lock_guard<std::mutex> lock(StageLock);
    if (HeaderStage) staged = HeaderStage->ReadSize();
  }
  std::lock_guard<std::mutex> lock(ThreadLock);
  return staged + WaitingList.size() + CloudFileThreadList.size();
}

void TMyCloudFileHandler::RemoveThread(TCloudFileHandleThread* thread) {
  // Workers that ended before this one are freed here, so that ended workers do not pile
  // up until the next connection; this one waits for the next to end, or for a stop.
  std::list<std::unique_ptr<TCloudFileHandleThread>> done;
  std::vector<TWaiting> expired;  // closed without the lock
  {
    std::lock_guard<std::mutex> lock(ThreadLock);
    done.swap(FinishedThreadList);
    for (auto it = CloudFileThreadList.begin(); it != CloudFileThreadList.end(); ++it) {
      if (it->get() == thread) {
        FinishedThreadList.splice(FinishedThreadList.end(), CloudFileThreadList, it);
        break;
      }
    }
    // The worker given up serves the next connection waiting for one.
    TWaiting next;
    if (IsRun.load() && TakeWaiting(&next, &expired)) StartWorker(std::move(next));
  }
  done.clear();  // each has left its Execute; this waits for its last steps
}

void TMyCloudFileHandler::ReapFinished() {
  std::list<std::unique_ptr<TCloudFileHandleThread>> done;
  {
    std::lock_guard<std::mutex> lock(ThreadLock);
    done.swap(FinishedThreadList);
  }
  done.clear();  // each has left its Execute; this waits for its last steps
}

void TMyCloudFileHandler::StopRun() {
  IsRun.store(false);
  std::unique_ptr<network::TLineStage> stage;
  {
    std::lock_guard<std::mutex> lock(StageLock);
    stage.swap(HeaderStage);
  }
  stage.reset();  // closes the connections still saying their headers; admits none from here
  std::deque<TWaiting> waiting;
  {
    std::lock_guard<std::mutex> lock(ThreadLock);
    waiting.swap(WaitingList);
  }
  waiting.clear();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(ThreadLock);
      if (CloudFileThreadList.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(ThreadLock);
      if (!IsCreateThread) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ReapFinished();
  std::unique_ptr<TRemoveFolderThread> ended;
  {
    std::lock_guard<std::mutex> lock(ThreadLock);
    ended = std::move(EndedRemoveFolderThread);
  }
}

}  // namespace stow::storage
