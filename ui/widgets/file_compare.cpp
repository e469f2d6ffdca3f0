/*
 * Loads two text files, hashes their lines and diffs the hashes on a worker thread, showing the
 * files or the result in a four-column grid. Opening a file fills its source vector and hash list;
 * Compare() gives both lists to the engine, and a queued call brings the outcome back to the main
 * thread, which joins the worker and switches the grid to the engine's rows. The grid model holds
 * no text of its own but reads the window's vectors and engine by reference, so changes to them
 * need a model reset. While the worker runs, the menu commands that would alter its input are
 * disabled.
 */
#include "ui/widgets/file_compare.h"

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPalette>
#include <QProgressBar>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace stow::ui {
namespace {

// Grid colours of the changed text columns.
const QColor kAddColor(0xAA, 0xAA, 0xFF);
const QColor kDeleteColor(0xFF, 0xAA, 0xAA);
const QColor kModifyColor(0xAA, 0xFF, 0xAA);

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Draws each cell as the grid of the window: its colour, the text 3 pixels in and 2 down,
// the column edges once a file has lines, and a focus frame over the selected row.
class TCompareGridDelegate : public QStyledItemDelegate {
 public:
  // |has_lines| is asked at each paint, so the column edges follow the files as they are opened
  // and cleared.
  TCompareGridDelegate(std::function<bool()> has_lines, QObject* parent)
      : QStyledItemDelegate(parent), has_lines_(std::move(has_lines)) {}

  // The base class paint is not called, so no selection highlight covers the change colours; the
  // focus frame alone marks the selected row. The pen changes several times, hence the save and
  // restore around it all.
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QRect r = option.rect;
    const int col = index.column();
    p->save();
    p->fillRect(r, index.data(Qt::BackgroundRole).value<QColor>());
    p->setPen(option.palette.color(QPalette::Text));
    p->drawText(r.adjusted(3, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, index.data().toString());
    if (has_lines_()) {
      // A text column gets a light line at its left, and column 1 also a dark one at its right,
      // which parates the two files. The number columns get a white right edge.
      if (col == 1 || col == 3) {
        if (col == 1) {
          p->setPen(QColor(0x33, 0x33, 0x33));
          p->drawLine(r.topRight(), r.bottomRight());
        }
        p->setPen(QColor(0xC0, 0xC0, 0xC0));
        p->drawLine(r.topLeft(), r.bottomLeft());
      } else {
        p->setPen(Qt::white);
        p->drawLine(r.topRight(), r.bottomRight());
      }
      if ((option.state & QStyle::State_Selected) && col == 3) {
        QStyleOptionFocusRect focus;
        // The frame is drawn from the last column but starts at x 0, so it encloses the whole row.
        // QRect::right() is the last pixel inside: a cell at 400 that is 300 wide has right 699,
        // and the frame becomes 700 wide.
        focus.rect = QRect(0, r.top(), r.right() + 1, r.height());
        focus.palette = option.palette;
        QApplication::style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, p);
      }
    }
    p->restore();
  }

 private:
  std::function<bool()> has_lines_;
};

}  // namespace

TFileCompareGridModel::TFileCompareGridModel(const std::vector<std::string>& Source1,
                                             const std::vector<std::string>& Source2, const TLineDiff& Engine,
                                             QObject* parent)
    : QAbstractTableModel(parent), source1_(Source1), source2_(Source2), engine_(Engine) {}

int TFileCompareGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

// Columns 0 and 1 show file 1, columns 2 and 3 file 2. In result mode the engine's row gives a
// zero-based line index for each side: with Index1 at 6 and a negative Index2, the left shows
// number 7 and that line's text while the right stays blank. In file mode the row itself is the
// line index, for the sides that are switched on.
QVariant TFileCompareGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_) return {};
  const int row = index.row(), col = index.column();
  if (role == Qt::BackgroundRole) {
    // Only the text columns take the change colour. Number columns turn to the button colour once
    // there is a result, and everything is white before that.
    if (result_ && (col == 1 || col == 3)) {
      switch (engine_.Row(row).Kind) {
        case TChangeKind::ckAdd:
          return kAddColor;
        case TChangeKind::ckDelete:
          return kDeleteColor;
        case TChangeKind::ckModify:
          return kModifyColor;
        case TChangeKind::ckNone:
          return QColor(Qt::white);
      }
    }
    return result_ ? QApplication::palette().color(QPalette::Button) : QColor(Qt::white);
  }
  if (role != Qt::DisplayRole) return {};
  int32_t line = -1;
  const std::vector<std::string>* source = col < 2 ? &source1_ : &source2_;
  if (result_) {
    const TDiffRow& r = engine_.Row(row);
    line = col < 2 ? r.Index1 : r.Index2;
  } else if ((col < 2 && side1_) || (col >= 2 && side2_)) {
    line = row;
  }
  // Also covers the shorter file: with 10 and 7 lines the grid has 10 rows, and rows 7 to 9 find
  // no line on the shorter side.
  if (line < 0 || static_cast<size_t>(line) >= source->size()) return {};
  if (col == 0 || col == 2) return QString::number(line + 1);
  return Q((*source)[line]);
}

