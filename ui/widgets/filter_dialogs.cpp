/*
 * Builds three small dialogs that collect filter input: paths ticked in a tree, file masks, and a
 * size limit with its unit. Each is filled or preset by its caller, shown, and then read through
 * its getters, which take the values straight from the widgets or the tree.
 */
#include "ui/widgets/filter_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeView>
#include <QVBoxLayout>

#include <limits>

#include "ui/widgets/dialog_variant.h"
#include "faces/filter_editor.h"
#include "ui/widgets/backup_item_dialog_tree.h"
#include "ui/widgets/form_util.h"

namespace stow::ui {

namespace {
// The box is a child of the dialog, and its buttons end the dialog through accept and reject. The
// caller still has to place it in a layout.
QDialogButtonBox* OkCancel(QDialog* d) {
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
  box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
  box->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
  box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
  box->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
  QObject::connect(box, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, d, &QDialog::reject);
  return box;
}
}  // namespace

TfrmFileSelect::TfrmFileSelect(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmFileSelect"));
  setWindowTitle(QStringLiteral("Files Select"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  tree_.Order = TPathTree::TChildOrder::kAsListed;
  vstSelectPath = new QTreeView(this);
  vstSelectPath->setObjectName(QStringLiteral("vstSelectPath"));
  model_ = new TPathTreeModel(&tree_, {QStringLiteral("File Name"), QStringLiteral("File Size"), QStringLiteral("File Date")},
                              this);
  vstSelectPath->setModel(model_);
  FormUtil::KeepColumnsFitted(vstSelectPath);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(vstSelectPath);
  lay->addWidget(OkCancel(this));
  resize(520, 420);
}

// Replaces the earlier content of the tree. The ticks come after all roots have been read, so a
// path in |SelectList| can match below any of them; the model is then told once for all the
// changed checks.
void TfrmFileSelect::AddRootFolder(const std::vector<std::string>& RootPathList,
                                   const std::vector<std::string>& SelectList) {
  tree_.Clear();
  for (const auto& p : RootPathList) {
    TPathNode* root = tree_.AddRoot(p, p);
    root->Data.IsFolder = true;
    tree_.ReadChildren(root);
  }
  for (const auto& p : SelectList) tree_.TickExisting(0, p);
  model_->ChecksChanged();
  for (const auto& r : tree_.Roots()) vstSelectPath->expand(model_->IndexOf(r.get()));
}

// Ticks only roots that are wholly unchecked. A root in another state, such as one partly ticked
// through AddRootFolder(), keeps the narrower choice.
void TfrmFileSelect::AddDefaultRoot() {
  for (const auto& r : tree_.Roots())
    if (r->Check == TTriState::kUnchecked) tree_.SetCheck(r.get(), TTriState::kChecked);
  model_->ChecksChanged();
}

std::vector<std::string> TfrmFileSelect::getSelectFileList() const { return tree_.getCheckedPaths(); }

TFrmEnterMask::TFrmEnterMask(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FrmEnterMask"));
  setWindowTitle(QStringLiteral("Enter a Mask"));
  auto* examples = new QLabel(QStringLiteral("Examples:\n\n  *.doc \u2013 all Microsoft Word documents\n\n"
                                             "  *.xls \u2013 all Microsoft Excel spreadsheets\n\n"
                                             "  *.htm \u2013 all HTML files"),
                              this);
  examples->setWordWrap(true);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(examples);
  // Just one of the two inputs is created, and the other methods test edtMask to know which one
  // they have.
  if (DialogVariant().OneLineMask) {
    edtMask = new QLineEdit(QStringLiteral("*.doc"), this);
    edtMask->setObjectName(QStringLiteral("edtMask"));
    lay->addWidget(new QLabel(QStringLiteral(" Mask"), this));
    lay->addWidget(edtMask);
  } else {
    mmoMask = new QPlainTextEdit(this);
    mmoMask->setObjectName(QStringLiteral("mmoMask"));
    lay->addWidget(new QLabel(QStringLiteral(" Mask:"), this));
    lay->addWidget(mmoMask);
  }
  lay->addWidget(OkCancel(this));
}

// The multi-line input starts empty at each showing, so its masks must be read before the dialog
// is shown again. The single line keeps its text.
void TFrmEnterMask::showEvent(QShowEvent* e) {
  if (edtMask) {
    edtMask->setFocus();
  } else {
    mmoMask->clear();
    mmoMask->setFocus();
  }
  QDialog::showEvent(e);
}

std::vector<std::string> TFrmEnterMask::getMaskList() const {
  // The single line is returned whole as one mask, without being split.
  if (edtMask) return {getMaskStr()};
  // The ui:: is needed: inside the class the plain name would find this member instead of the free
  // function that splits the text.
  return ui::getMaskList(mmoMask->toPlainText().toStdString());
}

// Empty in the multi-line variant, where getMaskList() is the one to use.
std::string TFrmEnterMask::getMaskStr() const { return edtMask ? edtMask->text().toStdString() : std::string(); }

TfrmSpaceLimit::TfrmSpaceLimit(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmSpaceLimit"));
  setWindowTitle(QStringLiteral("Space Limit"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  lbType = new QLabel(QStringLiteral("Smaller than"), this);
  lbType->setObjectName(QStringLiteral("lbType"));
  SeValue = new QSpinBox(this);
  SeValue->setObjectName(QStringLiteral("SeValue"));
  // A spin box stops at 99 by default, so the range is widened to what an int holds.
  SeValue->setRange(0, std::numeric_limits<int>::max());
  cbSpaceType = new QComboBox(this);
  cbSpaceType->setObjectName(QStringLiteral("cbSpaceType"));
  cbSpaceType->setEditable(true);
  cbSpaceType->addItems({QStringLiteral("B"), QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB")});
  // Index 2 is "MB", the unit offered first.
  cbSpaceType->setCurrentIndex(2);
  auto* row = new QHBoxLayout;
  row->addWidget(lbType);
  row->addWidget(SeValue);
  row->addWidget(cbSpaceType);
  auto* lay = new QVBoxLayout(this);
  lay->addLayout(row);
  auto* box = OkCancel(this);
  box->button(QDialogButtonBox::Ok)->setToolTip(QStringLiteral("Apply changed settings to this backup item"));
  lay->addWidget(box);
}

void TfrmSpaceLimit::showEvent(QShowEvent* e) {
  SeValue->setFocus();
  QDialog::showEvent(e);
}

// The direction of the limit is kept only as this label's text, which TypeText() hands back;
// changing the wording changes what its callers receive.
void TfrmSpaceLimit::AddSmallerThan() { lbType->setText(QStringLiteral("Smaller than")); }
void TfrmSpaceLimit::AddLargerThan() { lbType->setText(QStringLiteral("Larger than")); }

// The unit box is editable, so spaces typed around the unit are trimmed before the conversion.
int64_t TfrmSpaceLimit::getSpaceValue() const {
  return getSpaceLimitValue(SeValue->value(), cbSpaceType->currentText().trimmed().toStdString());
}

// A value above the int range is capped, not wrapped: 3000000000 becomes 2147483647. The number is
// not converted to suit the unit, so |Value| has to be given in |SpaceType| already.
void TfrmSpaceLimit::SetValue(int64_t Value, const QString& SpaceType) {
  SeValue->setValue(static_cast<int>(std::min<int64_t>(Value, std::numeric_limits<int>::max())));
  cbSpaceType->setEditText(SpaceType);
  // findText() matches exactly, including case. A unit outside the list gives -1 and simply stays
  // as the edit text set above.
  int i = cbSpaceType->findText(SpaceType);
  if (i >= 0) cbSpaceType->setCurrentIndex(i);
}

QString TfrmSpaceLimit::TypeText() const { return lbType->text(); }

}  // namespace stow::ui
