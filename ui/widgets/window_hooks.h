#pragma once
// How the main window opens the windows that are built elsewhere: one hook per window. Each
// hook starts as a default that shows the window of that name as it exists (an empty named
// form until its own content lands); the real window replaces only the hook's body.
// Main thread only.
#include <functional>
#include <optional>
#include <string>

#include "faces/restore_select.h"

namespace stow::ui {

// What the group join window is asked for.
enum class TJoinGroupAsk {
  kJoin,           // join a group
  kNotExist,       // join again: the given group was not found
  kSignUp,         // sign up the given group
  kPasswordAgain,  // the given group's password again
};

// The settings window's page to open on.
enum class TSettingsAsk {
  kNetwork,     // the "Network" page
  kSecurityID,  // the security id number, asked again
};

struct TWindowHooks {
  // "TfrmJoinGroup"; GroupName is empty for kJoin.
  std::function<void(TJoinGroupAsk Ask, const std::string& GroupName)> ShowJoinGroup;
  // "TfrmConnComputer", prefilled with the address and port (both empty for a new entry).
  std::function<void(const std::string& Domain, const std::string& Port)> ShowConnComputer;
  // "TfrmEditonNotMatch": the computers that run another program version.
  std::function<void()> ShowProgramVersions;
  // "TfrmNeworkStatus".
  std::function<void()> ShowNetworkStatus;
  // "TfrmSetting".
  std::function<void(TSettingsAsk Ask)> ShowSettings;
  // "TfrmBackupLog" for one item of one destination: fills it from the stored log and shows it.
  std::function<void(const std::string& DesItemID, const std::string& BackupPath)> ShowBackupLog;
  // "TfrmPreView" beside another window: placed directly left of the frame that starts at
  // (Left, Top), then shown.
  std::function<void(int Left, int Top)> ShowPreviewBeside;
  std::function<bool()> IsPreviewOpen;
  std::function<void()> ClosePreview;
  // Called by the preview window when it closes, for the window it stood beside.
  std::function<void()> PreviewClosed;
  // "TfrmRestoreExplorer" for one item, modal: what the user chose to restore, nullopt when
  // cancelled.
  std::function<std::optional<TRestoreExplorerChoice>(const TRestoreSelectParams& Params)> ShowRestoreExplorer;
};

// The program's hooks, each set to its default at first use.
TWindowHooks& WindowHooks();
// Every hook back to its default.
void ResetWindowHooks();
// Shows and raises the top-level window of that object name; false when there is none.
bool ShowNamedForm(const char* FormName);

}  // namespace stow::ui
