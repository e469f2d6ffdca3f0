// The network bring-up cycle: run in a core of its own on loopback, with a scripted search
// runner and gateway, and watched step by step.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "core/stowhaven.h"
#include "core/timer.h"
#include "core/xml_state.h"
#include "network/contact_dialogues.h"
#include "network/contact_fixture.h"
#include "network/lan_search.h"
#include "network/my_pc_info_api.h"
#include "network/network_status_api.h"
#include "network/network_steps.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "network/port_mapping.h"
#include "network/relay_client.h"
#include "network/relay_msgs.h"
#include "network/relay_server.h"
#include "network/search_master.h"
#include "network/socket_util.h"
#include "network/tcp_conn.h"
#include "platform/socket.h"
#include "support/fake_web_server.h"
#include "support/loopback_net.h"
#include "support/test_support.h"
#include "support/tls_peer.h"

namespace stow::network {
namespace {

using namespace std::chrono_literals;

// The first port from |start| on that can be bound on the listen address.
int FirstFreePort(int start) {
  for (int port = start; port < start + 200; ++port)
    if (MyTcpUtil::getPortAvaialble(port)) return port;
  return -1;
}

bool HasJob(const std::string& name) {
  std::vector<std::string> jobs = core::MyTimerHandler->JobNames();
  return std::count(jobs.begin(), jobs.end(), name) > 0;
}

// What the scripted runners of one test saw.
struct RunnerScript {
  std::mutex mu;
  std::string status = "OK";
  int updates = 0;
  int freed = 0;
  std::function<void()> on_update;
};

class ScriptedRunner : public TSearchServerRun {
 public:
  explicit ScriptedRunner(RunnerScript* script) : script_(script) {}
  ~ScriptedRunner() override {
    std::lock_guard<std::mutex> lock(script_->mu);
    ++script_->freed;
  }
  void Update() override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(script_->mu);
      ++script_->updates;
      hook = script_->on_update;
    }
    if (hook) hook();
  }
  std::string getRunNetworkStatus() override {
    std::lock_guard<std::mutex> lock(script_->mu);
    return script_->status;
  }

 private:
  RunnerScript* script_;
};

// A gateway that answers as scripted and records every request.
struct GatewayScript {
  std::mutex mu;
  bool enabled = true;
  std::string internet_ip;
  int accept_from = 0;  // first port it maps; 0: refuses all
  int ip_asks = 0;
  std::vector<std::pair<std::string, std::string>> added;  // (LanIp, Port)
  std::vector<std::string> removed;
};

class ScriptedGateway : public TPortMapping {
 public:
  explicit ScriptedGateway(GatewayScript* s) : s_(s) {}
  bool getIsEnable() override { return s_->enabled; }
  std::string getControlUrl() override { return "http://127.0.0.1:1/ctl"; }
  std::string getInternetIp() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    ++s_->ip_asks;
    return s_->internet_ip;
  }
  bool AddMapping(const std::string& LanIp, const std::string& Port) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->added.emplace_back(LanIp, Port);
    return s_->accept_from && std::stoi(Port) >= s_->accept_from;
  }
  void RemoveMapping(const std::string& Port) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->removed.push_back(Port);
  }

 private:
  GatewayScript* s_;
};

// A typed-in login server that accepts every connection, completes TLS and then never says
// a word: each connection stays open until the asking side closes it.
class SilentLoginServer {
 public:
  SilentLoginServer() {
    listening_ = listener_.Listen("127.0.0.1", 0);
    if (listening_) thread_ = std::thread([this] { Run(); });
  }
  ~SilentLoginServer() {
    stop_ = true;
    listener_.Close();
    if (thread_.joinable()) thread_.join();
  }
  bool listening() const { return listening_; }
  // The login window's entry for it, port included.
  std::string entry() const { return "127.0.0.1:" + std::to_string(listener_.port()); }

