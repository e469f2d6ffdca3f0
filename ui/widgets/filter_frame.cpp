/*
 * Widgets that show and edit filter rules: a frame with a list and its buttons, and a page that
 * sets an include frame above an exclude frame. Each edit changes rows_ first, and Rebuild then
 * redraws the whole list from it, so the list widget is only a picture of rows_ plus a selection.
 * Actions that need input run a shared dialog through RunDialog and leave the rules alone when it
 * is rejected. The include flag and the root paths must be set before SetDefaultStatus and
 * SelectFiles, which read them.
 */
#include "ui/widgets/filter_frame.h"

#include <QApplication>
#include <QPointer>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/widgets/dialog_variant.h"
#include "ui/widgets/filter_dialogs.h"

namespace stow::ui {

namespace ft = core::FilterTypes;

std::function<int(QDialog&)> TFrameFilter::RunDialog = [](QDialog& d) { return d.exec(); };

TfrmFileSelect* FrmFileSelect() {
  // The form is made without a parent, so no window deletes it. QPointer turns null if something
  // else does, and the next call then makes a new one.
  static QPointer<TfrmFileSelect> form;
  if (!form) form = new TfrmFileSelect;
  return form;
}

TFrmEnterMask* FrmEnterMask() {
  static QPointer<TFrmEnterMask> form;
  if (!form) form = new TFrmEnterMask;
  return form;
}

TfrmSpaceLimit* FrmSpaceLimit() {
  static QPointer<TfrmSpaceLimit> form;
  if (!form) form = new TfrmSpaceLimit;
  return form;
}

namespace {

// The type is tested before the text, because size and attribute rules have no file to take an
// icon from. Masks and paths that are not folders share the last line, which asks for the icon of
// the text as if it named a file.
QIcon RowIcon(const TLvMaskData& row, bool IsFolder) {
  static QFileIconProvider provider;
  QStyle* style = QApplication::style();
  if (row.MaskType == ft::kSmallthan) return style->standardIcon(QStyle::SP_ArrowDown);
  if (row.MaskType == ft::kLargerThan) return style->standardIcon(QStyle::SP_ArrowUp);
  if (row.MaskType == ft::kSystemFile || row.MaskType == ft::kHiddenFile)
    return style->standardIcon(QStyle::SP_ComputerIcon);
  if (row.MaskType == ft::kPath && IsFolder) return provider.icon(QFileIconProvider::Folder);
  return provider.icon(QFileInfo(QString::fromStdString(row.MaskStr)));
}

}  // namespace

TFrameFilter::TFrameFilter(QWidget* parent) : QWidget(parent) {
  LvMask = new QListWidget(this);
  LvMask->setObjectName(QStringLiteral("LvMask"));
  LvMask->setSelectionMode(QAbstractItemView::ExtendedSelection);
  auto* btnSelectFile = new QPushButton(QStringLiteral("Select Files"), this);
  btnSelectFile->setObjectName(QStringLiteral("btnSelectFile"));
  auto* btnAddMask = new QPushButton(QStringLiteral("Add Masks"), this);
  btnAddMask->setObjectName(QStringLiteral("btnAddMask"));
  btnDelete = new QPushButton(QStringLiteral("Delete"), this);
  btnDelete->setObjectName(QStringLiteral("btnDelete"));
  // Nothing is selected at first; the selection handler below turns the button on and off from
  // then on.
  btnDelete->setEnabled(false);
  auto* BtnSpaceLimit = new QPushButton(QStringLiteral("Size Limit"), this);
  BtnSpaceLimit->setObjectName(QStringLiteral("BtnSpaceLimit"));
  btnRemoveMask = new QPushButton(QStringLiteral(">"), this);
  btnRemoveMask->setObjectName(QStringLiteral("btnRemoveMask"));

  auto* PmSpaceLimit = new QMenu(this);
  PmSpaceLimit->setObjectName(QStringLiteral("PmSpaceLimit"));
  PmSpaceLimit->addAction(QStringLiteral("Add smaller than"), this, &TFrameFilter::AddSmallerThan);
  PmSpaceLimit->addAction(QStringLiteral("Add larger than"), this, &TFrameFilter::AddLargerThan);
  auto* PmDeleteMask = new QMenu(this);
  PmDeleteMask->setObjectName(QStringLiteral("PmDeleteMask"));
  PmDeleteMask->addAction(QStringLiteral("Exclude hidden files"), this, &TFrameFilter::ExcludeHidden);
  PmDeleteMask->addAction(QStringLiteral("Exclude system files"), this, &TFrameFilter::ExcludeSystem);

  connect(btnSelectFile, &QPushButton::clicked, this, &TFrameFilter::SelectFiles);
  connect(btnAddMask, &QPushButton::clicked, this, &TFrameFilter::AddMasks);
  btnAddMask->setContextMenuPolicy(Qt::CustomContextMenu);
  // A right click on the mask button opens the same menu as the size button. The point arrives in
  // button coordinates, but a popup needs screen coordinates.
  connect(btnAddMask, &QWidget::customContextMenuRequested, this,
          [btnAddMask, PmSpaceLimit](const QPoint& p) { PmSpaceLimit->popup(btnAddMask->mapToGlobal(p)); });
  connect(btnDelete, &QPushButton::clicked, this, &TFrameFilter::DeleteSelected);
  connect(BtnSpaceLimit, &QPushButton::released, this, [BtnSpaceLimit, PmSpaceLimit] {
    PmSpaceLimit->popup(BtnSpaceLimit->mapToGlobal(QPoint(0, BtnSpaceLimit->height())));
  });
  // The menu opens under the button, shifted left by the width of the mask button: if that is 80
  // pixels wide, the menu starts 80 pixels left of this one.
  connect(btnRemoveMask, &QPushButton::released, this, [this, btnAddMask, PmDeleteMask] {
    PmDeleteMask->popup(btnRemoveMask->mapToGlobal(QPoint(-btnAddMask->width(), btnRemoveMask->height())));
  });
  connect(LvMask, &QListWidget::itemSelectionChanged, this,
          [this] { btnDelete->setEnabled(!LvMask->selectedItems().isEmpty()); });

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnSelectFile);
  buttons->addWidget(btnAddMask);
  buttons->addWidget(btnDelete);
  buttons->addStretch();
  buttons->addWidget(BtnSpaceLimit);
  buttons->addWidget(btnRemoveMask);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(LvMask);
  lay->addLayout(buttons);
}

