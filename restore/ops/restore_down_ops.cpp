#include "restore/ops/restore_down_ops.h"

#include <mutex>
#include <utility>

#include "core/shared_helpers.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "network/relay_client.h"
#include "network/relay_msgs.h"
#include "restore/state/restore_model.h"
#include "restore/state/restore_partial.h"
#include "restore/state/restore_xml.h"
#include "faces/restore_faces.h"

namespace stow::restore {

namespace {

constexpr char kMyComputer[] = "My Computer";

std::mutex g_hooks_mu;
RestoreHintHooks g_hint_hooks;
RestoreDownSender g_sender;

RestoreHintHooks HintHooks() {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  return g_hint_hooks;
}

RestoreDownSender Sender() {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  return g_sender;
}

// Checking and setting IsRestoring is one step, so that two callers never both queue a job.
std::mutex g_select_mu;

void AddRestoreRequest(std::unique_ptr<TRestorePathInfo> request) {
  RestoreDownSender sender = Sender();
  if (sender.AddRestorePath) {
    sender.AddRestorePath(std::move(request));
    return;
  }
  if (MyRestoreDownHandler) MyRestoreDownHandler->AddRestorePath(std::move(request));
}

std::string MyPcID() { return network::PcInfo ? network::PcInfo->PcID.get() : std::string(); }

// Where a job restores from, as the popups name it: the local folder itself for this
// computer's own items, else the name of the computer before the first ":".
std::string RestoreFromShowName(const std::string& OwnerPcID, const std::string& RestoreFrom) {
  if (OwnerPcID == kMyComputer) return RestoreFrom;
  return network::MyNetPcInfoReadUtil::ReadName(core::NetworkDesItemUtil::getPcID(RestoreFrom));
}

// ---- handles of the user's operations ----

// A read handle that also writes the model first and queues the XML change last.
template <class TReadHandle, class TAddInfo, class TAddXml>
class TRestoreDownAddHandle : public TReadHandle {
 public:
  using TReadHandle::TReadHandle;
  void Update() override {
    {
      TAddInfo info(this->RestorePath, this->OwnerPcID, this->RestoreFrom);
      SetValues(info);
      info.Update();
    }
    this->AddToFace();
    auto* xml = new TAddXml(this->RestorePath, this->OwnerPcID, this->RestoreFrom);
    SetValues(*xml);
    xml->SetOwnerName(this->OwnerName);
    xml->AddChange();
  }

 private:
  template <class T>
  void SetValues(T& add) const {
    add.SetIsFile(this->IsFile);
    add.SetIsCompleted(this->IsCompleted);
    add.SetSpaceInfo(this->FileCount, this->FileSize, this->CompletedSize);
    add.SetDeletedInfo(this->IsDeleted, this->EditionNum);
    add.SetEncryptInfo(this->IsEncrypt, this->Password);
    add.SetSavePath(this->SavePath);
  }
};

using TRestoreDownAddLocalHandle =
    TRestoreDownAddHandle<TRestoreDownReadLocalHandle, TRestoreDownAddLocalInfo, TRestoreDownAddLocalXml>;
using TRestoreDownAddNetworkHandle =
    TRestoreDownAddHandle<TRestoreDownReadNetworkHandle, TRestoreDownAddNetworkInfo, TRestoreDownAddNetworkXml>;

template <class THandle>
void AddItem(const TRestoreDownAddParams& p, THandle& h) {
  h.SetIsFile(p.IsFile);
  h.SetIsCompleted(false);
  h.SetOwnerName(p.OwnerName);
  h.SetSpaceInfo(p.FileCount, p.FileSize, 0);
  h.SetDeletedInfo(p.IsDeleted, p.EditionNum);
  h.SetEncryptInfo(p.IsEncrypt, p.Password);
  h.SetSavePath(p.SavePath);
  h.Update();
}

// Queues a job once: steps 1 to 6 under the model and on the screen, then the request.
class TRestoreSelectItemHandle : public TRestoreDownWriteHandle {
 public:
  using TRestoreDownWriteHandle::TRestoreDownWriteHandle;
  void Update() {
    {
      std::lock_guard<std::mutex> lock(g_select_mu);
      if (RestoreDownInfoReadUtil::ReadIsRestoring(RestorePath, OwnerPcID, RestoreFrom)) return;
      RestoreDownAppApi::SetIsRestoring(RestorePath, OwnerPcID, RestoreFrom, true);
    }
    RestoreDownAppApi::WaitingRestore(RestorePath, OwnerPcID, RestoreFrom);
    RestoreDownAppApi::SetIsCompleted(RestorePath, OwnerPcID, RestoreFrom, false);
    RestoreDownAppApi::SetIsDesBusy(RestorePath, OwnerPcID, RestoreFrom, false);
    RestoreDownAppApi::SetIsLostConn(RestorePath, OwnerPcID, RestoreFrom, false);
    RestoreDownErrorApi::ClearItem(RestorePath, OwnerPcID, RestoreFrom);
    std::unique_ptr<TRestorePathInfo> request = CreateRequest();
    request->SetItemInfo(RestorePath, OwnerPcID, RestoreFrom);
    AddRestoreRequest(std::move(request));
  }

