/*
 * Builds a two-tab window and repaints it from NetworkView(), which holds all the data shown. The
 * constructor makes the widgets, registers as an observer and fills the window once; after that
 * each view change runs the same three steps: rebuild the peer tree, rewrite the rows of this
 * computer's list, decide on the hint. Selecting a row in that list runs the hint step alone.
 */
#include "ui/widgets/network_status.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSet>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/widgets/form_util.h"
#include "ui/widgets/network_images.h"

namespace stow::ui {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The index is stored beside the icon because it cannot be read back from a QIcon.
void SetCell(QTreeWidgetItem* item, int column, const QString& text, int32_t image) {
  item->setText(column, text);
  item->setData(column, kNetworkImageRole, image);
  item->setIcon(column, NetworkImage(image));
}

// Roots and children share one row type, so is_root is what lets the text and picture functions
// treat them differently.
void FillPeerItem(QTreeWidgetItem* item, const TNetworkStatusRow& row, bool is_root) {
  for (int32_t c = 0; c < kNsColumnCount; ++c)
    SetCell(item, c, Q(NetworkStatusText(row, is_root, c)), NetworkStatusImage(row, is_root, c));
}

}  // namespace

TfrmNeworkStatus::TfrmNeworkStatus(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("TfrmNeworkStatus");
  setWindowTitle("Nework Status");
  resize(640, 400);
  auto* layout = new QVBoxLayout(this);
  PcMain_ = new QTabWidget(this);
  PcMain_->setObjectName("PcMain");
  layout->addWidget(PcMain_);

  vstNetworkStatus_ = new QTreeWidget(PcMain_);
  vstNetworkStatus_->setObjectName("vstNetworkStatus");
  vstNetworkStatus_->setHeaderLabels({"Computer Name", "IP", "Port", "Mode", "Can Connect", "Status"});
  // Needs one width for each column: the loop below runs to kNsColumnCount and would read past the
  // array if a column were added without a width.
  const int widths[] = {178, 100, 60, 70, 80, 80};
  for (int c = 0; c < kNsColumnCount; ++c) vstNetworkStatus_->setColumnWidth(c, widths[c]);
  vstNetworkStatus_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  vstNetworkStatus_->setSelectionBehavior(QAbstractItemView::SelectRows);
  vstNetworkStatus_->setRootIsDecorated(true);
  PcMain_->addTab(vstNetworkStatus_, "Network Connections");

  auto* my_pc = new QWidget(PcMain_);
  auto* my_layout = new QVBoxLayout(my_pc);
  LvMyNetworkStatus_ = new QTreeWidget(my_pc);
  LvMyNetworkStatus_->setObjectName("LvMyNetworkStatus");
  LvMyNetworkStatus_->setHeaderLabels({"Description", "Status"});
  LvMyNetworkStatus_->setColumnWidth(0, 150);
  LvMyNetworkStatus_->header()->setStretchLastSection(true);
  LvMyNetworkStatus_->setRootIsDecorated(false);
  LvMyNetworkStatus_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  LvMyNetworkStatus_->setSelectionBehavior(QAbstractItemView::SelectRows);
  LvMyNetworkStatus_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The rows are made once and never removed; FillMyPcList relies on this when it takes them by
  // index.
  for (int32_t i = 0; i < kMpsRowCount; ++i) new QTreeWidgetItem(LvMyNetworkStatus_);
  my_layout->addWidget(LvMyNetworkStatus_);

  plHint_ = new QWidget(my_pc);
  plHint_->setObjectName("plHint");
  auto* hint_layout = new QHBoxLayout(plHint_);
  auto* icon = new QLabel(plHint_);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  hint_layout->addWidget(icon);
  PcErrorMsg_ = new QStackedWidget(plHint_);
  PcErrorMsg_->setObjectName("PcErrorMsg");
  // Page p holds hint p, so a row's ErrorPage can be used directly as the page index.
  for (int32_t p = 0; p < kMyPcStatusHintCount; ++p) {
    auto* text = new QLabel(MyPcStatusHint(p), PcErrorMsg_);
    text->setWordWrap(true);
    PcErrorMsg_->addWidget(text);
  }
  hint_layout->addWidget(PcErrorMsg_, 1);
  plHint_->hide();
  my_layout->addWidget(plHint_);
  PcMain_->addTab(my_pc, "My Computer Status");

  connect(LvMyNetworkStatus_, &QTreeWidget::itemSelectionChanged, this, [this] { RefreshHint(); });
  FormUtil::BindEseClose(this);
  // Registered only once the widgets exist, since a notification touches them all. The direct call
  // after it shows what the view holds already, without waiting for a change.
  NetworkView().AddObserver(this);
  NetworkViewChanged();
}

