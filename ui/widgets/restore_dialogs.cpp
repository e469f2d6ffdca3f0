/*
 * Answers each question of the restore commands by forwarding it to a dialog, a message box or a
 * window hook, and turns the outcome into the cancelled or confirmed values the commands expect.
 */
#include "ui/widgets/restore_dialogs.h"

#include <QApplication>
#include <QMessageBox>

#include "ui/widgets/decrypt_dialog.h"
#include "ui/widgets/restore_pc_filter_dialog.h"
#include "ui/widgets/restore_speed_dialog.h"
#include "ui/widgets/restore_target_dialog.h"
#include "ui/widgets/window_hooks.h"

namespace stow::ui {

std::string TMainRestoreDialogs::getPassword(const TDecryptParams& Params) { return FrmDecrypt()->getPassword(Params); }

std::string TMainRestoreDialogs::getRestoreTo(const TShowResotreParams& Params,
                                              const std::vector<std::string>& ChildList) {
  return FrmSelectRestore()->getRestoreTo(Params, ChildList);
}

std::optional<TRestoreExplorerChoice> TMainRestoreDialogs::ShowRestoreExplorer(const TRestoreSelectParams& Params) {
  // With no hook set, the explorer counts as cancelled and the command ends without a job.
  auto& hook = WindowHooks().ShowRestoreExplorer;
  return hook ? hook(Params) : std::nullopt;
}

bool TMainRestoreDialogs::Confirm(const std::string& Text) {
  return QMessageBox::question(QApplication::activeWindow(), QStringLiteral("Confirm"), QString::fromStdString(Text),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<TBackupSpeedChoice> TMainRestoreDialogs::ShowSpeedLimit(const TBackupSpeedChoice& Limit) {
  TfrmRestoreSpeedLimit* form = FrmRestoreSpeedLimit();
  // ResetLimit takes the value before the type, while TBackupSpeedChoice below is filled with the
  // type before the value; keep the two orders apart. The form's fields are read only after it was
  // confirmed.
  if (!form->ResetLimit(Limit.IsLimit, Limit.LimitValue, Limit.LimitType)) return std::nullopt;
  return TBackupSpeedChoice{form->getIsLimit(), form->getSpeedType(), static_cast<int32_t>(form->getSpeedValue())};
}

bool TMainRestoreDialogs::ShowSelectPc() { return FrmRestorePcFilter()->getIsSelectPc(); }

TMainRestoreDialogs& MainRestoreDialogs() {
  // Holds no state, so one instance serves every command.
  static TMainRestoreDialogs dialogs;
  return dialogs;
}

}  // namespace stow::ui
