/*
 * Keeps the main window's state, the waiting popups and the debug log in three function-local
 * statics, and changes them through faces run by the change queue. A popup request passes two
 * gates: MyHintAppApi checks the user's setting when called, and TShowHintWriteFace::Update checks
 * the window state when it runs. What passes both waits in THintPopupView until Take hands it
 * over.
 */
#include "faces/main_faces.h"

#include <cstdint>
#include <utility>

#include "core/system_integration.h"

namespace stow::ui {

namespace {
// Calling an empty std::function throws, so a view without an observer is handled here.
void Notify(const std::function<void()>& OnChange) {
  if (OnChange) OnChange();
}
}  // namespace

// ---- window state ----

bool TMainWindowState::getIsShowHint() const {
  if (!HasTray) return IsMinimized;
  return IsMinimized || (IsHideForm && !IsExiting);
}

TCloseAction TMainWindowState::getCloseAction() const {
  // Exiting is tested first; otherwise the window would go on hiding or minimising instead of
  // closing.
  if (IsExiting) return TCloseAction::kClose;
  return HasTray ? TCloseAction::kHide : TCloseAction::kMinimize;
}

int32_t TMainWindowState::EnterMainPage(int32_t MainPage) {
  ActivePage = BoundIndex(MainPage, kPageCount);
  Changed();
  return ActivePage;
}

void TMainWindowState::Changed() { Notify(OnChange); }

TMainWindowState& MainWindowState() {
  static TMainWindowState state;
  return state;
}

// ---- popups ----

void THintPopupView::Add(TShowHintParams Params) {
  List.push_back(std::move(Params));
  Notify(OnChange);
}

// The exchange returns the list and leaves an empty one behind, so a request is handed out once.
// OnChange is not called.
std::vector<TShowHintParams> THintPopupView::Take() { return std::exchange(List, {}); }

void THintPopupView::SetShowHintTimeMs(int32_t Ms) {
  ShowHintTimeMs = Ms;
  Notify(OnChange);
}

THintPopupView& HintPopupView() {
  static THintPopupView view;
  return view;
}

void TShowHintWriteFace::Update() {
  // The state is read when the face runs, not when it was queued: a popup asked for while
  // minimised is dropped if the window has been restored since.
  if (!MainWindowState().getIsShowHint()) return;
  if (HintType != HintType::kBackuping && HintType != HintType::kBackupCompeted &&
      HintType != HintType::kRestoring && HintType != HintType::kRestoreCompleted) {
    return;
  }
  HintPopupView().Add(TShowHintParams{HintType, FileName, Destination, IsFile});
}

void TShowHintTimeSetFace::Update() {
  // Seconds from the settings; the product stays within 32 bits for any sane setting.
  int64_t ms = static_cast<int64_t>(ShowHintTime) * 1000;
  // The product is 64-bit, so it can be compared before narrowing: 3,000,000 s gives 3,000,000,000
  // ms, which is cut to 2,147,483,647. Negative settings become 0.
  if (ms > INT32_MAX) ms = INT32_MAX;
  if (ms < 0) ms = 0;
  HintPopupView().SetShowHintTimeMs(static_cast<int32_t>(ms));
}

// ---- debug receive log ----

void TFormLogView::AddLine(const std::string& Line) {
  // The test comes before the append, so the log can reach 1001 lines; the next call clears it and
  // leaves just the new line.
  if (Lines.size() > kMaxLines) Lines.clear();
  Lines.push_back(Line);
  Notify(OnChange);
}

TFormLogView& FormLogView() {
  static TFormLogView view;
  return view;
}

void TFormLogAddFace::Update() { FormLogView().AddLine(LogStr); }

// ---- toolbar ----

TBackupSelectionButtons getBackupSelectionButtons(const TBackupNode* Focused, bool HasSelection) {
  TBackupSelectionButtons b;
  // Without a focused row each button stays off, even when HasSelection is true.
  if (!Focused) return b;
  const TVstBackupData& d = Focused->Data;
  bool is_item = VstBackupUtil::getIsBackupNode(d.NodeType);
  b.BackupSelected = is_item && !d.IsBackuping && HasSelection;
  b.Explorer = d.NodeType != BackupNodeType::kNetworkDes && HasSelection;
  b.Options = is_item && HasSelection;
  b.ShowLog = is_item && HasSelection;
  // Depends on the focused row alone, unlike the other buttons, which also need a selection.
  b.Remove = is_item;
  return b;
}

namespace MyHintAppApi {
namespace {

void Queue(const char* Type, bool Allowed, const std::string& FileName, const std::string& Destination, bool IsFile) {
  if (!Allowed) return;
  // Not deleted here: after AddChange the face belongs to the change queue, which frees it once
  // Update has run.
  auto* face = new TShowHintWriteFace(FileName, Destination);
  face->SetHintType(Type);
  face->SetIsFile(IsFile);
  face->AddChange();
}

}  // namespace

// Before the settings exist every kind is on, as the settings window's defaults are.
void ShowRestoring(const std::string& FileName, const std::string& Destination, bool IsFile) {
  // The null test must stay first, since it guards the dereference after it.
  const bool on = !core::HintSettingInfo || core::HintSettingInfo->IsShowRestoring;
  Queue(HintType::kRestoring, on, FileName, Destination, IsFile);
}

void ShowRestoreCompelted(const std::string& FileName, const std::string& Destination, bool IsFile) {
  const bool on = !core::HintSettingInfo || core::HintSettingInfo->IsShowRestorCompleted;
  Queue(HintType::kRestoreCompleted, on, FileName, Destination, IsFile);
}

}  // namespace MyHintAppApi

}  // namespace stow::ui