// The fields change between the begin and end of a reset, so the view never pairs the old row
// count with the new mode. A reset also drops the view's current index, so the moves between
// changes start again from row 0.
void TFileCompareGridModel::ShowFiles(int32_t rows, bool side1, bool side2) {
  beginResetModel();
  rows_ = rows;
  side1_ = side1;
  side2_ = side2;
  result_ = false;
  endResetModel();
}

// Call only when the engine is at rest: from here on data() reads its rows directly, and the row
// count taken here must stay true until the next reset.
void TFileCompareGridModel::ShowResult() {
  beginResetModel();
  rows_ = static_cast<int32_t>(engine_.Count());
  result_ = true;
  endResetModel();
}

void TFileCompareGridModel::Clear() { ShowFiles(0, false, false); }

TfrmFileCompare::TfrmFileCompare(QWidget* parent) : QMainWindow(parent) {
  setObjectName("TfrmFileCompare");
  setWindowTitle("Basic Diff Demo2");
  QFont font("Arial");
  font.setPixelSize(12);
  setFont(font);
  resize(772, 378);

  OpenFileName = [this] {
    return QFileDialog::getOpenFileName(this, QString(), QString(), QString(), nullptr, QFileDialog::ReadOnly);
  };

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* panel = new QWidget(central);
  panel->setObjectName("Panel1");
  panel->setFixedHeight(23);
  auto* pl = new QHBoxLayout(panel);
  pl->setContentsMargins(0, 0, 0, 0);
  label1_ = new QLabel(" File1: ", panel);
  label1_->setObjectName("lblFile1");
  label2_ = new QLabel(" File2: ", panel);
  label2_->setObjectName("lblFile2");
  // Two equal halves: lblFile2 starts at half the panel's width.
  pl->addWidget(label1_, 1);
  pl->addWidget(label2_, 1);
  layout->addWidget(panel);

  model_ = new TFileCompareGridModel(source1_, source2_, engine_, this);
  grid_ = new QTableView(central);
  grid_->setObjectName("ResultGrid");
  grid_->setModel(model_);
  grid_->horizontalHeader()->hide();
  grid_->verticalHeader()->hide();
  grid_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid_->verticalHeader()->setMinimumSectionSize(17);
  // Rows have one fixed height because VisibleRows() divides the viewport by this size to find how
  // many fit.
  grid_->verticalHeader()->setDefaultSectionSize(17);
  QFont mono("Courier New");
  mono.setPixelSize(12);
  mono.setStyleHint(QFont::Monospace);
  grid_->setFont(mono);
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setColumnWidth(0, 40);
  grid_->setColumnWidth(2, 40);
  grid_->setShowGrid(false);
  grid_->setItemDelegate(
      new TCompareGridDelegate([this] { return !source1_.empty() || !source2_.empty(); }, grid_));
  // Installed after grid_ is set, since eventFilter() dereferences it for each event it receives.
  grid_->viewport()->installEventFilter(this);
  layout->addWidget(grid_, 1);
  setCentralWidget(central);

  for (int i = 0; i < 4; ++i) {
    status_[i] = new QLabel(this);
    status_[i]->setObjectName(QString("StatusPanel%1").arg(i));
    // At least the panel width of the form, wider when the count needs it.
    status_[i]->setMinimumWidth(100);
    statusBar()->addWidget(status_[i]);
  }
  statusBar()->setObjectName("StatusBar1");
  progress_ = new QProgressBar(this);
  progress_->setObjectName("pbCompare");
  progress_->setRange(0, 0);  // the engine cannot say how far it is: a busy bar
  progress_->setMaximumWidth(160);
  progress_->hide();
  statusBar()->addPermanentWidget(progress_);

  // The object name is the key by which Action() finds the command later, so a name changed here
  // must change in those calls too.
  auto add = [this](QMenu* menu, const char* name, const QString& text, const QKeySequence& key) {
    QAction* a = menu->addAction(text);
    a->setObjectName(name);
    if (!key.isEmpty()) a->setShortcut(key);
    return a;
  };
  QMenu* file = menuBar()->addMenu("&File");
  file->setObjectName("mnuFile");
  QAction* open1 = add(file, "Open11", "Open &1 ...", QKeySequence("Ctrl+1"));
  QAction* open2 = add(file, "Open21", "Open &2 ...", QKeySequence("Ctrl+2"));
  file->addSeparator();
  QAction* compare = add(file, "Compare1", "&Compare", QKeySequence(Qt::Key_F9));
  QAction* cancel = add(file, "Cancel1", "C&ancel", QKeySequence(Qt::Key_Escape));
  file->addSeparator();
  QAction* exit = add(file, "Exit1", "E&xit", {});
  view_menu_ = menuBar()->addMenu("&View");
  view_menu_->setObjectName("mnuView");
  QAction* previous = add(view_menu_, "PreviousChanges1", "&Previous Changes", QKeySequence("Ctrl+P"));
  QAction* next = add(view_menu_, "NextChanges1", "&Next Changes", QKeySequence("Ctrl+N"));
  QMenu* options = menuBar()->addMenu("&Options");
  options->setObjectName("mnuOptions");
  QAction* ignore_case = add(options, "mnuIgnoreCase", "Ignore &Case", {});
  QAction* ignore_blank = add(options, "mnuIgnoreWhiteSpace", "Ignore &White Space", {});
  for (QAction* a : {ignore_case, ignore_blank}) a->setCheckable(true);
  compare->setEnabled(false);
  cancel->setEnabled(false);
  view_menu_->setEnabled(false);
  for (QAction* a : {previous, next}) a->setEnabled(false);

  connect(open1, &QAction::triggered, this, [this] {
    // An empty function counts as a cancelled dialog, and an empty path leaves the open files as
    // they are.
    const QString path = OpenFileName ? OpenFileName() : QString();
    if (!path.isEmpty()) OpenFile1(path.toStdString());
  });
  connect(open2, &QAction::triggered, this, [this] {
    const QString path = OpenFileName ? OpenFileName() : QString();
    if (!path.isEmpty()) OpenFile2(path.toStdString());
  });
  connect(compare, &QAction::triggered, this, &TfrmFileCompare::Compare);
  // Two flags are set: the engine's asks a running comparison to stop, and the window's own makes
  // the worker report "not done" even if Execute() still returns true.
  connect(cancel, &QAction::triggered, this, [this] {
    cancel_requested_ = true;
    engine_.Cancel();
  });
  connect(exit, &QAction::triggered, this, &QWidget::close);
  connect(previous, &QAction::triggered, this, &TfrmFileCompare::PreviousChanges);
  connect(next, &QAction::triggered, this, &TfrmFileCompare::NextChanges);
  connect(ignore_case, &QAction::toggled, this, &TfrmFileCompare::OptionChanged);
  connect(ignore_blank, &QAction::toggled, this, &TfrmFileCompare::OptionChanged);
}

