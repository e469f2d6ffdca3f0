#pragma once
// The three small dialogs of the filter editor: "Files Select" (a folder tree with tri-state
// boxes), "Enter a Mask" and "Space Limit". Each is made once and reused. Main thread only.
#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

#include "faces/path_tree.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QTreeView;

namespace stow::ui {

class TPathTreeModel;

class TfrmFileSelect : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmFileSelect(QWidget* parent = nullptr);
  // Rebuilds the tree: one expanded root per path of |RootPathList|, then ticks every path
  // of |SelectList| that lies under a root (others are ignored).
  void AddRootFolder(const std::vector<std::string>& RootPathList, const std::vector<std::string>& SelectList);
  // Ticks every root that is clear.
  void AddDefaultRoot();
  std::vector<std::string> getSelectFileList() const;
  TPathTree& Tree() { return tree_; }

 private:
  TPathTree tree_;
  TPathTreeModel* model_ = nullptr;
  QTreeView* vstSelectPath = nullptr;
};

class TFrmEnterMask : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmEnterMask(QWidget* parent = nullptr);
  // The memo's lines; with the one-line box (DialogVariant().OneLineMask), its text alone.
  std::vector<std::string> getMaskList() const;
  std::string getMaskStr() const;
  QPlainTextEdit* Memo() const { return mmoMask; }
  QLineEdit* Edit() const { return edtMask; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  QPlainTextEdit* mmoMask = nullptr;
  QLineEdit* edtMask = nullptr;  // the one-line box, which keeps its text between uses
};

class TfrmSpaceLimit : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmSpaceLimit(QWidget* parent = nullptr);
  void AddSmallerThan();
  void AddLargerThan();
  // The number times the unit of the list ("B", "KB", "MB", "GB"; other text: bytes).
  int64_t getSpaceValue() const;
  // Sets the number and the unit text (for callers that fill the dialog).
  void SetValue(int64_t Value, const QString& SpaceType);
  QString TypeText() const;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  QLabel* lbType = nullptr;
  QSpinBox* SeValue = nullptr;
  QComboBox* cbSpaceType = nullptr;
};

}  // namespace stow::ui
