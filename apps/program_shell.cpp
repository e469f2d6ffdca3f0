#include "apps/program_shell.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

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