void TFrameFilter::SetIsInclude(bool IsInclude) { is_include_ = IsInclude; }

// Makes one item per rule in the order of rows_, so that a row number in the list is also an index
// into rows_; DeleteSelected relies on this. Whether a path is a folder is looked up on disk each
// time, and a path that no longer exists counts as a file.
void TFrameFilter::Rebuild() {
  LvMask->clear();
  for (const auto& r : rows_.Rows()) {
    bool folder = r.MaskType == ft::kPath && QFileInfo(QString::fromStdString(r.MaskStr)).isDir();
    auto* item = new QListWidgetItem(RowIcon(r, folder), QString::fromStdString(LvMaskUtil::getCaption(r, folder)));
    item->setData(Qt::UserRole, QString::fromStdString(r.MaskType));
    item->setData(Qt::UserRole + 1, QString::fromStdString(r.MaskStr));
    LvMask->addItem(item);
  }
  // The items are new and none is selected, so this turns Delete off after each rebuild.
  btnDelete->setEnabled(!LvMask->selectedItems().isEmpty());
}

void TFrameFilter::SetFilterList(const core::TFileFilterList& list) {
  rows_.SetFilterList(list);
  Rebuild();
}

void TFrameFilter::ClearMask() {
  rows_.Clear();
  Rebuild();
}

void TFrameFilter::SetDefaultStatus() {
  rows_.Clear();
  if (!is_include_ && DialogVariant().ExcludeHiddenAndSystemByDefault) {
    rows_.ReplaceType(ft::kHiddenFile, "");
    rows_.ReplaceType(ft::kSystemFile, "");
  }
  Rebuild();
}

