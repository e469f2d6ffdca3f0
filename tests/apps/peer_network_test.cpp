// Several real client programs on one machine, each on a loopback address of its own with
// its own data folder and LAN port, sharing one broadcast port, run without a display.
// Each is watched through the status file it rewrites while STOWHAVEN_STATUS_FILE is set
// (apps/network_status_file.h); its output and daily log are printed when a check fails.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "network/socket_util.h"
#include "platform/socket.h"
#include "support/loopback_net.h"
#include "support/test_support.h"

extern char** environ;

namespace stow::apps {
namespace {

using namespace std::chrono_literals;
using Status = std::map<std::string, std::string>;

// Waits of the network cycle divided by 5: ping wait 1 s, server wait 4 s.
constexpr char kTimeScale[] = "5";

bool HasItem(const std::string& list, const std::string& item) {
  std::stringstream in(list);
  for (std::string part; std::getline(in, part, ',');)
    if (part == item) return true;
  return false;
}

int PortOf(const std::string& address) {
  const size_t colon = address.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(address.c_str() + colon + 1);
}

// One client program with a computer id, address and LAN port chosen by the test (through
// a state file written before its first start).
class PeerClient {
 public:
  PeerClient(const std::string& root, const std::string& pc_id, int udp_port, int lan_port)
      : dir_(root + "/" + pc_id), pc_id_(pc_id), ip_(test::RandomLoopbackIp()), udp_port_(udp_port) {
    ::mkdir(dir_.c_str(), 0700);
    ::mkdir(Data().c_str(), 0700);
    ::mkdir((Data() + "/Log").c_str(), 0700);  // keeps the daily log, for failure reports
    test::WriteFile(Data() + "/MyInfo.dat", "<qx><mpi><pi>" + pc_id + "</pi><pn>" + pc_id + "</pn><li>" + ip_ +
                                                "</li><lp>" + std::to_string(lan_port) + "</lp><ip>" +
                                                std::to_string(lan_port + 1000) + "</ip><is>0</is></mpi></qx>");
  }
  ~PeerClient() { Kill(); }
  PeerClient(const PeerClient&) = delete;
  PeerClient& operator=(const PeerClient&) = delete;

  std::string Data() const { return dir_ + "/data"; }
  const std::string& id() const { return pc_id_; }
  const std::string& ip() const { return ip_; }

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
    std::vector<std::string> env;
    for (auto& [name, value] : vars) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bin = STOW_CLIENT_BIN, out = dir_ + "/output.txt";
    char* argv[] = {bin.data(), nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      ::execve(bin.c_str(), argv, envp.data());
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
  std::string StatusPath() const { return dir_ + "/status.txt"; }

  std::string dir_, pc_id_, ip_;
  int udp_port_;
  pid_t pid_ = -1;
};

bool IsMaster(const Status& s) { return s.count("master") && s.at("master") == "1"; }
bool LinkedTo(const Status& s, const std::string& master) {
  return s.count("linked") && s.at("linked") == "1" && s.count("server") && s.at("server") == master;
}

// The election's rule for computers that serve no clients yet: the earlier start wins,
// then the larger random number.
const PeerClient* RuleWinner(const std::vector<const PeerClient*>& peers) {
  const PeerClient* best = nullptr;
  double best_start = 0;
  long best_ran = 0;
  for (const PeerClient* p : peers) {
    Status s = p->ReadStatus();
    const double start = std::stod(s["start"]);
    const long ran = std::stol(s["ran"]);
    if (!best || start < best_start || (start == best_start && ran > best_ran)) {
      best = p, best_start = start, best_ran = ran;
    }
  }
  return best;
}

class PeerNetworkTest : public ::testing::Test {
 protected:
  PeerClient& Add(const std::string& pc_id, int lan_port = 8383) {
    clients_.push_back(std::make_unique<PeerClient>(dir_.path(), pc_id, udp_port_, lan_port));
    return *clients_.back();
  }
  std::string Reports() const {
    std::string text;
    for (auto& c : clients_) text += c->Report();
    return text;
  }
  // Starts A, lets it become master, then starts B and C: A already serves a client (its
  // own link) when they ping, so by the rule (more clients first) A stays master.
  void StartThreeLinked() {
    PeerClient &a = Add("PCA00001"), &b = Add("PCB00002"), &c = Add("PCC00003");
    a.Start();
    ASSERT_TRUE(a.WaitFor([&](const Status& s) { return IsMaster(s) && LinkedTo(s, a.id()); })) << Reports();
    b.Start();
    c.Start();
    for (PeerClient* p : {&a, &b, &c}) {
      EXPECT_TRUE(p->WaitFor([&](const Status& s) {
        return LinkedTo(s, a.id()) && HasItem(s.at("online"), a.id()) && HasItem(s.at("online"), b.id()) &&
               HasItem(s.at("online"), c.id());
      })) << p->id() << " sees all three online through the master\n"
          << Reports();
    }
  }

