#pragma once
// "Restore to...": asks where one restore goes, proposing the source's own place and a
// folder under the writable mount with the most free space; with a child list, the entries
// of a group are shown beside it. Main thread only.
#include <QDialog>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

#include "faces/restore_targets.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;

namespace stow::ui {

class TfrmRestoreChildTo;

class TfrmSelectRestore : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmSelectRestore(QWidget* parent = nullptr);

  // The chosen or typed target; empty when cancelled.
  std::string getRestoreTo(const TShowResotreParams& Params);
  std::string getRestoreTo(const TShowResotreParams& Params, const std::vector<std::string>& ChildList);
  // Fills the dialog (getRestoreTo without the modal loop).
  void LoadParams(const TShowResotreParams& Params, const std::vector<std::string>& ChildList);
  // "Browse...": appends and selects the picked folder (with the file's name for a file).
  void BrowseClicked();

  const TShowResotreParams& getParams() const { return Params; }
  QComboBox* cbbRestoreTo() const { return combo_; }
  // The server's owner, source and icon; null in the client's dialog.
  QLabel* getOwnerLabel() const { return lbOwner; }
  QLabel* getRestoreFromLabel() const { return lbRestoreFrom; }
  QLabel* getIconLabel() const { return igShow; }
  // Shown for a file: a folder as its target receives it under its own name.
  QLabel* getFileIntoFolderLabel() const { return lbFileIntoFolder; }
  // The child list window beside the dialog (made again when it was deleted).
  TfrmRestoreChildTo* ChildForm();

  // The mounts and home folder the proposals come from; tests give a fixed list.
  std::function<std::vector<TMountInfo>()> MountSource;
  std::function<std::string()> HomeSource;
  // The folder picker; empty when nothing was picked.
  std::function<std::string()> SelectFolder;

 protected:
  void done(int r) override;

 private:
  TShowResotreParams Params;
  QLineEdit* edtSourcePath;
  QComboBox* combo_;
  QTimer* tmrDetails;
  QLabel* lbOwner = nullptr;
  QLabel* lbRestoreFrom = nullptr;
  QLabel* igShow = nullptr;
  QLabel* lbFileIntoFolder = nullptr;
  QPointer<TfrmRestoreChildTo> child_;
};

TfrmSelectRestore* FrmSelectRestore();

}  // namespace stow::ui
