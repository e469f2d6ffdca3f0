#pragma once
// The About window and the exit question. Both are made once with the other forms and
// shown again on demand.
#include <QDialog>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace stow::ui {

// The program's version as the build names it.
QString BuildVersion();

class TfrmAbout : public QWidget {
  Q_OBJECT
 public:
  TfrmAbout();
  QLabel* lbEdition() const { return lb_edition_; }

 private:
  QLabel* lb_edition_;
};

// Modal; result QDialog::Accepted stands for Yes. "Yes" with the box ticked writes the
// choice into the settings file (when it can be written) without changing this run.
class TfrmExitConfirm : public QDialog {
  Q_OBJECT
 public:
  TfrmExitConfirm();
  QCheckBox* ChkIsShow() const { return chk_is_show_; }
  QPushButton* btnYes() const { return btn_yes_; }
  QPushButton* btnNo() const { return btn_no_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QCheckBox* chk_is_show_;
  QPushButton* btn_yes_;
  QPushButton* btn_no_;
};

}  // namespace stow::ui
