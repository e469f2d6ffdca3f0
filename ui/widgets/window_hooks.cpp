/*
 * Keeps one program-wide set of callbacks through which windows are opened without the caller
 * knowing their classes. Most defaults look up an existing top-level widget by object name and
 * bring it forward, while the preview and restore hooks call their window's own functions.
 * Replacing a member of WindowHooks() redirects later calls, and ResetWindowHooks undoes all such
 * replacements.
 */
#include "ui/widgets/window_hooks.h"

#include <QApplication>
#include <QWidget>

#include "backup/backup_log.h"
#include "ui/widgets/preview_window.h"
#include "ui/widgets/restore_explorer_window.h"

namespace stow::ui {
namespace {

TWindowHooks DefaultHooks() {
  TWindowHooks h;
  h.ShowJoinGroup = [](TJoinGroupAsk, const std::string&) { ShowNamedForm("TfrmJoinGroup"); };
  h.ShowConnComputer = [](const std::string&, const std::string&) { ShowNamedForm("TfrmConnComputer"); };
  h.ShowProgramVersions = [] { ShowNamedForm("TfrmEditonNotMatch"); };
  h.ShowNetworkStatus = [] { ShowNamedForm("TfrmNeworkStatus"); };
  // The default drops the argument, so kSecurityID and kNetwork both just show the window as it
  // stands.
  h.ShowSettings = [](TSettingsAsk) { ShowNamedForm("TfrmSetting"); };
  h.ShowBackupLog = [](const std::string& DesItemID, const std::string& BackupPath) {
    ShowNamedForm("TfrmBackupLog");
    backup::BackupLogApi::RefreshLogFace(DesItemID, BackupPath);
  };
  h.ShowPreviewBeside = [](int Left, int Top) {
    if (TfrmPreView* preview = FrmPreView()) preview->ShowBeside(Left, Top);
  };
  h.IsPreviewOpen = [] { return getIsPreviewOpen(); };
  h.ClosePreview = [] {
    if (TfrmPreView* preview = FrmPreView()) preview->close();
  };
  // An empty body rather than an unset hook, because calling an empty std::function throws.
  h.PreviewClosed = [] {};
  h.ShowRestoreExplorer = [](const TRestoreSelectParams& Params) -> std::optional<TRestoreExplorerChoice> {
    TfrmRestoreExplorer* explorer = FrmRestoreExplorer();
    // A missing window and a false result look the same to the caller; the two lists are read only
    // after getIsRestore returns true.
    if (!explorer || !explorer->getIsRestore(Params)) return std::nullopt;
    return TRestoreExplorerChoice{explorer->getSelectPathList(), explorer->getFileEditionList()};
  };
  return h;
}

}  // namespace

TWindowHooks& WindowHooks() {
  static TWindowHooks hooks = DefaultHooks();
  return hooks;
}

// Assigns into the same static object, so references obtained earlier from WindowHooks() stay
// valid and see the defaults.
void ResetWindowHooks() { WindowHooks() = DefaultHooks(); }

// Hidden windows are found too, but one not yet created is not built here. The first match wins if
// names repeat.
bool ShowNamedForm(const char* FormName) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() != FormName) continue;
    w->show();
    w->raise();
    w->activateWindow();
    return true;
  }
  return false;
}

}  // namespace stow::ui
