/*
 * Turns a click in the log window into a queued action and works it off on a background thread.
 * Queue wraps the request in one of four info types, the worker maps that type to a matching
 * handle, and the handle's Update runs a fixed sequence whose lookups and last step come from the
 * local or network subclass. Results leave through the installed hooks, progress through
 * BackupLogAppApi. The list, the worker flag and the thread objects share ThreadLock, while the
 * hooks have their own mutex. The hooks must be set before an action reaches them, or it ends
 * without a preview or restore.
 */
#include "backup/backup_log_actions.h"

#include <chrono>
#include <exception>
#include <thread>

#include "backup/backup_conn_pool.h"
#include "backup/backup_events.h"
#include "backup/backup_model.h"
#include "core/my_file_path.h"
#include "core/my_size.h"
#include "core/password_suffix.h"
#include "core/web_report.h"
#include "network/pc_info.h"
#include "network/socket_util.h"
#include "transfer/remote_find.h"

namespace stow::backup {

namespace Sock = network::MySocketUtil;

TMyBackupLogHandler* MyBackupLogHandler = nullptr;

namespace {

std::mutex g_hooks_mu;
BackupLogRestoreHooks g_hooks;

// Hands out a copy, so the caller runs a hook with g_hooks_mu released. A slow hook then blocks
// nobody, and one that sets new hooks cannot deadlock.
BackupLogRestoreHooks Hooks() {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  return g_hooks;
}

std::string MyPcID() { return network::PcInfo ? network::PcInfo->PcID.get() : std::string(); }
std::string MyPcName() { return network::PcInfo ? network::PcInfo->PcName.get() : std::string(); }

// T carries the whole choice between local and network, preview and restore: the worker decides by
// the object's dynamic type and nothing else.
template <class T>
void Queue(const TBackupLogReadParams& p) {
  if (!MyBackupLogHandler) return;
  auto info = std::make_unique<T>();
  info->SetItemInfo(p.DesItemID, p.SourcePath);
  info->SetFileInfo(p.FilePath, p.FileTime);
  MyBackupLogHandler->AddLogPathInfo(std::move(info));
}

}  // namespace

void SetBackupLogRestoreHooks(BackupLogRestoreHooks hooks) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  g_hooks = std::move(hooks);
}

// ---- one action ----

void TBackupLogStartHandle::SetLogPathInfo(TLogPathInfo* info) {
  LogPathInfo = info;
  DesItemID = info->DesItemID;
  SourcePath = info->SourcePath;
  FilePath = info->FilePath;
  FileTime = info->FileTime;
}

// The encryption state is read first because getStoredName needs PasswordExt to build the name to
// look for. It comes from the item's present record, so an item no longer in the model reads as
// not encrypted.
void TBackupLogStartHandle::Update() {
  BackupLogAppApi::StartLoading();
  IsEncryted = BackupItemInfoReadUtil::ReadIsEncrypted(DesItemID, SourcePath);
  if (IsEncryted) {
    Password = BackupItemInfoReadUtil::ReadPassword(DesItemID, SourcePath);
    PasswordExt = core::MyEncrypt::getPasswordExt(Password);
  }
  IsExist = ReadIsCurrentExist();
  // The current copy wins; deleted editions are searched only when it is missing or carries
  // another time.
  if (!IsExist) FindDeletedEdition();
  if (IsExist)
    HandleLogFile();
  else
    BackupLogAppApi::FileNotExist();
  BackupLogAppApi::StopLoading();
}

void TBackupLogStartHandle::FindDeletedEdition() {
  ScanFileHash = std::make_unique<transfer::TScanFileHash>();
  ReadDeletedList();
  for (const auto& [name, file] : *ScanFileHash) {
    // The log gives a time but no edition number, so the time picks the edition. With editions of
    // 10:00 and 11:00 and a logged 11:00, the second one matches. The first match ends the search.
    if (!core::MyDatetime::Equals(file->FileTime, FileTime)) continue;
    IsDeleted = true;
    EditionNum = core::MyFilePath::getDeletedEdition(file->FileName);
    IsExist = true;
    break;
  }
  ScanFileHash.reset();
}

std::string TBackupLogStartHandle::getStoredName(const std::string& path) const {
  return IsEncryted ? core::MyFilePath::getEncryptName(path, PasswordExt) : path;
}

// Valid only once Update has done its lookups, since IsDeleted and EditionNum are settled there;
// for a current copy they keep false and 0.
TRestorePreviewParams TBackupLogStartHandle::getPreviewParams() const {
  TRestorePreviewParams p;
  p.RestorePath = FilePath;
  p.OwnerID = MyPcID();
  p.RestoreFrom = DesItemID;
  p.IsDeleted = IsDeleted;
  p.EditionNum = EditionNum;
  p.IsEncrypted = IsEncryted;
  p.Password = Password;
  p.PasswordExt = PasswordExt;
  return p;
}

