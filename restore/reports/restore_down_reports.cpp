/*
 * Splits each report on a restore job over up to three places: the in-memory model, the restore
 * page and the saved XML, in that order where several are used. Model writes are stack objects
 * finished with Update; faces and XML changes are heap objects that are filled, handed over with
 * AddChange and not touched again. Small setters do the reporting, and calls such as
 * SetAnalyzeRestore or RestoreStop combine them into steps of a job's life. The popup hooks and
 * the sender share one mutex and are copied out before use, so neither runs under that lock.
 */
#include "restore/reports/restore_down_reports.h"

#include <mutex>
#include <utility>

#include "core/shared_helpers.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "network/relay_client.h"
#include "network/relay_msgs.h"
#include "restore/state/restore_model.h"
#include "restore/state/restore_xml.h"
#include "faces/restore_faces.h"

namespace stow::restore {

namespace {

constexpr char kMyComputer[] = "My Computer";

// Guards both g_hint_hooks and g_sender. It is held only to copy or replace them, never during a
// call into them.
std::mutex g_hooks_mu;
RestoreHintHooks g_hint_hooks;
RestoreDownSender g_sender;

// Returns a copy, so a hook may itself call SetRestoreHintHooks without locking this non-recursive
// mutex twice.
RestoreHintHooks HintHooks() {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  return g_hint_hooks;
}

std::string MyPcID() { return network::PcInfo ? network::PcInfo->PcID.get() : std::string(); }

// Where a job restores from, as the popups name it: the local folder itself for a local
// job (also one saved by the backup log under this computer's own id), else the name of the
// computer before the first ":".
std::string RestoreFromShowName(const std::string& RestorePath, const std::string& OwnerPcID,
                                const std::string& RestoreFrom) {
  // The local test must come first, because a local folder can contain a colon too: "D:\Back"
  // would be cut to "D" and looked up as a computer. For "PC7:D:\Store" from another owner the id
  // is "PC7", and its name is returned. With owner "My Computer" the model is not asked at all.
  if (OwnerPcID == kMyComputer || RestoreDownInfoReadUtil::ReadIsLocal(RestorePath, OwnerPcID, RestoreFrom))
    return RestoreFrom;
  return network::MyNetPcInfoReadUtil::ReadName(core::NetworkDesItemUtil::getPcID(RestoreFrom));
}

// Faces of one job, built with its key.
template <class TFace>
TFace* NewFace(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {
  // The face is not yet queued when it is returned. Each caller fills it and ends with AddChange,
  // after which the pointer must not be used.
  return new TFace(RestorePath, OwnerPcID, RestoreFrom);
}

// Expects ErrorStatus to be set already by one of the RestoreDownErrorApi calls. Only a face is
// made, so neither the model nor the XML learns of the error.
void QueueError(const TRestoreDownErrorAddParams& p) {
  auto* face = NewFace<ui::TRestoreDownErrorAddFace>(p.RestorePath, p.OwnerPcID, p.RestoreFrom);
  face->SetFilePath(p.FilePath);
  face->SetSpaceInfo(p.FileSize, p.CompletedSize);
  face->SetErrorStatus(p.ErrorStatus);
  face->AddChange();
}

}  // namespace

// Both hooks are replaced together. A report that has already copied the old hook still runs the
// old one.
void SetRestoreHintHooks(RestoreHintHooks hooks) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  g_hint_hooks = std::move(hooks);
}

// Installing a default-constructed sender brings back the program's own route, since AddDown tests
// the field for being empty.
void SetRestoreDownSender(RestoreDownSender sender) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  g_sender = std::move(sender);
}

RestoreDownSender getRestoreDownSender() {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  return g_sender;
}

// ---- progress and state ----

