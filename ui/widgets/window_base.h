#pragma once
// What the windows share beneath the main window: the named window base, the paths of a
// drop, and what they may ask of the main window without knowing its class.
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QMimeData;

namespace stow::ui {

// The local paths of dropped URLs, whole; a symbolic link gives its target.
QStringList DroppedPaths(const QMimeData& data);

// Shows |Text|, a label that wraps its lines, and makes its window tall enough for all of
// them: a window grows by itself only for a wrapped label's first line.
void ShowWhole(QWidget* Text);

// A caption for |Box|, in the same parent: the box is the label's buddy, and a screen reader
// names the box (an editable combo box's text field too) by the caption, less a closing ":".
QLabel* CaptionOf(QWidget* Box, const QString& Caption);

// A window known by its form name ("TfrmAbout", ...).
class TNamedForm : public QWidget {
  Q_OBJECT
 public:
  explicit TNamedForm(const QString& form_name, QWidget* parent = nullptr);
};

// Filled in by the main window while it exists; empty before and after. Main thread only.
struct TMainWindowLink {
  QWidget* Window = nullptr;  // to place a dialog over it
  // The cloud name the backup and restore pages show.
  std::function<void(const std::string& CloudName)> SetCloudName;
  // A tool-tip already up shows its widget's new text after a moment.
  std::function<void()> RefreshHint;
  // The login window closed: the main window shows itself (is_ok) or the program ends shortly.
  std::function<void(bool is_ok)> LoginClosed;
};
TMainWindowLink& MainWindowLink();

}  // namespace stow::ui
