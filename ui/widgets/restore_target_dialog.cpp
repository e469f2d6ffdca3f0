/*
 * Asks where a backup item should be restored and returns the path as text. getRestoreTo fills the
 * form through LoadParams, runs it modally and reads the combo box, whose entries are computed
 * proposals, folders added by BrowseClicked, or whatever the user types. When a list of children
 * is given, a second form shows it beside the dialog's own run, and done closes that form again.
 * Mounts, home folder and folder picker come from replaceable functions set in the constructor.
 */
#include "ui/widgets/restore_target_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/widgets/dialog_variant.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/restore_child_list.h"
#include "ui/widgets/window_base.h"

namespace stow::ui {

TfrmSelectRestore::TfrmSelectRestore(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmSelectRestore"));
  setWindowTitle(QStringLiteral("Restore to..."));
  edtSourcePath = new QLineEdit(this);
  edtSourcePath->setObjectName(QStringLiteral("edtSourcePath"));
  edtSourcePath->setReadOnly(true);
  combo_ = new QComboBox(this);
  combo_->setObjectName(QStringLiteral("cbbRestoreTo"));
  combo_->setEditable(true);
  auto* browse = new QPushButton(QStringLiteral("Browse..."), this);
  browse->setObjectName(QStringLiteral("btnBrowse"));
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("btnOK"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("btnCancel"));
  connect(browse, &QPushButton::clicked, this, &TfrmSelectRestore::BrowseClicked);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* row = new QHBoxLayout;
  row->addWidget(combo_, 1);
  row->addWidget(browse);
  auto* form = new QFormLayout;
  // Decided once, at construction. LoadParams tests lbOwner alone before using all three labels,
  // so they have to be created together.
  if (DialogVariant().RestoreTargetShowsSource) {
    // Whose backup it is and where it comes from, beside the item's icon.
    igShow = new QLabel(this);
    igShow->setObjectName(QStringLiteral("igShow"));
    lbOwner = new QLabel(this);
    lbOwner->setObjectName(QStringLiteral("lbOwner"));
    lbRestoreFrom = new QLabel(this);
    lbRestoreFrom->setObjectName(QStringLiteral("lbRestoreFrom"));
    form->addRow(igShow);
    form->addRow(QStringLiteral("Owner: "), lbOwner);
    form->addRow(QStringLiteral("Restore from: "), lbRestoreFrom);
  }
  form->addRow(QStringLiteral("Source Path: "), edtSourcePath);
  // The box sits in a row with its button, so the form gives it no buddy: name it here.
  form->addRow(CaptionOf(combo_, QStringLiteral("Restore to: ")), row);
  lbFileIntoFolder = new QLabel(QStringLiteral("A folder given here receives the file under its own name."), this);
  lbFileIntoFolder->setObjectName(QStringLiteral("lbFileIntoFolder"));
  lbFileIntoFolder->setVisible(false);
  form->addRow(QString(), lbFileIntoFolder);
  auto* btns = new QHBoxLayout;
  btns->addStretch();
  btns->addWidget(ok);
  btns->addWidget(cancel);
  auto* lay = new QVBoxLayout(this);
  lay->addLayout(form);
  lay->addLayout(btns);
  // Two rows and the buttons: as high as the layout needs (an unshown widget's height() is
  // the default 480, which left a large empty panel).
  resize(520, sizeHint().height());

  // LoadParams starts this timer before exec shows the dialog. It can fire only from a running
  // event loop, so the child form is normally positioned about 100 ms into exec.
  tmrDetails = new QTimer(this);
  tmrDetails->setObjectName(QStringLiteral("tmrDetails"));
  tmrDetails->setSingleShot(true);
  tmrDetails->setInterval(100);
  connect(tmrDetails, &QTimer::timeout, this, [this] { ChildForm()->SetIniPosition(this); });

  // MountSource and HomeSource are called on each LoadParams without a check, so a replacement
  // must not be empty; SelectFolder may be.
  MountSource = [] { return ReadMountList(); };
  HomeSource = [] { return QDir::homePath().toStdString(); };
  SelectFolder = [this] {
    return QFileDialog::getExistingDirectory(this, QStringLiteral("Please select files or folders you wish to save"))
        .toStdString();
  };
}

void TfrmSelectRestore::LoadParams(const TShowResotreParams& NewParams, const std::vector<std::string>& ChildList) {
  // Kept as a member because BrowseClicked needs the source path and IsFile later, while the
  // dialog is open.
  Params = NewParams;
  edtSourcePath->setText(QString::fromStdString(Params.RestorePath));
  lbFileIntoFolder->setVisible(Params.IsFile);
  if (lbOwner) {
    lbOwner->setText(QString::fromStdString(Params.OwnerPcName));
    lbRestoreFrom->setText(QString::fromStdString(Params.RestoreFromName));
    // The icon is decoration: if getting it throws, igShow keeps its previous picture and loading
    // goes on.
    try {
      const int32_t icon = Params.IsFile ? MyIcon().getIconByFileExt(Params.RestorePath) : ShellIcon::kFolder;
      igShow->setPixmap(MyIcon().Icon(icon).pixmap(32, 32));
    } catch (...) {
    }
  }
  combo_->clear();
  for (const std::string& choice : getRestoreToProposals(Params.RestorePath, MountSource(), HomeSource())) {
    combo_->addItem(QString::fromStdString(choice));
  }
  // The first proposal is preselected; with no proposals the index is -1 and the user has to type
  // or browse.
  combo_->setCurrentIndex(combo_->count() > 0 ? 0 : -1);
  // With no children the second form is not even created, and the timer stays idle.
  if (!ChildList.empty()) {
    ChildForm()->SetTitle(Params.RestorePath);
    ChildForm()->ShowChild(ChildList);
    tmrDetails->start();
  }
}

std::string TfrmSelectRestore::getRestoreTo(const TShowResotreParams& NewParams) { return getRestoreTo(NewParams, {}); }

std::string TfrmSelectRestore::getRestoreTo(const TShowResotreParams& NewParams,
                                            const std::vector<std::string>& ChildList) {
  LoadParams(NewParams, ChildList);
  // The same dialog object can serve many calls, so focus is put on OK each time instead of
  // staying where the last run left it.
  if (QWidget* ok = findChild<QWidget*>(QStringLiteral("btnOK"))) ok->setFocus();
  // Cancelling gives an empty string, and so does OK with an empty box; callers can't tell the two
  // apart. Typed text is returned without any check here.
  if (exec() != QDialog::Accepted) return {};
  return combo_->currentText().toStdString();
}

void TfrmSelectRestore::BrowseClicked() {
  std::string folder = SelectFolder ? SelectFolder() : std::string();
  if (folder.empty()) return;
  // The picked folder is not used directly: getBrowseRestoreTo derives the target from it, the
  // source path and IsFile. An empty result leaves the box as it was.
  std::string choice = getBrowseRestoreTo(folder, Params.RestorePath, Params.IsFile);
  if (choice.empty()) return;
  // Appended without looking for duplicates, then selected: after three proposals the new entry
  // gets index 3.
  combo_->addItem(QString::fromStdString(choice));
  combo_->setCurrentIndex(combo_->count() - 1);
}

// OK, Cancel and Esc all end here. The timer stops first, since closing within its 100 ms would
// otherwise let it position the child form of a finished dialog. child_ is tested directly because
// ChildForm() would create the form just to close it.
void TfrmSelectRestore::done(int r) {
  tmrDetails->stop();
  if (child_) child_->close();
  QDialog::done(r);
}

TfrmRestoreChildTo* TfrmSelectRestore::ChildForm() {
  if (!child_) child_ = new TfrmRestoreChildTo(this);
  return child_;
}

TfrmSelectRestore* FrmSelectRestore() {
  // The quit handler holds its own QPointer, so if the dialog is already gone it deletes null,
  // which does nothing.
  static QPointer<TfrmSelectRestore> form;
  if (!form) {
    form = new TfrmSelectRestore;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [p = form] { delete p.data(); });
  }
  return form;
}

}  // namespace stow::ui
