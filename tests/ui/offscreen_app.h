#pragma once
// The one QApplication of the ui test program, on the offscreen platform; whichever test
// asks first makes it, the others share it.
#include <QApplication>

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

}  // namespace stow::ui::test
