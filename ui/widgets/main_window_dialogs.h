#pragma once
// The real dialogs behind the backup commands: the backup item dialog, the removal question
// and the destination filter, each the program's one instance, shown modally.
#include "ui/widgets/backup_commands.h"

namespace stow::ui {

class TMainWindowDialogs : public TBackupCommandDialogs {
 public:
  std::optional<TBackupItemChoice> ShowAddItem(const std::vector<std::string>& DesItemList,
                                               const std::vector<std::string>& SourceItemList) override;
  std::optional<core::TBackupConfigInfo> ShowItemProperies(const std::string& BackupPath, bool IsFile,
                                                           const core::TBackupConfigInfo& ConfigInfo) override;
  std::optional<bool> ShowRemove() override;
  bool ShowSelectPc() override;
  std::optional<std::string> ChooseLocalDes() override;
  bool ConfirmRemove() override;
  void Warn(const std::string& Text) override;
};

// The program's instance.
TMainWindowDialogs& MainWindowDialogs();

}  // namespace stow::ui
