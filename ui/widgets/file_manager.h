#pragma once
// Shows a file or folder in the desktop's file manager: the file manager's own D-Bus call
// selects it; without one, the folder holding it (or the folder itself) is opened.
// Main thread only.
#include <QString>

#include <functional>
#include <string>

class QProcess;
class QWidget;

namespace stow::ui {

// Nothing for a path that does not exist.
void ShowInFileManager(const std::string& Path);

// Opens the folder holding |Path| (|Path| itself for a folder) in the desktop's file
// manager, selecting the file where the file manager's D-Bus call is there. When no file
// manager could open it, |NotFound| runs later on the main thread with the folder. Returns
// the opener it started (it deletes itself when done), null when D-Bus did it or the path
// does not exist.
QProcess* OpenInFileManager(const std::string& Path, std::function<void(const std::string& Folder)> NotFound);

// The program that opens a folder with the desktop's default handler ("xdg-open"); tests
// point it elsewhere.
QString& FolderOpenerProgram();

// The message shown when no file manager could open |Folder|.
std::string NoFileManagerText(const std::string& Folder);
// A warning box with that message over |Parent|.
void TellNoFileManager(QWidget* Parent, const std::string& Folder);

}  // namespace stow::ui
