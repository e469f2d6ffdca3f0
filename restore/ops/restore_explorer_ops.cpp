/*
 * Builds browse, search and preview requests for three worker queues, and applies the speed limit
 * and the chosen editions. A request call copies its parameters into a new object, local or
 * network by its template argument, and hands it to the handler of its kind; no result comes back
 * here. The speed limit and the editions go the other way round: the model is written first,
 * inside a block of its own, and the face or XML change is queued after that block ends. The
 * edition operations stop after the model step when the job is not found.
 */
#include "restore/ops/restore_explorer_ops.h"

#include <memory>

#include "restore/state/restore_model.h"
#include "restore/queue/restore_queue.h"
#include "restore/state/restore_xml.h"
#include "faces/restore_faces.h"

namespace stow::restore {
namespace {

// A queue that is not there (before start-up, after shut-down) runs nothing; the request
// is freed here.
void AddRequest(TMyRestoreHandler* Handler, std::unique_ptr<TRestorePathInfo> Request) {
  if (Handler) Handler->AddRestorePath(std::move(Request));
}

// TInfo alone carries the choice between local and network; the queue gets a TRestorePathInfo
// pointer, so TInfo must derive from that class. The setters copy the parameters in before the
// request is handed over.
template <class TInfo>
std::unique_ptr<TRestorePathInfo> ExplorerRequest(const TRestoreExplorerParams& Params) {
  auto info = std::make_unique<TInfo>();
  info->SetItemInfo(Params.RestorePath, Params.OwnerID, Params.RestoreFrom);
  info->SetExplorerInfo(Params.IsFile, Params.IsDeleted);
  info->SetEncryptedInfo(Params.IsEncrypted, Params.PasswordExt);
  info->SetIsSearch(Params.IsSerach);
  return info;
}

template <class TInfo>
std::unique_ptr<TRestorePathInfo> SearchRequest(const TRestoreSearchParams& Params) {
  auto info = std::make_unique<TInfo>();
  info->SetItemInfo(Params.RestorePath, Params.OwnerID, Params.RestoreFrom);
  info->SetSearchInfo(Params.IsFile, Params.HasDeleted);
  info->SetEncryptedInfo(Params.IsEncrypted, Params.PasswordExt);
  info->SetSearchName(Params.SerachName);
  return info;
}

// Beside PasswordExt, which the browse and search requests also carry, a preview request takes
// Password itself and the edition number.
template <class TInfo>
std::unique_ptr<TRestorePathInfo> PreviewRequest(const TRestorePreviewParams& Params) {
  auto info = std::make_unique<TInfo>();
  info->SetItemInfo(Params.RestorePath, Params.OwnerID, Params.RestoreFrom);
  info->SetDeletedInfo(Params.IsDeleted, Params.EditionNum);
  info->SetEncryptedInfo(Params.IsEncrypted, Params.PasswordExt);
  info->SetPassword(Params.Password);
  return info;
}

// The model's edition list of a job; the XML change follows only when the job is there.
class TFileEditionAddInfo : public TRestoreFileEditionAddInfo {
 public:
  using TRestoreFileEditionAddInfo::TRestoreFileEditionAddInfo;
  // The result tells the caller whether the model has the list. Update is skipped when the lookup
  // fails, so the caller must not queue an XML change on false.
  bool UpdateFound() {
    if (!FindFileEditionList()) return false;
    Update();
    return true;
  }
};

class TFileEditionClearInfo : public TRestoreFileEditionClearInfo {
 public:
  using TRestoreFileEditionClearInfo::TRestoreFileEditionClearInfo;
  bool UpdateFound() {
    if (!FindFileEditionList()) return false;
    Update();
    return true;
  }
};

}  // namespace

namespace RestoreExplorerUserApi {
void ReadLocal(const TRestoreExplorerParams& Params) {
  AddRequest(MyRestoreExplorerHandler, ExplorerRequest<TLocalRestoreExplorerInfo>(Params));
}
// Goes to the same handler as ReadLocal; only the request type tells the two apart.
void ReadNetwork(const TRestoreExplorerParams& Params) {
  AddRequest(MyRestoreExplorerHandler, ExplorerRequest<TNetworkRestoreExplorerInfo>(Params));
}
}  // namespace RestoreExplorerUserApi

namespace RestoreSearchUserApi {
void ReadLocal(const TRestoreSearchParams& Params) {
  AddRequest(MyRestoreSearchHandler, SearchRequest<TLocalRestoreSearchInfo>(Params));
}
void ReadNetwork(const TRestoreSearchParams& Params) {
  AddRequest(MyRestoreSearchHandler, SearchRequest<TNetworkRestoreSearchInfo>(Params));
}
}  // namespace RestoreSearchUserApi

namespace RestorePreviewUserApi {
void PreviewLocal(const TRestorePreviewParams& Params) {
  AddRequest(MyRestorePreviewHandler, PreviewRequest<TLocalRestorePreviewInfo>(Params));
}
void PreviewNetwork(const TRestorePreviewParams& Params) {
  AddRequest(MyRestorePreviewHandler, PreviewRequest<TNetworkRestorePreviewInfo>(Params));
}
}  // namespace RestorePreviewUserApi

// ---- speed limit ----

void TRestoreSpeedLimitReadHandle::Update() {
  {
    // The block destroys the model object before a face or XML change is queued, so nothing it
    // holds is still held then.
    TRestoreSpeedLimitInfo info;
    info.SetIsLimit(IsLimit);
    // Value comes before type here, the reverse of this handle's own SetLimitInfo. Both are
    // int32_t, so the compiler does not notice a swap.
    info.SetLimitInfo(LimitValue, LimitType);
    info.Update();
  }
  auto* face = new ui::TRestoreSpeedLimitFace;
  face->SetIsLimit(IsLimit);
  // Read back through the model rather than worked out from the members, so this must stay after
  // info.Update() or the face would show the previous speed.
  face->SetLimitSpeed(RestoreSpeedInfoReadUtil::getLimitSpeed());
  face->AddChange();
  SetToXml();
}

// Runs as the last step of Update through the virtual call. The base version is empty, which keeps
// the start-up load from writing back what it has just read.
void TRestoreSpeedLimitHandle::SetToXml() {
  auto* xml = new TRestoreSpeedLimitXml;
  xml->SetIsLimit(IsLimit);
  xml->SetLimitXml(LimitValue, LimitType);
  xml->AddChange();
}

namespace RestoreSpeedApi {
// SetLimit(true, 1, 5) leaves LimitType 1 and LimitValue 5 in the handle; Update then passes them
// on as (5, 1) to the model and to the XML change.
void SetLimit(bool IsLimit, int32_t LimitType, int32_t LimitValue) {
  TRestoreSpeedLimitHandle handle(IsLimit);
  handle.SetLimitInfo(LimitType, LimitValue);
  handle.Update();
}
}  // namespace RestoreSpeedApi

namespace RestoreSpeedInfoReadUtil {
namespace {
// The speed record is read without the model lock, one atomic field at a time.
class TSpeedRecordReader : public TRestoreSpeedAccessInfo {
 public:
  const TRestoreSpeedInfo* get() const { return RestoreSpeedInfo; }
};
}  // namespace

// Without a speed record the getters answer false or 0 instead of failing. Each call reads one
// field by itself, so a type and a value fetched by two calls may come from different settings.
bool getIsLimit() {
  TSpeedRecordReader reader;
  return reader.get() && reader.get()->IsLimit;
}
int32_t getLimitType() {
  TSpeedRecordReader reader;
  return reader.get() ? reader.get()->LimitType.load() : 0;
}
int32_t getLimitValue() {
  TSpeedRecordReader reader;
  return reader.get() ? reader.get()->LimitValue.load() : 0;
}
int64_t getLimitSpeed() { return RestoreDownInfoReadUtil::ReadLimitSpeed(); }
}  // namespace RestoreSpeedInfoReadUtil

// ---- chosen editions ----

namespace RestoreFileEditionApi {
// The result is declared outside the block so that it outlives the model object. An unknown job
// returns before the XML change, which keeps the state file from naming editions of a job the
// model does not have.
void AddItem(const TRestoreFileEditionAddParams& Params) {
  bool found;
  {
    TFileEditionAddInfo info(Params.RestorePath, Params.OwnerPcID, Params.RestoreFrom);
    info.SetFilePath(Params.FilePath);
    info.SetEditionNum(Params.EditionNum);
    found = info.UpdateFound();
  }
  if (!found) return;
  auto* xml = new TRestoreFileEditionAddXml(Params.RestorePath, Params.OwnerPcID, Params.RestoreFrom);
  xml->SetFilePath(Params.FilePath);
  xml->SetEditionNum(Params.EditionNum);
  xml->AddChange();
}

// Same order as AddItem: the model's list is cleared first, and the XML change follows only when
// that list was found.
void ClearItems(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {
  bool found;
  {
    TFileEditionClearInfo info(RestorePath, OwnerPcID, RestoreFrom);
    found = info.UpdateFound();
  }
  if (!found) return;
  (new TRestoreFileEditonClearXml(RestorePath, OwnerPcID, RestoreFrom))->AddChange();
}
}  // namespace RestoreFileEditionApi

}  // namespace stow::restore
