/*
 * Ties the process to its main window and its terminal. A signal handler writes a byte into a
 * pipe, a notifier on the event loop reads it and closes the window, and a later start reaches the
 * window through a queued call. The other functions work out whether windows can be shown and
 * choose between message box and terminal output.
 */
#include "apps/program_shell.h"

#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/single_instance.h"
#include "ui/widgets/forms.h"

namespace stow::apps {

namespace {

int g_signal_pipe[2] = {-1, -1};

void OnTerminate(int) {
  // write may be called from a signal handler; Qt and stdio calls may not.
  char c = 't';
  (void)!::write(g_signal_pipe[1], &c, 1);
}

}  // namespace

int InstallTerminateSignals() {
  // The pipe is made before the handlers that write to it, and a second call reuses it.
  if (g_signal_pipe[0] < 0 && ::pipe(g_signal_pipe) != 0) return -1;
  std::signal(SIGTERM, OnTerminate);
  std::signal(SIGINT, OnTerminate);
  return g_signal_pipe[0];
}

void DrainTerminateSignal(int fd) {
  char c;
  (void)!::read(fd, &c, 1);
}

std::unique_ptr<QSocketNotifier> BindMainWindow(ui::TfrmMainForm& Form, platform::SingleInstance& Instance) {
  const int signal_fd = InstallTerminateSignals();
  auto notifier = std::make_unique<QSocketNotifier>(signal_fd, QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, &Form, [&Form, signal_fd] {
    DrainTerminateSignal(signal_fd);
    Form.ExitWithoutQuestion();
  });
  Instance.Listen([&Form] {
    // Queued, so the window is touched on its own thread whichever thread the call comes from.
    QMetaObject::invokeMethod(&Form, [&Form] { Form.ShowFromOtherStart(); }, Qt::QueuedConnection);
  });
  return notifier;
}

bool IsEnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

bool NoDisplay() {
  // A named platform decides alone: "xcb" counts as a display even with DISPLAY unset.
  if (IsEnvSet("QT_QPA_PLATFORM")) {
    std::string qpa = std::getenv("QT_QPA_PLATFORM");
    return qpa == "offscreen" || qpa == "minimal";
  }
  return !IsEnvSet("DISPLAY") && !IsEnvSet("WAYLAND_DISPLAY");
}

void TellAlreadyRunning(int argc, char** argv, const char* ProgramName, bool HandedOver, bool Quiet) {
  if (Quiet) return;
  if (HandedOver) {
    std::printf("%s runs already on this data folder: its window is shown.\n", ProgramName);
    std::fflush(stdout);
    return;
  }
  if (NoDisplay()) {
    std::fprintf(stderr, "%s: Application is running\n", ProgramName);
    return;
  }
  QApplication app(argc, argv);
  QMessageBox::warning(nullptr, "Warning", "Application is running");
}

namespace {
QtMessageHandler g_previous_handler = nullptr;
}  // namespace

// Call at most once: a second call would store this handler as its own predecessor, and the next
// forwarded message would recurse without end.
void QuietOffscreenPlatform() {
  g_previous_handler = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && text.startsWith(QLatin1String("This plugin does not support"))) return;
    if (g_previous_handler) g_previous_handler(type, context, text);
  });
}

}  // namespace stow::apps
