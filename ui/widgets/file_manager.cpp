/*
 * Asks the desktop's file manager over D-Bus to show a path and, if that fails, opens the folder
 * instead. One entry point leaves the folder to Qt and reports nothing; the other starts an opener
 * process and watches its end, so that the caller can tell the user when it failed.
 */
#include "ui/widgets/file_manager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QUrl>

namespace stow::ui {

namespace {
constexpr int kCallTimeoutMs = 2000;

// Blocks the caller for at most kCallTimeoutMs. Only a proper reply counts as success: an error or
// a timeout returns false, and the callers turn to the folder.
bool ShowItemsOverDBus(const QString& path) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
  QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
  return reply.type() == QDBusMessage::ReplyMessage;
}
}  // namespace

void ShowInFileManager(const std::string& Path) {
  QFileInfo info(QString::fromStdString(Path));
  if (Path.empty() || !info.exists()) return;
  if (ShowItemsOverDBus(info.absoluteFilePath())) return;
  QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

// One shared string, returned by reference: a change applies to later OpenInFileManager() calls,
// while ShowInFileManager() does not use it.
QString& FolderOpenerProgram() {
  static QString program = QStringLiteral("xdg-open");
  return program;
}

// The returned process deletes itself, so a caller that keeps the pointer needs a QPointer or
// similar.
QProcess* OpenInFileManager(const std::string& Path, std::function<void(const std::string& Folder)> NotFound) {
  QFileInfo info(QString::fromStdString(Path));
  if (Path.empty() || !info.exists()) return nullptr;
  if (ShowItemsOverDBus(info.absoluteFilePath())) return nullptr;
  const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
  // No parent: closing a window must not end a file manager that the opener runs in front.
  auto* opener = new QProcess;
  opener->setProgram(FolderOpenerProgram());
  // An absolute path never reads as an option.
  opener->setArguments({folder});
  auto tell = [NotFound, folder = folder.toStdString()] {
    if (NotFound) NotFound(folder);
  };
  // The opener's own exit code says whether any handler took the folder.
  QObject::connect(opener, &QProcess::finished, opener, [opener, tell](int code, QProcess::ExitStatus status) {
    if (status != QProcess::NormalExit || code != 0) tell();
    opener->deleteLater();
  });
  QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, tell](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    tell();
    opener->deleteLater();
  });
  opener->start();
  return opener;
}

std::string NoFileManagerText(const std::string& Folder) {
  return "No file manager was found to open the folder \"" + Folder +
         "\". Install a file manager, or open the folder by hand.";
}

void TellNoFileManager(QWidget* Parent, const std::string& Folder) {
  QMessageBox::warning(Parent, QStringLiteral("Explorer"), QString::fromStdString(NoFileManagerText(Folder)));
}

}  // namespace stow::ui
