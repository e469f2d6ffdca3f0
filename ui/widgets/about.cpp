/*
 * Builds the About window and the exit question in code. Both constructors parent their widgets to
 * the window, so Qt frees them with it, and both fix the window to the size its layout asks for.
 * The exit question reports its answer as the QDialog result; nothing here ends the program.
 */
#include "ui/widgets/about.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "core/app_data.h"
#include "core/hosts.h"
#include "core/ini_file.h"
#include "core/system_integration.h"
#include "core/web_url.h"
#include "ui/widgets/form_util.h"
#include "ui/widgets/icons.h"

#ifndef STOW_VERSION
#define STOW_VERSION ""
#endif

namespace stow::ui {

QString BuildVersion() { return QStringLiteral(STOW_VERSION); }

TfrmAbout::TfrmAbout() : QWidget(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName("frmAbout");
  setWindowTitle("About");
  // Qt must not count this as a main window, or closing it as the last one visible could end the
  // application.
  setAttribute(Qt::WA_QuitOnClose, false);
  auto* il_app = new QLabel(this);
  il_app->setObjectName("ilApp");
  il_app->setPixmap(MyIcon().AppIcon().pixmap(32, 32));
  setWindowIcon(MyIcon().AppIcon());
  auto* lb_app = new QLabel("Stowhaven-Private Cloud Suite", this);
  lb_app->setObjectName("lbApp");
  lb_edition_ = new QLabel(BuildVersion(), this);
  lb_edition_->setObjectName("lbEdition");
  const QString home = QString::fromStdString(core::MyProductUrl::Home());
  // One arg() call fills both places of %1, the target and the visible text. Escaping keeps a
  // quote or an ampersand in the address from breaking the markup.
  auto* llb_app = new QLabel(QString("<a href=\"%1\">%1</a>").arg(home.toHtmlEscaped()), this);
  llb_app->setObjectName("llbApp");
  llb_app->setTextInteractionFlags(Qt::TextBrowserInteraction);
  connect(llb_app, &QLabel::linkActivated, this,
          [] { core::MyInternetExplorer::OpenWeb(core::MyProductUrl::Home()); });
  auto* texts = new QVBoxLayout;
  texts->addWidget(lb_app);
  texts->addWidget(lb_edition_);
  texts->addWidget(llb_app);
  auto* row = new QHBoxLayout(this);
  row->addWidget(il_app, 0, Qt::AlignTop);
  row->addLayout(texts);
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  FormUtil::BindEseClose(this);
}

TfrmExitConfirm::TfrmExitConfirm() {
  setObjectName("frmExitConfirm");
  setWindowTitle("Confirm");
  setModal(true);
  auto* image = new QLabel(this);
  image->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  auto* text = new QLabel("Are you sure to exit?", this);
  chk_is_show_ = new QCheckBox("Don't show this message again", this);
  chk_is_show_->setObjectName("ChkIsShow");
  btn_yes_ = new QPushButton("Yes", this);
  btn_yes_->setObjectName("btnYes");
  btn_yes_->setDefault(true);
  btn_no_ = new QPushButton("No", this);
  btn_no_->setObjectName("btnNo");
  auto* top = new QHBoxLayout;
  top->addWidget(image);
  top->addWidget(text, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btn_yes_);
  buttons->addWidget(btn_no_);
  auto* main = new QVBoxLayout(this);
  main->addLayout(top);
  main->addWidget(chk_is_show_);
  main->addLayout(buttons);
  main->setSizeConstraint(QLayout::SetFixedSize);
  connect(btn_yes_, &QPushButton::clicked, this, [this] {
    // The tick counts only together with Yes; No and Esc store nothing. accept() follows in either
    // case, so a settings file that cannot be written does not block the exit.
    if (chk_is_show_->isChecked() && core::MyIniFile::ConfirmWriteIni()) {
      core::TIniFile ini(core::MyIniFile::getIniFilePath());
      // The stored value is the reverse of the box: ticked means "don't show", so false is
      // written.
      ini.WriteBool(core::SettingInfoIni::kSection, "chkShowAppExistDialog", false);
      ini.UpdateFile();
    }
    accept();
  });
  // QDialog already rejects on Esc.
  connect(btn_no_, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmExitConfirm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The dialog is reused, so focus could still be where it was left, such as on the check box.
  // Each showing puts it back on Yes.
  btn_yes_->setFocus(Qt::OtherFocusReason);
}

}  // namespace stow::ui
