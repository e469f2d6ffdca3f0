// The server program's network cycle in LAN mode, run in a core of its own on loopback and
// heard on the broadcast port: its start broadcast, its announcement as master, its waits
// and its repeated search while master.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/msg_base.h"
#include "core/settings.h"
#include "core/stowhaven.h"
#include "core/system_integration.h"
#include "core/xml_state.h"
#include "network/lan_search.h"
#include "network/network_steps.h"
#include "network/pc_info.h"
#include "network/relay_client.h"
#include "network/relay_server.h"
#include "network/search_master.h"
#include "network/tcp_conn.h"
#include "platform/udp_socket.h"
#include "server/election_variants.h"
#include "support/loopback_net.h"
#include "support/test_support.h"

namespace stow::server {
namespace {

using namespace std::chrono_literals;

// One datagram this computer sent, as heard on the broadcast port.
struct Heard {
  std::string pc_id;
  std::string type;  // the envelope's: the edition or "MobileBroadcastReturnMsg"
  std::string kind;  // BroadcastType, or the announcement's type
  std::string cloud_name;
  bool is_client = true;
};

// Listens on the broadcast port beside the server and keeps what it hears.
class BroadcastEar {
 public:
  BroadcastEar() {
    bound_ = socket_.Bind("", core::Settings().udp_port, true);
    thread_ = std::thread([this] { Listen(); });
  }
  ~BroadcastEar() {
    stop_ = true;
    thread_.join();
  }
  bool bound() const { return bound_; }
  // What |pc_id| sent so far.
  std::vector<Heard> Snapshot(const std::string& pc_id) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Heard> sent;
    for (const Heard& h : heard_)
      if (h.pc_id == pc_id) sent.push_back(h);
    return sent;
  }
  // Waits up to 60 s for a datagram of |kind| from |pc_id|.
  bool WaitFor(const std::string& pc_id, const std::string& kind) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 60s, [&] {
      for (const Heard& h : heard_)
        if (h.pc_id == pc_id && h.kind == kind) return true;
      return false;
    });
  }

 private:
  void Listen() {
    while (!stop_) {
      std::string data;
      if (socket_.ReceiveFrom(&data, nullptr, nullptr, 100) != platform::UdpSocket::RecvStatus::kOk) continue;
      core::TMsgInfo envelope;
      envelope.SetMsg(data);
      Heard h;
      h.type = envelope.MsgType;
      if (h.type == "MobileBroadcastReturnMsg") {
        network::TMobileBroadcastReturnMsg msg;
        msg.WithServerInfo = true;
        msg.SetMsgStr(envelope.MsgStr);
        h.pc_id = msg.PcID;
        h.kind = h.type;
        h.cloud_name = msg.CloudName;
      } else {
        network::TLanBroadcastMsg msg;
        msg.WithCloudName = true;
        msg.SetMsgStr(envelope.MsgStr);
        h.pc_id = msg.PcID;
        h.kind = msg.BroadcastType;
        h.cloud_name = msg.CloudName;
        h.is_client = msg.IsClient;
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        heard_.push_back(h);
      }
      cv_.notify_all();
    }
  }

 private:
  platform::UdpSocket socket_;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Heard> heard_;
  std::thread thread_;
};

// Time scale 4: the ping wait and the server's wait take 1 s, the repeated search 5 s.
class ServerCycleTest : public ::testing::Test {
 protected:
  ServerCycleTest() : data_("STOWHAVEN_DATA_DIR", dir_.path()), scale_("STOWHAVEN_TIME_SCALE", "4") {
    InstallServerElection();
    core::StowhavenSteps() = core::TStowhavenSteps{};
    network::FillNetworkSteps(core::StowhavenSteps());
    core::StowhavenSteps().StartSearchMaster = {};
    core_ = std::make_unique<core::TStowhaven>();
    network::PcInfo->CloudName = "Home Cloud";
    core::TCloudSafeSettingInfo safe;
    safe.IsCloudSafe = true;
    safe.CloudIDNum = "4711";
    core::SetCloudSafe(safe);
  }
  ~ServerCycleTest() override {
    core_.reset();
    core::MyXmlUtil::FreeXml();
    core::StowhavenSteps() = core::TStowhavenSteps{};
    UninstallServerElection();
  }

  test::TempDir dir_;
  test::ScopedEnv data_, scale_;
  test::ScopedLoopbackNetwork net_;
  BroadcastEar ear_;
  // What the cycle's steps saw; the step hook runs on the cycle's thread until the core ends.
  std::mutex mu_;
  int server_wait_ = -1;
  bool announced_before_master_ = true;
  std::unique_ptr<core::TStowhaven> core_;
};

TEST_F(ServerCycleTest, LoneServerAnnouncesItselfAfterBecomingMasterAndSearchesAgainWhileMaster) {
  ASSERT_TRUE(ear_.bound());
  const std::string own = network::PcInfo->PcID.get();
  network::MySearchMasterHandler->SetStepHook([this, own](const std::string& step, int value) {
    std::lock_guard<std::mutex> lock(mu_);
    if (step == "ServerWait" && server_wait_ < 0) server_wait_ = value;
    if (step == "BeServer" && value == 1) {
      announced_before_master_ = false;
      for (const Heard& h : ear_.Snapshot(own)) announced_before_master_ |= h.kind == "MobileBroadcastReturnMsg";
    }
  });
  network::MySearchMasterHandler->StartRun();

  ASSERT_TRUE(ear_.WaitFor(own, "MobileBroadcastReturnMsg"));
  ASSERT_TRUE(ear_.WaitFor(own, "SearchPc"));
  {
    std::lock_guard<std::mutex> lock(mu_);
    EXPECT_FALSE(announced_before_master_);
    EXPECT_EQ(server_wait_, core::ScaledSeconds(kElectionServerWaitSeconds));
  }
  EXPECT_TRUE(network::MyServer->getIsBeServer());
  for (int i = 0; i < 600 && !network::MyClient->getIsConnServer(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(network::MyClient->getIsConnServer()) << "the master links to itself";
  std::vector<Heard> heard = ear_.Snapshot(own);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.front().kind, "StartLan");
  for (const Heard& h : heard) {
    SCOPED_TRACE(h.kind);
    EXPECT_NE(h.kind, "MobileSearch") << "the server sends no client search";
    EXPECT_EQ(h.cloud_name, "Home Cloud");
    if (h.type == std::to_string(network::kConnEdition)) {
      EXPECT_FALSE(h.is_client);
    }
  }
}

}  // namespace
}  // namespace stow::server