TRestoreDownAddParams TBackupLogStartHandle::getRestoreParams() const {
  TRestoreDownAddParams p;
  p.RestorePath = FilePath;
  p.OwnerPcID = MyPcID();
  p.RestoreFrom = DesItemID;
  p.OwnerName = MyPcName();
  p.IsFile = true;
  p.IsDeleted = IsDeleted;
  p.EditionNum = EditionNum;
  p.IsEncrypt = IsEncryted;
  p.Password = Password;
  p.FileCount = -1;
  p.FileSize = 0;
  // Back to where it was backed up from.
  p.SavePath = FilePath;
  return p;
}

bool TLocalLogHandle::ReadIsCurrentExist() {
  transfer::TLocalFileFindHandle find;
  find.SetFilePath(getStoredName(core::MyFilePath::getLocalBackupPath(DesItemID, FilePath)));
  find.Update();
  // Existence alone is not enough: a file stored again since the log entry has another time, and
  // the logged version may then be among the deleted editions.
  return find.getIsExist() && core::MyDatetime::Equals(find.getFileTime(), FileTime);
}

void TLocalLogHandle::ReadDeletedList() {
  transfer::TLocalFileDeletedListFindHandle find(core::MyFilePath::getLocalRecyclePath(DesItemID, FilePath));
  find.SetScanFileHash(ScanFileHash.get());
  find.Update();
}

void TLocalPreviewLogHandle::HandleLogFile() {
  if (auto hook = Hooks().PreviewLocal) hook(getPreviewParams());
}

void TLocalRestoreLogHandle::HandleLogFile() {
  BackupLogAppApi::StartRestore();
  // The same job as the restore page makes for this computer's own local copy, so that its
  // owner and its popups read alike.
  TRestoreDownAddParams p = getRestoreParams();
  p.OwnerPcID = kMyComputerOwner;
  p.OwnerName = kMyComputerOwner;
  if (auto hook = Hooks().AddLocalItem) hook(p);
}

// Wraps the base sequence in one connection. The lookups reach the socket through the TcpSocket
// member, so that is set before the base Update and cleared before ownership goes back to the
// pool.
void TNetworkLogHandle::Update() {
  TMyBackupFileConnectHandler* pool = MyBackupFileConnectHandler;
  if (!pool) return;
  // None: the pool has told the log window that the storage computer is busy or unreachable.
  std::unique_ptr<platform::TcpSocket> socket = pool->getBackupPcConn(DesItemID, SourcePath, BackupConnType::kLog);
  if (!socket) return;
  TcpSocket = socket.get();
  try {
    // Any answer other than "OK" skips the lookups and the loading display, but the socket still
    // returns to the pool.
    if (Sock::RevJsonStr(TcpSocket) == "OK") TBackupLogStartHandle::Update();
  } catch (...) {
    // A failed exchange must not keep the connection either. The rethrow leaves the reporting to
    // Execute.
    TcpSocket = nullptr;
    pool->AddLastConn(DesItemID, std::move(socket));
    throw;
  }
  TcpSocket = nullptr;
  pool->AddLastConn(DesItemID, std::move(socket));
}

bool TNetworkLogHandle::ReadIsCurrentExist() {
  transfer::TNetworkFileFindHandle find;
  find.SetFilePath(getStoredName(FilePath));
  find.SetTcpSocket(TcpSocket);
  find.SetIsDeleted(false);
  find.Update();
  return find.getIsExist() && core::MyDatetime::Equals(find.getFileTime(), FileTime);
}

void TNetworkLogHandle::ReadDeletedList() {
  transfer::TNetworkFileDeletedListFindHandle find(FilePath);
  find.SetTcpSocket(TcpSocket);
  find.SetScanFileHash(ScanFileHash.get());
  find.Update();
}

void TNetworkPreviewLogHandle::HandleLogFile() {
  if (auto hook = Hooks().PreviewNetwork) hook(getPreviewParams());
}

void TNetworkRestoreLogHandle::HandleLogFile() {
  BackupLogAppApi::StartRestore();
  if (auto hook = Hooks().AddNetworkItem) hook(getRestoreParams());
}

// ---- worker ----

TBackupLogHandleThread::TBackupLogHandleThread(TMyBackupLogHandler* handler)
    : core::TDebugThread("TBackupLogHandleThread"), Handler(handler) {}

TBackupLogHandleThread::~TBackupLogHandleThread() { StopAndWait(); }

// The four tested types are siblings, so the order of the tests does not matter. A new action type
// needs its own branch, otherwise it is dropped without a message.
void TBackupLogHandleThread::StartHandle(TLogPathInfo* LogPathInfo) {
  std::unique_ptr<TBackupLogStartHandle> handle;
  if (dynamic_cast<TLocalPreviewLogInfo*>(LogPathInfo))
    handle = std::make_unique<TLocalPreviewLogHandle>();
  else if (dynamic_cast<TNetworkPreviewLogInfo*>(LogPathInfo))
    handle = std::make_unique<TNetworkPreviewLogHandle>();
  else if (dynamic_cast<TLocalRestoreLogInfo*>(LogPathInfo))
    handle = std::make_unique<TLocalRestoreLogHandle>();
  else if (dynamic_cast<TNetworkRestoreLogInfo*>(LogPathInfo))
    handle = std::make_unique<TNetworkRestoreLogHandle>();
  if (!handle) return;
  handle->SetLogPathInfo(LogPathInfo);
  handle->Update();
}

