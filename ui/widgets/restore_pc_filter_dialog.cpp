/*
 * Keeps the ticks and the accepted choice apart: ticks live in the page's rows, accepted ids in
 * SelectItemList. A click in the tree goes through RowsChanged into the rows at once, while
 * SelectItemList, once loaded, changes only when OkClicked collects the ticked rows. Cancelling
 * runs the other way, with RestoreChecks setting the rows from SelectItemList. The tree is just a
 * view, so code that changes the rows must call RefreshList afterwards.
 */
#include "ui/widgets/restore_pc_filter_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "core/app_data.h"
#include "core/ini_file.h"
#include "faces/restore_page.h"
#include "ui/widgets/form_util.h"
#include "ui/widgets/icons.h"

namespace stow::ui {

namespace {
constexpr char kListName[] = "vstGroupPc";
}  // namespace

TfrmRestorePcFilter::TfrmRestorePcFilter(std::string IniPath, QWidget* parent)
    : QDialog(parent), ini_path_(std::move(IniPath)) {
  setObjectName(QStringLiteral("frmRestorePcFilter"));
  setWindowTitle(QStringLiteral("Select computers you want to show"));
  auto* bar = new QToolBar(this);
  auto* all = new QToolButton(bar);
  all->setObjectName(QStringLiteral("tbtnSelectAll"));
  all->setText(QStringLiteral("Select All"));
  bar->addWidget(all);
  auto* none = new QToolButton(bar);
  none->setObjectName(QStringLiteral("tbtnUnselectAll"));
  none->setToolTip(QStringLiteral("Unselect All"));
  none->setIcon(MyIcon().Icon(ShellIcon::kDisable));
  bar->addWidget(none);
  connect(all, &QToolButton::clicked, this, [this] { SetAllChecked(true); });
  connect(none, &QToolButton::clicked, this, [this] { SetAllChecked(false); });

  tree_ = new QTreeWidget(this);
  tree_->setObjectName(QStringLiteral("vstRestorePcFilter"));
  tree_->setHeaderLabels({QStringLiteral("Computer Name")});
  tree_->setRootIsDecorated(false);
  connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int) { RowsChanged(); });

  QPushButton *ok, *cancel;
  QHBoxLayout* btns = FormUtil::OkCancelRow(this, &ok, &cancel);
  connect(ok, &QPushButton::clicked, this, &TfrmRestorePcFilter::OkClicked);
  connect(cancel, &QPushButton::clicked, this, &TfrmRestorePcFilter::CancelClicked);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(bar);
  lay->addWidget(tree_);
  lay->addLayout(btns);

  // Two accepted computers are stored as vstGroupPc.Count = 2, vstGroupPc.0 and vstGroupPc.1. The
  // count defaults to 0 and empty ids are skipped. If reading throws, the ids read so far stay and
  // the dialog still opens.
  try {
    core::TIniFile ini(ini_path_.empty() ? core::MyIniFile::getIniFilePath() : ini_path_);
    int32_t count = ini.ReadInteger(kSection, std::string(kListName) + ".Count", 0);
    for (int32_t i = 0; i < count; ++i) {
      std::string id = ini.ReadString(kSection, std::string(kListName) + "." + std::to_string(i), "");
      if (!id.empty()) SelectItemList.push_back(id);
    }
  } catch (...) {
  }
  // Answers from the accepted ids, so ticks not yet confirmed with OK don't count. The page has a
  // single hook: a second dialog would take it over, and deleting either one would clear it.
  RestorePage().Hooks.RestorePcFilterIsChecked = [this](const std::string& id) { return getIsChecked(id); };
  RefreshList();
}

