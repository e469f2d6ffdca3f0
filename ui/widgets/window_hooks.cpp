#include "ui/widgets/window_hooks.h"

#include <QApplication>
#include <QWidget>

namespace stow::ui {
namespace {

TWindowHooks DefaultHooks() {
  TWindowHooks h;
  h.ShowJoinGroup = [](TJoinGroupAsk, const std::string&) { ShowNamedForm("TfrmJoinGroup"); };
  h.ShowConnComputer = [](const std::string&, const std::string&) { ShowNamedForm("TfrmConnComputer"); };
  h.ShowProgramVersions = [] { ShowNamedForm("TfrmEditonNotMatch"); };
  h.ShowNetworkStatus = [] { ShowNamedForm("TfrmNeworkStatus"); };
  h.ShowSettings = [](TSettingsAsk) { ShowNamedForm("TfrmSetting"); };
  h.ShowBackupLog = [](const std::string&, const std::string&) { ShowNamedForm("TfrmBackupLog"); };
  h.ShowRestoreExplorer = [](const TRestoreSelectParams&) -> std::optional<TRestoreExplorerChoice> {
    ShowNamedForm("TfrmRestoreExplorer");
    return std::nullopt;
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