  test::TempDir dir_;
  int udp_port_ = test::FreeUdpPort();
  std::vector<std::unique_ptr<PeerClient>> clients_;
};

TEST_F(PeerNetworkTest, ThreeClientsFindEachOtherElectTheMasterByTheRuleAndLink) {
  StartThreeLinked();
  Status a = clients_[0]->ReadStatus(), b = clients_[1]->ReadStatus(), c = clients_[2]->ReadStatus();
  EXPECT_TRUE(IsMaster(a));
  EXPECT_FALSE(IsMaster(b));
  EXPECT_FALSE(IsMaster(c));
  EXPECT_EQ(a["clients"], "3") << "the master links every computer, itself included\n" << Reports();
  for (const Status& s : {a, b, c})
    for (const auto& p : clients_) EXPECT_TRUE(HasItem(s.at("known"), p->id())) << p->id() << "\n" << Reports();
}

TEST_F(PeerNetworkTest, KilledClientIsSeenOfflineByTheOthers) {
  StartThreeLinked();
  PeerClient &a = *clients_[0], &b = *clients_[1], &c = *clients_[2];
  c.Kill();
  for (PeerClient* p : {&a, &b}) {
    EXPECT_TRUE(p->WaitFor([&](const Status& s) {
      return !HasItem(s.at("online"), c.id()) && HasItem(s.at("online"), b.id());
    })) << p->id() << "\n"
        << Reports();
  }
  EXPECT_TRUE(IsMaster(a.ReadStatus()));
  EXPECT_TRUE(LinkedTo(b.ReadStatus(), a.id()));
}

TEST_F(PeerNetworkTest, KilledMasterMakesTheRestElectANewOneByTheRule) {
  StartThreeLinked();
  PeerClient &a = *clients_[0], &b = *clients_[1], &c = *clients_[2];
  a.Kill();
  // Both lose the link together and start new cycles together, neither serving clients.
  const PeerClient* winner = RuleWinner({&b, &c});
  const PeerClient* other = winner == &b ? &c : &b;
  EXPECT_TRUE(winner->WaitFor([&](const Status& s) { return IsMaster(s) && LinkedTo(s, winner->id()); }))
      << Reports();
  EXPECT_TRUE(other->WaitFor([&](const Status& s) {
    return LinkedTo(s, winner->id()) && !IsMaster(s) && !HasItem(s.at("online"), a.id());
  })) << Reports();
}

TEST_F(PeerNetworkTest, OccupiedLanPortMovesToTheNextFreeAndIsSaved) {
  PeerClient& a = Add("PCA00001", 9393);
  platform::TcpListener held;
  ASSERT_TRUE(held.Listen(a.ip(), 9393));
  a.Start();
  // The stored port shows until the cycle has settled its ports; then the next free one.
  EXPECT_TRUE(a.WaitFor([&](const Status& s) { return s.count("lan") && PortOf(s.at("lan")) == 9394; }))
      << Reports();
  ASSERT_EQ(a.Stop(), 0) << Reports();
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file((a.Data() + "/MyInfo.dat").c_str()));
  EXPECT_EQ(std::string(doc.child("qx").child("mpi").child_value("lp")), "9394");
}

// The listeners of a program that ends are closed, so the same ports are bound again by the
// next start (nothing moves to another port).
TEST_F(PeerNetworkTest, RestartFreesAndRebindsTheSamePorts) {
  PeerClient& a = Add("PCA00001", 9393);
  // Up: a cycle began and its LAN listener is bound (between two cycles it is not, briefly).
  auto up = [&](const Status& s) {
    return s.count("cycles") && s.at("cycles") != "0" && s.count("lan") &&
           !platform::PortAvailable(a.ip(), PortOf(s.at("lan")));
  };
  a.Start();
  ASSERT_TRUE(a.WaitFor(up)) << Reports();
  Status first = a.ReadStatus();
  const int lan = PortOf(first["lan"]), internet = PortOf(first["internet"]);
  ASSERT_EQ(lan, 9393) << Reports();
  ASSERT_NE(internet, 0) << Reports();

  ASSERT_EQ(a.Stop(), 0) << Reports();
  EXPECT_TRUE(platform::PortAvailable(a.ip(), lan)) << "LAN port freed at the end";
  EXPECT_TRUE(platform::PortAvailable(a.ip(), internet)) << "Internet port freed at the end";

  a.Start();
  ASSERT_TRUE(a.WaitFor(up)) << Reports();
  Status second = a.ReadStatus();
  EXPECT_EQ(PortOf(second["lan"]), lan) << Reports();
  EXPECT_EQ(PortOf(second["internet"]), internet) << Reports();
  EXPECT_EQ(a.Stop(), 0) << Reports();
}

}  // namespace
}  // namespace stow::apps
