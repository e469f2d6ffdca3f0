/*
 * Runs one restore job from its queue request to its last report. TRestoreStartHandle builds the
 * local or network parts, and TRestoreProcessHandle takes the steps in a fixed order: check,
 * continue cut-off files, scan, ask about overwriting, restore. Asking and restoring share the
 * scan result list and a set of skipped indexes, where a remove result directly followed by an add
 * result stands for one file to replace. A failing file is logged and sets IsRunError, which bars
 * completion while the other files go on.
 */
#include "restore/workers/restore_pipeline.h"

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "core/daily_log.h"
#include "core/debug_thread.h"
#include "core/main_thread.h"
#include "core/my_file_path.h"
#include "core/password_suffix.h"
#include "restore/engines/local_restore.h"
#include "restore/engines/network_restore.h"
#include "restore/engines/restore_conn_cache.h"
#include "restore/reports/restore_down_reports.h"
#include "restore/state/restore_model.h"
#include "restore/state/restore_partial.h"
#include "restore/state/restore_versions.h"
#include "faces/restore_confirm.h"
#include "transfer/file_mode.h"

namespace stow::restore {

using transfer::TScanResultAddFileInfo;
using transfer::TScanResultInfo;
using transfer::TScanResultRemoveFileInfo;

namespace {

// A queue stop does not signal the condition variable, so this is about the longest time a waiting
// worker takes to notice one.
constexpr auto kConfirmPoll = std::chrono::milliseconds(100);

}  // namespace

// ---- overwrite confirmation ----

namespace {

// What the worker and the main thread share about one question. Whoever comes last frees it.
struct TConfirmShared {
  // Guards the flags and the answer. Rows, Note and Dialog are filled before the helper thread
  // starts and are only read afterwards, so ShowConfirm uses them without it.
  std::mutex Lock;
  std::condition_variable Cond;
  std::vector<ui::TRestoreConfirmRow> Rows;
  std::string Note;
  ui::TRestoreConfirmDialog* Dialog = nullptr;  // installed by the window; outlives its questions
  bool IsAbandoned = false;  // the worker stopped waiting: an answer is dropped
  bool IsAsking = false;     // the dialog holds the question
  // Also set when the dialog throws; IsConfirm is then false, so a failure reads as a "no" and the
  // worker does not go on waiting.
  bool IsAnswered = false;
  bool IsDropped = false;  // the dispatcher gave the question up (shut-down) unanswered
  bool IsConfirm = false;
  std::vector<std::string> CancelList;
};

// On the main thread.
void ShowConfirm(TConfirmShared& s) {
  bool confirm = false;
  std::vector<std::string> cancel;
  try {
    {
      std::lock_guard<std::mutex> lock(s.Lock);
      if (s.IsAbandoned) return;
    }
    // The dialog is filled without the lock, so that a worker whose queue stops in the meantime
    // can still take it and give up.
    s.Dialog->ClearItems();
    s.Dialog->SetNote(s.Note);
    for (const ui::TRestoreConfirmRow& row : s.Rows) s.Dialog->AddItem(row);
    {
      // From here on a worker that gives up closes the question.
      std::lock_guard<std::mutex> lock(s.Lock);
      // The worker may have given up while the rows were added. It then saw IsAsking false and did
      // not cancel the dialog, so opening it now would leave a question that nobody closes.
      if (s.IsAbandoned) return;
      s.IsAsking = true;
    }
    // Waits for the user, so the lock must not be held here: the worker needs it to look at the
    // flags and to give the question up.
    confirm = s.Dialog->getIsConfirm();
    if (confirm) cancel = s.Dialog->getCancelList();
  } catch (...) {
    confirm = false;
  }
  // The whole answer is written under one lock, so a worker that sees IsAnswered also sees the
  // matching IsConfirm and CancelList.
  std::lock_guard<std::mutex> lock(s.Lock);
  s.IsAsking = false;
  s.IsConfirm = confirm;
  s.CancelList = std::move(cancel);
  s.IsAnswered = true;
  s.Cond.notify_all();
}

// Hands the question to the main thread, so that the worker itself never waits inside the
// dispatcher and can give up when its queue stops.
class TRestoreConfirmThread : public core::TDebugThread {
 public:
  explicit TRestoreConfirmThread(std::shared_ptr<TConfirmShared> shared)
      : core::TDebugThread("TRestoreConfirmThread"), Shared(std::move(shared)) {}
  // The wait belongs in this destructor: by the time the base destructor runs, Shared is already
  // destroyed, and Execute may still be about to read it.
  ~TRestoreConfirmThread() override { StopAndWait(); }

