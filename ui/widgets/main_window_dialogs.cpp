/*
 * Runs the modal dialogs for the backup commands and hands each outcome back as a plain value. A
 * form is shown first and its getters are read only after it was accepted; a cancelled one becomes
 * nullopt. No choice is stored here, so a caller works on the returned copy and not on the forms.
 */
#include "ui/widgets/main_window_dialogs.h"

#include "core/app_data.h"
#include "ui/widgets/backup_item_dialog.h"
#include "ui/widgets/des_filter_dialog.h"
#include "ui/widgets/remove_item_dialog.h"

namespace stow::ui {

std::optional<TBackupItemChoice> TMainWindowDialogs::ShowAddItem(const std::vector<std::string>& DesItemList,
                                                                 const std::vector<std::string>& SourceItemList) {
  TfrmSelectBackupItem* form = FrmSelectBackupItem();
  if (!form->ShowAddItem(DesItemList, SourceItemList)) return std::nullopt;
  TBackupItemChoice choice;
  // Missing config info does not cancel the add: the choice goes back with its default ConfigInfo
  // and the path lists still filled in.
  if (auto info = form->getBackupConfigInfo()) choice.ConfigInfo = std::move(*info);
  choice.SourcePathList = form->getSourcePathList();
  choice.LocalDesList = form->getLocalDesList();
  choice.NetworkDesList = form->getNetworkDesList();
  return choice;
}

std::optional<core::TBackupConfigInfo> TMainWindowDialogs::ShowItemProperies(const std::string& BackupPath,
                                                                             bool IsFile,
                                                                             const core::TBackupConfigInfo& ConfigInfo) {
  TfrmSelectBackupItem* form = FrmSelectBackupItem();
  if (!form->ShowItemProperies(BackupPath, IsFile, ConfigInfo)) return std::nullopt;
  auto info = form->getBackupConfigInfo();
  // Here the config info is the whole result, so an accepted form without it counts as a cancel.
  if (!info) return std::nullopt;
  return std::move(*info);
}

// Three outcomes: nullopt for no removal, otherwise the delete answer. Test has_value() before the
// bool, since a contained false still means that the removal was confirmed.
std::optional<bool> TMainWindowDialogs::ShowRemove() {
  TfrmBackupDelete* form = FrmBackupDelete();
  if (!form->getIsRemove()) return std::nullopt;
  return form->getIsDelete();
}

bool TMainWindowDialogs::ShowSelectPc() { return FrmSendPcFilter()->getIsSelectPc(); }

std::optional<std::string> TMainWindowDialogs::ChooseLocalDes() {
  std::string folder;
  if (!core::MySelectFolderDialog::Select("Select a folder to back up into", "", folder)) return std::nullopt;
  return folder;
}

bool TMainWindowDialogs::ConfirmRemove() { return core::MyMessageBox::ShowRemoveComfirm(); }

void TMainWindowDialogs::Warn(const std::string& Text) { core::MyMessageBox::ShowWarnning(Text); }

TMainWindowDialogs& MainWindowDialogs() {
  static TMainWindowDialogs dialogs;
  return dialogs;
}

}  // namespace stow::ui