TfrmRestorePcFilter::~TfrmRestorePcFilter() {
  // The hook holds this pointer, so it is cleared first, before the early return below can leave
  // the destructor.
  RestorePage().Hooks.RestorePcFilterIsChecked = nullptr;
  // An exception leaving a destructor would end the program, so a failed write just loses the
  // choice.
  try {
    // Only the default settings file needs ConfirmWriteIni; a path given to the constructor is
    // written without asking.
    if (ini_path_.empty() && !core::MyIniFile::ConfirmWriteIni()) return;
    core::TIniFile ini(ini_path_.empty() ? core::MyIniFile::getIniFilePath() : ini_path_);
    // The count bounds the next read: after going from three ids to two, an old vstGroupPc.2 is
    // not removed here but is no longer read.
    ini.WriteInteger(kSection, std::string(kListName) + ".Count", static_cast<int32_t>(SelectItemList.size()));
    for (size_t i = 0; i < SelectItemList.size(); ++i) {
      ini.WriteString(kSection, std::string(kListName) + "." + std::to_string(i), SelectItemList[i]);
    }
    ini.UpdateFile();
  } catch (...) {
  }
}

bool TfrmRestorePcFilter::getIsChecked(const std::string& PcID) const {
  return std::find(SelectItemList.begin(), SelectItemList.end(), PcID) != SelectItemList.end();
}

void TfrmRestorePcFilter::RefreshList() {
  // Building items emits itemChanged; the flag keeps RowsChanged from writing half-built items
  // back into the rows.
  filling_ = true;
  tree_->clear();
  for (const auto& r : RestorePage().vstRestorePcFilter.Rows) {
    auto* item = new QTreeWidgetItem(tree_, {QString::fromStdString(r.Data.PcName)});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, r.Check == TCheckState::kChecked ? Qt::Checked : Qt::Unchecked);
    item->setData(0, Qt::UserRole, QString::fromStdString(r.Data.PcID));
  }
  filling_ = false;
}

void TfrmRestorePcFilter::RowsChanged() {
  if (filling_) return;
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = tree_->topLevelItem(i);
    std::string id = item->data(0, Qt::UserRole).toString().toStdString();
    // Rows are found by PcID rather than by position, so the tree's order need not match theirs.
    for (auto& r : RestorePage().vstRestorePcFilter.Rows) {
      if (r.Data.PcID == id) r.Check = item->checkState(0) == Qt::Checked ? TCheckState::kChecked : TCheckState::kUnchecked;
    }
  }
}

void TfrmRestorePcFilter::SetAllChecked(bool Checked) {
  for (auto& r : RestorePage().vstRestorePcFilter.Rows) r.Check = Checked ? TCheckState::kChecked : TCheckState::kUnchecked;
  RefreshList();
}

void TfrmRestorePcFilter::RestoreChecks() {
  for (auto& r : RestorePage().vstRestorePcFilter.Rows) {
    r.Check = getIsChecked(r.Data.PcID) ? TCheckState::kChecked : TCheckState::kUnchecked;
  }
  RefreshList();
}

void TfrmRestorePcFilter::OkClicked() {
  // Rebuilt from the present rows alone, so an accepted id that has no row now drops out of the
  // choice.
  SelectItemList.clear();
  for (const auto& r : RestorePage().vstRestorePcFilter.Rows) {
    if (r.Check == TCheckState::kChecked) SelectItemList.push_back(r.Data.PcID);
  }
  accept();
}

void TfrmRestorePcFilter::CancelClicked() {
  RestoreChecks();
  reject();
}

bool TfrmRestorePcFilter::getIsSelectPc() {
  RefreshList();
  bool ok = exec() == QDialog::Accepted;
  // After the Cancel button this is a second pass that sets the same values again.
  if (!ok) RestoreChecks();  // Esc and the close box cancel too
  return ok;
}

TfrmRestorePcFilter* FrmRestorePcFilter() {
  // QPointer turns null when the dialog is deleted, so a later call makes a new one. Deleting at
  // aboutToQuit runs the destructor, and with it the save, while the application object still
  // exists.
  static QPointer<TfrmRestorePcFilter> form;
  if (!form) {
    form = new TfrmRestorePcFilter;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [p = form] { delete p.data(); });
  }
  return form;
}

}  // namespace stow::ui
