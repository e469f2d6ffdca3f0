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

}  // namespace stow::apps
