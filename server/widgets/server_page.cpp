#include "server/widgets/server_page.h"

#include <QLabel>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/system_integration.h"
#include "server/server_relay.h"
#include "server/server_window_rules.h"
#include "faces/server_faces.h"

namespace stow::server {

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
  tree_ = new QTreeWidget(this);
  tree_->setObjectName("vstServer");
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
  layout->addWidget(tree_);
  Refresh();
}

void TServerPageWidget::RefreshCloudIdHint() {
  hint_->setVisible(core::ReadCloudID().empty());
  const std::string secret_hint = ServerSecretHint();
  secret_hint_->setText(QString::fromUtf8(secret_hint));
  secret_hint_->setVisible(!secret_hint.empty());
}

void TServerPageWidget::Refresh() {
  RefreshCloudIdHint();
  const std::string& not_server = ui::ServerView().ConnPcNotServer;
  not_server_->setText(QString::fromStdString(
      "\"" + not_server +
      "\" is a client program, not a server: this server cannot link to it. Choose a server program as the "
      "computer to connect to."));
  not_server_->setVisible(!not_server.empty());
  tree_->clear();
  for (const ui::TAccountServerData& d : ui::ServerView().vstServer) {
    auto* item = new QTreeWidgetItem(tree_);
    for (int c = 0; c < kServerColumnCount; ++c) item->setText(c, QString::fromStdString(getServerCellText(d, c)));
    // PcIcon 2 is the master: the computer icon; another server is a drive.
    item->setIcon(0, style()->standardIcon(d.PcIcon == 2 ? QStyle::SP_ComputerIcon : QStyle::SP_DriveNetIcon));
    item->setData(0, Qt::UserRole, d.PcIcon);
    item->setData(0, Qt::UserRole + 1, QString::fromStdString(d.PcID));
  }
}

}  // namespace stow::server
