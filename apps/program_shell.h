#pragma once
// What both programs' entry routines share: SIGTERM and SIGINT turned into a readable
// descriptor (so the exit runs on the event loop, not in a signal handler), the main
// window's ties to the process, and the test for a display.
#include <memory>

class QSocketNotifier;

namespace stow::platform {
class SingleInstance;
}
namespace stow::ui {
class TfrmMainForm;
}

namespace stow::apps {

// Installs the handlers; the returned descriptor becomes readable on each signal (one
// byte per signal). -1 when no pipe could be made (the signals then keep their default).
int InstallTerminateSignals();
// Reads the byte a signal wrote.
void DrainTerminateSignal(int fd);
// SIGTERM and SIGINT close |Form| as its exit command does, without the question, and a
// later start of the program shows it. The notifier must live while the event loop runs.
std::unique_ptr<QSocketNotifier> BindMainWindow(ui::TfrmMainForm& Form, platform::SingleInstance& Instance);
// Whether the environment variable |name| is set and not empty.
bool IsEnvSet(const char* name);
// No display to show windows on: no desktop session, or an offscreen platform asked for.
bool NoDisplay();
// Without a display the offscreen platform warns about every window call it cannot do
// ("This plugin does not support raise()"): those lines are dropped, all others kept.
void QuietOffscreenPlatform();
// A start that found a running copy on the same data folder. |HandedOver|: the running
// copy was told to show its window (one line on stdout says so); otherwise it does not
// answer yet, and "Application is running" is shown in a message box, or printed to stderr
// without a display. Nothing is said for a start with "h" (the session's autostart).
void TellAlreadyRunning(int argc, char** argv, const char* ProgramName, bool HandedOver, bool Quiet);

}  // namespace stow::apps
