#pragma once
// Probes: this test program started again as a child, to look at one thing in a process
// of its own (its own name, network or mounts) and print what it sees.
//
// The probe side is a namespace-scope initialiser in the test file:
//   [[maybe_unused]] const bool kProbe = test::RunProbeIfAsked("name", [] { ... });
// which runs before the test runner and ends the process when STOW_TEST_PROBE names it.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace stow::test {

// When the environment's STOW_TEST_PROBE equals |name|: runs |body| and ends the process
// with status 0. Otherwise false.
bool RunProbeIfAsked(const char* name, const std::function<void()>& body);

// Writes |text| to standard output at once (a probe's answer).
void ProbeWrite(const std::string& text);
// Blocks until standard input is closed: a probe that must stay alive until told.
void ProbeHoldUntilInputCloses();

// The path of this test program.
std::string SelfExe();

// A started child with its standard input and output on pipes.
class ProbeChild {
 public:
  // Starts argv[0] with |argv| and this environment, where |env| ("NAME=value" entries)
  // adds or replaces variables.
  // |in_child| runs in the child just before exec and may make system calls only (no
  // allocation, no locks); a nonzero result ends the child with that status.
  ProbeChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             int (*in_child)(void*) = nullptr, void* arg = nullptr);
  ~ProbeChild();  // closes its input and, if it still runs, kills and reaps it
  ProbeChild(const ProbeChild&) = delete;
  ProbeChild& operator=(const ProbeChild&) = delete;

  bool started() const { return pid_ > 0; }
  // The next output line without its newline; empty once the output ends or after 15 s.
  std::string ReadLine();
  // Closes the child's input, reads what is left and waits (at most 15 s) for the end:
  // its exit status, 128 + signal when killed, -1 when it had to be killed.
  int Finish();

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string pending_;
  bool reaped_ = false;
  int status_ = -1;
};

}  // namespace stow::test
