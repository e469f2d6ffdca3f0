/*
 * Gives the inherited speed limit dialog its own object name and title, and hands out one shared
 * instance, made on first call and deleted when the application is about to quit.
 */
#include "ui/widgets/restore_speed_dialog.h"

#include <QApplication>
#include <QPointer>

namespace stow::ui {

TfrmRestoreSpeedLimit::TfrmRestoreSpeedLimit(QWidget* parent) : TfrmBackupSpeedLimit(parent) {
  setObjectName(QStringLiteral("frmRestoreSpeedLimit"));
  setWindowTitle(QStringLiteral("Network Restore Speed"));
}

TfrmRestoreSpeedLimit* FrmRestoreSpeedLimit() {
  static QPointer<TfrmRestoreSpeedLimit> form;
  if (!form) {
    form = new TfrmRestoreSpeedLimit;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [p = form] { delete p.data(); });
  }
  return form;
}

}  // namespace stow::ui