void TBackupLogHandleThread::Execute() {
  while (Handler->IsRun.load()) {
    std::unique_ptr<TLogPathInfo> action = Handler->getLogPathInfo();
    // The flag IsCreateThread was already cleared inside getLogPathInfo, in the same lock that
    // found the list empty.
    if (!action) break;
    // One failing action must not end the thread. IsCreateThread would stay true, and
    // AddLogPathInfo would never start another worker for the queue.
    try {
      StartHandle(action.get());
    } catch (const std::exception& e) {
      core::MyWebDebug::AddItem("Backup Log Error", e.what());
    } catch (...) {
    }
  }
  // Leaving through the loop condition has not cleared IsCreateThread, and StopScan waits for
  // exactly that.
  if (!Handler->IsRun.load()) Handler->WorkerEnded();
}

// ---- queue ----

TMyBackupLogHandler::~TMyBackupLogHandler() {
  StopScan();
  std::lock_guard<std::mutex> lock(ThreadLock);
  LogPathList.clear();
}

void TMyBackupLogHandler::AddLogPathInfo(std::unique_ptr<TLogPathInfo> LogPathInfo) {
  if (!IsRun.load() || !LogPathInfo) return;
  std::lock_guard<std::mutex> lock(ThreadLock);
  LogPathList.push_back(std::move(LogPathInfo));
  // A counted worker is sure to see the new action, because it decides to end under this same
  // lock.
  if (IsCreateThread) return;
  IsCreateThread = true;
  // A worker that has given up its flag may still be winding down, so its object stays in
  // ThreadList until a later start finds it finished.
  ReapThreads(false);
  auto thread = std::make_unique<TBackupLogHandleThread>(this);
  BackupLogHandleThread = thread.get();
  ThreadList.push_back(std::move(thread));
  BackupLogHandleThread->Start();
}

std::unique_ptr<TLogPathInfo> TMyBackupLogHandler::getLogPathInfo() {
  std::lock_guard<std::mutex> lock(ThreadLock);
  // The test and the clearing of the flag share one lock. Were they apart, an action added in
  // between would see a running worker, start none and lie there until the next click.
  if (LogPathList.empty()) {
    IsCreateThread = false;
    return nullptr;
  }
  std::unique_ptr<TLogPathInfo> action = std::move(LogPathList.front());
  LogPathList.pop_front();
  return action;
}

void TMyBackupLogHandler::WorkerEnded() {
  std::lock_guard<std::mutex> lock(ThreadLock);
  IsCreateThread = false;
}

// Must not run on the worker, which would wait for itself. IsRun goes first, so that the loop ends
// after the action in hand.
void TMyBackupLogHandler::StopScan() {
  IsRun.store(false);
  while (getIsCreateThread()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // A cleared flag only says that the loop is over; the thread itself may still be running and has
  // to be waited for.
  ReapThreads(true);
}

size_t TMyBackupLogHandler::getQueueCount() {
  std::lock_guard<std::mutex> lock(ThreadLock);
  return LogPathList.size();
}

bool TMyBackupLogHandler::getIsCreateThread() {
  std::lock_guard<std::mutex> lock(ThreadLock);
  return IsCreateThread;
}

// Frees the worker objects whose thread has ended (all, waiting, when |wait|). Called with
// ThreadLock held when not waiting; never from a worker.
void TMyBackupLogHandler::ReapThreads(bool wait) {
  if (wait) {
    std::vector<std::unique_ptr<TBackupLogHandleThread>> threads;
    {
      // Only the swap is done under the lock. Waiting with it held would block a worker that needs
      // ThreadLock to finish.
      std::lock_guard<std::mutex> lock(ThreadLock);
      threads.swap(ThreadList);
      BackupLogHandleThread = nullptr;
    }
    for (auto& t : threads) t->WaitFor();
    return;
  }
  for (auto it = ThreadList.begin(); it != ThreadList.end();) {
    if ((*it)->Finished()) {
      // Drops the plain pointer before erase frees the object it points to.
      if (it->get() == BackupLogHandleThread) BackupLogHandleThread = nullptr;
      it = ThreadList.erase(it);
    } else {
      ++it;
    }
  }
}

namespace BackupLogReadApi {
void LocalPreview(const TBackupLogReadParams& Params) { Queue<TLocalPreviewLogInfo>(Params); }
void NetworkPreview(const TBackupLogReadParams& Params) { Queue<TNetworkPreviewLogInfo>(Params); }
void LocalRestore(const TBackupLogReadParams& Params) { Queue<TLocalRestoreLogInfo>(Params); }
void NetworkRestore(const TBackupLogReadParams& Params) { Queue<TNetworkRestoreLogInfo>(Params); }
}  // namespace BackupLogReadApi

}  // namespace stow::backup
