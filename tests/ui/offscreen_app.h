#pragma once
// The one QApplication of the ui test program, on the offscreen platform; whichever test
// asks first makes it, the others share it.
#include <QApplication>
#include <QRect>
#include <QWidget>

#include <cstdlib>

namespace stow::ui::test {

inline QApplication& OffscreenApp() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  static int argc = 1;
  static char name[] = "ui_tests";
  static char* argv[] = {name, nullptr};
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Never destroyed: Qt's own statics may already be gone when this one would be.
  return *new QApplication(argc, argv);
}

// |text| shows all of its lines, inside its window: as tall as its width needs.
inline bool ShownWhole(const QWidget& text) {
  const QRect in_window(text.mapTo(text.window(), QPoint(0, 0)), text.size());
  return text.isVisible() && text.height() >= text.heightForWidth(text.width()) &&
         text.window()->rect().contains(in_window);
}

}  // namespace stow::ui::test
