/*
 * Shows three pages of diagnostics: a thread report, a thread list and the lines received from
 * other computers. The first two stay empty until btnRefreshClick fills them. Received lines come
 * through the network layer's hook, which queues them as faces, and FormLogView().OnChange lets
 * ReceiveChanged append what is new. The hook, the mark flag and OnChange are global and the
 * destructor resets them, so only one such window may exist at a time. A small event filter opens
 * the window from another widget.
 */
#include "ui/widgets/debug_window.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/debug_thread.h"
#include "network/socket_util.h"
#include "faces/debug_view.h"
#include "faces/main_faces.h"
#include "ui/widgets/window_hooks.h"

namespace stow::ui {
namespace {

// Runs on whichever thread read the line: the memo is only touched from the face.
void QueueReceivedLine(const std::string& line) { (new TFormLogAddFace(line))->AddChange(); }

class TDebugOpener : public QObject {
 public:
  using QObject::QObject;
  // Returning true swallows the press, so the watched widget does not react to it; other events
  // take the normal path. Further modifiers held with Ctrl do not matter, as only the Ctrl bit is
  // tested.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() == Qt::RightButton && (e->modifiers() & Qt::ControlModifier)) {
        ShowNamedForm("TfrmDebug");
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

QPlainTextEdit* Memo(QWidget* parent, const char* name) {
  auto* m = new QPlainTextEdit(parent);
  m->setObjectName(name);
  m->setReadOnly(true);
  m->setLineWrapMode(QPlainTextEdit::NoWrap);
  m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return m;
}

}  // namespace

TfrmDebug::TfrmDebug(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("TfrmDebug");
  setWindowTitle("frmDebug");
  resize(441, 445);
  auto* layout = new QVBoxLayout(this);

  pc_main_ = new QTabWidget(this);
  pc_main_->setObjectName("pcMain");
  auto* details = new QWidget(pc_main_);
  details->setObjectName("tsDetails");
  auto* dl = new QVBoxLayout(details);
  result_ = Memo(details, "mmoResult");
  dl->addWidget(result_);
  pc_main_->addTab(details, "Details");

  auto* list_tab = new QWidget(pc_main_);
  list_tab->setObjectName("tsList");
  auto* ll = new QVBoxLayout(list_tab);
  list_ = new QTreeWidget(list_tab);
  list_->setObjectName("lvDebug");
  list_->setHeaderLabels({"Thread ID", "Thread Name"});
  list_->setColumnWidth(0, 80);
  list_->header()->setStretchLastSection(true);
  list_->setRootIsDecorated(false);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  ll->addWidget(list_);
  pc_main_->addTab(list_tab, "List");

  auto* receive_tab = new QWidget(pc_main_);
  receive_tab->setObjectName("tsReceive");
  auto* rl = new QVBoxLayout(receive_tab);
  receive_ = Memo(receive_tab, "mmoReceive");
  rl->addWidget(receive_, 1);
  auto* rb = new QHBoxLayout;
  mark_ = new QCheckBox("Check Here to Mark Receive", receive_tab);
  mark_->setObjectName("chkMarkReceive");
  auto* clear = new QPushButton("Clear", receive_tab);
  clear->setObjectName("btnClear");
  rb->addWidget(mark_);
  rb->addStretch();
  rb->addWidget(clear);
  rl->addLayout(rb);
  pc_main_->addTab(receive_tab, "Receive");
  // Page 2 is Receive, counted from 0 in the order of the addTab calls; a page put before it
  // shifts the number.
  pc_main_->setCurrentIndex(2);
  layout->addWidget(pc_main_, 1);

  auto* bottom = new QHBoxLayout;
  // No other window reaches the text compare window; it opens from here.
  auto* compare = new QPushButton("Compare Files", this);
  compare->setObjectName("btnFileCompare");
  auto* refresh = new QPushButton("Refresh", this);
  refresh->setObjectName("btnRefresh");
  auto* close_button = new QPushButton("Close", this);
  close_button->setObjectName("btnClose");
  bottom->addWidget(compare);
  bottom->addStretch();
  bottom->addWidget(refresh);
  bottom->addWidget(close_button);
  layout->addLayout(bottom);

  connect(compare, &QPushButton::clicked, this, [] { ShowNamedForm("TfrmFileCompare"); });
  connect(refresh, &QPushButton::clicked, this, &TfrmDebug::btnRefreshClick);
  // close() only hides the window, as no delete-on-close is set here, so a ticked mark stays on
  // behind it.
  connect(close_button, &QPushButton::clicked, this, &QWidget::close);
  connect(mark_, &QCheckBox::toggled, this, [](bool on) { network::IsMarkReceive = on; });
  // The count goes back to 0 with the view. Left at 5, it would hide the first five new lines if
  // ReceiveChanged met them all at once.
  connect(clear, &QPushButton::clicked, this, [this] {
    FormLogView().Clear();
    receive_->clear();
    shown_lines_ = 0;
  });

  network::SetReceiveLogHook(&QueueReceivedLine);
  QPointer<TfrmDebug> self(this);
  FormLogView().OnChange = [self] {
    if (self) self->ReceiveChanged();
  };
  // Shows the lines the view already held before this window listened to it.
  ReceiveChanged();
}

TfrmDebug::~TfrmDebug() {
  network::IsMarkReceive = false;
  network::SetReceiveLogHook(nullptr);
  FormLogView().OnChange = nullptr;
}

// shown_lines_ counts the lines already in the memo, so only the rest is appended: with 3 shown
// and 5 in the view, the lines at index 3 and 4 are added. With 5 shown and 2 in the view, the
// memo is emptied and both are added.
void TfrmDebug::ReceiveChanged() {
  const std::vector<std::string>& lines = FormLogView().getLines();
  if (lines.size() < shown_lines_) {
    // The view started over.
    receive_->clear();
    shown_lines_ = 0;
  }
  for (; shown_lines_ < lines.size(); ++shown_lines_) receive_->appendPlainText(QString::fromStdString(lines[shown_lines_]));
}

void InstallDebugWindowOpener(QWidget* target) {
  // The target is the filter's parent, so the filter is deleted along with it.
  if (target) target->installEventFilter(new TDebugOpener(target));
}

void TfrmDebug::btnRefreshClick() {
  result_->setPlainText(QString::fromStdString(core::DebugLock()->TrackDebug()));
  list_->clear();
  for (const TDebugThreadRow& row : getDebugThreadRows(core::DebugLock()->getThreadList()))
    new QTreeWidgetItem(list_, {QString::number(row.ThreadId), QString::fromStdString(row.ThreadName)});
}

}  // namespace stow::ui
