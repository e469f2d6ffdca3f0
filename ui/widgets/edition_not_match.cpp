/*
 * Lists the computers that run another protocol version, in a window that follows NetworkView() as
 * an observer. NetworkViewChanged rebuilds the list from EditionRows; the constructor registers
 * the window and the destructor takes it off again.
 */
#include "ui/widgets/edition_not_match.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/widgets/form_util.h"
#include "ui/widgets/network_images.h"
#include "ui/widgets/network_status.h"

namespace stow::ui {

TfrmEditonNotMatch::TfrmEditonNotMatch(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("TfrmEditonNotMatch");
  setWindowTitle("Stowhaven");
  resize(420, 260);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QLabel("You must upgrade Stowhaven old version programs running on all the computers.", this);
  top->setObjectName("lbOldProgram");
  top->setWordWrap(true);
  layout->addWidget(top);
  lvComputer_ = new QTreeWidget(this);
  lvComputer_->setObjectName("lvComputer");
  lvComputer_->setHeaderLabels({"Computer IP", "Computer Name"});
  lvComputer_->setColumnWidth(0, 130);
  lvComputer_->header()->setStretchLastSection(true);
  lvComputer_->setRootIsDecorated(false);
  lvComputer_->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvComputer_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(lvComputer_);
  FormUtil::BindEseClose(this);
  NetworkView().AddObserver(this);
  // Called once by hand to show rows that were there before the window.
  NetworkViewChanged();
}

// Without this the view would go on notifying a deleted window.
TfrmEditonNotMatch::~TfrmEditonNotMatch() { NetworkView().RemoveObserver(this); }

void TfrmEditonNotMatch::NetworkViewChanged() {
  // Rebuilt from nothing, so repeated notices add no duplicates.
  lvComputer_->clear();
  for (const TConnEditionRow& row : NetworkView().EditionRows) {
    auto* item = new QTreeWidgetItem(lvComputer_, {QString::fromStdString(row.Ip), QString::fromStdString(row.PcName)});
    // The image number is kept beside the icon, since a QIcon does not tell its number; the two
    // must match.
    item->setData(0, kNetworkImageRole, 1);
    item->setIcon(0, NetworkImage(1));
  }
}

}  // namespace stow::ui
