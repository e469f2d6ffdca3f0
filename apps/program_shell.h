#pragma once
// What both programs' entry routines share: SIGTERM and SIGINT turned into a readable
// descriptor (so the exit runs on the event loop, not in a signal handler), and the test
// for a display.
namespace stow::apps {

// Installs the handlers; the returned descriptor becomes readable on each signal (one
// byte per signal). -1 when no pipe could be made (the signals then keep their default).
int InstallTerminateSignals();
// Reads the byte a signal wrote.
void DrainTerminateSignal(int fd);
// Whether the environment variable |name| is set and not empty.
bool IsEnvSet(const char* name);
// No display to show windows on: no desktop session, or an offscreen platform asked for.
bool NoDisplay();

}  // namespace stow::apps
