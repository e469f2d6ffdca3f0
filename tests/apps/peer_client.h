#pragma once
// A real client program started by a test: its own loopback address, data folder and LAN
// port, the broadcast port shared with the other programs of the test, no display. It is
// watched through the status file it rewrites while STOWHAVEN_STATUS_FILE is set
// (apps/network_status_file.h); its output and daily log go into failure messages.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_net.h"
#include "support/test_support.h"

extern char** environ;

namespace stow::apps {

using namespace std::chrono_literals;
using Status = std::map<std::string, std::string>;

// Waits of the network cycle divided by 5: ping wait 1 s, server wait 4 s.
inline constexpr char kTimeScale[] = "5";

inline bool HasItem(const std::string& list, const std::string& item) {
  std::stringstream in(list);
  for (std::string part; std::getline(in, part, ',');)
    if (part == item) return true;
  return false;
}

inline int PortOf(const std::string& address) {
  const size_t colon = address.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(address.c_str() + colon + 1);
}

// One client program with a computer id, address and LAN port chosen by the test (through
// a state file written before its first start). Killed when destroyed.
class PeerClient {
 public:
  PeerClient(const std::string& root, const std::string& pc_id, int udp_port, int lan_port)
      : dir_(root + "/" + pc_id), pc_id_(pc_id), ip_(test::RandomLoopbackIp()), udp_port_(udp_port),
        lan_port_(lan_port) {
    ::mkdir(dir_.c_str(), 0700);
    ::mkdir(Data().c_str(), 0700);
    ::mkdir((Data() + "/Log").c_str(), 0700);  // keeps the daily log, for failure reports
    SeedState("");
  }
  ~PeerClient() { Kill(); }
  PeerClient(const PeerClient&) = delete;
  PeerClient& operator=(const PeerClient&) = delete;

  std::string Data() const { return dir_ + "/data"; }
  std::string StatusPath() const { return dir_ + "/status.txt"; }
  const std::string& id() const { return pc_id_; }
  const std::string& ip() const { return ip_; }
  // The running program's process id; -1 when it does not run.
  pid_t pid() const { return pid_; }

  // Writes the state file as the program keeps it: this computer's id, address and ports,
  // then |more| (further subtrees of the root) as given.
  void SeedState(const std::string& more) {
    test::WriteFile(Data() + "/MyInfo.dat", "<qx><mpi><pi>" + pc_id_ + "</pi><pn>" + pc_id_ + "</pn><li>" + ip_ +
                                                "</li><lp>" + std::to_string(lan_port_) + "</lp><ip>" +
                                                std::to_string(lan_port_ + 1000) + "</ip><is>0</is></mpi>" +
                                                more + "</qx>");
  }
  // An environment entry for the next starts, beside the loopback network's.
  void SetEnv(const std::string& name, const std::string& value) { extra_env_[name] = value; }
  // Another program to start in its place (the server program), with these arguments.
  void SetProgram(const std::string& bin, std::vector<std::string> args = {}) {
    bin_ = bin;
    args_ = std::move(args);
  }

  void Start() {
    ::unlink(StatusPath().c_str());
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      vars[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    }
    for (const std::string& entry : test::LoopbackNetworkEnv(ip_, udp_port_))
      vars[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    vars["STOWHAVEN_DATA_DIR"] = Data();
    vars["XDG_CONFIG_HOME"] = dir_ + "/config";
    vars["STOWHAVEN_PC_NAME"] = pc_id_;
    vars["STOWHAVEN_TIME_SCALE"] = kTimeScale;
    vars["STOWHAVEN_STATUS_FILE"] = StatusPath();
    vars["QT_QPA_PLATFORM"] = "offscreen";
    for (const auto& [name, value] : extra_env_) vars[name] = value;
    std::vector<std::string> env;
    for (auto& [name, value] : vars) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bin = bin_, out = dir_ + "/output.txt";
    std::vector<char*> argv{bin.data()};
    for (std::string& arg : args_) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      ::execve(bin.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  }

  // SIGTERM, as a desktop logout does; the exit code, or -1 when it did not end in 30 s.
  int Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 300; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(100ms);
    }
    return -1;
  }

  // Ends it at once, without any goodbye.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  Status ReadStatus() const {
    Status status;
    std::stringstream in(test::ReadFile(StatusPath()));
    for (std::string line; std::getline(in, line);) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) status[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return status;
  }

  // Polls the status until |check| holds; false after |limit|.
  bool WaitFor(const std::function<bool(const Status&)>& check, std::chrono::seconds limit = 60s) const {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      Status s = ReadStatus();
      if (!s.empty() && check(s)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // The status, output and daily log, for a failure message.
  std::string Report() const {
    std::string text = "---- " + pc_id_ + " at " + ip_ + "\nstatus:\n" + test::ReadFile(StatusPath()) +
                       "output:\n" + test::ReadFile(dir_ + "/output.txt");
    if (DIR* d = ::opendir((Data() + "/Log").c_str())) {
      while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') text += "log:\n" + test::ReadFile(Data() + "/Log/" + e->d_name);
      ::closedir(d);
    }
    return text;
  }

 private:
  std::string dir_, pc_id_, ip_;
  int udp_port_;
  int lan_port_;
  std::map<std::string, std::string> extra_env_;
  std::string bin_ = STOW_CLIENT_BIN;
  std::vector<std::string> args_;
  pid_t pid_ = -1;
};

inline bool IsMaster(const Status& s) { return s.count("master") && s.at("master") == "1"; }
inline bool LinkedTo(const Status& s, const std::string& master) {
  return s.count("linked") && s.at("linked") == "1" && s.count("server") && s.at("server") == master;
}

}  // namespace stow::apps
