#include "ui/widgets/window_base.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include <vector>

namespace stow::ui {

QStringList DroppedPaths(const QMimeData& data) {
  QStringList out;
  for (const QUrl& url : data.urls()) {
    if (!url.isLocalFile()) continue;
    QString path = url.toLocalFile();
    const QFileInfo fi(path);
    if (fi.isSymLink()) path = fi.symLinkTarget();
    while (path.size() > 1 && path.endsWith('/')) path.chop(1);
    if (!path.isEmpty()) out << path;
  }
  return out;
}

void ShowWhole(QWidget* Text) {
  Text->show();
  // The layouts place it now, from the window down, so that its width is known.
  std::vector<QWidget*> chain;
  for (QWidget* w = Text->parentWidget(); w; w = w->isWindow() ? nullptr : w->parentWidget()) chain.push_back(w);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (QLayout* layout = (*it)->layout()) layout->activate();
  // Held as its least height, the lines make every layout above them, and the window, grow.
  Text->setMinimumHeight(Text->heightForWidth(Text->width()));
}

QLabel* CaptionOf(QWidget* Box, const QString& Caption) {
  auto* label = new QLabel(Caption, Box->parentWidget());
  label->setBuddy(Box);
  QString name = Caption.trimmed();
  if (name.endsWith(':')) name.chop(1);
  Box->setAccessibleName(name);
  if (auto* combo = qobject_cast<QComboBox*>(Box); combo && combo->lineEdit()) combo->lineEdit()->setAccessibleName(name);
  return label;
}

TNamedForm::TNamedForm(const QString& form_name, QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(form_name);
  setWindowTitle(form_name);
}

TMainWindowLink& MainWindowLink() {
  static TMainWindowLink link;
  return link;
}

}  // namespace stow::ui
