#include "ui/widgets/form_util.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <map>

namespace stow::ui::FormUtil {
namespace {

// Menu name -> the toolbar it mirrors; a later menu of the same name replaces the entry.
std::map<QString, QPointer<QToolBar>>& Mappings() {
  static std::map<QString, QPointer<QToolBar>> m;
  return m;
}

// Toolbar actions that get an item, in toolbar order.
QList<QAction*> MirroredActions(QToolBar* toolbar) {
  QList<QAction*> out;
  for (QAction* a : toolbar->actions())
    if (getTag(a) != -1) out.append(a);
  return out;
}

class EscCloser : public QObject {
 public:
  explicit EscCloser(QWidget* form) : QObject(form), form_(form) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      auto* w = qobject_cast<QWidget*>(watched);
      if (w && (w == form_ || form_->isAncestorOf(w))) {
        form_->close();
        return true;
      }
    }
    return false;
  }

 private:
  QWidget* form_;
};

}  // namespace

int getTag(const QAction* action) { return action->property(kTagProperty).toInt(); }
void setTag(QAction* action, int tag) { action->setProperty(kTagProperty, tag); }

QString SentenceCase(const QString& hint) {
  const QStringList pieces = hint.split(' ', Qt::SkipEmptyParts);
  if (pieces.size() < 2) return hint;
  QString out = pieces.front();
  for (qsizetype i = 1; i < pieces.size(); ++i) out += ' ' + pieces[i].toLower();
  return out;
}

QMenu* getPopMenu(QToolBar* toolbar) {
  auto* menu = new QMenu(toolbar->parentWidget() ? toolbar->parentWidget() : toolbar);
  menu->setObjectName("Pm" + toolbar->objectName());
  Mappings()[menu->objectName()] = toolbar;
  QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { PmPopup(menu); });
  for (QAction* a : MirroredActions(toolbar)) {
    a->setToolTip(SentenceCase(a->toolTip()));
    if (a->isSeparator()) {
      menu->addSeparator();
      continue;
    }
    QAction* item = menu->addAction(a->icon(), a->text().isEmpty() ? a->toolTip() : a->text());
    QObject::connect(item, &QAction::triggered, a, [a] { a->trigger(); });
  }
  return menu;
}

void PmPopup(QMenu* menu) {
  auto it = Mappings().find(menu->objectName());
  if (it == Mappings().end() || !it->second) return;
  const QList<QAction*> buttons = MirroredActions(it->second);
  const QList<QAction*> items = menu->actions();
  for (qsizetype i = 0; i < items.size() && i < buttons.size(); ++i) {
    QAction* b = buttons[i];
    items[i]->setVisible(b->isEnabled());
    if (getTag(b) == 1) {
      if (items[i]->text() != b->text()) items[i]->setText(b->text());
      items[i]->setIcon(b->icon());
    }
  }
}

void BindEseClose(QWidget* form) {
  // A filter on the application sees the key before any child control consumes it.
  auto* closer = new EscCloser(form);
  qApp->installEventFilter(closer);
}

void SetFocuse(QWidget* control) {
  if (control && control->isVisible() && control->isEnabled()) control->setFocus(Qt::OtherFocusReason);
}

QHBoxLayout* OkCancelRow(QWidget* form, QPushButton** ok, QPushButton** cancel) {
  *ok = new QPushButton(QStringLiteral("OK"), form);
  (*ok)->setObjectName(QStringLiteral("btnOK"));
  (*ok)->setDefault(true);
  *cancel = new QPushButton(QStringLiteral("Cancel"), form);
  (*cancel)->setObjectName(QStringLiteral("btnCancel"));
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(*ok);
  row->addWidget(*cancel);
  return row;
}

namespace {

// FitColumns, except that |elided| (when >= 0) grows only into the room the other columns leave
// in the view, and to no less than |floor|: one long text must not push them out of sight.
// |last_floor| is the width the last column was given: stretched, it never gets less.
void Fit(QTreeView* tree, int elided, int floor, int last_floor) {
  if (!tree || !tree->model()) return;
  QHeaderView* header = tree->header();
  const int count = tree->model()->columnCount();
  for (int c = 0; c < count; ++c) {
    if (c == elided || tree->isColumnHidden(c) || (c == count - 1 && header->stretchLastSection())) continue;
    // The view's own measure: the widest shown cell or the caption, whichever is wider.
    const int before = tree->columnWidth(c);
    tree->resizeColumnToContents(c);
    if (tree->columnWidth(c) < before) tree->setColumnWidth(c, before);
  }
  if (elided < 0 || elided >= count || tree->isColumnHidden(elided)) return;
  int room = tree->viewport()->width();
  for (int c = 0; c < count; ++c) {
    if (c == elided || tree->isColumnHidden(c)) continue;
    // A stretched last column fills whatever is left: it takes only what it needs, and no
    // less than the width it was given.
    const bool stretched = c == count - 1 && header->stretchLastSection();
    const QAbstractItemView* view = tree;  // QTreeView keeps its override protected
    room -= stretched ? std::max({header->sectionSizeHint(c), view->sizeHintForColumn(c), last_floor})
                      : tree->columnWidth(c);
  }
  tree->resizeColumnToContents(elided);
  tree->setColumnWidth(elided, std::max(floor, std::min(tree->columnWidth(elided), room)));
}

// Runs |on_resize| whenever the watched widget is resized.
class ResizeWatch : public QObject {
 public:
  ResizeWatch(QObject* parent, std::function<void()> on_resize) : QObject(parent), on_resize_(std::move(on_resize)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) on_resize_();
    return false;
  }

 private:
  std::function<void()> on_resize_;
};

void KeepFitted(QTreeView* tree, int elided) {
  const int floor = elided >= 0 ? tree->columnWidth(elided) : 0;
  const int columns = tree->model() ? tree->model()->columnCount() : 0;
  const int last_floor = columns > 0 ? tree->columnWidth(columns - 1) : 0;
  Fit(tree, elided, floor, last_floor);
  // Once per batch of changes: a fill of many rows fits once, after it.
  auto* pending = new QTimer(tree);
  pending->setSingleShot(true);
  pending->setInterval(0);
  QObject::connect(pending, &QTimer::timeout, tree,
                   [tree, elided, floor, last_floor] { Fit(tree, elided, floor, last_floor); });
  auto later = [pending] { pending->start(); };
  QObject::connect(tree, &QTreeView::expanded, pending, later);
  // The room of an elided column follows the view's width.
  if (elided >= 0) tree->viewport()->installEventFilter(new ResizeWatch(pending, later));
  if (QAbstractItemModel* m = tree->model()) {
    QObject::connect(m, &QAbstractItemModel::rowsInserted, pending, later);
    QObject::connect(m, &QAbstractItemModel::dataChanged, pending, later);
    QObject::connect(m, &QAbstractItemModel::modelReset, pending, later);
  }
}

}  // namespace

void FitColumns(QTreeView* tree) { Fit(tree, -1, 0, 0); }

void KeepColumnsFitted(QTreeView* tree) { KeepFitted(tree, -1); }

void KeepColumnsFittedEliding(QTreeView* tree, int Column) {
  tree->setTextElideMode(Qt::ElideMiddle);
  KeepFitted(tree, Column);
}

}  // namespace stow::ui::FormUtil
