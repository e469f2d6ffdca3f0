#pragma once
// "Confirm": asks before destinations and backup items are removed and whether the
// backed-up files go too. Main thread only.
#include <QDialog>

class QCheckBox;
class QPushButton;

namespace stow::ui {

class TfrmBackupDelete : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmBackupDelete(QWidget* parent = nullptr);
  // Shows the question modally; true on "Yes".
  bool getIsRemove();
  // "Also delete backuped files".
  bool getIsDelete() const;
  // What every showing starts with: the box ticked, the focus on "Yes".
  void PrepareShow();

 private:
  QCheckBox* ChkIsDelete = nullptr;
  QPushButton* btnYes = nullptr;
};

TfrmBackupDelete* FrmBackupDelete();

}  // namespace stow::ui