// The dialog is shared by both directions, so it is set up for the wanted one before each run. The
// size is stored as decimal text.
void TFrameFilter::AddSpace(bool Smaller) {
  TfrmSpaceLimit* d = FrmSpaceLimit();
  if (Smaller)
    d->AddSmallerThan();
  else
    d->AddLargerThan();
  if (RunDialog(*d) == QDialog::Rejected) return;
  rows_.ReplaceType(Smaller ? ft::kSmallthan : ft::kLargerThan, std::to_string(d->getSpaceValue()));
  Rebuild();
}

void TFrameFilter::AddSmallerThan() { AddSpace(true); }
void TFrameFilter::AddLargerThan() { AddSpace(false); }

void TFrameFilter::ExcludeHidden() {
  rows_.ReplaceType(ft::kHiddenFile, "");
  Rebuild();
}

void TFrameFilter::ExcludeSystem() {
  rows_.ReplaceType(ft::kSystemFile, "");
  Rebuild();
}

void TFrameFilter::AddMasks() {
  TFrmEnterMask* d = FrmEnterMask();
  if (RunDialog(*d) == QDialog::Rejected) return;
  // One typed mask replaces any rule equal to it.
  if (DialogVariant().OneLineMask) rows_.RemoveMask(d->getMaskStr());
  // With the one-line box getMaskList gives just that text, so this call serves both forms of the
  // dialog.
  rows_.AddMasks(d->getMaskList());
  Rebuild();
}

void TFrameFilter::SelectFiles() {
  // Runs first, so that it can still call SetRootPathList before the tree is built from
  // root_paths_.
  if (BeforeSelectFiles) BeforeSelectFiles();
  TfrmFileSelect* d = FrmFileSelect();
  d->AddRootFolder(root_paths_, rows_.getSelectPathList());
  // Must follow AddRootFolder, which rebuilds the tree. An include list starts with its clear
  // roots ticked; an exclude list shows only its own paths.
  if (is_include_) d->AddDefaultRoot();
  if (RunDialog(*d) == QDialog::Rejected) return;
  rows_.SetPaths(d->getSelectFileList());
  Rebuild();
}

// All row numbers are collected before anything is removed and go over in one call, so they refer
// to the list as the user saw it.
void TFrameFilter::DeleteSelected() {
  std::vector<int> rows;
  for (auto* item : LvMask->selectedItems()) rows.push_back(LvMask->row(item));
  rows_.DeleteRows(rows);
  Rebuild();
}

TFrameFilterPage::TFrameFilterPage(QWidget* parent) : QWidget(parent) {
  gbInclude = new QGroupBox(QStringLiteral("Include specifications (Files to be considered for copying)"), this);
  auto* gbExclude = new QGroupBox(QStringLiteral("Exclude specifications (Files to be ignored while copying)"), this);
  FrameInclude = new TFrameFilter(gbInclude);
  FrameInclude->setObjectName(QStringLiteral("FrameInclude"));
  FrameExclude = new TFrameFilter(gbExclude);
  FrameExclude->setObjectName(QStringLiteral("FrameExclude"));
  (new QVBoxLayout(gbInclude))->addWidget(FrameInclude);
  (new QVBoxLayout(gbExclude))->addWidget(FrameExclude);
  // Hidden and system files can only be left out.
  FrameInclude->btnRemoveMask->hide();
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(gbInclude);
  lay->addWidget(gbExclude);
  // Needs both frames to exist. Until it runs both count as exclude lists, which would give the
  // include list the wrong defaults.
  IniFrame();
}

void TFrameFilterPage::IniFrame() {
  FrameInclude->SetIsInclude(true);
  FrameExclude->SetIsInclude(false);
}

void TFrameFilterPage::SetDefaultStatus() {
  FrameInclude->SetDefaultStatus();
  FrameExclude->SetDefaultStatus();
}

void TFrameFilterPage::SetRootPathList(const std::vector<std::string>& RootPathList) {
  FrameInclude->SetRootPathList(RootPathList);
  FrameExclude->SetRootPathList(RootPathList);
}

void TFrameFilterPage::SetIncludeCaption(const QString& caption) { gbInclude->setTitle(caption); }

}  // namespace stow::ui