namespace RestoreDownAppApi {

// The running flag goes to the model and the page but not to the XML, so this call leaves the
// saved state as it was.
void SetIsRestoring(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
                    bool IsRestoring) {
  {
    // The inner block ends the model write before the face is queued. Code that reacts to the face
    // therefore finds the new value already in the model, and the two steps never overlap.
    TRestoreDownSetIsRestoringInfo info(RestorePath, OwnerPcID, RestoreFrom);
    info.SetIsRestoring(IsRestoring);
    info.Update();
  }
  auto* face = NewFace<ui::TRestoreDownSetIsRestoringFace>(RestorePath, OwnerPcID, RestoreFrom);
  face->SetIsRestoring(IsRestoring);
  face->AddChange();
}

// Unlike the running flag, completion is also saved. All three places get the value from the
// parameter, not by reading the model back, so a change from another thread in between cannot mix
// into this report.
void SetIsCompleted(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
                    bool IsCompleted) {
  {
    TRestoreDownSetIsCompletedInfo info(RestorePath, OwnerPcID, RestoreFrom);
    info.SetIsCompleted(IsCompleted);
    info.Update();
  }
  auto* face = NewFace<ui::TRestoreDownSetIsCompletedFace>(RestorePath, OwnerPcID, RestoreFrom);
  face->SetIsCompleted(IsCompleted);
  face->AddChange();
  auto* xml = new TRestoreDownSetIsCompletedXml(RestorePath, OwnerPcID, RestoreFrom);
  xml->SetIsCompleted(IsCompleted);
  xml->AddChange();
}

void SetIsDesBusy(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
                  bool IsDesBusy) {
  {
    TRestoreDownSetIsDesBusyInfo info(RestorePath, OwnerPcID, RestoreFrom);
    info.SetIsDesBusy(IsDesBusy);
    info.Update();
  }
  auto* face = NewFace<ui::TRestoreDownSetIsDesBusyFace>(RestorePath, OwnerPcID, RestoreFrom);
  face->SetIsDesBusy(IsDesBusy);
  face->AddChange();
}

// Only the model is told. The page does not react to this call; what it shows about the connection
// comes through SetIsConnected, and neither call sets the other's flag.
void SetIsLostConn(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
                   bool IsLostConn) {
  TRestoreDownSetIsLostConnInfo info(RestorePath, OwnerPcID, RestoreFrom);
  info.SetIsLostConn(IsLostConn);
  info.Update();
}

// This and the next three setters queue a face and nothing else, so code that reads the model
// cannot see these states.
void SetIsExist(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
                bool IsExist) {
  auto* face = NewFace<ui::TRestoreDownSetIsExistFace>(RestorePath, OwnerPcID, RestoreFrom);
  face->SetIsExist(IsExist);
  face->AddChange();
}

void SetIsWrite(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
                bool IsWrite) {
  auto* face = NewFace<ui::TRestoreDownSetIsWriteFace>(RestorePath, OwnerPcID, RestoreFrom);
  face->SetIsWrite(IsWrite);
  face->AddChange();
}

void SetIsLackSpace(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
                    bool IsLackSpace) {
  auto* face = NewFace<ui::TRestoreDownSetIsLackSpaceFace>(RestorePath, OwnerPcID, RestoreFrom);
  face->SetIsLackSpace(IsLackSpace);
  face->AddChange();
}

void SetIsConnected(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
                    bool IsConnected) {
  auto* face = NewFace<ui::TRestoreDownSetIsConnectedFace>(RestorePath, OwnerPcID, RestoreFrom);
  face->SetIsConnected(IsConnected);
  face->AddChange();
}

// The text is passed on unchecked. The wrappers below supply the fixed RestoreDownStatus values;
// other callers are responsible for passing one the page knows.
void SetStatus(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
               const std::string& NodeStatus) {
  auto* face = NewFace<ui::TRestoreDownSetStautsFace>(RestorePath, OwnerPcID, RestoreFrom);
  face->SetNodeStatus(NodeStatus);
  face->AddChange();
}

void SetSpeed(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
              int64_t Speed) {
  auto* face = NewFace<ui::TRestoreDownSetSpeedFace>(RestorePath, OwnerPcID, RestoreFrom);
  face->SetSpeed(Speed);
  face->AddChange();
}

void SetScaningCount(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
                     int32_t FileCount) {
  auto* face = NewFace<ui::TRestoreDownSetAnalyzeCountFace>(RestorePath, OwnerPcID, RestoreFrom);
  face->SetAnalyzeCount(FileCount);
  face->AddChange();
}

// Sets the totals outright, with the same three numbers for model, page and XML. Later progress is
// reported as increments through AddCompletedSpace, so the totals have to be set first.
void SetSpaceInfo(const TRestoreDownSetSpaceParams& Params) {
  {
    TRestoreDownSetSpaceInfoInfo info(Params.RestorePath, Params.OwnerPcID, Params.RestoreFrom);
    info.SetSpaceInfo(Params.FileCount, Params.FileSize, Params.CompletedSize);
    info.Update();
  }
  auto* face = NewFace<ui::TRestoreDownSetSpaceInfoFace>(Params.RestorePath, Params.OwnerPcID, Params.RestoreFrom);
  face->SetSpaceInfo(Params.FileCount, Params.FileSize, Params.CompletedSize);
  face->AddChange();
  auto* xml = new TRestoreDownSetSpaceInfoXml(Params.RestorePath, Params.OwnerPcID, Params.RestoreFrom);
  xml->SetSpaceInfo(Params.FileCount, Params.FileSize, Params.CompletedSize);
  xml->AddChange();
}

// Takes an increment, not a total: after SetSpaceInfo with a CompletedSize of 100, calls with 20
// and 30 stand for 150. Model, page and XML each get the increment, so reporting a piece twice
// counts it twice in all three.
void AddCompletedSpace(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
                       int64_t CompletedSpace) {
  {
    TRestoreDownSetAddCompletedSpaceInfo info(RestorePath, OwnerPcID, RestoreFrom);
    info.SetAddCompletedSpace(CompletedSpace);
    info.Update();
  }
  auto* face = NewFace<ui::TRestoreDownSetAddCompletedSpaceFace>(RestorePath, OwnerPcID, RestoreFrom);
  face->SetAddCompletedSpace(CompletedSpace);
  face->AddChange();
  auto* xml = new TRestoreDownSetAddCompletedSpaceXml(RestorePath, OwnerPcID, RestoreFrom);
  xml->SetAddCompletedSpace(CompletedSpace);
  xml->AddChange();
}

// Changes only the status on the page; the request itself is not queued here.
void WaitingRestore(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {
  SetStatus(RestorePath, OwnerPcID, RestoreFrom, ui::RestoreDownStatus::kWaiting);
}

void SetAnalyzeRestore(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {
  // The count is reset before the status changes, so that the analyzing state does not open with
  // the number of an earlier scan.
  SetScaningCount(RestorePath, OwnerPcID, RestoreFrom, 0);
  SetStatus(RestorePath, OwnerPcID, RestoreFrom, ui::RestoreDownStatus::kAnalyzing);
  // An empty hook tests false, and calling one would throw. The copy in hook stays valid even if
  // the hooks are replaced meanwhile. It runs on the reporting thread, so a slow popup holds up
  // the job.
  if (auto hook = HintHooks().ShowRestoring) {
    hook(RestorePath, RestoreFromShowName(RestorePath, OwnerPcID, RestoreFrom),
         RestoreDownInfoReadUtil::ReadIsFile(RestorePath, OwnerPcID, RestoreFrom));
  }
}

// Resets the speed before showing the restoring state, as SetAnalyzeRestore does with the count.
// No popup here: ShowRestoring was already called when analysis began.
void SetStartRestore(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {
  SetSpeed(RestorePath, OwnerPcID, RestoreFrom, 0);
  SetStatus(RestorePath, OwnerPcID, RestoreFrom, ui::RestoreDownStatus::kRestoreing);
}

// Records completion before the popup appears. The running flag and the status text stay as they
// are; clearing them is left to RestoreStop.
void RestoreCompleted(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {
  SetIsCompleted(RestorePath, OwnerPcID, RestoreFrom, true);
  if (auto hook = HintHooks().ShowRestoreCompelted) {
    hook(RestorePath, RestoreFromShowName(RestorePath, OwnerPcID, RestoreFrom),
         RestoreDownInfoReadUtil::ReadIsFile(RestorePath, OwnerPcID, RestoreFrom));
  }
}

// Does not touch the completed flag, so a job that breaks off stays uncompleted and a finished one
// stays completed.
void RestoreStop(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {
  SetIsRestoring(RestorePath, OwnerPcID, RestoreFrom, false);
  SetStatus(RestorePath, OwnerPcID, RestoreFrom, "");
}

// Keyed by computer instead of by job, which is why NewFace does not fit. The model is not
// changed.
void SetPcOnline(const std::string& DesPcID, bool IsOnline) {
  auto* face = new ui::TRestoreDownSetPcIsOnlineFace(DesPcID);
  face->SetIsOnline(IsOnline);
  face->AddChange();
}

// These three faces carry no job key and only inform the page; they do not start, stop or pause
// any worker.
void StartRestore() { (new ui::TRestoreDownStartFace)->AddChange(); }
void StopRestore() { (new ui::TRestoreDownStopFace)->AddChange(); }
void PauseRestore() { (new ui::TRestoreDownPauseFace)->AddChange(); }

}  // namespace RestoreDownAppApi

// ---- resume records ----

namespace RestoreDownContinusApi {

// Stores path, size and time in the model and then the XML, with no face. Position is not passed
// on, so a resuming job cannot learn its offset from this record.
void AddItem(const TRestoreDownContinusAddParams& Params) {
  {
    TRestoreDownContinusAddInfo info(Params.RestorePath, Params.OwnerPcID, Params.RestoreFrom);
    info.SetFilePath(Params.FilePath);
    info.SetFileInfo(Params.FileSize, Params.FileTime);
    info.Update();
  }
  auto* xml = new TRestoreDownContinusAddXml(Params.RestorePath, Params.OwnerPcID, Params.RestoreFrom);
  xml->SetFilePath(Params.FilePath);
  xml->SetFileInfo(Params.FileSize, Params.FileTime);
  xml->AddChange();
}

// The job key and the path alone pick the record; size and time play no part.
void RemoveItem(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
                const std::string& FilePath) {
  {
    TRestoreDownContinusRemoveInfo info(RestorePath, OwnerPcID, RestoreFrom);
    info.SetFilePath(FilePath);
    info.Update();
  }
  auto* xml = new TRestoreDownContinusRemoveXml(RestorePath, OwnerPcID, RestoreFrom);
  xml->SetFilePath(FilePath);
  xml->AddChange();
}

}  // namespace RestoreDownContinusApi

// ---- error rows ----

namespace RestoreDownErrorApi {

// Params is taken by value, so filling in ErrorStatus leaves the caller's copy alone and overrides
// whatever it held. The same goes for the three calls below.
void ReadFileError(TRestoreDownErrorAddParams Params) {
  Params.ErrorStatus = "Read File Error";
  QueueError(Params);
}

void WriteFileError(TRestoreDownErrorAddParams Params) {
  Params.ErrorStatus = "Write File Error";
  QueueError(Params);
}

void ReceiveFileError(TRestoreDownErrorAddParams Params) {
  Params.ErrorStatus = "Receive File Error";
  QueueError(Params);
}

void LostConnectFileError(TRestoreDownErrorAddParams Params) {
  Params.ErrorStatus = "Lost Connect File Error";
  QueueError(Params);
}

// The face gets the job key but no file path, so a single error row cannot be cleared on its own.
void ClearItem(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {
  NewFace<ui::TRestoreDownErrorClearFace>(RestorePath, OwnerPcID, RestoreFrom)->AddChange();
}

}  // namespace RestoreDownErrorApi

// ---- back-connection ----

namespace RestoreDownBackConnEvent {

bool AddDown(const std::string& CloudPcID) {
  auto msg = std::make_unique<network::TRestoreItemBackConnMsg>();
  // The receiver needs this computer's id to know where to connect back.
  msg->SetPcID(MyPcID());
  RestoreDownSender sender = getRestoreDownSender();
  if (sender.SendMsgToPc) {
    sender.SendMsgToPc(CloudPcID, std::move(msg));
    // True means the message was handed over, not that it arrived or that a connection will
    // follow.
    return true;
  }
  // MyClient is tested for null before it is asked about the link. On false, msg is freed on
  // return.
  if (!network::MyClient || !network::MyClient->getIsConnServer()) return false;
  network::MyClient->SendMsgToPc(CloudPcID, std::move(msg));
  return true;
}

}  // namespace RestoreDownBackConnEvent

}  // namespace stow::restore
