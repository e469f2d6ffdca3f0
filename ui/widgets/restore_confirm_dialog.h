#pragma once
// "Restore Confirm": the files a restore job would overwrite, each ticked; the user unticks
// the ones to keep. Answers the restore engine's overwrite question (faces/
// restore_confirm.h). Main thread only, except Cancel.
#include <QDialog>

#include <atomic>
#include <string>
#include <vector>

#include "faces/restore_confirm.h"

class QLabel;
class QTreeWidget;

namespace stow::ui {

class TfrmUserConfirm : public QDialog, public TRestoreConfirmDialog {
  Q_OBJECT
 public:
  explicit TfrmUserConfirm(QWidget* parent = nullptr);
  ~TfrmUserConfirm() override;

  void ClearItems() override;
  void SetNote(const std::string& Note) override;
  void AddItem(const TRestoreConfirmRow& Row) override;
  bool getIsConfirm() override;
  std::vector<std::string> getCancelList() override;
  void Cancel() override;

  QTreeWidget* lvFileStatus() const { return list_; }
  void SelectAll();
  void UnselectAll();

 private:
  // Columns fitted to the rows, the window wide enough to show them whole.
  void FitToRows();

  QLabel* note_ = nullptr;
  QTreeWidget* list_ = nullptr;
  std::atomic<bool> cancelled_{false};
};

TfrmUserConfirm* FrmUserConfirm();

}  // namespace stow::ui
