/*
 * Asks for the address and port of one computer and hands them to the network layer, and shows
 * this computer's own addresses on a second page. ShowConnToPc and ShowDnsError fill the two boxes
 * and go through ShowWithFocus; OkClick checks them and either leaves the dialog open with an
 * error or calls ConnToAPc and closes. showEvent refreshes the read-only page from the settings
 * window or, failing that, from NetworkView(). CreateConnComputer ties the dialog to the
 * ShowConnComputer hook.
 */
#include "ui/widgets/conn_computer.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/hosts.h"
#include "network/my_pc_info_api.h"
#include "faces/network_view.h"
#include "ui/widgets/form_util.h"
#include "ui/widgets/window_hooks.h"

namespace stow::ui {
namespace {

constexpr char kDefaultPort[] = "9393";

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The settings window's control text when it has that control, else what the network faces
// last wrote for it.
QString SettingText(const char* name, const std::string& fallback) {
  for (QWidget* setting : QApplication::topLevelWidgets()) {
    // The search must stay inside the settings window: this dialog has edits named edtPort,
    // edtInternetIp and edtInternetPort too, and would otherwise find its own.
    if (setting->objectName() != "TfrmSetting") continue;
    if (auto* combo = setting->findChild<QComboBox*>(name)) return combo->currentText();
    if (auto* edit = setting->findChild<QLineEdit*>(name)) return edit->text();
  }
  return Q(fallback);
}

QLineEdit* ReadOnlyEdit(const char* name, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setReadOnly(true);
  return e;
}

}  // namespace

TfrmConnComputer::TfrmConnComputer(QWidget* parent) : QDialog(parent) {
  setObjectName("TfrmConnComputer");
  setWindowTitle("Connect to a Computer");
  auto* layout = new QVBoxLayout(this);
  pcMain_ = new QTabWidget(this);
  pcMain_->setObjectName("pcMain");
  layout->addWidget(pcMain_);

  auto* conn = new QWidget(pcMain_);
  auto* conn_layout = new QVBoxLayout(conn);
  auto* intro = new QLabel("Connect to other computer by entering its Ip Address and Port Number.", conn);
  intro->setWordWrap(true);
  conn_layout->addWidget(intro);
  auto* form = new QFormLayout;
  edtIp_ = new QLineEdit(conn);
  edtIp_->setObjectName("edtIp");
  edtPort_ = new QLineEdit(conn);
  edtPort_->setObjectName("edtPort");
  form->addRow("IP Address", edtIp_);
  form->addRow("Port Number", edtPort_);
  conn_layout->addLayout(form);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* ok = new QPushButton("OK", conn);
  ok->setObjectName("btnOK");
  auto* cancel = new QPushButton("Cancel", conn);
  cancel->setObjectName("btnCancel");
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  conn_layout->addLayout(buttons);
  pcMain_->addTab(conn, "Connect to a Computer");

  auto* mine = new QWidget(pcMain_);
  auto* mine_layout = new QVBoxLayout(mine);
  auto* lan = new QGroupBox("For LAN Computer", mine);
  auto* lan_form = new QFormLayout(lan);
  edtLanIp_ = ReadOnlyEdit("edtLanIp", lan);
  edtLanPort_ = ReadOnlyEdit("edtLanPort", lan);
  lan_form->addRow("Lan IP Adress", edtLanIp_);
  lan_form->addRow("Lan Port Number", edtLanPort_);
  auto* inet = new QGroupBox("For Internet Computer", mine);
  auto* inet_form = new QFormLayout(inet);
  edtInternetIp_ = ReadOnlyEdit("edtInternetIp", inet);
  edtInternetPort_ = ReadOnlyEdit("edtInternetPort", inet);
  inet_form->addRow("Internet IP Adress", edtInternetIp_);
  inet_form->addRow("Internet Port Number", edtInternetPort_);
  mine_layout->addWidget(lan);
  mine_layout->addWidget(inet);
  mine_layout->addStretch();
  pcMain_->addTab(mine, "Your IP Address and Port Number");

  // Enter walks from the address to the port, and from the port presses OK.
  ok->setAutoDefault(false);
  // Push buttons in a QDialog are auto-default, so without this Enter in the address box would
  // press a button as well as move the focus.
  cancel->setAutoDefault(false);
  connect(edtIp_, &QLineEdit::returnPressed, this, [this] { FormUtil::SetFocuse(edtPort_); });
  connect(edtPort_, &QLineEdit::returnPressed, this, [this] { OkClick(); });
  connect(ok, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  // OkClick calls both functions without testing them, so a replacement must not be empty.
  Error = [this](const std::string& text) { QMessageBox::critical(this, "Error", Q(text)); };
  ConnToAPc = [](const std::string& domain, const std::string& port) { network::NetworkModeApi::ConnToAPc(domain, port); };
}

void TfrmConnComputer::ShowConnToPc() {
  edtIp_->clear();
  edtPort_->setText(kDefaultPort);
  ShowWithFocus();
}

void TfrmConnComputer::ShowDnsError(const std::string& Domain, const std::string& Port) {
  edtIp_->setText(Q(Domain));
  edtPort_->setText(Q(Port));
  ShowWithFocus();
}

// For a hidden dialog show() runs showEvent first, so the page with the address box is in front
// before the box gets the focus. raise() and activateWindow() bring forward a dialog that was
// already open behind other windows.
void TfrmConnComputer::ShowWithFocus() {
  show();
  raise();
  activateWindow();
  FormUtil::SetFocuse(edtIp_);
}

void TfrmConnComputer::showEvent(QShowEvent* e) {
  const TNetworkView& v = NetworkView();
  edtLanIp_->setText(SettingText("cbbIP", v.LanIp));
  edtLanPort_->setText(SettingText("edtPort", v.LanPort));
  edtInternetIp_->setText(SettingText("edtInternetIp", v.InternetIp));
  edtInternetPort_->setText(SettingText("edtInternetPort", v.InternetPort));
  pcMain_->setCurrentIndex(0);
  QDialog::showEvent(e);
}

// Only the first wrong box is reported: an empty address with port 70000 gives the address
// message, and the port is looked at on the next OK. The address is tested for being empty and
// nothing else.
void TfrmConnComputer::OkClick() {
  const std::string domain = edtIp_->text().toStdString();
  const std::string port = edtPort_->text().toStdString();
  if (domain.empty()) {
    Error("Please input Domain or Ip");
    FormUtil::SetFocuse(edtIp_);
    return;
  }
  // Checked as the settings window checks a port, so a bad one never reaches the model.
  if (!core::MyParseHost::IsPortStr(port)) {
    Error("Port number is incorrect. Please Input a number between 1 and 65535");
    FormUtil::SetFocuse(edtPort_);
    return;
  }
  ConnToAPc(domain, port);
  // accept() only hides the dialog, so the same object serves the next call of the hook.
  accept();
}

TfrmConnComputer* CreateConnComputer() {
  auto* form = new TfrmConnComputer;
  // The hook can outlive the dialog, which is returned without a parent; the QPointer turns null
  // when the dialog is deleted, and the hook then does nothing.
  QPointer<TfrmConnComputer> alive(form);
  WindowHooks().ShowConnComputer = [alive](const std::string& Domain, const std::string& Port) {
    if (!alive) return;
    // Both must be empty for a new entry. An address with an empty port goes to ShowDnsError,
    // which leaves the port box empty instead of putting in 9393.
    if (Domain.empty() && Port.empty())
      alive->ShowConnToPc();
    else
      alive->ShowDnsError(Domain, Port);
  };
  return form;
}

}  // namespace stow::ui
