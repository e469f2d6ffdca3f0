#pragma once
// The storage computer of a two-process test: tests/hosts/storage_host run as a child with
// its commands on stdin and its notices on stdout. Needs STOW_STORAGE_HOST_BIN defined by
// the test program; without it Start answers false.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/computer_key.h"

namespace stow::test {

using namespace std::chrono_literals;

// The host knows computers by their keys. This test process's own key (that of its data
// folder in use): "--key PcID=KEY" pins it for |PcID|, the computer the test plays; the
// other lists it as a server's key, for server copies.
inline std::vector<std::string> OwnKeyArgs(const std::string& PcID) {
  return {"--key", PcID + "=" + core::ComputerKey::OwnKey()};
}
inline std::vector<std::string> OwnServerKeyArgs() { return {"--server-key", core::ComputerKey::OwnKey()}; }

class HostProcess {
 public:
  ~HostProcess() { Kill(); }

  // Starts the host and waits for "READY <port>".
  bool Start(const std::vector<std::string>& args) {
#ifndef STOW_STORAGE_HOST_BIN
    return false;
#else
    {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.clear();
      eof_ = false;
    }
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<std::string> all = {STOW_STORAGE_HOST_BIN};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    reader_ = std::thread([this] { ReadLoop(); });
    std::string ready = WaitLine("READY ", 20s);
    if (ready.empty()) return false;
    port_ = std::atoi(ready.substr(6).c_str());
    return port_ > 0;
#endif
  }

  int port() const { return port_; }

  void Send(const std::string& line) {
    if (in_ < 0) return;
    std::string text = line + "\n";
    (void)!::write(in_, text.data(), text.size());
  }

  // Called on the reader thread with every line the host prints.
  void SetOnLine(std::function<void(const std::string&)> f) {
    std::lock_guard<std::mutex> lock(mu_);
    on_line_ = std::move(f);
  }

  std::string WaitLine(const std::string& prefix, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    std::string found;
    cv_.wait_for(lock, timeout, [&] {
      for (auto it = lines_.begin(); it != lines_.end(); ++it) {
        if (it->rfind(prefix, 0) == 0) {
          found = *it;
          lines_.erase(it);
          return true;
        }
      }
      return eof_;
    });
    return found;
  }

  // Asks the host to stop; kills it when it does not end within 10 seconds.
  void Quit() {
    if (pid_ <= 0) return;
    Send("quit");
    CloseIn();
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    Kill();
  }

  // As if the computer lost power: nothing of the host runs another step.
  void Kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    CloseIn();
    if (reader_.joinable()) reader_.join();
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

 private:
  void CloseIn() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  void ReadLoop() {
    std::string buf;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
      size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        std::function<void(const std::string&)> f;
        {
          std::lock_guard<std::mutex> lock(mu_);
          lines_.push_back(line);
          f = on_line_;
        }
        cv_.notify_all();
        if (f) f(line);
      }
    }
    std::lock_guard<std::mutex> lock(mu_);
    eof_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int port_ = 0;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool eof_ = false;
  std::function<void(const std::string&)> on_line_;
};

}  // namespace stow::test
