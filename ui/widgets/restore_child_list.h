#pragma once
// The list of the entries a grouped restore target is chosen for, shown beside the restore
// target dialog (not modal). Main thread only.
#include <QWidget>

#include <string>
#include <vector>

class QListWidget;

namespace stow::ui {

class TfrmRestoreChildTo : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmRestoreChildTo(QWidget* parent = nullptr);
  void SetTitle(const std::string& FolderPath);
  // One "name|flag" line per entry (flag "-1" or unreadable: a file; "0": a folder);
  // lines without exactly two parts are skipped.
  void ShowChild(const std::vector<std::string>& PathList);
  // Places the window right of |form| (same top) and shows it.
  void SetIniPosition(QWidget* form);
  QListWidget* lvChild() const { return list_; }

 private:
  QListWidget* list_;
};

}  // namespace stow::ui