  // Whether the n-th (from 1) connection was taken and secured within 30 s.
  bool WaitHeld(size_t nth) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return held_.size() >= nth; });
  }
  // Whether the asking side has sent nothing on the n-th connection and not closed it.
  bool StillHeld(size_t nth) {
    platform::TcpSocket* s = Held(nth);
    return s && s->WaitReadable(0) == 0;
  }
  // Whether the asking side closed the n-th connection within 30 s.
  bool ClosedByAsker(size_t nth) {
    platform::TcpSocket* s = Held(nth);
    for (int i = 0; s && i < 300; ++i) {
      const int w = s->WaitReadable(100);
      if (w < 0) return true;
      char c;
      if (w > 0 && s->RecvSome(&c, 1) <= 0) return true;
    }
    return false;
  }

 private:
  platform::TcpSocket* Held(size_t nth) {
    std::lock_guard<std::mutex> lock(mu_);
    return nth >= 1 && nth <= held_.size() ? held_[nth - 1].get() : nullptr;
  }
  void Run() {
    while (!stop_) {
      std::unique_ptr<platform::TcpSocket> s = listener_.Accept(200);
      if (!s || !test::AcceptTls(s.get())) continue;
      {
        std::lock_guard<std::mutex> lock(mu_);
        held_.push_back(std::move(s));
      }
      cv_.notify_all();
    }
  }

  platform::TcpListener listener_;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<platform::TcpSocket>> held_;
};

// The master that the election names, on loopback: it turns the first |refusals| link
// attempts away (it says it is no master, as one does that has just stepped down) and takes
// the next, whose connection it keeps until it goes.
class RefusingMaster {
 public:
  explicit RefusingMaster(int refusals) : refusals_(refusals) {
    listening_ = listener_.Listen("127.0.0.1", 0);
    if (listening_) thread_ = std::thread([this] { Serve(); });
  }
  ~RefusingMaster() {
    stop_ = true;
    listener_.Close();
    if (thread_.joinable()) thread_.join();
  }
  bool listening() const { return listening_; }
  std::string port() const { return std::to_string(listener_.port()); }
  int attempts() const { return attempts_; }

 private:
  void Serve() {
    while (!stop_) {
      std::unique_ptr<platform::TcpSocket> s = listener_.Accept(200);
      if (!s || !test::AcceptTls(s.get())) continue;
      TcpSocket* link = s.get();
      MySocketUtil::SendJsonStr(link, "ConnResult", "OK");
      MySocketUtil::RevData(link, 20);  // the connection's type
      MySocketUtil::SendJsonStr(link, "ConnEdition", "OK");
      if (++attempts_ <= refusals_) {
        MySocketUtil::SendJsonStr(link, "IsServer", false);
        continue;  // closed with the socket
      }
      MySocketUtil::SendJsonStr(link, "IsServer", true);
      MySocketUtil::RevData(link, 20);  // IsConnectToServer
      MySocketUtil::RevData(link, 20);  // PcID_Check
      MySocketUtil::SendJsonStr(link, "IsExistClient", false);
      MySocketUtil::RevData(link, 20);  // PcID_Enter
      MySocketUtil::RevData(link, 20);  // Account_Enter
      TServerInfoMsg info;
      info.SetServerPcID("MASTER02");
      MySocketUtil::SendData(link, info.getMsg());
      kept_.push_back(std::move(s));
    }
  }

  const int refusals_;
  platform::TcpListener listener_;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> attempts_{0};
  std::vector<std::unique_ptr<platform::TcpSocket>> kept_;  // the serving thread's
  std::thread thread_;
};

// The steps the master thread reported, with a wait for the n-th one of a name. |on_step|
// runs on the master thread, so it sees the cycle stand still at that step.
class StepLog {
 public:
  void Attach(TMySearchMasterHandler* handler) {
    handler->SetStepHook([this](const std::string& step, int value) {
      std::function<void(const std::string&, int)> hook;
      {
        std::lock_guard<std::mutex> lock(mu_);
        hook = on_step;
      }
      // The hook runs before the step is logged, so a waiter sees what it did.
      if (hook) {
        std::lock_guard<std::mutex> running(run_mu_);
        hook(step, value);
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        steps_.emplace_back(step, value);
      }
      cv_.notify_all();
    });
  }
  // The value of the n-th (from 1) step of that name; false when it did not come in 60 s.
  bool WaitFor(const std::string& step, int nth = 1, int* value = nullptr) {
    std::unique_lock<std::mutex> lock(mu_);
    bool seen = cv_.wait_for(lock, 60s, [&] { return Find(step, nth) >= 0; });
    if (seen && value) *value = steps_[Find(step, nth)].second;
    return seen;
  }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> names;
    for (auto& s : steps_) names.push_back(s.first);
    return names;
  }
  // Returns once a hook that was running has ended, so a cleared hook is never called again.
  void OnStep(std::function<void(const std::string&, int)> hook) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      on_step = std::move(hook);
    }
    std::lock_guard<std::mutex> running(run_mu_);
  }

 private:
  int Find(const std::string& step, int nth) {
    for (size_t i = 0; i < steps_.size(); ++i)
      if (steps_[i].first == step && --nth == 0) return static_cast<int>(i);
    return -1;
  }
  std::mutex mu_;
  std::mutex run_mu_;  // held while a hook runs
  std::condition_variable cv_;
  std::vector<std::pair<std::string, int>> steps_;
  std::function<void(const std::string&, int)> on_step;
};