// The worker uses this object's members, so it has to end before they go; destroying a joinable
// std::thread would also terminate the process. A result call still queued for this window is
// discarded by Qt along with it.
TfrmFileCompare::~TfrmFileCompare() {
  cancel_requested_ = true;
  engine_.Cancel();
  if (worker_.joinable()) worker_.join();
}

// Null when no action has that object name; most callers here use the result unchecked.
QAction* TfrmFileCompare::Action(const char* name) const { return findChild<QAction*>(name); }

bool TfrmFileCompare::eventFilter(QObject* watched, QEvent* event) {
  // The text columns share what the number columns leave of the grid's width.
  if (watched == grid_->viewport() && event->type() == QEvent::Resize) SizeColumns();
  return QMainWindow::eventFilter(watched, event);
}

bool TfrmFileCompare::event(QEvent* event) {
  // Once per run: opening the files again at every activation would drop the ones the user
  // opened since.
  if (event->type() == QEvent::WindowActivate && !CommandLine.isEmpty()) {
    // The list is emptied before the files are opened, so another activation arriving meanwhile
    // finds nothing left to do.
    const QStringList args = std::exchange(CommandLine, {});
    OpenFile1(args.at(0).toStdString());
    if (args.size() > 1) OpenFile2(args.at(1).toStdString());
    // With a single parameter the second hash list is still empty, and this returns without
    // starting anything.
    Compare();
  }
  return QMainWindow::event(event);
}

