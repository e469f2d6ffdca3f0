/*
 * Builds a page of notes above a table of servers and fills both from the shared view that
 * ui::ServerView() returns. Refresh copies that view into the widgets and keeps no data of its
 * own, so a change in the view shows only after the next call. RefreshCloudIdHint is the part of
 * it that depends on settings alone and can run by itself. The button's dialogue works separately:
 * it takes its default from the row Refresh stored, then checks, confirms and forgets one key.
 */
#include "server/widgets/server_page.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/computer_id.h"
#include "core/system_integration.h"
#include "network/peer_key.h"
#include "server/server_relay.h"
#include "server/server_window_rules.h"
#include "faces/server_faces.h"

namespace stow::server {

// Each widget gets this page as parent, which deletes it. Refresh must come last, because it
// writes to the labels and the tree made here.
TServerPageWidget::TServerPageWidget(QWidget* parent) : QWidget(parent) {
  setObjectName("tsServer");
  hint_ = new QLabel(QString::fromUtf8(kNoCloudIdHint), this);
  hint_->setObjectName("lbCloudIdHint");
  hint_->setWordWrap(true);
  secret_hint_ = new QLabel(QString::fromUtf8(kNoServerSecretHint), this);
  secret_hint_->setObjectName("lbServerSecretHint");
  secret_hint_->setWordWrap(true);
  not_server_ = new QLabel(this);
  not_server_->setObjectName("lbConnPcNotServer");
  not_server_->setWordWrap(true);
  key_changes_ = new QLabel(this);
  key_changes_->setObjectName("lbKeyChanges");
  key_changes_->setWordWrap(true);
  key_changes_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  forget_key_ = new QPushButton("Forget Key...", this);
  forget_key_->setObjectName("btnForgetKey");
  forget_key_->setAccessibleName("Forget Key...");
  connect(forget_key_, &QPushButton::clicked, this, [this] { ForgetKeyClick(); });
  tree_ = new QTreeWidget(this);
  tree_->setObjectName("vstServer");
  // The same count bounds the loops here and in Refresh, so a title, a width and a cell text with
  // one index belong to one column.
  tree_->setColumnCount(kServerColumnCount);
  QStringList titles;
  for (int c = 0; c < kServerColumnCount; ++c) titles << getServerColumnTitle(c);
  tree_->setHeaderLabels(titles);
  for (int c = 0; c < kServerColumnCount; ++c) tree_->setColumnWidth(c, getServerColumnWidth(c));
  tree_->setRootIsDecorated(false);
  tree_->setAllColumnsShowFocus(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(hint_);
  layout->addWidget(secret_hint_);
  layout->addWidget(not_server_);
  layout->addWidget(key_changes_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(forget_key_);
  buttons->addStretch();
  layout->addLayout(buttons);
  layout->addWidget(tree_);
  Refresh();
}

// Each step can end the dialogue with false: cancel or blank input silently, a malformed id or an
// id without a key with a message, and any answer but Yes. Nothing is changed before the last
// line.
bool TServerPageWidget::ForgetKeyClick() {
  QString selected;
  // The id is copied out before a dialog opens: dialogs run their own event loop, and a Refresh
  // during it would delete the item. With no current row the input starts empty.
  if (QTreeWidgetItem* item = tree_->currentItem()) selected = item->data(0, Qt::UserRole + 1).toString();
  bool ok = false;
  const std::string id = QInputDialog::getText(this, "Forget Key", "Computer ID:", QLineEdit::Normal, selected, &ok)
                             .trimmed()
                             .toStdString();
  // The text is already trimmed, so an answer of spaces alone counts as empty.
  if (!ok || id.empty()) return false;
  if (!core::MyComputerID::IsValidID(id)) {
    QMessageBox::warning(this, "Warning",
                         QString::fromStdString("\"" + id + "\" is no computer ID: 8 letters A-Z or digits."));
    return false;
  }
  // The key is read before the question because the question shows it along with the id.
  const std::string key = network::PeerKeyUtil::ReadKey(id);
  if (key.empty()) {
    QMessageBox::information(this, "Information",
                             QString::fromStdString("This server keeps no key for computer " + id + "."));
    return false;
  }
  // No is the default button, so pressing Enter at once keeps the key.
  if (QMessageBox::question(this, "Confirm", QString::fromStdString(getForgetKeyQuestion(id, key)),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
    return false;
  // A non-empty result from Forget counts as success. The page is not redrawn here.
  return !network::PeerKeyUtil::Forget(id, "the administrator forgot it in the server window").empty();
}

void TServerPageWidget::RefreshCloudIdHint() {
  hint_->setVisible(core::ReadCloudID().empty());
  const std::string secret_hint = ServerSecretHint();
  // The text is set even when empty; an empty hint only hides the label.
  secret_hint_->setText(QString::fromUtf8(secret_hint));
  secret_hint_->setVisible(!secret_hint.empty());
}

void TServerPageWidget::Refresh() {
  RefreshCloudIdHint();
  // A name here means the computer to connect to is a client program. When it is empty the
  // sentence is still built around empty quotes, but the label is hidden.
  const std::string& not_server = ui::ServerView().ConnPcNotServer;
  not_server_->setText(QString::fromStdString(
      "\"" + not_server +
      "\" is a client program, not a server: this server cannot link to it. Choose a server program as the "
      "computer to connect to."));
  not_server_->setVisible(!not_server.empty());
  std::string changes;
  // The line break goes before each entry except the first: two changes give "A\nB", with no blank
  // line at the end.
  for (const ui::TServerKeyChangeData& change : ui::ServerView().KeyChanges)
    changes += (changes.empty() ? "" : "\n") + getKeyChangeText(change);
  key_changes_->setText(QString::fromStdString(changes));
  key_changes_->setVisible(!changes.empty());
  // Rows are rebuilt, not updated, so the current row is lost and "Forget Key..." has no default
  // id until a row is chosen again.
  tree_->clear();
  for (const ui::TAccountServerData& d : ui::ServerView().vstServer) {
    auto* item = new QTreeWidgetItem(tree_);
    for (int c = 0; c < kServerColumnCount; ++c) item->setText(c, QString::fromStdString(getServerCellText(d, c)));
    // PcIcon 2 is the master: the computer icon; another server is a drive.
    item->setIcon(0, style()->standardIcon(d.PcIcon == 2 ? QStyle::SP_ComputerIcon : QStyle::SP_DriveNetIcon));
    item->setData(0, Qt::UserRole, d.PcIcon);
    // ForgetKeyClick reads the id back from this role of column 0, so both places must use the
    // same one.
    item->setData(0, Qt::UserRole + 1, QString::fromStdString(d.PcID));
  }
}

}  // namespace stow::server
