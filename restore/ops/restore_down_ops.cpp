/*
 * Adds, queues and removes restore jobs, each known by the key RestorePath, OwnerPcID and
 * RestoreFrom. Adding a job writes it to the model, shows it on the screen, queues its XML change,
 * stores the chosen editions of a deleted folder, and last selects the job. Selecting marks the
 * job as restoring, resets what an earlier run left and hands a request to the restore queue. The
 * program operations at the end pass through the same select functions, so a job already marked is
 * not queued again.
 */
#include "restore/ops/restore_down_ops.h"

#include <mutex>
#include <utility>

#include "core/app_data.h"
#include "core/daily_log.h"
#include "core/shared_helpers.h"
#include "network/peer_model.h"
#include "restore/ops/restore_explorer_ops.h"
#include "restore/state/restore_model.h"
#include "restore/state/restore_partial.h"
#include "restore/state/restore_versions.h"
#include "restore/state/restore_xml.h"
#include "faces/restore_faces.h"

namespace stow::restore {

namespace {

// Checking and setting IsRestoring is one step, so that two callers never both queue a job.
std::mutex g_select_mu;

// A sender that is set takes every request and the handler is not asked. The handler is used only
// without one, and when it is null too the request is freed on return and nothing is queued.
void AddRestoreRequest(std::unique_ptr<TRestorePathInfo> request) {
  RestoreDownSender sender = getRestoreDownSender();
  if (sender.AddRestorePath) {
    sender.AddRestorePath(std::move(request));
    return;
  }
  if (MyRestoreDownHandler) MyRestoreDownHandler->AddRestorePath(std::move(request));
}

// ---- handles of the user's operations ----

// A read handle that also writes the model first and queues the XML change last.
template <class TReadHandle, class TAddInfo, class TAddXml>
class TRestoreDownAddHandle : public TReadHandle {
 public:
  using TReadHandle::TReadHandle;
  // Replaces the base Update, which only shows the job, so AddToFace is called here as well. The
  // model object is finished and gone before the face is built.
  void Update() override {
    {
      TAddInfo info(this->RestorePath, this->OwnerPcID, this->RestoreFrom);
      SetValues(info);
      info.Update();
    }
    this->AddToFace();
    // The handle lets go of this object with AddChange and does not use it again.
    auto* xml = new TAddXml(this->RestorePath, this->OwnerPcID, this->RestoreFrom);
    SetValues(*xml);
    xml->SetOwnerName(this->OwnerName);
    xml->AddChange();
  }

 private:
  // One template fills both the model object and the XML change, so the two records of a job
  // cannot differ in these values. Both types must offer the same setters; the owner name is set
  // apart, on the XML change only.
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

// A job just added starts with nothing done: not completed, and 0 bytes of FileSize. Update comes
// last because it passes on the fields set before it; anything else the handle needs must be set
// before this call.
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
      // The lock covers only the check and the mark. Of two callers with the same key, the second
      // finds the mark set and returns without touching the state or the error rows of the job the
      // first one queued.
      std::lock_guard<std::mutex> lock(g_select_mu);
      if (RestoreDownInfoReadUtil::ReadIsRestoring(RestorePath, OwnerPcID, RestoreFrom)) return;
      RestoreDownAppApi::SetIsRestoring(RestorePath, OwnerPcID, RestoreFrom, true);
    }
    // What an earlier run left is cleared before the request is handed over. Once it is queued the
    // run may begin, and a later reset could wipe out the state or error rows of that new run.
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
  // Makes the request for one kind of source, without its key, which Update fills in. It must not
  // return null, since Update uses the result at once.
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

}  // namespace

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
// The part of the row that local and network jobs share. FromPcName is text to show, so the caller
// turns the source into a readable name first; the caller also calls AddChange once its own fields
// are set.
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
  // The source of a network job is an id, so its display text is looked up; a local job shows
  // RestoreFrom as it is.
  FillAddFace(face, IsFile, IsCompleted, OwnerName, network::MyNetPcInfoReadUtil::ReadDesItemShow(RestoreFrom),
              FileCount, FileSize, CompletedSize, IsDeleted, IsEncrypt, SavePath);
  face->SetIsOnline(IsOnline);
  face->AddChange();
}

// ---- user operations ----