// A hook that refers to a test's locals: cleared before they go out of scope, whatever the
// test's way out (the cycle thread goes on running steps after the test body).
class ScopedStepHook {
 public:
  ScopedStepHook(StepLog& log, std::function<void(const std::string&, int)> hook) : log_(log) {
    log_.OnStep(std::move(hook));
  }
  ~ScopedStepHook() { log_.OnStep({}); }

 private:
  StepLog& log_;
};

// A core of its own whose network mode is "Group" with a scripted runner and gateway; the
// cycle starts when the test says so. The time scale of 4 makes the ping wait 1 s and the
// server wait 5 s.
class CycleTest : public ::testing::Test {
 protected:
  CycleTest()
      : data_("STOWHAVEN_DATA_DIR", dir_.path()), scale_("STOWHAVEN_TIME_SCALE", "4") {
    core::StowhavenSteps() = core::TStowhavenSteps{};
    FillNetworkSteps(core::StowhavenSteps());
    core::StowhavenSteps().StartSearchMaster = {};
    SetPortMappingFactory([this] { return std::make_unique<ScriptedGateway>(&gateway_); });
    gateway_.accept_from = 1;
    core_ = std::make_unique<core::TStowhaven>();
    // After the core: creating the network objects installs the real runners.
    SetSearchServerRunFactory("Group", [this] { return std::make_unique<ScriptedRunner>(&runner_); });
    MyNetworkConnInfo->SelectType = "Group";
    log_.Attach(MySearchMasterHandler);
  }
  ~CycleTest() override {
    core_.reset();
    core::MyXmlUtil::FreeXml();
    SetSearchServerRunFactory("Group", {});
    SetPortMappingFactory({});
    core::StowhavenSteps() = core::TStowhavenSteps{};
  }
  void Start() { MySearchMasterHandler->StartRun(); }
  void SetStatus(const std::string& status) {
    std::lock_guard<std::mutex> lock(runner_.mu);
    runner_.status = status;
  }

  test::TempDir dir_;
  test::ScopedEnv data_, scale_;
  test::ScopedLoopbackNetwork net_;
  RunnerScript runner_;
  GatewayScript gateway_;
  StepLog log_;
  std::unique_ptr<core::TStowhaven> core_;
};

TEST_F(CycleTest, RestartDuringTheServerWaitEndsItAndTheStopFreesPortsJobsRunnerAndMapping) {
  struct Seen {
    bool lan_bound = false, internet_bound = false, jobs_added = false;
    bool lan_free = false, internet_free = false, jobs_removed = false;
    int runners_freed = -1;
    size_t mappings_removed = 0;
  } seen;
  std::string lan_port, internet_port;
  ScopedStepHook hook(log_, [&](const std::string& step, int) {
    if (step == "ServerWait" && lan_port.empty()) {
      lan_port = PcInfo->LanPort.get(), internet_port = PcInfo->InternetPort.get();
      seen.lan_bound = !MyTcpUtil::getPortAvaialble(std::stoi(lan_port));
      seen.internet_bound = !MyTcpUtil::getPortAvaialble(std::stoi(internet_port));
      seen.jobs_added = HasJob("PortMapping") && HasJob("RestartNetwork");
    } else if (step == "Stopped" && seen.runners_freed < 0) {
      seen.lan_free = MyTcpUtil::getPortAvaialble(std::stoi(lan_port));
      seen.internet_free = MyTcpUtil::getPortAvaialble(std::stoi(internet_port));
      seen.jobs_removed = !HasJob("PortMapping") && !HasJob("RestartNetwork");
      std::lock_guard<std::mutex> a(runner_.mu), b(gateway_.mu);
      seen.runners_freed = runner_.freed;
      seen.mappings_removed = gateway_.removed.size();
    }
  });
  Start();
  ASSERT_TRUE(log_.WaitFor("ServerWait"));
  MySearchMasterHandler->RestartNetwork();
  int counted = -1;
  ASSERT_TRUE(log_.WaitFor("ServerWaitEnd", 1, &counted));
  ASSERT_TRUE(log_.WaitFor("Run", 2)) << "a new cycle starts";

  EXPECT_LT(counted, core::ScaledSeconds(kServerWaitSeconds)) << "the wait ended before its time";
  EXPECT_TRUE(seen.lan_bound && seen.internet_bound) << "both listeners were up during the wait";
  EXPECT_TRUE(seen.jobs_added);
  EXPECT_TRUE(seen.lan_free) << "LAN listener closed by the stop";
  EXPECT_TRUE(seen.internet_free) << "Internet listener closed by the stop";
  EXPECT_TRUE(seen.jobs_removed);
  EXPECT_EQ(seen.runners_freed, 1);
  EXPECT_EQ(seen.mappings_removed, 1u) << "the Internet port's mapping was deleted";

  std::vector<std::string> names = log_.Names();
  std::vector<std::string> first(names.begin(), std::find(names.begin(), names.end(), "Stopped") + 1);
  EXPECT_EQ(first, (std::vector<std::string>{"Run", "PingWait", "PingWaitEnd", "BeServer", "ServerWait",
                                             "ServerWaitEnd", "ConnServer", "Stop", "Stopped"}));
}

