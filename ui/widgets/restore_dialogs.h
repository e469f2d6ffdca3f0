#pragma once
// The real dialogs behind the restore commands: the decrypt, restore target, speed and
// computer filter dialogs, each the program's one instance, shown modally, a Yes/No box,
// and the restore explorer through its window hook.
#include "ui/widgets/restore_commands.h"

namespace stow::ui {

class TMainRestoreDialogs : public TRestoreCommandDialogs {
 public:
  std::string getPassword(const TDecryptParams& Params) override;
  std::string getRestoreTo(const TShowResotreParams& Params, const std::vector<std::string>& ChildList) override;
  std::optional<TRestoreExplorerChoice> ShowRestoreExplorer(const TRestoreSelectParams& Params) override;
  bool Confirm(const std::string& Text) override;
  std::optional<TBackupSpeedChoice> ShowSpeedLimit(const TBackupSpeedChoice& Limit) override;
  bool ShowSelectPc() override;
};

TMainRestoreDialogs& MainRestoreDialogs();

}  // namespace stow::ui
