/*
 * Lists the children of a folder in a small tool window beside another one. ShowChild replaces the
 * rows from "name|flag" lines, while SetTitle and SetIniPosition set the caption and place and
 * show the window, independent of the rows.
 */
#include "ui/widgets/restore_child_list.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QListWidget>
#include <QStringList>
#include <QVBoxLayout>

namespace stow::ui {

TfrmRestoreChildTo::TfrmRestoreChildTo(QWidget* parent) : QWidget(parent, Qt::Tool) {
  setObjectName(QStringLiteral("frmRestoreChildTo"));
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("lvChild"));
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(list_);
  resize(260, 320);
}

void TfrmRestoreChildTo::SetTitle(const std::string& FolderPath) {
  setWindowTitle(QString::fromStdString(FolderPath));
}

void TfrmRestoreChildTo::ShowChild(const std::vector<std::string>& PathList) {
  list_->clear();
  QFileIconProvider icons;
  for (const std::string& line : PathList) {
    // "docs|0" gives a folder and "a.txt|1" a file. A line without a bar, or with more than one as
    // in "a|b|1", doesn't split into two parts and is skipped.
    QStringList parts = QString::fromStdString(line).split(QLatin1Char('|'));
    if (parts.size() != 2) continue;
    // Only "0" reads as a folder; anything unreadable counts as a file.
    bool is_file = parts[1].trimmed() != QStringLiteral("0");
    QIcon icon = is_file ? icons.icon(QFileIconProvider::File) : icons.icon(QFileIconProvider::Folder);
    auto* item = new QListWidgetItem(icon, parts[0], list_);
    item->setData(Qt::UserRole, is_file);
  }
}

void TfrmRestoreChildTo::SetIniPosition(QWidget* form) {
  // Starts at the first pixel past the frame: a form at x 100 and 400 wide has right() 499, so x
  // is 500. Without a form the window is just shown.
  if (form) move(form->frameGeometry().right() + 1, form->frameGeometry().top());
  show();
}

}  // namespace stow::ui