// A contact that ends past the ping wait's limit may be followed by its errand from the other
// side (a passed proof by the ping with the prover's election values): that ping still takes
// part in the election.
TEST_F(CycleTest, APingThatFollowsAContactPastTheWaitsLimitStillTakesPartInTheElection) {
  Start();
  ASSERT_TRUE(log_.WaitFor("PingWait"));
  const std::string ip = PcInfo->LanIp.get();
  const int port = std::stoi(PcInfo->LanPort.get());
  bool busy = true;
  auto held = test_contact::ScriptedPeer::Contact(port, true, &busy, nullptr, nullptr, ip);
  ASSERT_TRUE(held);
  ASSERT_FALSE(busy);
  std::this_thread::sleep_for(1500ms);  // the wait's limit is 1 s
  // The errand's contact is open before the first one ends: how soon a loaded machine takes
  // a new contact in is no part of the rule.
  auto s = test_contact::ScriptedPeer::Contact(port, true, &busy, nullptr, nullptr, ip);
  ASSERT_TRUE(s);
  ASSERT_FALSE(busy);
  held->Close();
  MySocketUtil::SendJsonStr(s.get(), "SearchServerType", "Ping");
  TPingMsg ping;
  ping.PcID = "OLDERPC1";
  ping.PcName = "Older";
  ping.ClientCount = 5;
  ping.StartTime = PcInfo->StartTime - 1;
  MySocketUtil::SendData(s.get(), ping.getMsgStr());
  EXPECT_NE(MySocketUtil::RevData(s.get(), 10), "");
  int be_server = -1;
  ASSERT_TRUE(log_.WaitFor("BeServer", 1, &be_server));
  EXPECT_EQ(be_server, 0) << "the older computer with more clients is the master";
}

TEST_F(CycleTest, RunnerErrorParksTheCycleWithoutWaitsOrElectionUntilARestart) {
  SetStatus("GroupPassowrdError");
  Start();
  ASSERT_TRUE(log_.WaitFor("Sleep"));
  int ping = -1, server = -1, be_server = -1;
  ASSERT_TRUE(log_.WaitFor("PingWaitEnd", 1, &ping));
  ASSERT_TRUE(log_.WaitFor("ServerWaitEnd", 1, &server));
  ASSERT_TRUE(log_.WaitFor("BeServer", 1, &be_server));
  EXPECT_EQ(ping, 0);
  EXPECT_EQ(server, 0);
  EXPECT_EQ(be_server, 0);
  EXPECT_FALSE(MyServer->getIsBeServer());
  EXPECT_TRUE(MySearchMasterHandler->getIsRun()) << "parked, not stopping";
  EXPECT_EQ(MySearchMasterHandler->getCycleCount(), 1u);

  SetStatus("OK");
  MySearchMasterHandler->RestartNetwork();
  ASSERT_TRUE(log_.WaitFor("Wake"));
  ASSERT_TRUE(log_.WaitFor("Stopped"));
  ASSERT_TRUE(log_.WaitFor("Run", 2));
  std::lock_guard<std::mutex> lock(runner_.mu);
  EXPECT_GE(runner_.updates, 1);
}

TEST_F(CycleTest, RestartRequestedJustBeforeTheSleepIsNotLost) {
  SetStatus("NotConn");
  // The request lands after the connect step decided to sleep and before the sleep begins.
  log_.OnStep([](const std::string& step, int) {
    if (step == "Sleep") MySearchMasterHandler->RestartNetwork();
  });
  Start();
  EXPECT_TRUE(log_.WaitFor("Wake")) << "the sleep missed the wake-up";
  EXPECT_TRUE(log_.WaitFor("Run", 2));
}

