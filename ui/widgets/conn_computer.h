#pragma once
// "Connect to a Computer": asks for the address and port of one computer to connect to, and
// shows this computer's own addresses and ports for the other side. Main thread only.
#include <QDialog>

#include <functional>
#include <string>

class QLineEdit;
class QPushButton;
class QTabWidget;

namespace stow::ui {

class TfrmConnComputer : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmConnComputer(QWidget* parent = nullptr);

  // From the network menu: empty address, the default port, focus on the address.
  void ShowConnToPc();
  // From the warning board: the address and port that last failed.
  void ShowDnsError(const std::string& Domain, const std::string& Port);

  // "OK": checks the two edits (an error box, the dialog stays) or connects and closes.
  void OkClick();

  // Replaceable so that tests record what would be shown or called.
  std::function<void(const std::string& Text)> Error;
  std::function<void(const std::string& Domain, const std::string& Port)> ConnToAPc;

  QTabWidget* pcMain() const { return pcMain_; }
  QLineEdit* edtIp() const { return edtIp_; }
  QLineEdit* edtPort() const { return edtPort_; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void ShowWithFocus();

  QTabWidget* pcMain_ = nullptr;
  QLineEdit* edtIp_ = nullptr;
  QLineEdit* edtPort_ = nullptr;
  QLineEdit* edtLanIp_ = nullptr;
  QLineEdit* edtLanPort_ = nullptr;
  QLineEdit* edtInternetIp_ = nullptr;
  QLineEdit* edtInternetPort_ = nullptr;
};

// The program's dialog, with the main window's hook pointed at it: an address or port asks
// again for the one that failed, none opens a new entry.
TfrmConnComputer* CreateConnComputer();

}  // namespace stow::ui