 protected:
  void Execute() override {
    // The call handed to the dispatcher holds a reference of its own, so the shared state stays
    // alive even when the dispatcher lets this thread go while the question is still open.
    std::shared_ptr<TConfirmShared> s = Shared;
    try {
      core::Dispatcher()->Invoke([s] { ShowConfirm(*s); });
    } catch (...) {
    }
    // A dispatcher that released its caller at shut-down may leave the question unasked,
    // or open on the main thread.
    std::lock_guard<std::mutex> lock(s->Lock);
    // After an answer this changes nothing. Without one it ends the worker's wait, which would
    // otherwise last until the queue stops.
    if (!s->IsAnswered) s->IsDropped = true;
    s->Cond.notify_all();
  }

 private:
  std::shared_ptr<TConfirmShared> Shared;
};

}  // namespace

TUserConfirmActionHandle::TUserConfirmActionHandle(const TRestoreConfirmList& List, TMyRestoreHandler* Handler)
    : RestoreConfirmList(List), RestoreHandler(Handler) {}

bool TUserConfirmActionHandle::getIsConfirm() {
  ui::TRestoreConfirmDialog* dialog = ui::GetRestoreConfirmDialog();
  // Without a dialog or a queue handler nobody can be asked, and the answer is "no", so no file is
  // replaced unasked.
  if (!dialog || !RestoreHandler) return false;
  auto shared = std::make_shared<TConfirmShared>();
  shared->Dialog = dialog;
  shared->Note = Note;
  // The rows are copied, not referenced: the main thread may still be reading them after the
  // worker has given up and its confirm list is gone.
  for (const auto& info : RestoreConfirmList) {
    ui::TRestoreConfirmRow row;
    row.LocalPath = info->LocalPath;
    row.RestorePath = info->RestorePath;
    row.LocalSize = info->LocalSize;
    row.RestoreSize = info->RestoreSize;
    row.LocalDate = info->LocalDate;
    row.RestoreDate = info->RestoreDate;
    shared->Rows.push_back(std::move(row));
  }
  auto thread = std::make_unique<TRestoreConfirmThread>(shared);
  thread->Resume();
  // The queue keeps the thread: it may still wait for the main thread after this run.
  RestoreHandler->AddHelperThread(std::move(thread));

  std::unique_lock<std::mutex> lock(shared->Lock);
  // The answer is tested before the queue's state, so an answer that is already there counts even
  // if the queue stops at the same moment. The timed wait brings the loop back to test the queue.
  while (!shared->IsAnswered) {
    if (!RestoreHandler->getIsRun() || shared->IsDropped) {
      // Setting IsAbandoned and reading IsAsking under one lock leaves two cases: either
      // ShowConfirm sees the mark before it opens the question, or the question is open and is
      // cancelled below.
      shared->IsAbandoned = true;
      const bool asking = shared->IsAsking;
      // Released before Cancel, because ShowConfirm needs this lock once the dialog returns;
      // holding it here could make the two threads wait for each other.
      lock.unlock();
      if (asking) dialog->Cancel();
      return false;
    }
    shared->Cond.wait_for(lock, kConfirmPoll);
  }
  if (!shared->IsConfirm) return false;
  CancelList = std::move(shared->CancelList);
  return true;
}

TRestoreFileConfirmHandle::TRestoreFileConfirmHandle(transfer::TScanResultList& List,
                                                     std::unordered_set<size_t>& Skipped, TRestoreParamsData& P)
    : ScanResultList(List), SkippedSet(Skipped), Params(P) {}

void TRestoreFileConfirmHandle::ReadConfirmList() {
  const size_t count = ScanResultList.size();
  // A pair needs two entries, so the last index is never a start. Writing i + 1 < count also keeps
  // an empty list from wrapping around, as count - 1 would.
  for (size_t i = 0; i + 1 < count; ++i) {
    if (SkippedSet.count(i)) continue;
    auto* remove = dynamic_cast<TScanResultRemoveFileInfo*>(ScanResultList[i].get());
    if (!remove) {
      // Releasing an entry does not end its use: RemoveCancelItems and RunRestore read the same
      // index again later.
      ScanResultList.Release(i);
      continue;
    }
    auto* add = dynamic_cast<TScanResultAddFileInfo*>(ScanResultList[i + 1].get());
    // A remove result without an add behind it replaces nothing and is not asked about. In the
    // list add a, remove b, add b only index 1 gives a row, for b.
    if (!add || SkippedSet.count(i + 1)) continue;
    auto info = std::make_unique<TRestoreConfirmInfo>();
    info->LocalPath = remove->SourceFilePath;
    info->RestorePath = add->SourceFilePath;
    // The row shows the file that would really be replaced: the one at the save location.
    int64_t local_size = 0;
    core::TDateTime local_date = 0;
    // A link standing there is what would be replaced: its own size and time.
    std::optional<std::string> save = RestoreSavePathUtil::getSaveFilePath(Params, remove->SourceFilePath, false, true);
    if (save && Params.IsFile)
      save = RestoreSavePathUtil::getEntryTarget(Params, *save, core::MyFileInfo::getFileName(Params.RestorePath));
    // When no save path can be formed, or nothing is read from it, the row keeps zero for the
    // local size and date.
    if (save) RestoreSavePathUtil::ReadEntryInfo(*save, &local_size, &local_date);
    info->SetSizeInfo(local_size, add->FileSize);
    info->SetDateInfo(local_date, add->FileTime);
    RestoreConfirmList.push_back(std::move(info));
    ScanResultList.Release(i + 1);
  }
}

// Finds each refused path's pair again and marks both of its indexes as skipped; the list itself
// is never shortened, so other indexes stay valid. Refusing one file of 30 bytes adds 30 to
// CancelSize, 1 to CancelCount and two indexes to the set.
void TRestoreFileConfirmHandle::RemoveCancelItems(const std::vector<std::string>& CancelList) {
  if (CancelList.empty()) return;
  // emplace keeps the first index when a path occurs more than once. The entry is erased once
  // used, so a path that is repeated in CancelList is not counted twice.
  std::unordered_map<std::string, size_t> first_remove;
  const size_t count = ScanResultList.size();
  for (size_t i = 0; i < count; ++i) {
    if (SkippedSet.count(i)) continue;
    if (auto* remove = dynamic_cast<TScanResultRemoveFileInfo*>(ScanResultList[i].get()))
      first_remove.emplace(remove->SourceFilePath, i);
    ScanResultList.Release(i);
  }
  for (const std::string& path : CancelList) {
    auto it = first_remove.find(path);
    if (it == first_remove.end()) continue;
    const size_t i = it->second;
    if (i + 1 >= count || SkippedSet.count(i + 1)) continue;
    auto* add = dynamic_cast<TScanResultAddFileInfo*>(ScanResultList[i + 1].get());
    if (!add) continue;
    CancelSize += add->FileSize;
    ++CancelCount;
    SkippedSet.insert(i);
    SkippedSet.insert(i + 1);
    ScanResultList.Release(i + 1);
    first_remove.erase(it);
  }
}

bool TRestoreFileConfirmHandle::getIsConfirm() {
  ReadConfirmList();
  // With nothing to replace the user is not asked, and the job goes on as if confirmed.
  if (RestoreConfirmList.empty()) return true;
  TUserConfirmActionHandle ask(RestoreConfirmList, Params.RestoreHandler);
  // Replacing files with an older copy than one seen elsewhere is said where it is asked.
  ask.SetNote(RestoreVersionUtil::ReadOlderNote(Params.RestoreFrom, Params.OwnerID, Params.RestorePath));
  bool confirm = false;
  try {
    confirm = ask.getIsConfirm();
  } catch (...) {
    // A failure while asking counts as a refusal, so it can never lead to files being overwritten.
    confirm = false;
  }
  if (confirm) RemoveCancelItems(ask.CancelList);
  return confirm;
}

// ---- the steps of a job ----

void TRestoreProcessHandle::SetRestoreParamsData(TRestoreParamsData& Params) {
  // The params are kept by pointer and must outlive this handle; later steps set IsRunError
  // through it. The identifying values are copied because nearly every report needs them.
  RestoreParamsData = &Params;
  RestorePath = Params.RestorePath;
  OwnerID = Params.OwnerID;
  RestoreFrom = Params.RestoreFrom;
  IsFile = Params.IsFile;
  SavePath = Params.SavePath;
  RestoreCancelReader = Params.RestoreCancelReader;
}

// Without a cancel reader the job counts as stopped, so the steps that ask this end early.
bool TRestoreProcessHandle::getIsRun() { return RestoreCancelReader && RestoreCancelReader->getIsRun(); }

bool TRestoreProcessHandle::CheckRestoreFromAvailable() { return RestoreOpterator->ReadRestoreFromIsAvailable(); }

bool TRestoreProcessHandle::CheckSavePathWrite() {
  if (!RestoreDownInfoReadUtil::ReadIsEnable(RestorePath, OwnerID, RestoreFrom) || SavePath.empty()) return false;
  // For a file job SavePath names the file itself, so its parent is what must exist and be
  // writable: /home/a.txt gives /home. A folder job uses SavePath as it stands.
  const std::string folder = IsFile ? core::MyString::CutLastFolder(SavePath) : SavePath;
  std::error_code ec;
  // With the error code version a failed check does not throw; it reads as "not there", and the
  // folder is then made.
  if (!IsFile && !std::filesystem::exists(folder, ec)) {
    // The folder restored takes its source's bits as the folders below it do; the folders
    // above it, and one whose bits are not known, are owner-only.
    transfer::FileModeUtil::MakeFolderWithMode(folder, RestoreOpterator->ReadRestoreFolderMode());
  } else {
    // One in place keeps its bits.
    transfer::FileModeUtil::MakeFolders(folder);
  }
  // Tested after the folder was made, since one that does not exist yet could not pass. The result
  // is reported either way, and a lack of space noted by an earlier run is cleared first.
  const bool is_write = core::MyFilePath::getIsModify(folder);
  RestoreDownAppApi::SetIsLackSpace(RestorePath, OwnerID, RestoreFrom, false);
  RestoreDownAppApi::SetIsWrite(RestorePath, OwnerID, RestoreFrom, is_write);
  return is_write;
}

// Runs before the scan, so that the comparison already sees the files finished here. The result
// only tells whether the job may go on, not whether every record succeeded.
bool TRestoreProcessHandle::RestoreContinues() {
  core::DebugLock()->Debug("Continues");
  TRestoreDownContinusList records = RestoreDownInfoReadUtil::ReadContinuesList(RestorePath, OwnerID, RestoreFrom);
  if (!records.empty()) RestoreDownAppApi::SetStartRestore(RestorePath, OwnerID, RestoreFrom);
  for (const auto& record : records) {
    if (!getIsRun()) break;
    try {
      std::unique_ptr<TRestoreContinuesHandler> handler = RestoreOpterator->CreateContinuesHandler();
      handler->SetSourceFilePath(record->FilePath);
      handler->SetFileInfo(record->FileSize, record->FileTime);
      handler->SetParams(*RestoreParamsData);
      handler->Update();
    } catch (const std::exception& e) {
      // The next record is still tried. The mark lasts for the whole run and is read at the end by
      // SetRestoreCompleted.
      RestoreParamsData->IsRunError = true;
      core::WriteLog("Restore continue: " + std::string(e.what()));
    }
  }
  return getIsRun();
}

void TRestoreProcessHandle::ScanFile() {
  std::unique_ptr<TRestoreFileCompareHandler> handler = RestoreOpterator->CreateFileCompareHandler();
  handler->SetSourceFilePath(RestorePath);
  handler->SetParams(*RestoreParamsData);
  handler->SetResultList(&ScanResultList);
  handler->Update();
  // A file job counts as one file even when the compare handler finds no source; IsRunError then
  // keeps it from completing.
  TotalCount = 1;
  TotalSize = handler->SourceFileSize;
  TotalCompleted = handler->CompletedSize;
  // Gone since the source check: nothing was restored, so nothing may complete.
  if (!handler->IsSourceExist) RestoreParamsData->IsRunError = true;
}

void TRestoreProcessHandle::ScanFolder() {
  std::unique_ptr<TRestoreFolderCompareHandler> handler = RestoreOpterator->CreateFolderCompareHandler();
  handler->SetSourceFolderPath(RestorePath);
  handler->SetIsSupportDeleted(false);
  handler->SetParams(*RestoreParamsData);
  handler->SetResultList(&ScanResultList);
  handler->Update();
  TotalCount = handler->FileCount;
  TotalSize = handler->FileSize;
  TotalCompleted = handler->CompletedSize;
  // A level that could not be read was neither counted nor compared.
  if (handler->IsSourceMissing || !handler->UnreadFolderList.empty()) RestoreParamsData->IsRunError = true;
}

// False when the run was stopped during the scan: the list may then be incomplete, and neither the
// question nor the totals may be based on it.
bool TRestoreProcessHandle::ScanSource() {
  core::DebugLock()->Debug("Scanning");
  RestoreDownAppApi::SetAnalyzeRestore(RestorePath, OwnerID, RestoreFrom);
  if (IsFile)
    ScanFile();
  else
    ScanFolder();
  return getIsRun();
}

bool TRestoreProcessHandle::ConfirmOverwrite() {
  TRestoreFileConfirmHandle confirm(ScanResultList, SkippedSet, *RestoreParamsData);
  if (!confirm.getIsConfirm()) return false;
  // A file to replace has two results but counts once in the totals, so each refused pair takes
  // off one: 5 files with 2 refused leave 3. Without this the refused files would stay in the
  // reported amount.
  TotalCount -= confirm.CancelCount;
  TotalSize -= confirm.CancelSize;
  return true;
}

// Must follow ConfirmOverwrite, which lowers the totals sent here.
void TRestoreProcessHandle::SetSpaceInfo() {
  TRestoreDownSetSpaceParams params;
  params.RestorePath = RestorePath;
  params.OwnerPcID = OwnerID;
  params.RestoreFrom = RestoreFrom;
  params.FileCount = TotalCount;
  params.FileSize = TotalSize;
  params.CompletedSize = TotalCompleted;
  RestoreDownAppApi::SetSpaceInfo(params);
}

bool TRestoreProcessHandle::RunRestore() {
  const size_t count = ScanResultList.size();
  // True for an empty list as well as for one whose entries were all refused. Nothing has to be
  // written then, and the job still goes on to the completion check.
  if (count == SkippedSet.size()) return true;
  core::DebugLock()->Debug("Restoring");
  RestoreDownAppApi::SetStartRestore(RestorePath, OwnerID, RestoreFrom);
  std::unique_ptr<TFileRestoreHandler> handler = RestoreOpterator->CreateFileRestoreHandler();
  handler->SetParams(*RestoreParamsData);
  handler->IniHandle();
  // Stays true only if the loop reached its end. LastCompleted depends on it, so a stopped run
  // does not perform the closing step for files it never handed over.
  bool handed_all = true;
  for (size_t i = 0; i < count; ++i) {
    // Handed results are never looked at again: a long listing shrinks as the job goes.
    ScanResultList.ForgetBefore(i);
    if (!getIsRun()) {
      handed_all = false;
      break;
    }
    if (SkippedSet.count(i)) continue;
    // The pointer is taken after ForgetBefore and used before Release, so it refers to an entry
    // that the list still holds.
    TScanResultInfo* result = ScanResultList[i].get();
    // A file to replace is never deleted first: its add result writes the partial name and
    // renames it over the old file, so a cut-off restore leaves the old file whole.
    if (dynamic_cast<TScanResultRemoveFileInfo*>(result) && i + 1 < count && !SkippedSet.count(i + 1) &&
        dynamic_cast<TScanResultAddFileInfo*>(ScanResultList[i + 1].get())) {
      // Only this remove result is passed over; the next turn hands its add result to the handler.
      // A remove result without such a partner does go to the handler.
      continue;
    }
    try {
      handler->Handle(*result);
    } catch (const std::exception& e) {
      // One failing file does not end the loop. The error is kept for the completion check, and
      // the next result is handled as usual.
      RestoreParamsData->IsRunError = true;
      core::WriteLog("Restore file: " + std::string(e.what()));
    }
    ScanResultList.Release(i);
  }
  if (handed_all) {
    try {
      handler->LastCompleted();
    } catch (const std::exception& e) {
      RestoreParamsData->IsRunError = true;
      core::WriteLog("Restore file: " + std::string(e.what()));
    }
  }
  // The handler is destroyed first, so anything its destructor still does comes before the flush.
  // Both steps also happen after a stop, for the part that was restored.
  handler.reset();
  RestoreParamsData->FlushPlacedLinks();
  return getIsRun();
}

// Two things must hold: this run met no error, and the recorded state of the job says that it is
// complete. Reaching the end of the list alone is not enough.
void TRestoreProcessHandle::SetRestoreCompleted() {
  if (RestoreParamsData->IsRunError) return;
  if (!RestoreDownInfoReadUtil::ReadIsCompleted(RestorePath, OwnerID, RestoreFrom)) return;
  RestoreDownAppApi::RestoreCompleted(RestorePath, OwnerID, RestoreFrom);
}

// Any step that returns false ends the job without a report from here; the queue handler reports
// the stop in each case. The order matters: nothing is written before the save folder passed, and
// nothing found by the scan is replaced before the user was asked.
void TRestoreProcessHandle::Update() {
  if (!RestoreParamsData || !RestoreOpterator) return;
  core::DebugLock()->Debug("Restore Start");
  if (!CheckRestoreFromAvailable()) return;
  if (!CheckSavePathWrite()) return;
  if (!RestoreContinues()) return;
  if (!ScanSource()) return;
  if (!ConfirmOverwrite()) return;
  SetSpaceInfo();
  if (!RunRestore()) return;
  SetRestoreCompleted();
}

// ---- job start ----

TRestoreStartHandle::TRestoreStartHandle(TRestorePathInfo& Info) : RestorePathInfo(Info) {}
TRestoreStartHandle::~TRestoreStartHandle() = default;

// Copies the identifying values before any test, since Update still needs them after the run. A
// request that is neither local nor network is refused.
bool TRestoreStartHandle::ReadIsEnable() {
  RestorePath = RestorePathInfo.RestorePath;
  OwnerID = RestorePathInfo.OwnerID;
  RestoreFrom = RestorePathInfo.RestoreFrom;
  if (dynamic_cast<TLocalRestorePathInfo*>(&RestorePathInfo))
    IsLocalRestore = true;
  else if (!dynamic_cast<TNetworkRestorePathInfo*>(&RestorePathInfo))
    return false;
  return RestoreDownInfoReadUtil::ReadIsEnable(RestorePath, OwnerID, RestoreFrom);
}

// For a network job the connection comes first, so a failure leaves nothing else built. The params
// only borrow the socket; TcpSocket stays the owner until FreeParams.
bool TRestoreStartHandle::IniParams() {
  if (!IsLocalRestore) {
    // None: the cache has already reported busy or not connected where it could.
    TcpSocket = NetworkRestoreConnUtil::getRestoreConn(RestorePath, OwnerID, RestoreFrom, RestoreConnType::kDown);
    if (!TcpSocket) return false;
    SpeedReader = RestoreSpeedUtil::NewSpeedReader();
    RestoreCancelReader = std::make_unique<TNetworkRestoreCancelReader>();
    auto params = std::make_unique<TNetworkRestoreParamsData>();
    params->TcpSocket = TcpSocket.get();
    params->HeartBeatTime = transfer::HeartBeatReceiver::Clock::now();
    RestoreParamsData = std::move(params);
    RestoreOperator = std::make_unique<TNetworkRestoreOpterator>();
    return true;
  }
  SpeedReader = RestoreSpeedUtil::NewSpeedReader();
  RestoreCancelReader = std::make_unique<TRestoreCancelReader>();
  RestoreParamsData = std::make_unique<TRestoreParamsData>();
  RestoreOperator = std::make_unique<TLocalRestoreOpterator>();
  return true;
}

void TRestoreStartHandle::ReadParams() {
  namespace R = RestoreDownInfoReadUtil;
  TRestoreParamsData& p = *RestoreParamsData;
  p.RestorePath = RestorePath;
  p.OwnerID = OwnerID;
  p.RestoreFrom = RestoreFrom;
  p.IsFile = R::ReadIsFile(RestorePath, OwnerID, RestoreFrom);
  p.SavePath = R::ReadSavePath(RestorePath, OwnerID, RestoreFrom);
  p.IsEncrypt = R::ReadIsEncrypt(RestorePath, OwnerID, RestoreFrom);
  p.Password = R::ReadPassword(RestorePath, OwnerID, RestoreFrom);
  p.ExtPassword = core::MyEncrypt::getPasswordExt(p.Password);
  p.IsDeleted = R::ReadIsDeleted(RestorePath, OwnerID, RestoreFrom);
  p.EditionNum = R::ReadIsEditionNum(RestorePath, OwnerID, RestoreFrom);
  p.FileEditionHash = R::ReadFileEditionHash(RestorePath, OwnerID, RestoreFrom);
  // A job without recorded editions gets an empty table, so later steps can count on one being
  // there.
  if (!p.FileEditionHash) p.FileEditionHash = std::make_unique<core::TFileEditionHash>();
  // These are borrowed pointers to members of this handle, which must therefore be freed after the
  // params, as FreeParams does.
  p.SpeedReader = SpeedReader.get();
  p.RestoreCancelReader = RestoreCancelReader.get();
  p.RestoreHandler = RestoreHandler ? RestoreHandler : MyRestoreDownHandler;
  // Done last, when every field above has been filled.
  RestoreCancelReader->SetParams(p);
  RestoreOperator->SetParams(p);
}

void TRestoreStartHandle::RunProcess() {
  TRestoreProcessHandle process;
  process.SetRestoreParamsData(*RestoreParamsData);
  process.SetRestoreOperator(*RestoreOperator);
  process.Update();
}

// The socket goes back to the cache first; after that nothing may use the params' pointer to it.
// Then the users are freed before what they point to: operator, params, cancel reader, speed
// reader.
void TRestoreStartHandle::FreeParams() {
  if (TcpSocket) NetworkRestoreConnUtil::AddLastConn(RestoreFrom, std::move(TcpSocket));
  RestoreOperator.reset();
  RestoreParamsData.reset();
  RestoreCancelReader.reset();
  SpeedReader.reset();
}

void TRestoreStartHandle::Update() {
  if (!ReadIsEnable()) return;
  if (!IniParams()) return;
  ReadParams();
  RunProcess();
  // Copied now because FreeParams destroys the params, while the clean-up below still needs both
  // values.
  const std::string save_path = RestoreParamsData->SavePath;
  const bool is_file = RestoreParamsData->IsFile;
  FreeParams();
  // Removed while it ran: what it wrote since the removal has no next run either.
  if (!RestoreDownInfoReadUtil::ReadIsEnable(RestorePath, OwnerID, RestoreFrom))
    RestorePartialUtil::RemoveJobPartials(save_path, is_file);
}

// ---- the queue's handler ----

void TRestoreDownFileOperator::StartRestoreHandle() {
  RestoreDownAppApi::StartRestore();
  if (MyRestoreHandler) MyRestoreHandler->IsRestoreRun = true;
}

void TRestoreDownFileOperator::StopRestoreHandle() {
  // The toolbar is told before the queue lets a new worker start, so that its start is
  // never overtaken by this end.
  if (MyRestoreHandler && MyRestoreHandler->IsRestoreRun)
    RestoreDownAppApi::StopRestore();
  else
    RestoreDownAppApi::PauseRestore();
  TRestoreFileOperator::StopRestoreHandle();
}

void TRestoreDownFileOperator::RestorePathHandle(TRestorePathInfo& Request) {
  auto* job = dynamic_cast<TRestoreDownloadInfo*>(&Request);
  if (!job) return;
  try {
    RunRestoreJob(*job);
  } catch (const std::exception& e) {
    core::WriteLog("Restore job: " + std::string(e.what()));
  } catch (...) {
  }
  // Reached after success, an early end and an exception alike, since both catch blocks fall
  // through to it. The job would otherwise still be shown as running.
  RestoreDownAppApi::RestoreStop(job->RestorePath, job->OwnerID, job->RestoreFrom);
}

// The start handle is destroyed on return or when an exception passes through, so the job's
// connection and params are gone before RestorePathHandle reports the stop.
void TRestoreDownFileOperator::RunRestoreJob(TRestoreDownloadInfo& Request) {
  TRestoreStartHandle start(Request);
  start.SetRestoreHandler(MyRestoreHandler);
  start.Update();
}

}  // namespace stow::restore