namespace RestoreDownUserApi {

namespace {
// Before the job is queued: a run that started first would restore edition 1 of each.
void FileEditions(const TRestoreDownAddParams& Params) {
  // Only a folder job of deleted files has a list of editions. A single deleted file carries its
  // number in EditionNum.
  if (!Params.IsDeleted || Params.IsFile) return;
  // Choices stored earlier under the same key go first. If a.txt was chosen with edition 3 last
  // time and only b.txt is chosen now, the row of a.txt would otherwise still apply.
  RestoreFileEditionApi::ClearItems(Params.RestorePath, Params.OwnerPcID, Params.RestoreFrom);
  for (const auto& [path, number] : Params.FileEditions) {
    TRestoreFileEditionAddParams edition;
    edition.RestorePath = Params.RestorePath;
    edition.OwnerPcID = Params.OwnerPcID;
    edition.RestoreFrom = Params.RestoreFrom;
    edition.FilePath = path;
    edition.EditionNum = number;
    RestoreFileEditionApi::AddItem(edition);
  }
}
}  // namespace

void AddLocalItem(const TRestoreDownAddParams& Params) {
  TRestoreDownAddLocalHandle h(Params.RestorePath, Params.OwnerPcID, Params.RestoreFrom);
  AddItem(Params, h);
  FileEditions(Params);
  RestoreSelectLocalItem(Params.RestorePath, Params.OwnerPcID, Params.RestoreFrom);
}

// Returns the source the job was really stored under, which can differ from Params.RestoreFrom; a
// caller needs it to find the job by its key.
std::string AddNetworkItem(const TRestoreDownAddParams& Params) {
  TRestoreDownAddParams p = Params;
  // A restore takes the newest copy held: from the source in reach with a later version of
  // the item, if there is one. A restore of deleted editions stays with the source browsed:
  // the editions chosen are numbered as that source keeps them.
  const std::string newer =
      p.IsDeleted ? std::string() : RestoreVersionUtil::ReadNewerSource(p.RestoreFrom, p.OwnerPcID, p.RestorePath);
  // For deleted editions newer is empty, so such a restore goes to the else branch and may still
  // show the note about an older copy.
  if (!newer.empty()) {
    core::WriteLog("Restore of " + p.RestorePath + " from " + network::MyNetPcInfoReadUtil::ReadDesItemShow(newer) +
                   ", which holds a later version than " +
                   network::MyNetPcInfoReadUtil::ReadDesItemShow(p.RestoreFrom));
    // Replaced only after the log line has named the old source. RestoreFrom is part of the key,
    // so everything below must use p and not Params: with source A asked for and B newer, the
    // model row, the editions and the request all belong to B.
    p.RestoreFrom = newer;
  } else if (const std::string note = RestoreVersionUtil::ReadOlderNote(p.RestoreFrom, p.OwnerPcID, p.RestorePath);
             !note.empty()) {
    core::WriteLog(note);
    core::MyMessageBox::ShowWarnning(note);
  }
  TRestoreDownAddNetworkHandle h(p.RestorePath, p.OwnerPcID, p.RestoreFrom);
  // Must come before AddItem, whose Update builds the face that takes this flag.
  h.SetIsOnline(true);
  AddItem(p, h);
  FileEditions(p);
  RestoreSelectNetworkItem(p.RestorePath, p.OwnerPcID, p.RestoreFrom);
  return p.RestoreFrom;
}

void RemoveItem(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {
  // All three are read before the job is removed from the model, which is where they come from.
  // When there was no such job, no partial files are looked for, but the face and XML removals are
  // still sent.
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

void CheckLocalRestoreOnline() {
  for (const auto& key : RestoreDownInfoReadUtil::ReadLocalStartRestore())
    RestoreDownUserApi::RestoreSelectLocalItem(key->RestorePath, key->OwnerPcID, key->RestoreFrom);
}

// Queues the jobs waiting for this one computer; those already marked as restoring are left alone
// by the select step.
void CheckPcOnlineRestore(const std::string& DesPcID) {
  for (const auto& key : RestoreDownInfoReadUtil::ReadOnlineRestore(DesPcID))
    RestoreDownUserApi::RestoreSelectNetworkItem(key->RestorePath, key->OwnerPcID, key->RestoreFrom);
}

void ContinusRestore() {
  CheckLocalRestoreOnline();
  for (const auto& key : RestoreDownInfoReadUtil::ReadNetworkStartRestore()) {
    // RestoreFrom names a destination item on a computer, so the computer's id is taken out of it
    // for the online check. Jobs of computers that are offline are passed over with their state
    // unchanged, and CheckPcOnlineRestore can take them up later.
    if (!network::MyNetPcInfoReadUtil::ReadIsOnline(core::NetworkDesItemUtil::getPcID(key->RestoreFrom))) continue;
    RestoreDownUserApi::RestoreSelectNetworkItem(key->RestorePath, key->OwnerPcID, key->RestoreFrom);
  }
}

}  // namespace RestoreDownAppApi

}  // namespace stow::restore