TEST_F(CycleTest, RestartDuringARunEndsThatCycleInsteadOfParkingIt) {
  SetStatus("GroupNotExist");
  log_.OnStep([](const std::string& step, int value) {
    if (step == "Run" && value == 1) MySearchMasterHandler->RestartNetwork();
  });
  Start();
  int sleep_follows = -1;
  ASSERT_TRUE(log_.WaitFor("ConnServer", 1, &sleep_follows));
  EXPECT_EQ(sleep_follows, 0);
  ASSERT_TRUE(log_.WaitFor("Sleep")) << "the next cycle parks on the error";
  std::vector<std::string> names = log_.Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "Run"), 2);
  EXPECT_TRUE(MySearchMasterHandler->getIsRun()) << "the first request does not end the second cycle";
  std::lock_guard<std::mutex> lock(runner_.mu);
  EXPECT_EQ(runner_.updates, 1) << "the restarted cycle skipped its search";
}

TEST_F(CycleTest, TimerJobsRenewTheMappingAndRestartALoneMasterOnly) {
  SetStatus("IpError");
  Start();
  ASSERT_TRUE(log_.WaitFor("Sleep"));
  size_t before;
  {
    std::lock_guard<std::mutex> lock(gateway_.mu);
    before = gateway_.added.size();
  }
  core::TTimerHandleThread::HandleTimer("PortMapping");
  {
    std::lock_guard<std::mutex> lock(gateway_.mu);
    ASSERT_EQ(gateway_.added.size(), before + 1);
    EXPECT_EQ(gateway_.added.back(),
              std::make_pair(PcInfo->LanIp.get(), PcInfo->InternetPort.get()));
  }

  // The cycle is parked until a restart: a request that should be ignored but was not shows
  // here at once, or (once the next cycle runs) as a second wake-up below.
  // Not master: no restart.
  core::TTimerHandleThread::HandleTimer("RestartNetwork");
  EXPECT_TRUE(MySearchMasterHandler->getIsRun());
  // Master of two clients: no restart.
  MyServer->BeServer();
  MyServer->ClientCount = 2;
  core::TTimerHandleThread::HandleTimer("RestartNetwork");
  EXPECT_TRUE(MySearchMasterHandler->getIsRun());
  // A lone master with a local backup: no restart.
  MyServer->ClientCount = 1;
  SetLocalBackupExistHook([] { return true; });
  core::TTimerHandleThread::HandleTimer("RestartNetwork");
  EXPECT_TRUE(MySearchMasterHandler->getIsRun());
  SetLocalBackupExistHook({});
  // A lone master without one: restart. The restarted cycle may already be searching again
  // when this thread looks, so the log tells that the parked cycle ended and the next began.
  core::TTimerHandleThread::HandleTimer("RestartNetwork");
  ASSERT_TRUE(log_.WaitFor("Wake"));
  ASSERT_TRUE(log_.WaitFor("Stopped"));
  ASSERT_TRUE(log_.WaitFor("Run", 2));

  // Between cycles there is no mapper to renew on.
  ASSERT_TRUE(log_.WaitFor("Sleep", 2));
  {
    const std::vector<std::string> names = log_.Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Wake"), 1)
        << "a request that should be ignored restarted the cycle";
  }
  int renewed = -1;
  auto added = [this] {
    std::lock_guard<std::mutex> lock(gateway_.mu);
    return gateway_.added.size();
  };
  ScopedStepHook hook(log_, [&](const std::string& step, int) {
    if (step != "Stopped" || renewed >= 0) return;
    const size_t n = added();
    core::TTimerHandleThread::HandleTimer("PortMapping");
    renewed = static_cast<int>(added() - n);
  });
  MySearchMasterHandler->RestartNetwork();
  ASSERT_TRUE(log_.WaitFor("Stopped", 2));
  EXPECT_EQ(renewed, 0);
}

TEST_F(CycleTest, StopWhileParkedEndsTheThreadAfterOneMoreStopStep) {
  SetStatus("SecurityError");
  Start();
  ASSERT_TRUE(log_.WaitFor("Sleep"));
  MySearchMasterHandler->StopRun();  // returns once the thread has ended
  std::vector<std::string> names = log_.Names();
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
            (std::vector<std::string>{"Wake", "Stop", "Stopped"}));
  EXPECT_FALSE(MySearchMasterHandler->getIsRun());
  MySearchMasterHandler->RestartNetwork();  // ignored once stopped
}

