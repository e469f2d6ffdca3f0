/*
 * Reports what a backup run is doing to as many as three places: the model records, the screen and
 * the saved XML settings. The functions in the AppApi namespaces are the way in; they build a
 * short-lived handle on the stack, give it the item, the path and the values, and call Update
 * once, so the setters must come before Update. Info objects live on the stack and act at their
 * own Update, while face and XML objects are allocated, filled, passed on with AddChange and not
 * touched again. Which of the three places a handle addresses decides whether a value is only
 * shown or also kept.
 */
#include "backup/backup_progress_api.h"

#include "backup/backup_model.h"
#include "backup/backup_xml.h"
#include "faces/backup_faces.h"

namespace stow::backup {

// Raised by the pause handle and lowered by the start handle. The stop handle leaves it as it was,
// so a stop after a pause does not clear it.
std::atomic<bool> IsBackupPause{false};

// ---- progress of one item ----

void TBackupItemSetSpaceInfoHandle::SetSpaceInfo(int32_t FileCount, int64_t ItemSize, int64_t CompletedSize) {
  // The parameters hide the members of the same name, so "this->" is needed: without it each line
  // would assign a parameter to itself. The other setters here follow the same pattern.
  this->FileCount = FileCount;
  this->ItemSize = ItemSize;
  this->CompletedSize = CompletedSize;
}

// Passes the same three totals to the model, the screen and the XML. They are whole values and not
// differences, unlike those of the add-completed handle below.
void TBackupItemSetSpaceInfoHandle::Update() {
  TBackupItemSetSpaceInfoInfo info(DesItemID);
  info.SetBackupPath(BackupPath);
  info.SetSpaceInfo(FileCount, ItemSize, CompletedSize);
  info.Update();

  auto* face = new ui::TBackupItemSetSpaceInfoFace(DesItemID);
  face->SetBackupPath(BackupPath);
  face->SetSpaceInfo(FileCount, ItemSize, CompletedSize);
  face->AddChange();

  auto* xml = new TBackupItemSetSpaceInfoXml(DesItemID);
  xml->SetBackupPath(BackupPath);
  xml->SetSpaceInfo(FileCount, ItemSize, CompletedSize);
  xml->AddChange();
}

void TBackupItemAddCompletedSpaceHandle::SetAddCompletedSpace(int64_t AddCompletedSpace) {
  this->AddCompletedSpace = AddCompletedSpace;
}

// Passes on only the amount just completed. No running total is kept here, so a caller must report
// each finished amount once and must not pass the sum so far.
void TBackupItemAddCompletedSpaceHandle::Update() {
  TBackupItemSetAddCompletedSpaceInfo info(DesItemID);
  info.SetBackupPath(BackupPath);
  info.SetAddCompletedSpace(AddCompletedSpace);
  info.Update();

  auto* face = new ui::TBackupItemSetAddCompletedSpaceFace(DesItemID);
  face->SetBackupPath(BackupPath);
  face->SetAddCompletedSpace(AddCompletedSpace);
  face->AddChange();

  auto* xml = new TBackupItemSetAddCompletedSpaceXml(DesItemID);
  xml->SetBackupPath(BackupPath);
  xml->SetAddCompletedSpace(AddCompletedSpace);
  xml->AddChange();
}

void TBackupItemSetSpeedHandle::SetSpeed(int64_t Speed) { this->Speed = Speed; }
// Speed is a passing value: it goes to the screen only, and neither the model nor the XML hears of
// it.
void TBackupItemSetSpeedHandle::Update() {
  auto* face = new ui::TBackupItemSetSpeedFace(DesItemID);
  face->SetBackupPath(BackupPath);
  face->SetSpeed(Speed);
  face->AddChange();
}

void TBackupItemSetAnalyizeCountHandle::SetAnalyizeCount(int32_t AnalyizeCount) { this->AnalyizeCount = AnalyizeCount; }
void TBackupItemSetAnalyizeCountHandle::Update() {
  auto* face = new ui::TBackupItemSetAnalyizeCountFace(DesItemID);
  face->SetBackupPath(BackupPath);
  face->SetAnalyizeCount(AnalyizeCount);
  face->AddChange();
}

void TBackupItemSetBackupItemStatusHandle::SetBackupItemStatus(const std::string& BackupItemStatus) {
  this->BackupItemStatus = BackupItemStatus;
}
void TBackupItemSetBackupItemStatusHandle::Update() {
  auto* face = new ui::TBackupItemSetStatusFace(DesItemID);
  face->SetBackupPath(BackupPath);
  face->SetBackupItemStatus(BackupItemStatus);
  face->AddChange();
}

void TBackupItemSetIsBackupingHandle::SetIsBackuping(bool IsBackuping) { this->IsBackuping = IsBackuping; }
// The model and the screen learn of the flag, but no XML change is made for it, so this handle
// leaves the saved settings untouched.
void TBackupItemSetIsBackupingHandle::Update() {
  TBackupItemSetIsBackupingInfo info(DesItemID);
  info.SetBackupPath(BackupPath);
  info.SetIsBackuping(IsBackuping);
  info.Update();

  auto* face = new ui::TBackupItemSetIsBackupingFace(DesItemID);
  face->SetBackupPath(BackupPath);
  face->SetIsBackuping(IsBackuping);
  face->AddChange();
}

void TBackupItemAnalyzingHandle::Update() {
  // The count goes back to 0 before the status changes, so the count of an earlier scan is not
  // left standing beside the new status.
  BackupItemAppApi::SetScaningCount(DesItemID, BackupPath, 0);
  BackupItemAppApi::SetBackupItemStatus(DesItemID, BackupPath, BackupItemStatus::kAnalyzing);
}

// The running flag goes down first and the status follows. The speed is not touched here;
// SetStartBackup puts it to 0 when the next run begins.
void TBackupItemStopHandle::Update() {
  BackupItemAppApi::SetIsBackuping(DesItemID, BackupPath, false);
  BackupItemAppApi::SetBackupItemStatus(DesItemID, BackupPath, "");
}

// ---- resume list ----

void TBackupContinusWriteHandle::SetFilePath(const std::string& FilePath) { this->FilePath = FilePath; }

void TBackupContinusReadHandle::SetFileInfo(int64_t FileSize, core::TDateTime FileTime) {
  this->FileSize = FileSize;
  this->FileTime = FileTime;
}

// Updates the model alone. The add handle shares SetToInfo and also makes an XML change, so use
// this one for entries that need no new XML change.
void TBackupContinusReadHandle::Update() { SetToInfo(); }

void TBackupContinusReadHandle::SetToInfo() {
  TBackupContinusAddInfo info(DesItemID);
  info.SetBackupPath(BackupPath);
  info.SetFilePath(FilePath);
  info.SetFileInfo(FileSize, FileTime);
  info.Update();
}

// The model is updated before the XML change is passed on; both get the same path, size and time.
void TBackupContinusAddHandle::Update() {
  SetToInfo();
  auto* xml = new TBackupContinusAddXml(DesItemID);
  xml->SetBackupPath(BackupPath);
  xml->SetFilePath(FilePath);
  xml->SetFileInfo(FileSize, FileTime);
  xml->AddChange();
}

// An entry is named by item, backup path and file path; its size and time are not needed to remove
// it.
void TBackupContinusRemoveHandle::Update() {
  TBackupContinusRemoveInfo info(DesItemID);
  info.SetBackupPath(BackupPath);
  info.SetFilePath(FilePath);
  info.Update();

  auto* xml = new TBackupContinusRemoveXml(DesItemID);
  xml->SetBackupPath(BackupPath);
  xml->SetFilePath(FilePath);
  xml->AddChange();
}

// ---- errors ----

void TBackupItemErrorAddHandle::SetFilePath(const std::string& FilePath) { this->FilePath = FilePath; }
void TBackupItemErrorAddHandle::SetSpaceInfo(int64_t FileSize, int64_t CompletedSpace) {
  this->FileSize = FileSize;
  this->CompletedSpace = CompletedSpace;
}
void TBackupItemErrorAddHandle::SetErrorStatus(const std::string& ErrorStatus) { this->ErrorStatus = ErrorStatus; }

// Errors go to the screen only; no model record or XML change is made for them here.
void TBackupItemErrorAddHandle::Update() {
  auto* face = new ui::TBackupItemErrorAddFace(DesItemID);
  face->SetBackupPath(BackupPath);
  face->SetFilePath(FilePath);
  face->SetSpaceInfo(FileSize, CompletedSpace);
  face->SetErrorStatus(ErrorStatus);
  face->AddChange();
}

void TBackupItemErrorClearHandle::Update() {
  auto* face = new ui::TBackupItemErrorClearFace(DesItemID);
  face->SetBackupPath(BackupPath);
  face->AddChange();
}

// ---- speed limit ----

TBackupSpeedLimitReadHandle::TBackupSpeedLimitReadHandle(bool IsLimit) : IsLimit(IsLimit) {}

void TBackupSpeedLimitReadHandle::SetLimitInfo(int32_t LimitType, int32_t LimitValue) {
  this->LimitType = LimitType;
  this->LimitValue = LimitValue;
}

void TBackupSpeedLimitReadHandle::Update() {
  // The order matters: SetToFace reads the speed back from the model, so it would show the
  // previous limit if SetToInfo had not run first.
  SetToInfo();
  SetToFace();
}

void TBackupSpeedLimitReadHandle::SetToInfo() {
  TBackupSpeedLimitInfo info;
  info.SetIsLimit(IsLimit);
  // The value comes before the type here, the reverse of this class's own SetLimitInfo. Both are
  // int32_t, so the compiler would not notice a swap.
  info.SetLimitInfo(LimitValue, LimitType);
  info.Update();
}

void TBackupSpeedLimitReadHandle::SetToFace() {
  auto* hint = new ui::TBackupSpeedLimitFace();
  hint->SetIsLimit(IsLimit);
  // Taken from the model record and not from this handle's fields, so that the conversion to bytes
  // stays in getLimitSpeed alone.
  hint->SetLimitSpeed(BackupSpeedInfoReadUtil::getLimitSpeed());
  hint->AddChange();
  auto* caption = new ui::TMainBackupSpeedLimitFace();
  caption->SetIsLimit(IsLimit);
  caption->AddChange();
}

void TBackupSpeedLimitHandle::Update() {
  SetToInfo();
  SetToFace();
  auto* xml = new TBackupSpeedLimitXml();
  xml->SetIsLimit(IsLimit);
  // Value first and type second, as in SetToInfo.
  xml->SetLimitXml(LimitValue, LimitType);
  xml->AddChange();
}

// ---- the worker and the toolbar ----

void TBackupStartHandle::Update() {
  // Lowered before the faces are passed on, so the pause is already over when the screen changes.
  IsBackupPause = false;
  (new ui::TStartBackupFace())->AddChange();
  (new ui::TStartBackupTrayFace())->AddChange();
}

void TBackupStopHandle::Update() {
  (new ui::TStopBackupFace())->AddChange();
  (new ui::TStopBackupTrayFace())->AddChange();
}

// Differs from a stop in the raised flag and the main window's face; the tray gets the same face
// in both cases.
void TBackupPauseHandle::Update() {
  IsBackupPause = true;
  (new ui::TPauseBackupFace())->AddChange();
  (new ui::TStopBackupTrayFace())->AddChange();
}

// ---- facades ----

namespace BackupItemAppApi {

void SetSpaceInfo(const TBackupSetSpaceParams& Params) {
  TBackupItemSetSpaceInfoHandle handle(Params.DesItemID);
  handle.SetBackupPath(Params.BackupPath);
  handle.SetSpaceInfo(Params.FileCount, Params.FileSpace, Params.CompletedSpce);
  handle.Update();
}

void AddBackupCompletedSpace(const std::string& DesItemID, const std::string& BackupPath, int64_t CompletedSpace) {
  TBackupItemAddCompletedSpaceHandle handle(DesItemID);
  handle.SetBackupPath(BackupPath);
  handle.SetAddCompletedSpace(CompletedSpace);
  handle.Update();
}

void SetSpeed(const std::string& DesItemID, const std::string& BackupPath, int64_t Speed) {
  TBackupItemSetSpeedHandle handle(DesItemID);
  handle.SetBackupPath(BackupPath);
  handle.SetSpeed(Speed);
  handle.Update();
}

void SetScaningCount(const std::string& DesItemID, const std::string& BackupPath, int32_t FileCount) {
  TBackupItemSetAnalyizeCountHandle handle(DesItemID);
  handle.SetBackupPath(BackupPath);
  handle.SetAnalyizeCount(FileCount);
  handle.Update();
}

void SetBackupItemStatus(const std::string& DesItemID, const std::string& BackupPath, const std::string& ItemStatus) {
  TBackupItemSetBackupItemStatusHandle handle(DesItemID);
  handle.SetBackupPath(BackupPath);
  handle.SetBackupItemStatus(ItemStatus);
  handle.Update();
}

void SetWaitingBackup(const std::string& DesItemID, const std::string& BackupPath) {
  SetBackupItemStatus(DesItemID, BackupPath, BackupItemStatus::kWaiting);
}

void SetAnalyzeBackup(const std::string& DesItemID, const std::string& BackupPath) {
  TBackupItemAnalyzingHandle handle(DesItemID);
  handle.SetBackupPath(BackupPath);
  handle.Update();
}

// Sets the speed and the status only. The running flag is a separate call, SetIsBackuping, whereas
// SetStopBackup lowers that flag itself.
void SetStartBackup(const std::string& DesItemID, const std::string& BackupPath) {
  SetSpeed(DesItemID, BackupPath, 0);
  SetBackupItemStatus(DesItemID, BackupPath, BackupItemStatus::kBackuping);
}

void SetIsBackuping(const std::string& DesItemID, const std::string& BackupPath, bool IsBackuping) {
  TBackupItemSetIsBackupingHandle handle(DesItemID);
  handle.SetBackupPath(BackupPath);
  handle.SetIsBackuping(IsBackuping);
  handle.Update();
}

void SetStopBackup(const std::string& DesItemID, const std::string& BackupPath) {
  TBackupItemStopHandle handle(DesItemID);
  handle.SetBackupPath(BackupPath);
  handle.Update();
}

void BackupStart() { TBackupStartHandle().Update(); }
void BackupStop() { TBackupStopHandle().Update(); }
void BackupPause() { TBackupPauseHandle().Update(); }

}  // namespace BackupItemAppApi

namespace BackupContinusAppApi {

void AddItem(const TBackupContinusAddParams& Params) {
  TBackupContinusAddHandle handle(Params.DesItemID);
  handle.SetBackupPath(Params.SourcePath);
  handle.SetFilePath(Params.FilePath);
  handle.SetFileInfo(Params.FileSize, Params.FileTime);
  handle.Update();
}

void RemoveItem(const std::string& DesItemID, const std::string& SourcePath, const std::string& SourceFilePath) {
  TBackupContinusRemoveHandle handle(DesItemID);
  handle.SetBackupPath(SourcePath);
  handle.SetFilePath(SourceFilePath);
  handle.Update();
}

}  // namespace BackupContinusAppApi

namespace BackupErrorAppApi {
namespace {
// Shared by the four error functions below, which differ only in the status text. The item's ID
// comes from SendRootItemID in these parameters.
void AddError(const TBackupErrorAddParams& Params, const char* ErrorStatus) {
  TBackupItemErrorAddHandle handle(Params.SendRootItemID);
  handle.SetBackupPath(Params.SourcePath);
  handle.SetFilePath(Params.FilePath);
  handle.SetSpaceInfo(Params.FileSize, Params.CompletedSize);
  handle.SetErrorStatus(ErrorStatus);
  handle.Update();
}
}  // namespace

void ReadFileError(const TBackupErrorAddParams& Params) { AddError(Params, "Read File Error"); }
void WriteFileError(const TBackupErrorAddParams& Params) { AddError(Params, "Write File Error"); }
void SendFileError(const TBackupErrorAddParams& Params) { AddError(Params, "Send File Error"); }
void LostConnectError(const TBackupErrorAddParams& Params) { AddError(Params, "Lost Connect Error"); }

void ClearItem(const std::string& DesItemID, const std::string& SourcePath) {
  TBackupItemErrorClearHandle handle(DesItemID);
  handle.SetBackupPath(SourcePath);
  handle.Update();
}

}  // namespace BackupErrorAppApi

namespace BackupSpeedApi {
// Takes the type before the value and keeps that order into SetLimitInfo.
void SetLimit(bool IsLimit, int32_t LimitType, int32_t LimitValue) {
  TBackupSpeedLimitHandle handle(IsLimit);
  handle.SetLimitInfo(LimitType, LimitValue);
  handle.Update();
}
}  // namespace BackupSpeedApi

namespace BackupSpeedInfoReadUtil {
namespace {
// The speed record takes no lock: each field is read whole.
class TBackupSpeedReadInfo : public TBackupSpeedAccessInfo {
 public:
  TBackupSpeedInfo* get() { return BackupSpeedInfo; }
};
// The accessor is a temporary and is gone on return; only the record's pointer is passed on. It
// can be null, and each reader below tests for that.
TBackupSpeedInfo* Speed() { return TBackupSpeedReadInfo().get(); }
}  // namespace

// Without a record there is no limit.
bool getIsLimit() {
  TBackupSpeedInfo* s = Speed();
  return s && s->IsLimit.load();
}

int32_t getLimitType() {
  TBackupSpeedInfo* s = Speed();
  return s ? s->LimitType.load() : 0;
}

int32_t getLimitValue() {
  TBackupSpeedInfo* s = Speed();
  return s ? s->LimitValue.load() : 0;
}

// Gives bytes per unit of the type: type 1 with value 2 gives 2097152, and any other type with
// value 500 gives 512000. Without a record both reads give 0 and so does the result. IsLimit is
// not looked at, so a caller must ask getIsLimit to know whether the figure applies.
int64_t getLimitSpeed() {
  // Widened to 64 bits before the multiplication: 2048 times 1048576 is 2147483648, one more than
  // an int32_t can hold.
  const int64_t value = getLimitValue();
  return getLimitType() == 1 ? value * 1048576 : value * 1024;
}

}  // namespace BackupSpeedInfoReadUtil

}  // namespace stow::backup