// Without this the view would go on notifying a destroyed window.
TfrmNeworkStatus::~TfrmNeworkStatus() { NetworkView().RemoveObserver(this); }

// Every show starts on the peer tab, whichever tab was open before.
void TfrmNeworkStatus::showEvent(QShowEvent* e) {
  PcMain_->setCurrentIndex(0);
  QWidget::showEvent(e);
}

void TfrmNeworkStatus::NetworkViewChanged() {
  FillPeerTree();
  FillMyPcList();
  RefreshHint();
}

void TfrmNeworkStatus::FillPeerTree() {
  const std::vector<TNetworkStatusRow>& rows = NetworkView().StatusRows;
  // Rebuilt from the view each time; the chosen computers stay chosen.
  QSet<QString> selected;
  // Must run before clear(), which deletes the items. Only top-level rows are remembered, by PcID;
  // a selected child row loses its selection at the next change.
  for (QTreeWidgetItem* item : vstNetworkStatus_->selectedItems())
    if (!item->parent()) selected.insert(item->data(0, Qt::UserRole).toString());
  vstNetworkStatus_->clear();
  for (const TNetworkStatusRow& row : rows) {
    auto* root = new QTreeWidgetItem(vstNetworkStatus_);
    root->setData(0, Qt::UserRole, Q(row.PcID));
    FillPeerItem(root, row, true);
    for (const TNetworkStatusRow& child : row.Children) FillPeerItem(new QTreeWidgetItem(root), child, false);
    // Decided anew at each rebuild, so a computer with children opens again even if the user had
    // collapsed it.
    root->setExpanded(!row.Children.empty());
    root->setSelected(selected.contains(Q(row.PcID)));
  }
}

void TfrmNeworkStatus::FillMyPcList() {
  const std::vector<TMyPcStatusRow>& rows = NetworkView().MyPcStatus;
  // Bounded by both counts. If the view holds two rows, items 0 and 1 are rewritten and the later
  // ones keep their text.
  for (int32_t i = 0; i < kMpsRowCount && i < static_cast<int32_t>(rows.size()); ++i) {
    QTreeWidgetItem* item = LvMyNetworkStatus_->topLevelItem(i);
    item->setText(0, Q(rows[i].Caption));
    SetCell(item, 1, Q(rows[i].Status), rows[i].Icon);
  }
}

// Runs after a selection change and after each view change, so the hint also goes away when the
// selected row stops being an error.
void TfrmNeworkStatus::RefreshHint() {
  const std::vector<TMyPcStatusRow>& rows = NetworkView().MyPcStatus;
  // The selection changes before the current item does: the current row when it is
  // selected, else the first selected one.
  QTreeWidgetItem* item = LvMyNetworkStatus_->currentItem();
  if (!item || !item->isSelected()) {
    const QList<QTreeWidgetItem*> selected = LvMyNetworkStatus_->selectedItems();
    item = selected.isEmpty() ? nullptr : selected.first();
  }
  const int index = item ? LvMyNetworkStatus_->indexOfTopLevelItem(item) : -1;
  // With nothing selected the index is -1. The upper bound matters too, because the list has its
  // fixed rows even while the view holds fewer.
  if (index < 0 || index >= static_cast<int>(rows.size()) || !rows[index].IsError) {
    plHint_->hide();
    return;
  }
  PcErrorMsg_->setCurrentIndex(rows[index].ErrorPage);
  plHint_->show();
}

}  // namespace stow::ui
