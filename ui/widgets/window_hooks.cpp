#include "ui/widgets/window_hooks.h"

#include <QApplication>
#include <QWidget>

#include "backup/backup_log.h"
#include "ui/widgets/restore_explorer_window.h"

namespace stow::ui {
namespace {

QWidget* NamedForm(const char* FormName) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == FormName) return w;
  return nullptr;
}

TWindowHooks DefaultHooks() {
  TWindowHooks h;
  h.ShowJoinGroup = [](TJoinGroupAsk, const std::string&) { ShowNamedForm("TfrmJoinGroup"); };
  h.ShowConnComputer = [](const std::string&, const std::string&) { ShowNamedForm("TfrmConnComputer"); };
  h.ShowProgramVersions = [] { ShowNamedForm("TfrmEditonNotMatch"); };
  h.ShowNetworkStatus = [] { ShowNamedForm("TfrmNeworkStatus"); };
  h.ShowSettings = [](TSettingsAsk) { ShowNamedForm("TfrmSetting"); };
  h.ShowBackupLog = [](const std::string& DesItemID, const std::string& BackupPath) {
    ShowNamedForm("TfrmBackupLog");
    backup::BackupLogApi::RefreshLogFace(DesItemID, BackupPath);
  };
  h.ShowPreviewBeside = [](int Left, int Top) {
    if (QWidget* w = NamedForm("TfrmPreView")) {
      w->setGeometry(Left - 476, Top, 476, 446);
      w->show();
    }
  };
  h.IsPreviewOpen = [] {
    QWidget* w = NamedForm("TfrmPreView");
    return w && w->isVisible();
  };
  h.ClosePreview = [] {
    if (QWidget* w = NamedForm("TfrmPreView")) w->close();
  };
  h.PreviewClosed = [] {};
  h.ShowRestoreExplorer = [](const TRestoreSelectParams& Params, TRestoreSelectList& Select,
                             TFileEditionList& Editions) {
    TfrmRestoreExplorer* explorer = FrmRestoreExplorer();
    if (!explorer || !explorer->getIsRestore(Params)) return false;
    Select = explorer->getSelectPathList();
    Editions = explorer->getFileEditionList();
    return true;
  };
  return h;
}

}  // namespace

TWindowHooks& WindowHooks() {
  static TWindowHooks hooks = DefaultHooks();
  return hooks;
}

void ResetWindowHooks() { WindowHooks() = DefaultHooks(); }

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