// Works from the longer file so both number columns get the same width. With a viewport of 600 and
// a number 30 pixels wide, 30 + 8 stays under the minimum, so the number columns take 40 each and
// the text columns (600 - 80) / 2 = 260.
void TfrmFileCompare::SizeColumns() {
  const int32_t lines = static_cast<int32_t>(std::max(source1_.size(), source2_.size()));
  // Text starts 3 pixels in; a few more keep the last digit off the cell's edge.
  const int number = std::max(40, grid_->fontMetrics().horizontalAdvance(QString::number(lines)) + 8);
  grid_->setColumnWidth(0, number);
  grid_->setColumnWidth(2, number);
  const int w = std::max(0, (grid_->viewport()->width() - 2 * number) / 2);
  grid_->setColumnWidth(1, w);
  grid_->setColumnWidth(3, w);
}

// Drops the chosen sides and, whatever the flags, the result with its counts and commands. With
// both flags false the files and their hashes stay and only the result goes.
void TfrmFileCompare::ClearFile(bool side1, bool side2) {
  if (side1) {
    source1_.clear();
    hashlist1_.clear();
    label1_->setText(" File1: ");
  }
  if (side2) {
    source2_.clear();
    hashlist2_.clear();
    label2_->setText(" File2: ");
  }
  // The model leaves result mode before the engine is emptied; the other way round it could ask
  // the engine for rows that are gone.
  model_->Clear();
  engine_.Clear();
  SizeColumns();
  for (QLabel* l : status_) l->clear();
  Action("Compare1")->setEnabled(false);
  view_menu_->setEnabled(false);
  for (const char* name : {"PreviousChanges1", "NextChanges1"}) Action(name)->setEnabled(false);
}

// Hashes one or both sides under the current options. Hashes of the two files can be compared only
// if built with the same options: opening a file may hash just its own side because
// OptionChanged() rebuilds both at each toggle.
void TfrmFileCompare::BuildHashList(bool side1, bool side2) {
  const bool ignore_case = Action("mnuIgnoreCase")->isChecked();
  const bool ignore_blank = Action("mnuIgnoreWhiteSpace")->isChecked();
  auto build = [&](const std::vector<std::string>& lines, std::vector<uint32_t>& hashes) {
    hashes.clear();
    hashes.reserve(lines.size());
    for (const std::string& line : lines) hashes.push_back(getLineHash(line, ignore_case, ignore_blank));
  };
  if (side1) build(source1_, hashlist1_);
  if (side2) build(source2_, hashlist2_);
  // A file without lines has an empty hash list, so it keeps the command disabled just like a file
  // not opened yet.
  Action("Compare1")->setEnabled(!hashlist1_.empty() && !hashlist2_.empty());
}

// A path that is not an existing file returns before anything is cleared. Otherwise the other side
// keeps its text and hashes, though the grid fills only the columns of the side just opened until
// Compare() shows both. Must not run during a comparison, as it replaces a hash list the worker
// uses.
void TfrmFileCompare::OpenFile(int side, const std::string& Path) {
  if (!QFileInfo(Q(Path)).isFile()) return;
  const bool one = side == 1;
  ClearFile(one, !one);
  bool ok = false;
  (one ? source1_ : source2_) = LoadTextLines(Path, &ok);
  (one ? label1_ : label2_)->setText((one ? " File1: " : " File2: ") + QFileInfo(Q(Path)).fileName());
  BuildHashList(one, !one);
  model_->ShowFiles(static_cast<int32_t>(std::max(source1_.size(), source2_.size())), one, !one);
  SizeColumns();
}

void TfrmFileCompare::OpenFile1(const std::string& Path) { OpenFile(1, Path); }
void TfrmFileCompare::OpenFile2(const std::string& Path) { OpenFile(2, Path); }

// The old result goes first because it was made from hashes that no longer match the options.
void TfrmFileCompare::OptionChanged() {
  ClearFile(false, false);
  BuildHashList(true, true);
  Compare();
}

// Ending a comparison does not simply enable everything again: "Compare1" also needs both hash
// lists to be non-empty, the same condition BuildHashList() applies.
void TfrmFileCompare::SetComparing(bool Comparing) {
  comparing_ = Comparing;
  Action("Cancel1")->setEnabled(Comparing);
  for (const char* name : {"Compare1", "Open11", "Open21", "mnuIgnoreCase", "mnuIgnoreWhiteSpace"})
    if (QAction* a = Action(name)) a->setEnabled(!Comparing && (std::string(name) != "Compare1" ||
                                                               (!hashlist1_.empty() && !hashlist2_.empty())));
  progress_->setVisible(Comparing);
  if (Comparing) status_[0]->setText(" Comparing...");
}