// The election names another computer, whose master turns the first two link attempts away
// (as after a step-down): the cycle tries again at once and links, and the daily log tells
// why the attempts failed, once for the reason that repeated.
TEST_F(CycleTest, NamedMasterThatRefusesTheFirstAttemptsIsLinkedLaterAndTheReasonLoggedOnce) {
  std::filesystem::create_directories(dir_.Sub("Log"));
  RefusingMaster master(2);
  ASSERT_TRUE(master.listening());
  const std::string port = master.port();
  {
    std::lock_guard<std::mutex> lock(runner_.mu);
    runner_.on_update = [port] {
      NetworkPcApi::AddItem("MASTER02", "master");
      NetworkPcApi::SetSocketInfo("MASTER02", "127.0.0.1", port, true);
      MasterInfo->AddItem({"MASTER02", 5, 0, 0});
    };
  }
  Start();
  bool linked = false;
  for (auto end = std::chrono::steady_clock::now() + 120s; !linked && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(100ms);
    linked = MyClient->getIsConnServer() && MyClient->ServerPcID.get() == "MASTER02";
  }
  EXPECT_TRUE(linked) << "not linked to the named master after " << master.attempts() << " attempts";
  EXPECT_EQ(master.attempts(), 3);

  std::string log;
  for (const auto& e : std::filesystem::directory_iterator(dir_.Sub("Log"))) log += test::ReadFile(e.path());
  const std::string told =
      "Could not link to the master MASTER02 at 127.0.0.1:" + port + ": it is not master, or did not say; trying again";
  size_t times = 0;
  for (size_t at = log.find(told); at != std::string::npos; at = log.find(told, at + 1)) ++times;
  EXPECT_EQ(times, 1u) << log;
}

// The name refresh of the login window's typed-in servers comes with the cycle's broadcast
// pass, just before the ping wait. A server that holds the question must hold neither the
// bring-up nor a restart nor the shut-down, and its name still counts once it comes.
TEST_F(CycleTest, SilentLoginServerHoldsNeitherTheBringUpNorTheStops) {
  SilentLoginServer silent;
  ASSERT_TRUE(silent.listening());
  std::atomic<int> named{0};
  LoginServerListHooks hooks;
  hooks.ReadIpList = [&] { return std::vector<std::string>{silent.entry()}; };
  hooks.AddIpToFace = [&](const std::string&, const std::string&, bool) { ++named; };
  SetLoginServerListHooks(hooks);
  struct Seen {
    int ping_waits = 0, stops = 0;
    bool held_at_ping_wait[2] = {false, false};
    bool closed_at_stopped = false;
  } seen;
  ScopedStepHook hook(log_, [&](const std::string& step, int) {
    // The cycle stands at this step until the server holds the question of this cycle.
    if (step == "PingWait" && seen.ping_waits < 2) {
      const size_t nth = ++seen.ping_waits;
      seen.held_at_ping_wait[nth - 1] = silent.WaitHeld(nth) && silent.StillHeld(nth);
    } else if (step == "Stopped" && ++seen.stops == 1) {
      seen.closed_at_stopped = silent.ClosedByAsker(1);
    }
  });
  Start();
  ASSERT_TRUE(log_.WaitFor("PingWait"));
  EXPECT_TRUE(seen.held_at_ping_wait[0]) << "the bring-up went on while the server held the question";

  MySearchMasterHandler->RestartNetwork();
  ASSERT_TRUE(log_.WaitFor("Stopped"));
  EXPECT_TRUE(seen.closed_at_stopped) << "the restart's stop step ended the question";
  ASSERT_TRUE(log_.WaitFor("PingWait", 2)) << "the next cycle came up";
  EXPECT_TRUE(seen.held_at_ping_wait[1]) << "and asked again without waiting for it";

  core_.reset();  // shut-down, the second question still held
  EXPECT_TRUE(silent.ClosedByAsker(2)) << "the shut-down ended the question";
  SetLoginServerListHooks({});
  EXPECT_EQ(named, 0);
}

// ---- runner choice ----

