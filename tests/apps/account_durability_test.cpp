// Real server programs and client hosts on loopback, around what a server answers
// "Completed": a password change and sign-ups are in the server's state file when it is
// killed right after the answer, the client then logs in with the new password; many
// computers signing up at once to a server with a security id, on a busy machine, all get
// their accounts with one sign-up each; and the first login after each restart of a server
// is answered.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <atomic>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/server_peer.h"
#include "core/xml_state.h"
#include "network/account_signup_api.h"
#include "server/password_hash.h"

namespace stow::apps {
namespace {

// Starts tests/hosts/client_host with |args|, the environment of this process and |env| on
// top, standard output and errors to |out|, standard input from |in| (-1: none).
pid_t SpawnHost(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                const std::string& out, int in = -1) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    vars[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
  }
  for (const auto& [name, value] : env) vars[name] = value;
  std::vector<std::string> envs, all{STOW_CLIENT_HOST_BIN};
  for (const auto& [name, value] : vars) envs.push_back(name + "=" + value);
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> envp, argv;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(in >= 0 ? in : null_in, 0);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// The exit code of |pid|, or -1 when it did not end within |limit| (it is killed then).
int WaitHost(pid_t pid, std::chrono::seconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// Processes that keep |count| cores busy, as other work on the machine does, until destroyed.
class BusyCores {
 public:
  explicit BusyCores(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        for (volatile uint64_t n = 0;; n = n + 1) {
        }
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyCores() {
    for (pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// One client computer: its own loopback address, data folder (key) and the test servers'
// security id in its settings.
class ClientComputer {
 public:
  ClientComputer(const std::string& root, const std::string& name, int udp_port)
      : dir_(root + "/" + name), ip_(test::RandomLoopbackIp()), udp_port_(udp_port) {
    ::mkdir(dir_.c_str(), 0700);
    ::mkdir(Data().c_str(), 0700);
    ::mkdir((Data() + "/Log").c_str(), 0700);
  }
  ~ClientComputer() { Stop(); }
  ClientComputer(const ClientComputer&) = delete;
  ClientComputer& operator=(const ClientComputer&) = delete;

  std::string Data() const { return dir_ + "/data"; }
  std::string Output() const { return test::ReadFile(dir_ + "/output.txt"); }

  std::map<std::string, std::string> Env() const {
    std::map<std::string, std::string> env;
    for (const std::string& entry : test::LoopbackNetworkEnv(ip_, udp_port_))
      env[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    env["STOWHAVEN_DATA_DIR"] = Data();
    env["XDG_CONFIG_HOME"] = dir_ + "/config";
    env["STOWHAVEN_TIME_SCALE"] = kTimeScale;
    // The keys of the test's servers, as their administrator gives them to the person.
    env["CLIENT_HOST_SERVER_KEYS"] = WriteServerKeys();
    return env;
  }

  // Every key a server below the test's folder logged at its start, into a file of the
  // host's; read by the host at each first meeting, so keys of servers started later count.
  std::string WriteServerKeys() const {
    const std::string file = dir_ + "/server_keys";
    std::string keys;
    const std::string root = dir_.substr(0, dir_.rfind('/'));
    if (DIR* d = ::opendir(root.c_str())) {
      while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string log_dir = root + "/" + e->d_name + "/data/Log";
        if (DIR* logs = ::opendir(log_dir.c_str())) {
          while (dirent* l = ::readdir(logs)) {
            if (l->d_name[0] == '.') continue;
            std::stringstream in(test::ReadFile(log_dir + "/" + l->d_name));
            const std::string mark = "This server's key: ";
            for (std::string line; std::getline(in, line);)
              if (size_t at = line.find(mark); at != std::string::npos) keys += line.substr(at + mark.size()) + "\n";
          }
          ::closedir(logs);
        }
      }
      ::closedir(d);
    }
    test::WriteFile(file, keys);
    return file;
  }

  // A one-shot command of the host; its answer line without "= ", or "" when none.
  std::string Once(const std::vector<std::string>& args, std::chrono::seconds limit = 120s) {
    const std::string out = dir_ + "/once.txt";
    ::unlink(out.c_str());
    if (WaitHost(SpawnHost(args, Env(), out), limit) != 0) return "";
    const std::string text = test::ReadFile(out);
    const size_t at = text.rfind("= ");
    return at == std::string::npos ? "" : text.substr(at + 2, text.find('\n', at) - at - 2);
  }
  // The sign-up, proof of the security id included, as the client's window runs it; started
  // here and told apart by Result.
  pid_t StartSignup(const std::string& host, const std::string& account, const std::string& password) {
    ::unlink((dir_ + "/signup.txt").c_str());
    return SpawnHost({"signup", host, "8484", account, password}, Env(), dir_ + "/signup.txt");
  }
  std::string SignupAnswer() const { return test::ReadFile(dir_ + "/signup.txt"); }

  // The host running, driven by commands.
  bool Start() {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    pid_ = SpawnHost({}, Env(), dir_ + "/output.txt", in[0]);
    ::close(in[0]);
    in_ = in[1];
    for (int i = 0; i < 300; ++i) {
      if (Output().find("READY") != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // Sends one command and returns its answer without "= "; "" when none came in |limit|.
  std::string Cmd(const std::string& line, std::chrono::seconds limit) {
    WriteServerKeys();
    const size_t before = Answers().size();
    const std::string text = line + "\n";
    if (in_ < 0 || ::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
    // Looked at often: a test may act the moment an answer comes.
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      std::vector<std::string> answers = Answers();
      if (answers.size() > before) return answers[before];
      std::this_thread::sleep_for(10ms);
    }
    return "";
  }
  void Stop() {
    if (in_ >= 0) {
      (void)!::write(in_, "quit\n", 5);
      ::close(in_);
      in_ = -1;
    }
    if (pid_ > 0) WaitHost(pid_, 30s);
    pid_ = -1;
  }

 private:
  std::vector<std::string> Answers() const {
    std::vector<std::string> answers;
    std::stringstream in(Output());
    for (std::string l; std::getline(in, l);)
      if (l.rfind("= ", 0) == 0) answers.push_back(l.substr(2));
    return answers;
  }

  std::string dir_, ip_;
  int udp_port_;
  pid_t pid_ = -1;
  int in_ = -1;
};

// The accounts of a server's state file, each with its stored password.
std::map<std::string, std::string> SavedAccounts(const PeerClient& server) {
  std::map<std::string, std::string> accounts;
  pugi::xml_document doc;
  if (!doc.load_file((server.Data() + "/MyInfo.dat").c_str())) return accounts;
  for (pugi::xml_node item : doc.child("qx").child("mai").child("al").children("lc"))
    accounts[core::MyXmlUtil::GetChildValue(item, "an")] = core::MyXmlUtil::GetChildValue(item, "pw");
  return accounts;
}

class AccountDurabilityTest : public ::testing::Test {
 protected:
  std::unique_ptr<PeerClient> Server(const std::string& pc_id, const std::string& cloud_id) {
    auto server = MakeServer(dir_.path(), pc_id, udp_port_, 8484, "DurableCloud", cloud_id);
    return server;
  }
  static bool Listening(const Status& s) { return s.count("lan") && PortOf(s.at("lan")) > 0; }
  static bool MasterOfItself(const PeerClient& server) {
    return server.WaitFor([&](const Status& s) { return IsMaster(s) && LinkedTo(s, server.id()); }, 90s);
  }

  test::TempDir dir_;
  // This process plays other computers: its key goes to a folder of its own.
  test::ScopedEnv own_{"STOWHAVEN_DATA_DIR", dir_.Sub("tester")};
  test::ScopedLoopbackNetwork net_;
  int udp_port_ = test::FreeUdpPort();
  std::mt19937 random_{std::random_device{}()};
};

// The master is killed right after it answered a password change: its state file, which it
// starts with again, holds the new password, and the client, which stored it only on that
// answer, logs in with it at the server that takes over.
TEST_F(AccountDurabilityTest, APasswordChangeAnsweredCompletedOutlivesAKilledMaster) {
  auto a = Server("SRVA0001", kTestCloudId);
  auto b = Server("SRVB0002", kTestCloudId);
  auto reports = [&] { return a->Report() + b->Report(); };
  a->Start();
  ASSERT_TRUE(MasterOfItself(*a)) << reports();
  b->Start();
  ASSERT_TRUE(b->WaitFor([&](const Status& s) { return LinkedTo(s, a->id()) && ListsServers(s, {a->id(), b->id()}); },
                         90s))
      << reports();
  ASSERT_EQ(SignUp(*a, "alice", "alice-Secret-1"), network::TSignupResult::kCompleted) << reports();
  ASSERT_TRUE(b->WaitFor([](const Status& s) { return HasAccount(s, "alice"); })) << reports();

  // The client logs in at B, which stays up; its link goes to the master A.
  ClientComputer client(dir_.path(), "client", udp_port_);
  ASSERT_EQ(client.Once({"security-id", kTestCloudId}), "security-id set");
  ASSERT_TRUE(client.Start()) << client.Output();
  ASSERT_EQ(client.Cmd("login " + b->ip() + " 8484 DurableCloud alice alice-Secret-1", 20s), "login started");
  ASSERT_EQ(client.Cmd("wait-login 120", 150s), "login OK " + a->id()) << client.Output() << reports();

  ASSERT_EQ(client.Cmd("change-password alice-Secret-1 alice-Secret-2", 60s), "change-password Completed")
      << client.Output() << reports();
  a->Kill();
  const std::string kept = SavedAccounts(*a)["alice"];
  EXPECT_TRUE(server::PasswordHash::Verify(kept, "alice-Secret-2")) << "the acknowledged change was lost: " << kept;

  EXPECT_EQ(client.Cmd("wait-login 150 " + a->id(), 180s), "login OK " + b->id())
      << "the client logs in again, with the password it stored\n"
      << client.Output() << reports();
  a->Start();
  EXPECT_TRUE(a->WaitFor([&](const Status& s) { return LinkedTo(s, b->id()) && HasAccount(s, "alice"); }, 90s))
      << reports();
  client.Stop();
  EXPECT_EQ(a->Stop(), 0) << reports();
  EXPECT_EQ(b->Stop(), 0) << reports();
  for (PeerClient* server : {a.get(), b.get()})
    EXPECT_TRUE(server::PasswordHash::Verify(SavedAccounts(*server)["alice"], "alice-Secret-2")) << server->id();
}

// A server killed again and again while sign-ups run: every sign-up it answered "Completed"
// is in its state file when it is dead, and listed once it runs again.
TEST_F(AccountDurabilityTest, SignupsAnsweredCompletedOutliveAKilledServer) {
  auto server = Server("SRVS0001", "");
  constexpr int kRounds = 4;
  constexpr int kPerRound = 5;  // as many as one computer may sign up at a time
  std::vector<std::string> completed;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    server->Start();
    ASSERT_TRUE(server->WaitFor(Listening)) << server->Report();
    const std::string port = std::to_string(PortOf(server->ReadStatus()["lan"]));
    std::atomic<bool> first_completed{false};
    std::vector<std::string> names(kPerRound);
    std::vector<network::TSignupResult> results(kPerRound, network::TSignupResult::kNoAnswer);
    std::vector<std::thread> signups;
    for (int i = 0; i < kPerRound; ++i) {
      names[i] = "r" + std::to_string(round) + "u" + std::to_string(i);
      signups.emplace_back([&, i] {
        // One sign-up each, with the answer as it came: the kill is what is tested, not the
        // tries again that follow it.
        results[i] = network::AccountSignupApi::SignupOnce(server->ip(), port, names[i], "pw-" + names[i]).Result;
        if (results[i] == network::TSignupResult::kCompleted) first_completed = true;
      });
    }
    for (int i = 0; i < 600 && !first_completed; ++i) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 100)(random_)));
    server->Kill();
    for (auto& t : signups) t.join();
    ASSERT_TRUE(first_completed) << server->Report();
    const std::map<std::string, std::string> saved = SavedAccounts(*server);
    for (int i = 0; i < kPerRound; ++i) {
      if (results[i] != network::TSignupResult::kCompleted) continue;
      completed.push_back(names[i]);
      EXPECT_EQ(saved.count(names[i]), 1u) << names[i] << " was answered \"Completed\" and lost";
    }
  }
  server->Start();
  EXPECT_TRUE(server->WaitFor([&](const Status& s) {
    for (const std::string& name : completed)
      if (!HasAccount(s, name)) return false;
    return true;
  })) << server->Report();
  EXPECT_EQ(server->Stop(), 0) << server->Report();
}

// Twenty computers sign up at once to one server with a security id while other work keeps
// two cores busy: each proves the id and ends with its account and "Completed", from one
// sign-up each (what the program tries again by itself included).
TEST_F(AccountDurabilityTest, TwentyComputersSigningUpAtOnceOnABusyMachineAllGetTheirAccounts) {
  BusyCores busy(2);
  auto server = Server("SRVT0001", kTestCloudId);
  server->Start();
  ASSERT_TRUE(MasterOfItself(*server)) << server->Report();
  constexpr int kComputers = 20;
  std::vector<std::unique_ptr<ClientComputer>> computers;
  for (int i = 0; i < kComputers; ++i) {
    computers.push_back(std::make_unique<ClientComputer>(dir_.path(), "pc" + std::to_string(i), udp_port_));
    ASSERT_EQ(computers.back()->Once({"security-id", kTestCloudId}), "security-id set");
  }
  std::vector<pid_t> running;
  for (int i = 0; i < kComputers; ++i)
    running.push_back(computers[i]->StartSignup(server->ip(), "user" + std::to_string(i), "pw-" + std::to_string(i)));
  for (int i = 0; i < kComputers; ++i) {
    // Bounded by the sign-up's own tries and waits.
    EXPECT_EQ(WaitHost(running[i], 900s), 0) << i;
    EXPECT_NE(computers[i]->SignupAnswer().find("= signup Completed"), std::string::npos)
        << "user" << i << ": " << computers[i]->SignupAnswer();
  }
  EXPECT_TRUE(server->WaitFor([&](const Status& s) {
    for (int i = 0; i < kComputers; ++i)
      if (!HasAccount(s, "user" + std::to_string(i))) return false;
    return true;
  })) << server->Report();
  EXPECT_EQ(SavedAccounts(*server).size(), size_t{kComputers});
  EXPECT_EQ(server->Stop(), 0) << server->Report();
}

// The server program is restarted again and again (killed or stopped, in turn). A client
// that was logged in logs in again by itself, and another one logs in right after each
// start, as soon as the server listens: each first login is answered and ends linked, with
// no second try by the person.
TEST_F(AccountDurabilityTest, TheFirstLoginAfterEachRestartIsAnswered) {
  auto server = Server("SRVR0001", kTestCloudId);
  server->Start();
  ASSERT_TRUE(MasterOfItself(*server)) << server->Report();
  ASSERT_EQ(SignUp(*server, "alice", "alice-Secret-1"), network::TSignupResult::kCompleted) << server->Report();
  ASSERT_EQ(SignUp(*server, "bob", "bob-Secret-1"), network::TSignupResult::kCompleted) << server->Report();
  ClientComputer stays(dir_.path(), "stays", udp_port_), fresh(dir_.path(), "fresh", udp_port_);
  for (ClientComputer* client : {&stays, &fresh}) {
    ASSERT_EQ(client->Once({"security-id", kTestCloudId}), "security-id set");
    ASSERT_TRUE(client->Start()) << client->Output();
  }
  ASSERT_EQ(stays.Cmd("login " + server->ip() + " 8484 DurableCloud alice alice-Secret-1", 20s), "login started");
  ASSERT_EQ(stays.Cmd("wait-login 150", 180s), "login OK " + server->id()) << stays.Output() << server->Report();
  constexpr int kRestarts = 8;
  for (int round = 0; round < kRestarts; ++round) {
    SCOPED_TRACE("restart " + std::to_string(round));
    ASSERT_EQ(stays.Cmd("mark-login", 20s), "login marked");
    if (round % 2 == 0)
      server->Kill();
    else
      ASSERT_EQ(server->Stop(), 0) << server->Report();
    server->Start();
    ASSERT_TRUE(server->WaitFor(Listening)) << server->Report();
    ASSERT_EQ(fresh.Cmd("login " + server->ip() + " 8484 DurableCloud bob bob-Secret-1", 20s), "login started");
    EXPECT_EQ(fresh.Cmd("wait-login 150", 180s), "login OK " + server->id()) << fresh.Output() << server->Report();
    EXPECT_EQ(stays.Cmd("wait-login 150", 180s), "login OK " + server->id()) << stays.Output() << server->Report();
  }
  stays.Stop();
  fresh.Stop();
  EXPECT_EQ(server->Stop(), 0) << server->Report();
}

}  // namespace
}  // namespace stow::apps
