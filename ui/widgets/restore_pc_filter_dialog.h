#pragma once
// "Select computers you want to show": which computers' backups the restore tree shows under
// "Group Backup Files". Its rows are RestorePage().vstRestorePcFilter (added by faces); the
// accepted choice is read from the settings file when the dialog is made and written back
// when it is deleted. While it exists it answers the page's RestorePcFilterIsChecked hook.
// Main thread only.
#include <QDialog>

#include <string>
#include <vector>

class QTreeWidget;

namespace stow::ui {

class TfrmRestorePcFilter : public QDialog {
  Q_OBJECT
 public:
  static constexpr char kSection[] = "frmRestorePcFilter";
  // |IniPath|: the settings file ("MyConfig.dat" of the data folder when empty).
  explicit TfrmRestorePcFilter(std::string IniPath = {}, QWidget* parent = nullptr);
  ~TfrmRestorePcFilter() override;

  // Shows the dialog modally; true on "OK".
  bool getIsSelectPc();
  const std::vector<std::string>& getSelectItemList() const { return SelectItemList; }
  bool getIsChecked(const std::string& PcID) const;

  // Rebuilds the list from the page's rows.
  void RefreshList();
  void OkClicked();
  void CancelClicked();
  void SetAllChecked(bool Checked);
  QTreeWidget* vstRestorePcFilter() const { return tree_; }

 private:
  // The ticks of the shown list into the page's rows.
  void RowsChanged();
  // The ticks back from the accepted choice.
  void RestoreChecks();

  std::string ini_path_;
  std::vector<std::string> SelectItemList;
  QTreeWidget* tree_;
  bool filling_ = false;
};

TfrmRestorePcFilter* FrmRestorePcFilter();

}  // namespace stow::ui