TEST(SearchServerRunCreate, RegisteredModeGetsItsRunnerAndAnyOtherTheLanRunner) {
  CreatePcInfo();
  RunnerScript script;
  int made = 0;
  SetSearchServerRunFactory("Group", [&] {
    ++made;
    return std::make_unique<ScriptedRunner>(&script);
  });
  for (const char* mode : {"Group", "ConnPc", "Local", "Other"}) {
    MyNetworkConnInfo->SelectType = mode;
    std::unique_ptr<TSearchServerRun> run = TSearchServerRunCreate().get();
    ASSERT_NE(run, nullptr) << mode;
    EXPECT_EQ(dynamic_cast<ScriptedRunner*>(run.get()) != nullptr, std::string(mode) == "Group") << mode;
  }
  EXPECT_EQ(made, 1);
  SetSearchServerRunFactory("Group", {});
  MyNetworkConnInfo->SelectType = "Group";
  EXPECT_EQ(dynamic_cast<ScriptedRunner*>(TSearchServerRunCreate().get().get()), nullptr);
  FreePcInfo();
}

// The proofs take the salt of the cycle's mode, never a cloud remembered from an earlier
// login: two computers of one LAN or group prove to each other whichever cloud each met. The
// server program keeps its cloud's in every mode.
TEST(SearchServerRunCreate, TheCyclesModeChoosesTheProofSalt) {
  CreatePcInfo();
  core::SetProofCloudName("Harbour West");
  struct Case {
    const char* mode;
    const char* group;
    bool server;
    core::TProofSaltKind kind;
    const char* name;
  } cases[] = {
      {"ConnPc", "", false, core::TProofSaltKind::kCloud, "Harbour West"},
      {"Local", "", false, core::TProofSaltKind::kLan, ""},
      {"Group", "Dock Office", false, core::TProofSaltKind::kGroup, "Dock Office"},
      {"Local", "", true, core::TProofSaltKind::kCloud, "Harbour West"},
      {"Group", "Dock Office", true, core::TProofSaltKind::kCloud, "Harbour West"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.server ? " at a server" : ""));
    core::SetProofSalt(core::TProofSaltKind::kCloud);
    TMasterCycleVariant variant;
    variant.ProofSaltFollowsMode = !c.server;
    SetMasterCycleVariant(variant);
    MyNetworkConnInfo->SelectType = c.mode;
    MyNetworkConnInfo->SelectValue1 = c.group;
    const uint64_t generation = core::SecuritySettingsGeneration();
    TSearchServerRunCreate().get();
    const core::TProofSalt salt = core::ReadProofSalt();
    EXPECT_EQ(salt.Kind, c.kind);
    EXPECT_EQ(salt.Name, c.name);
    EXPECT_EQ(core::SecuritySettingsGeneration() != generation, c.kind != core::TProofSaltKind::kCloud)
        << "proofs made under another salt count no longer";
    // A sign-up from the login window proves within the cloud it chose, in any mode.
    {
      core::TProofCloudScope scope("Harbour East");
      EXPECT_EQ(core::ReadProofSalt().Kind, core::TProofSaltKind::kCloud);
      EXPECT_EQ(core::ReadProofSalt().Name, "Harbour East");
    }
    EXPECT_EQ(core::ReadProofSalt().Kind, c.kind);
  }
  SetMasterCycleVariant({});
  core::SetProofSalt(core::TProofSaltKind::kCloud);
  core::SetProofCloudName("");
  FreePcInfo();
}

// ---- addresses and ports ----

class ConfirmNetworkTest : public ::testing::Test {
 protected:
  ConfirmNetworkTest() { CreatePcInfo(); }
  ~ConfirmNetworkTest() override { FreePcInfo(); }
  void Confirm(TPortMapping* mapper = nullptr) { TConfirmNetworkInfoHandle(mapper).Upate(); }

  test::ScopedLoopbackNetwork net_;
};

TEST_F(ConfirmNetworkTest, PortSearchStartsAtTheStoredPortOrItsFallbackAndStoresTheFirstFree) {
  struct Case {
    const char* name;
    std::string lan, internet;
    int hold;  // a port taken before the search, 0: none
    int lan_from, internet_from;
  };
  const Case cases[] = {
      {"not numbers", "abc", "x", 0, kLanPortFallback, kInternetPortFallback},
      {"empty", "", "", 0, kLanPortFallback, kInternetPortFallback},
      {"out of range", "70000", "0", 0, kLanPortFallback, kInternetPortFallback},
      {"9393 taken", "9393", "16954", 9393, 9394, kInternetPortFallback},
      {"stored taken", "abc", "17001", 17001, kLanPortFallback, 17002},
  };
  for (const Case& c : cases) {
    platform::TcpListener held;
    if (c.hold) {
      ASSERT_TRUE(held.Listen(core::Settings().bind_address, c.hold)) << c.name;
    }
    PcInfo->LanPort = c.lan;
    PcInfo->InternetPort = c.internet;
    Confirm();
    EXPECT_EQ(PcInfo->LanPort.get(), std::to_string(FirstFreePort(c.lan_from))) << c.name;
    EXPECT_EQ(PcInfo->InternetPort.get(), std::to_string(FirstFreePort(c.internet_from))) << c.name;
  }
}

