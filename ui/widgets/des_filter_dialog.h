#pragma once
// The destination filter dialog (form "frmSendPcFilter", "Select directories you want to
// show"): which network destinations the backup tree shows under the group choice. Its rows
// are BackupPage().vstGroupPc; the accepted choice is read from the settings file when the
// dialog is made and written back when it is deleted. While it exists it answers the page's
// SendPcFilterIsChecked hook (one such dialog at a time). Main thread only.
#include <QDialog>

#include <string>
#include <vector>

#include "faces/des_filter.h"

class QTreeWidget;

namespace stow::ui {

class TfrmSendPcFilter : public QDialog {
  Q_OBJECT
 public:
  // |IniPath|: the settings file ("MyConfig.dat" of the data folder when empty).
  explicit TfrmSendPcFilter(std::string IniPath = {}, QWidget* parent = nullptr);
  ~TfrmSendPcFilter() override;

  // Shows the dialog modally; true on "OK".
  bool getIsSelectPc();
  bool getIsChecked(const std::string& DesItemID) const { return filter_.getIsChecked(DesItemID); }
  const std::vector<std::string>& getSelectItemList() const { return filter_.getSelectItemList(); }

  // Rebuilds the list from the page's rows (after faces changed them).
  void RefreshList();
  void OkClicked();
  void CancelClicked();

 private:
  void RowsChanged();
  // What the list shows of the page's rows, to notice changes by faces.
  static std::string Signature();

  std::string ini_path_;
  TSendPcFilter filter_;
  QTreeWidget* vstGroupPc = nullptr;
  bool filling_ = false;
  std::string shown_;
};

// The program's dialog, made on first use and deleted when the application quits.
TfrmSendPcFilter* FrmSendPcFilter();

}  // namespace stow::ui
