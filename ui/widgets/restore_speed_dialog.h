#pragma once
// "Network Restore Speed": the restore speed limit, edited like the backup one. Main
// thread only.
#include "ui/widgets/speed_limit_dialog.h"

namespace stow::ui {

class TfrmRestoreSpeedLimit : public TfrmBackupSpeedLimit {
  Q_OBJECT
 public:
  explicit TfrmRestoreSpeedLimit(QWidget* parent = nullptr);
};

TfrmRestoreSpeedLimit* FrmRestoreSpeedLimit();

}  // namespace stow::ui