TEST_F(ConfirmNetworkTest, LanAddressPrefersTheStoredOneWhileItIsListedElseTheFirstOfTheList) {
  const std::string a = test::RandomLoopbackIp(), b = test::RandomLoopbackIp();
  test::ScopedEnv list("STOWHAVEN_LOCAL_IP", a + "," + b);

  PcInfo->SetLanInfo(b, "9393");
  PcInfo->LanIp = a;  // this run used the other one so far
  Confirm();
  EXPECT_EQ(PcInfo->LanIp.get(), b);

  PcInfo->SetLanInfo("10.1.2.3", "9393");
  Confirm();
  EXPECT_EQ(PcInfo->LanIp.get(), a);
  EXPECT_EQ(PcInfo->RealLanIp.get(), "10.1.2.3") << "the stored choice is kept";
}

TEST_F(ConfirmNetworkTest, InternetAddressComesFromTheGatewayThenTheEchoThenTheLanAddress) {
  PcInfo->SetLanInfo(net_.ip(), "9393");
  // No gateway, no web root: the LAN address, without any web call.
  Confirm();
  EXPECT_EQ(PcInfo->InternetIp.get(), net_.ip());

  GatewayScript script;
  script.internet_ip = "127.0.0.8";
  ScriptedGateway gateway(&script);
  Confirm(&gateway);
  EXPECT_EQ(PcInfo->InternetIp.get(), "127.0.0.8");
  EXPECT_EQ(script.ip_asks, 1);

  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string expected;  // empty: the LAN address
    size_t requests;
  };
  const Case cases[] = {
      {"address", 200, "127.0.0.9\r\nextra\r\n", "127.0.0.9", 1},
      {"not an address", 200, "127.0.0.9; rm -rf /\r\n", "", 1},
      {"server error", 503, "127.0.0.9", "", kInternetIpTries},
      {"empty reply", 200, "", "", kInternetIpTries},
  };
  for (const Case& c : cases) {
    test::FakeWebServer web;
    web.SetHandler([&](const test::FakeWebServer::Request&) {
      return test::FakeWebServer::Reply{c.status, c.body};
    });
    ASSERT_NE(web.Start(), 0);
    test::ScopedEnv root("STOWHAVEN_WEB_ROOT", web.Root());
    GatewayScript silent;  // a gateway that knows no address: asked 5 times, then the echo
    ScriptedGateway quiet(&silent);
    Confirm(&quiet);
    EXPECT_EQ(silent.ip_asks, kInternetIpTries) << c.name;
    EXPECT_EQ(PcInfo->InternetIp.get(), c.expected.empty() ? net_.ip() : c.expected) << c.name;
    EXPECT_EQ(web.Requests().size(), c.requests) << c.name;
  }
}

TEST_F(ConfirmNetworkTest, MappingTriesAHundredAndOnePortsAndMovesTheInternetPortOnlyOnSuccess) {
  PcInfo->SetLanInfo(net_.ip(), "9393");
  PcInfo->InternetPort = "abc";
  GatewayScript refusing;
  refusing.internet_ip = "127.0.0.8";
  ScriptedGateway gateway(&refusing);
  Confirm(&gateway);
  const std::string port = PcInfo->InternetPort.get();
  ASSERT_EQ(refusing.added.size(), static_cast<size_t>(kPortMappingTries));
  EXPECT_EQ(refusing.added.front(), std::make_pair(net_.ip(), port)) << "from the Internet port on";
  EXPECT_EQ(refusing.added.back().second, std::to_string(std::stoi(port) + kPortMappingTries - 1));
  EXPECT_EQ(PcInfo->InternetPort.get(), port) << "kept when nothing was mapped";

  GatewayScript accepting;
  accepting.internet_ip = "127.0.0.8";
  accepting.accept_from = std::stoi(port) + 3;
  ScriptedGateway gateway2(&accepting);
  Confirm(&gateway2);
  EXPECT_EQ(accepting.added.size(), 4u);
  EXPECT_EQ(PcInfo->InternetPort.get(), std::to_string(std::stoi(port) + 3)) << "the mapped port is kept";
}

}  // namespace
}  // namespace stow::network
