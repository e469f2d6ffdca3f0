#include "apps/program_shell.h"

#include <unistd.h>

#include <QSocketNotifier>

#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/single_instance.h"
#include "ui/widgets/forms.h"

namespace stow::apps {

namespace {

int g_signal_pipe[2] = {-1, -1};

void OnTerminate(int) {
  char c = 't';
  (void)!::write(g_signal_pipe[1], &c, 1);
}

}  // namespace

int InstallTerminateSignals() {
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
    QMetaObject::invokeMethod(&Form, [&Form] { Form.ShowFromOtherStart(); }, Qt::QueuedConnection);
  });
  return notifier;
}

bool IsEnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

bool NoDisplay() {
  if (IsEnvSet("QT_QPA_PLATFORM")) {
    std::string qpa = std::getenv("QT_QPA_PLATFORM");
    return qpa == "offscreen" || qpa == "minimal";
  }
  return !IsEnvSet("DISPLAY") && !IsEnvSet("WAYLAND_DISPLAY");
}

}  // namespace stow::apps
