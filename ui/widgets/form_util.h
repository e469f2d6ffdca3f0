#pragma once
// What many windows share: right-click menus generated from a toolbar's own actions, Esc to
// close, and focusing that never fails loudly.
//
// Toolbar conventions read by the mirror (an int property "tag" on the QAction, 0 when
// unset): tag -1 gets no menu item; tag 1 has a caption and icon that change at run time and
// are copied each time the menu opens; a separator action becomes a separator item.
#include <QString>

class QAction;
class QHBoxLayout;
class QMenu;
class QPushButton;
class QToolBar;
class QTreeView;
class QWidget;

namespace stow::ui {

namespace FormUtil {
inline constexpr char kTagProperty[] = "tag";

int getTag(const QAction* action);
void setTag(QAction* action, int tag);

// "Add Backup Item" -> "Add backup item": the first word kept, the others in lower case.
QString SentenceCase(const QString& hint);

// A new menu owned by the toolbar's parent, named "Pm" + the toolbar's name, whose items
// trigger the toolbar's actions. Each time it opens, an item is visible exactly when its
// action is enabled (items are never disabled), and tag-1 items copy text and icon.
QMenu* getPopMenu(QToolBar* toolbar);
// The refresh run when the menu opens; a menu not made by getPopMenu is left alone.
void PmPopup(QMenu* menu);

// Esc closes the window, wherever the focus is inside it.
void BindEseClose(QWidget* form);
// Focus when the control can take it; nothing otherwise.
void SetFocuse(QWidget* control);
// A right-aligned row of "OK" (btnOK, the default button) and "Cancel" (btnCancel), made
// for |form|; the caller connects them.
QHBoxLayout* OkCancelRow(QWidget* form, QPushButton** ok, QPushButton** cancel);
// Widens every column (the last one too unless it stretches) to what its caption and its
// shown rows need; a column is never made narrower than it is.
void FitColumns(QTreeView* tree);
// FitColumns now and again whenever rows are added, changed or unfolded.
void KeepColumnsFitted(QTreeView* tree);
// KeepColumnsFitted, but |Column| (a path) grows only into the room the other columns leave
// in the view, never below its width now, and its texts are elided in the middle.
void KeepColumnsFittedEliding(QTreeView* tree, int Column);
}  // namespace FormUtil

}  // namespace stow::ui