// Does nothing while a comparison runs or a side has no lines. Otherwise the grid is taken off the
// engine's rows and the commands are locked before the thread starts, because from then on the
// engine is changing.
void TfrmFileCompare::Compare() {
  if (hashlist1_.empty() || hashlist2_.empty() || comparing_) return;
  // Assigning to a std::thread that is still joinable terminates the process, so a previous one is
  // joined first.
  if (worker_.joinable()) worker_.join();
  // The grid reads the engine's rows in result mode: it shows the files while the engine works.
  model_->ShowFiles(static_cast<int32_t>(std::max(source1_.size(), source2_.size())), true, true);
  view_menu_->setEnabled(false);
  for (const char* name : {"PreviousChanges1", "NextChanges1"}) Action(name)->setEnabled(false);
  for (QLabel* l : status_) l->clear();
  SetComparing(true);
  // Both flags are reset before the thread exists. Reset inside it, they could wipe out a cancel
  // the user had already asked for.
  cancel_requested_ = false;
  engine_.ResetCancel();
  worker_ = std::thread([this] {
    // A cancel that came before the engine started is not lost: the result is dropped.
    const bool done = engine_.Execute(hashlist1_, hashlist2_) && !cancel_requested_;
    // Widgets may be touched only on the main thread, so the outcome is posted to this window's
    // event loop instead of being shown from the worker.
    QMetaObject::invokeMethod(this, [this, done] { ShowCompareResult(done); }, Qt::QueuedConnection);
  });
}

// Runs on the main thread as the worker's last act was to post it, so the join is short. Only
// after the join are the engine's rows and counts read. comparing_ is already false when
// CompareFinished is emitted, so a slot may start the next comparison.
void TfrmFileCompare::ShowCompareResult(bool done) {
  if (worker_.joinable()) worker_.join();
  SetComparing(false);
  status_[0]->clear();
  // A cancelled run never reaches ShowResult(), so the grid goes on showing the plain files and
  // the change commands stay disabled.
  if (!done) {
    status_[0]->setText(" Cancelled");
    emit CompareFinished(false);
    return;
  }
  model_->ShowResult();
  const TDiffStats& s = engine_.Stats();
  status_[0]->setText(QString(" Matches: %1").arg(s.Matches));
  status_[1]->setText(QString(" Modifies: %1").arg(s.Modifies));
  status_[2]->setText(QString(" Adds: %1").arg(s.Adds));
  status_[3]->setText(QString(" Deletes: %1").arg(s.Deletes));
  view_menu_->setEnabled(true);
  for (const char* name : {"PreviousChanges1", "NextChanges1"}) Action(name)->setEnabled(true);
  emit CompareFinished(true);
}

// Sets the current index as well as the selection, since the next move starts from the current
// index.
void TfrmFileCompare::SelectRow(int32_t row) {
  grid_->setCurrentIndex(model_->index(row, 0));
  grid_->selectRow(row);
}

namespace {
// Whole rows that fit: a viewport 340 pixels high with rows of 17 holds 20. Never less than 1,
// even when the viewport has no height.
int32_t VisibleRows(QTableView* grid) {
  return std::max(1, grid->viewport()->height() / std::max(1, grid->verticalHeader()->defaultSectionSize()));
}
}  // namespace

// Without a current row the start counts as row 0, which has nothing before it, so the call
// returns.
void TfrmFileCompare::PreviousChanges() {
  const int32_t selected = grid_->currentIndex().isValid() ? grid_->currentIndex().row() : 0;
  if (selected <= 0) return;
  const int32_t row = getPreviousChange(engine_.Rows(), selected);
  // The top row before the selection moves: selecting scrolls on its own.
  const int32_t top = std::max(0, grid_->rowAt(0));
  SelectRow(row);
  grid_->verticalScrollBar()->setValue(getTopRowForPrevious(row, top, VisibleRows(grid_)));
}

// Stops on the last row. With no rows the test is 0 >= -1, so an empty engine returns here too.
void TfrmFileCompare::NextChanges() {
  const int32_t count = static_cast<int32_t>(engine_.Count());
  const int32_t selected = grid_->currentIndex().isValid() ? grid_->currentIndex().row() : 0;
  if (selected >= count - 1) return;
  const int32_t row = getNextChange(engine_.Rows(), selected);
  // Read before SelectRow() for the same reason as in PreviousChanges(); rowAt() gives -1 when no
  // row is there, which becomes 0.
  const int32_t top = std::max(0, grid_->rowAt(0));
  SelectRow(row);
  grid_->verticalScrollBar()->setValue(getTopRowForNext(row, top, VisibleRows(grid_), count));
}

}  // namespace stow::ui
