/*
 * Starts a program as a child with its standard input and output on pipes, and holds the child's
 * half of that talk. When the environment handed to ProbeChild names a probe, RunProbeIfAsked in
 * the new process runs the matching body, whose ProbeWrite output ReadLine collects in the parent.
 * Closing the input pipe, in Finish or in the destructor, releases a child blocked in
 * ProbeHoldUntilInputCloses. Finish and the destructor share the reaped flag, so the child is
 * waited for once.
 */
#include "support/probe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace stow::test {
namespace {
constexpr int kLimitMs = 15000;
}

bool RunProbeIfAsked(const char* name, const std::function<void()>& body) {
  const char* asked = std::getenv("STOW_TEST_PROBE");
  if (!asked || std::strcmp(asked, name) != 0) return false;
  // The process leaves through _exit, which runs no exit handlers and flushes no stdio buffers;
  // output kept in such a buffer would be lost, while ProbeWrite's is not.
  body();
  ::_exit(0);
}

void ProbeWrite(const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(1, text.data() + off, text.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

void ProbeHoldUntilInputCloses() {
  char c;
  while (::read(0, &c, 1) > 0) {
  }
}

std::string SelfExe() {
  char buf[4096] = {};
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

ProbeChild::ProbeChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       int (*in_child)(void*), void* arg) {
  // Everything the child needs is built here: after fork it may not allocate.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    // An entry of |env| replaces this environment's entry of the same name.
    const char* eq = std::strchr(*e, '=');
    // The length takes in the "=", so for "HOME=/root" it is 5 and an entry "HOMEDIR=x" does not
    // replace it.
    size_t name_len = eq ? static_cast<size_t>(eq - *e) + 1 : std::strlen(*e);
    bool replaced = false;
    for (const auto& mine : env) replaced = replaced || mine.compare(0, name_len, *e, name_len) == 0;
    if (!replaced) envp.push_back(*e);
  }
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int in[2], out[2];
  // Close-on-exec matters for the child's end of input: a child that kept a copy of in[1] would
  // never see its input close. The dup2 copies at 0 and 1 do not carry the flag and survive exec.
  if (argv.empty() || ::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    if (in_child) {
      int rc = in_child(arg);
      if (rc != 0) ::_exit(rc);
    }
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
  if (pid_ < 0) {
    ::close(in_);
    ::close(out_);
    in_ = out_ = -1;
  }
}

ProbeChild::~ProbeChild() {
  if (in_ >= 0) ::close(in_);
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
}

std::string ProbeChild::ReadLine() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
  size_t eol;
  while (out_ >= 0 && (eol = pending_.find('\n')) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{out_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, which decides whether to
    // give up.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    // Text after the last newline stays in pending_ and is not returned. A blank line from the
    // child also reads as empty, just like the end.
    if (n <= 0) break;
    pending_.append(buf, static_cast<size_t>(n));
  }
  eol = pending_.find('\n');
  if (eol == std::string::npos) return {};
  std::string line = pending_.substr(0, eol);
  pending_.erase(0, eol + 1);
  return line;
}

int ProbeChild::Finish() {
  if (pid_ <= 0) return -1;
  if (reaped_) return status_;
  if (in_ >= 0) ::close(in_);
  in_ = -1;
  for (int i = 0; i < kLimitMs / 10; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      // An exit with 3 gives 3; death by SIGKILL (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // status_ is still -1 here, so later calls answer -1 as well, and the destructor does not signal
  // a process id that may by now belong to another process.
  reaped_ = true;
  return -1;
}

}  // namespace stow::test
