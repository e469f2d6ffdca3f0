#pragma once
// The main window as plain values: its window state (shown, hidden, minimised, exiting), the
// page and computer-filter choices, the popup requests and the debug receive log; and the
// faces that workers queue to change them. Main thread only (faces run there); the widgets
// read these views and repaint when OnChange is called.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/change_queue.h"
#include "faces/backup_tree.h"

namespace stow::ui {

// ---- window state ----

enum class TCloseAction {
  kClose,     // the exit sequence runs: let the window close
  kHide,      // hide to the tray
  kMinimize,  // no tray: minimise instead
};

class TMainWindowState {
 public:
  bool IsHideForm = false;   // hidden in the tray
  bool IsExiting = false;    // the exit sequence has begun
  bool IsMinimized = false;  // the window is minimised
  bool HasTray = true;       // the desktop offers a system tray
  int32_t ActivePage = 0;    // 0 backup, 1 restore
  static constexpr int32_t kPageCount = 2;

  // Whether popups may be shown: minimised, or hidden in the tray while not exiting.
  // Without a tray only minimised counts.
  bool getIsShowHint() const;
  // What the close box does.
  TCloseAction getCloseAction() const;
  // What a start with "h" does: true hides to the tray, false minimises (no tray).
  bool getStartHiddenHides() const { return HasTray; }
  // Page index bounded like the saved one (out of range gives 0); sets ActivePage.
  int32_t EnterMainPage(int32_t MainPage);

  std::function<void()> OnChange;
  void Changed();
};
TMainWindowState& MainWindowState();

// The status bar's copy quantity and the account settings window's copy box are written by
// the network faces (faces/network_faces.h); the speeds by faces/backup_run_faces.h.

// ---- notification popups ----

namespace HintType {
inline constexpr char kBackuping[] = "Backuping";
inline constexpr char kBackupCompeted[] = "BackupCompeted";
inline constexpr char kRestoring[] = "Restoring";
inline constexpr char kRestoreCompleted[] = "RestoreCompleted";
}  // namespace HintType

struct TShowHintParams {
  std::string HintType;  // one of HintType
  std::string FileName;
  std::string Destination;
  bool IsFile = false;
};

// Popups asked for and the popup's display time; the popup widget takes them.
class THintPopupView {
 public:
  void Add(TShowHintParams Params);
  // The requests so far, oldest first, and forgets them.
  std::vector<TShowHintParams> Take();
  int32_t getShowHintTimeMs() const { return ShowHintTimeMs; }
  void SetShowHintTimeMs(int32_t Ms);
  std::function<void()> OnChange;

 private:
  std::vector<TShowHintParams> List;
  // 8 s until the settings window applies its value.
  int32_t ShowHintTimeMs = 8000;
};
THintPopupView& HintPopupView();

// Shows one popup when getIsShowHint holds and the type is known.
class TShowHintWriteFace : public core::TFaceChangeInfo {
 public:
  TShowHintWriteFace(std::string FileName, std::string Destination)
      : FileName(std::move(FileName)), Destination(std::move(Destination)) {}
  void SetHintType(const std::string& HintType) { this->HintType = HintType; }
  void SetIsFile(bool IsFile) { this->IsFile = IsFile; }
  void Update() override;

  std::string FileName, Destination, HintType;
  bool IsFile = false;
};

// The program's entry to the popups, callable from any thread: each queues a
// TShowHintWriteFace of its kind when the user's hint setting of that kind is on.
namespace MyHintAppApi {
void ShowRestoring(const std::string& FileName, const std::string& Destination, bool IsFile);
void ShowRestoreCompelted(const std::string& FileName, const std::string& Destination, bool IsFile);
}  // namespace MyHintAppApi

// The popup's close timer := ShowHintTime seconds.
class TShowHintTimeSetFace : public core::TFaceChangeInfo {
 public:
  explicit TShowHintTimeSetFace(int32_t ShowHintTime) : ShowHintTime(ShowHintTime) {}
  void Update() override;

 private:
  int32_t ShowHintTime = 0;
};

// ---- debug receive log ----

class TFormLogView {
 public:
  static constexpr size_t kMaxLines = 1000;
  const std::vector<std::string>& getLines() const { return Lines; }
  // Clears first when more than kMaxLines lines are held.
  void AddLine(const std::string& Line);
  void Clear() { Lines.clear(); }
  std::function<void()> OnChange;

 private:
  std::vector<std::string> Lines;
};
TFormLogView& FormLogView();

class TFormLogAddFace : public core::TFaceChangeInfo {
 public:
  explicit TFormLogAddFace(std::string LogStr) : LogStr(std::move(LogStr)) {}
  void Update() override;

 private:
  std::string LogStr;
};

// ---- backup toolbar: buttons that follow the selection of VstBackup ----

struct TBackupSelectionButtons {
  bool BackupSelected = false;
  bool Explorer = false;
  bool Options = false;
  bool ShowLog = false;
  bool Remove = false;
};
// From the focused row (null: none) and whether any row is selected.
TBackupSelectionButtons getBackupSelectionButtons(const TBackupNode* Focused, bool HasSelection);

}  // namespace stow::ui