 protected:
  virtual std::unique_ptr<TRestorePathInfo> CreateRequest() = 0;
};

class TRestoreSelectLocalItemHandle : public TRestoreSelectItemHandle {
 public:
  using TRestoreSelectItemHandle::TRestoreSelectItemHandle;

 protected:
  std::unique_ptr<TRestorePathInfo> CreateRequest() override { return std::make_unique<TLocalRestorePathInfo>(); }
};

class TRestoreSelectNetworkItemHandle : public TRestoreSelectItemHandle {
 public:
  using TRestoreSelectItemHandle::TRestoreSelectItemHandle;

 protected:
  std::unique_ptr<TRestorePathInfo> CreateRequest() override { return std::make_unique<TNetworkRestorePathInfo>(); }
};

// Faces of one job, built with its key.
template <class TFace>
TFace* NewFace(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {
  return new TFace(RestorePath, OwnerPcID, RestoreFrom);
}

void QueueError(const TRestoreDownErrorAddParams& p) {
  auto* face = NewFace<ui::TRestoreDownErrorAddFace>(p.RestorePath, p.OwnerPcID, p.RestoreFrom);
  face->SetFilePath(p.FilePath);
  face->SetSpaceInfo(p.FileSize, p.CompletedSize);
  face->SetErrorStatus(p.ErrorStatus);
  face->AddChange();
}

}  // namespace

void SetRestoreHintHooks(RestoreHintHooks hooks) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  g_hint_hooks = std::move(hooks);
}

void SetRestoreDownSender(RestoreDownSender sender) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  g_sender = std::move(sender);
}

// ---- handles ----

TRestoreDownWriteHandle::TRestoreDownWriteHandle(std::string RestorePath, std::string OwnerPcID,
                                                 std::string RestoreFrom)
    : RestorePath(std::move(RestorePath)), OwnerPcID(std::move(OwnerPcID)), RestoreFrom(std::move(RestoreFrom)) {}

void TRestoreDownReadHandle::SetSpaceInfo(int32_t FileCount, int64_t FileSize, int64_t CompletedSize) {
  this->FileCount = FileCount;
  this->FileSize = FileSize;
  this->CompletedSize = CompletedSize;
}

void TRestoreDownReadHandle::SetDeletedInfo(bool IsDeleted, int32_t EditionNum) {
  this->IsDeleted = IsDeleted;
  this->EditionNum = EditionNum;
}

void TRestoreDownReadHandle::SetEncryptInfo(bool IsEncrypt, const std::string& Password) {
  this->IsEncrypt = IsEncrypt;
  this->Password = Password;
}

void TRestoreDownReadHandle::Update() { AddToFace(); }

namespace {
template <class TFace>
void FillAddFace(TFace* face, bool IsFile, bool IsCompleted, const std::string& OwnerName,
                 const std::string& FromPcName, int32_t FileCount, int64_t FileSize, int64_t CompletedSize,
                 bool IsDeleted, bool IsEncrypt, const std::string& SavePath) {
  face->SetIsFile(IsFile);
  face->SetIsCompleted(IsCompleted);
  face->SetOwnerPcName(OwnerName);
  face->SetFromPcName(FromPcName);
  face->SetSpaceInfo(FileCount, FileSize, CompletedSize);
  face->SetIsDeleted(IsDeleted);
  face->SetIsEncrypt(IsEncrypt);
  face->SetSavePath(SavePath);
}
}  // namespace

void TRestoreDownReadLocalHandle::AddToFace() {
  auto* face = NewFace<ui::TRestoreDownAddLocalFace>(RestorePath, OwnerPcID, RestoreFrom);
  FillAddFace(face, IsFile, IsCompleted, OwnerName, RestoreFrom, FileCount, FileSize, CompletedSize, IsDeleted,
              IsEncrypt, SavePath);
  face->AddChange();
}

void TRestoreDownReadNetworkHandle::AddToFace() {
  auto* face = NewFace<ui::TRestoreDownAddNtworkFace>(RestorePath, OwnerPcID, RestoreFrom);
  FillAddFace(face, IsFile, IsCompleted, OwnerName, network::MyNetPcInfoReadUtil::ReadDesItemShow(RestoreFrom),
              FileCount, FileSize, CompletedSize, IsDeleted, IsEncrypt, SavePath);
  face->SetIsOnline(IsOnline);
  face->AddChange();
}

// ---- user operations ----

namespace RestoreDownUserApi {

void AddLocalItem(const TRestoreDownAddParams& Params) {
  TRestoreDownAddLocalHandle h(Params.RestorePath, Params.OwnerPcID, Params.RestoreFrom);
  AddItem(Params, h);
  RestoreSelectLocalItem(Params.RestorePath, Params.OwnerPcID, Params.RestoreFrom);
}

void AddNetworkItem(const TRestoreDownAddParams& Params) {
  TRestoreDownAddNetworkHandle h(Params.RestorePath, Params.OwnerPcID, Params.RestoreFrom);
  h.SetIsOnline(true);
  AddItem(Params, h);
  RestoreSelectNetworkItem(Params.RestorePath, Params.OwnerPcID, Params.RestoreFrom);
}

void RemoveItem(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {
  const bool existed = RestoreDownInfoReadUtil::ReadIsEnable(RestorePath, OwnerPcID, RestoreFrom);
  const std::string save_path = RestoreDownInfoReadUtil::ReadSavePath(RestorePath, OwnerPcID, RestoreFrom);
  const bool is_file = RestoreDownInfoReadUtil::ReadIsFile(RestorePath, OwnerPcID, RestoreFrom);
  TRestoreDownRemoveInfo(RestorePath, OwnerPcID, RestoreFrom).Update();
  // No run will continue its partial files. A run going on now removes what it still
  // writes when it sees the job gone.
  if (existed) RestorePartialUtil::RemoveJobPartials(save_path, is_file);
  NewFace<ui::TRestoreDownRemoveFace>(RestorePath, OwnerPcID, RestoreFrom)->AddChange();
  (new TRestoreDownRemoveXml(RestorePath, OwnerPcID, RestoreFrom))->AddChange();
}

void RestoreSelectLocalItem(const std::string& RestorePath, const std::string& OwnerPcID,
                            const std::string& RestoreFrom) {
  TRestoreSelectLocalItemHandle(RestorePath, OwnerPcID, RestoreFrom).Update();
}

void RestoreSelectNetworkItem(const std::string& RestorePath, const std::string& OwnerPcID,
                              const std::string& RestoreFrom) {
  TRestoreSelectNetworkItemHandle(RestorePath, OwnerPcID, RestoreFrom).Update();
}

}  // namespace RestoreDownUserApi

// ---- program operations ----

namespace RestoreDownAppApi {

void SetIsRestoring(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
                    bool IsRestoring) {
  {
    TRestoreDownSetIsRestoringInfo info(RestorePath, OwnerPcID, RestoreFrom);
    info.SetIsRestoring(IsRestoring);
    info.Update();
  }
  auto* face = NewFace<ui::TRestoreDownSetIsRestoringFace>(RestorePath, OwnerPcID, RestoreFrom);
  face->SetIsRestoring(IsRestoring);
  face->AddChange();
}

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

void SetIsLostConn(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
                   bool IsLostConn) {
  TRestoreDownSetIsLostConnInfo info(RestorePath, OwnerPcID, RestoreFrom);
  info.SetIsLostConn(IsLostConn);
  info.Update();
}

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

void WaitingRestore(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {
  SetStatus(RestorePath, OwnerPcID, RestoreFrom, ui::RestoreDownStatus::kWaiting);
}

void SetAnalyzeRestore(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {
  SetScaningCount(RestorePath, OwnerPcID, RestoreFrom, 0);
  SetStatus(RestorePath, OwnerPcID, RestoreFrom, ui::RestoreDownStatus::kAnalyzing);
  if (auto hook = HintHooks().ShowRestoring) {
    hook(RestorePath, RestoreFromShowName(OwnerPcID, RestoreFrom),
         RestoreDownInfoReadUtil::ReadIsFile(RestorePath, OwnerPcID, RestoreFrom));
  }
}

void SetStartRestore(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {
  SetSpeed(RestorePath, OwnerPcID, RestoreFrom, 0);
  SetStatus(RestorePath, OwnerPcID, RestoreFrom, ui::RestoreDownStatus::kRestoreing);
}

void RestoreCompleted(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {
  SetIsCompleted(RestorePath, OwnerPcID, RestoreFrom, true);
  if (auto hook = HintHooks().ShowRestoreCompelted) {
    hook(RestorePath, RestoreFromShowName(OwnerPcID, RestoreFrom),
         RestoreDownInfoReadUtil::ReadIsFile(RestorePath, OwnerPcID, RestoreFrom));
  }
}

void RestoreStop(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {
  SetIsRestoring(RestorePath, OwnerPcID, RestoreFrom, false);
  SetStatus(RestorePath, OwnerPcID, RestoreFrom, "");
}

void SetPcOnline(const std::string& DesPcID, bool IsOnline) {
  auto* face = new ui::TRestoreDownSetPcIsOnlineFace(DesPcID);
  face->SetIsOnline(IsOnline);
  face->AddChange();
}

void StartRestore() { (new ui::TRestoreDownStartFace)->AddChange(); }
void StopRestore() { (new ui::TRestoreDownStopFace)->AddChange(); }
void PauseRestore() { (new ui::TRestoreDownPauseFace)->AddChange(); }

void CheckLocalRestoreOnline() {
  for (const auto& key : RestoreDownInfoReadUtil::ReadLocalStartRestore())
    RestoreDownUserApi::RestoreSelectLocalItem(key->RestorePath, key->OwnerPcID, key->RestoreFrom);
}

void CheckPcOnlineRestore(const std::string& DesPcID) {
  for (const auto& key : RestoreDownInfoReadUtil::ReadOnlineRestore(DesPcID))
    RestoreDownUserApi::RestoreSelectNetworkItem(key->RestorePath, key->OwnerPcID, key->RestoreFrom);
}

void ContinusRestore() {
  CheckLocalRestoreOnline();
  for (const auto& key : RestoreDownInfoReadUtil::ReadNetworkStartRestore()) {
    if (!network::MyNetPcInfoReadUtil::ReadIsOnline(core::NetworkDesItemUtil::getPcID(key->RestoreFrom))) continue;
    RestoreDownUserApi::RestoreSelectNetworkItem(key->RestorePath, key->OwnerPcID, key->RestoreFrom);
  }
}

}  // namespace RestoreDownAppApi

// ---- resume records ----

namespace RestoreDownContinusApi {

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

void ClearItem(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {
  NewFace<ui::TRestoreDownErrorClearFace>(RestorePath, OwnerPcID, RestoreFrom)->AddChange();
}

}  // namespace RestoreDownErrorApi

// ---- back-connection ----

namespace RestoreDownBackConnEvent {

void AddDown(const std::string& CloudPcID) {
  auto msg = std::make_unique<network::TRestoreItemBackConnMsg>();
  msg->SetPcID(MyPcID());
  RestoreDownSender sender = Sender();
  if (sender.SendMsgToPc) {
    sender.SendMsgToPc(CloudPcID, std::move(msg));
    return;
  }
  if (!network::MyClient || !network::MyClient->getIsConnServer()) return;
  network::MyClient->SendMsgToPc(CloudPcID, std::move(msg));
}

}  // namespace RestoreDownBackConnEvent

}  // namespace stow::restore
