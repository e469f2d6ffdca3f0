// The backup connection pool against a scripted storage side on loopback: reuse after the
// "24" probe, the pool's bound, dead pooled connections, busy refusals, and the wait for a
// back-connection (who may connect back, notices, stop).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "backup/backup_conn_pool.h"
#include "backup/ops_fixture.h"
#include "core/settings.h"
#include "network/socket_util.h"
#include "network/tcp_conn.h"
#include "support/tls_peer.h"

namespace stow::backup {
namespace {

using namespace std::chrono_literals;
namespace Sock = network::MySocketUtil;
using platform::TcpSocket;

constexpr char kStoragePc[] = "STOR0001";
constexpr char kCloud[] = "/srv/cloud";
constexpr char kSource[] = "/home/a/docs";

int FreePort() {
  platform::TcpListener probe;
  if (!probe.Listen("127.0.0.1", 0)) return 0;
  int port = probe.port();
  probe.Close();
  return port;
}

// The storage computer's side of the connections: the real listener and handshake, then
// the test scripts each accepted connection.
class ScriptedStorage {
 public:
  ScriptedStorage() {
    network::AcceptDispatch::SetHandler(network::ConnType::kCloudFileRequest, [this](std::unique_ptr<TcpSocket> s) {
      std::lock_guard<std::mutex> lock(mu_);
      accepted_.push_back(std::move(s));
      cv_.notify_all();
    });
    for (int i = 0; i < 20 && port_ == 0; ++i) {
      int p = FreePort();
      if (p > 0 && listener_.StartListenLan(p)) port_ = p;
    }
  }
  ~ScriptedStorage() { network::AcceptDispatch::ClearHandlers(); }

  int port() const { return port_; }

  // The next accepted connection (after the handshake), or null after 5 seconds.
  std::unique_ptr<TcpSocket> Next() {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, 5s, [&] { return !accepted_.empty(); })) return nullptr;
    auto s = std::move(accepted_.front());
    accepted_.pop_front();
    return s;
  }
  size_t Waiting() {
    std::lock_guard<std::mutex> lock(mu_);
    return accepted_.size();
  }

  // Accepts with "IsCloudBusy" = |busy| and checks the dialogue header.
  std::unique_ptr<TcpSocket> AcceptItem(const char* busy = "0") {
    auto s = Next();
    if (!s) return nullptr;
    Sock::SendJsonStr(s.get(), "IsCloudBusy", busy);
    if (std::string(busy) != "0") return s;
    ExpectHeader(s.get());
    return s;
  }

  static void ExpectHeader(TcpSocket* s) {
    EXPECT_EQ(Sock::RevJsonStr(s), kCloud);
    EXPECT_EQ(Sock::RevJsonStr(s), "MYPC0001");
    EXPECT_EQ(Sock::RevJsonStr(s), kSource);
  }

 private:
  network::TMyListener listener_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<TcpSocket>> accepted_;
};

class BackupConnPoolTest : public test::OpsTest {
 protected:
  void SetUp() override {
    test::OpsTest::SetUp();
    bind_ = std::make_unique<test::ScopedEnv>("STOWHAVEN_BIND_ADDRESS", "127.0.0.1");
    // The one-minute back-connection wait becomes two seconds.
    scale_ = std::make_unique<test::ScopedEnv>("STOWHAVEN_TIME_SCALE", "30");
    storage_ = std::make_unique<ScriptedStorage>();
    ASSERT_GT(storage_->port(), 0);
    SetStorageAddress("127.0.0.1", storage_->port());
    DesItemAppApi::AddNetworkItem(des_, 0);
    AllowPath(kSource);
    BackupItemUserApi::AddItem(des_, kSource, core::TBackupConfigInfo{});
    Drop();
  }
  void TearDown() override {
    SetBackConnRequestHook(nullptr);
    pool_.StopRun();
    storage_.reset();
    scale_.reset();
    bind_.reset();
    test::OpsTest::TearDown();
  }

  void SetStorageAddress(const std::string& ip, int port) {
    network::TNetPcAddInfo add(kStoragePc);
    add.SetPcName("storage");
    add.Update();
    network::TNetPcSocketInfo socket(kStoragePc);
    socket.SetSocket(ip, std::to_string(port));
    socket.Update();
    network::TNetPcOnlineInfo(kStoragePc).Update();
  }
  // The back-connection wait as this fixture scales it: what "ended early" is measured by.
  static std::chrono::milliseconds BackConnWait() {
    return std::chrono::seconds(core::ScaledSeconds(kBackConnWaitSeconds));
  }
  void SetCanConnectTo(bool value) {
    network::TNetPcSetCanConnectToInfo info(kStoragePc);
    info.SetCanConnectTo(value);
    info.Update();
  }

  std::future<std::unique_ptr<TcpSocket>> Request(const char* conn = BackupConnType::kBackup) {
    return std::async(std::launch::async, [this, conn] { return pool_.getBackupPcConn(des_, kSource, conn); });
  }
  bool IsBusy() {
    for (const auto& key : BackupItemInfoReadUtil::ReadDesBusyList())
      if (key->DesItem == des_ && key->BackupPath == kSource) return true;
    return false;
  }
  bool SawFace(const std::string& name) {
    for (const std::string& f : FaceNames())
      if (f == name) return true;
    return false;
  }

  const std::string des_ = std::string(kStoragePc) + ":" + kCloud;
  std::unique_ptr<test::ScopedEnv> bind_, scale_;
  std::unique_ptr<ScriptedStorage> storage_;
  TMyBackupFileConnectHandler pool_;
};

TEST_F(BackupConnPoolTest, ReturnedConnectionIsReusedAfterTheProbeWithANewDialogue) {
  auto first = Request();
  auto server = storage_->AcceptItem();
  ASSERT_TRUE(server);
  auto client = first.get();
  ASSERT_TRUE(client);

  pool_.AddLastConn(des_, std::move(client));
  EXPECT_EQ(Sock::RevData(server.get(), 5), "-1") << "the item dialogue is ended";
  EXPECT_EQ(pool_.getPoolCount(), 1u);

  auto second = Request();
  EXPECT_EQ(Sock::RevData(server.get(), 5), "24");
  Sock::SendData(server.get(), "24");
  ScriptedStorage::ExpectHeader(server.get());
  ASSERT_TRUE(second.get());
  EXPECT_EQ(storage_->Waiting(), 0u) << "no new connection was opened";
  EXPECT_EQ(pool_.getPoolCount(), 0u);
}

TEST_F(BackupConnPoolTest, EleventhReturnedConnectionClosesTheOldest) {
  std::vector<std::unique_ptr<TcpSocket>> servers, clients;
  for (size_t i = 0; i <= kMaxPooledBackupConns; ++i) {
    auto request = Request();
    servers.push_back(storage_->AcceptItem());
    ASSERT_TRUE(servers.back()) << i;
    clients.push_back(request.get());
    ASSERT_TRUE(clients.back()) << i;
  }
  for (auto& c : clients) pool_.AddLastConn(des_, std::move(c));
  EXPECT_EQ(pool_.getPoolCount(), kMaxPooledBackupConns);
  // The oldest got the end of its dialogue, then the end of the connection, then EOF.
  EXPECT_EQ(Sock::RevData(servers[0].get(), 5), "-1");
  EXPECT_EQ(Sock::RevData(servers[0].get(), 5), "-1");
  EXPECT_EQ(Sock::RevData(servers[0].get(), 5), "");
  EXPECT_EQ(Sock::RevData(servers[1].get(), 5), "-1");
  EXPECT_EQ(servers[1]->WaitReadable(300), 0) << "the second oldest stays pooled";
}

TEST_F(BackupConnPoolTest, DeadPooledConnectionIsDroppedAndANewOneOpened) {
  auto first = Request();
  auto server = storage_->AcceptItem();
  ASSERT_TRUE(server);
  pool_.AddLastConn(des_, first.get());
  EXPECT_EQ(Sock::RevData(server.get(), 5), "-1");
  server->Close();  // the storage side ended the idle connection

  auto second = Request();
  auto fresh = storage_->AcceptItem();
  ASSERT_TRUE(fresh) << "a new connection replaces the dead one";
  EXPECT_TRUE(second.get());
}

TEST_F(BackupConnPoolTest, BusyOrSilentStorageGivesNoConnectionAndMarksTheItem) {
  for (const char* reply : {"-1", "garbage"}) {
    BackupItemAppApi::SetIsDesBusy(des_, kSource, false);
    auto request = Request();
    auto server = storage_->AcceptItem(reply);
    ASSERT_TRUE(server) << reply;
    EXPECT_FALSE(request.get()) << reply;
    EXPECT_TRUE(IsBusy()) << reply;
  }
  // A log action is refused the same way, but only the log window is told.
  BackupItemAppApi::SetIsDesBusy(des_, kSource, false);
  Drop();
  auto request = Request(BackupConnType::kLog);
  auto server = storage_->Next();
  ASSERT_TRUE(server);
  server->Close();  // closes without an answer
  EXPECT_FALSE(request.get());
  EXPECT_FALSE(IsBusy());
  EXPECT_TRUE(SawFace("TLogFileBusyFace"));
}

TEST_F(BackupConnPoolTest, OfflineComputerGetsNoConnectionAndNoFlag) {
  network::TNetPcOfflineInfo(kStoragePc).Update();
  bool asked = false;
  SetBackConnRequestHook([&](const std::string&) { return asked = true; });
  EXPECT_FALSE(Request().get());
  EXPECT_FALSE(asked);
  EXPECT_FALSE(IsBusy());
  EXPECT_EQ(storage_->Waiting(), 0u);
  EXPECT_TRUE(FaceNames().empty());
}

// The online notice that starts a run may come before the computer's address is confirmed:
// that is waited for, and no failed connect is recorded for it.
TEST_F(BackupConnPoolTest, ComputerOnlineBeforeItsAddressIsKnownIsWaitedForAndNotMarked) {
  auto forget_address = [] {
    network::TNetPcSocketInfo socket(kStoragePc);
    socket.SetSocket("", "");
    socket.Update();
  };
  bool asked = false;
  SetBackConnRequestHook([&](const std::string&) { return asked = true; });
  forget_address();
  auto request = Request();
  std::this_thread::sleep_for(300ms);
  SetStorageAddress("127.0.0.1", storage_->port());
  ASSERT_TRUE(storage_->AcceptItem());
  EXPECT_TRUE(request.get());
  EXPECT_TRUE(network::MyNetPcInfoReadUtil::ReadIsCanConnectTo(kStoragePc));
  EXPECT_FALSE(asked);

  // No address comes: nothing to try, no mark, no back-connection (its sender could not be
  // checked), and the destination shows that it cannot be reached.
  forget_address();
  Drop();
  EXPECT_FALSE(Request().get());
  EXPECT_TRUE(network::MyNetPcInfoReadUtil::ReadIsCanConnectTo(kStoragePc));
  EXPECT_FALSE(asked);
  EXPECT_TRUE(SawFace("TDesItemSetIsConnectedFace"));
}

TEST_F(BackupConnPoolTest, UnreachableComputerIsAskedToConnectBackAndTheRunGoesOnOnIt) {
  // Nothing listens there: the direct connect fails.
  SetStorageAddress("127.0.0.1", FreePort());
  std::future<std::unique_ptr<TcpSocket>> back;
  SetBackConnRequestHook([&](const std::string& pc) {
    EXPECT_EQ(pc, kStoragePc);
    // The storage computer connects back to this computer's listener.
    back = std::async(std::launch::async, [port = storage_->port()]() -> std::unique_ptr<TcpSocket> {
      network::TMyTcpConn conn;
      conn.SetConnSocket("127.0.0.1", std::to_string(port));
      conn.SetConnType(network::ConnType::kBackup);
      if (!conn.Conn()) return nullptr;
      return conn.TakeSocket();
    });
    return true;
  });
  network::AcceptDispatch::SetHandler(network::ConnType::kBackup, [this](std::unique_ptr<TcpSocket> s) {
    pool_.AddBackConn(std::move(s));
  });
  auto client = Request().get();
  ASSERT_TRUE(client);
  EXPECT_FALSE(network::MyNetPcInfoReadUtil::ReadIsCanConnectTo(kStoragePc));
  auto server = back.get();
  ASSERT_TRUE(server);
  ScriptedStorage::ExpectHeader(server.get());

  // The flag stays: the next request asks for a back-connection at once.
  int asked = 0;
  SetBackConnRequestHook([&](const std::string&) {
    ++asked;
    return false;  // the relay link is down: nothing to wait for
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Request().get());
  EXPECT_EQ(asked, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, BackConnWait()) << "nothing was waited for";
}

TEST_F(BackupConnPoolTest, BackConnectionIsTakenOnlyWithTheAwaitedKeyWhileItsRequestWaits) {
  SetCanConnectTo(false);
  // Unasked: closed at once.
  {
    network::TMyTcpConn conn;
    conn.SetConnSocket("127.0.0.1", std::to_string(storage_->port()));
    conn.SetConnType(network::ConnType::kBackup);
    network::AcceptDispatch::SetHandler(network::ConnType::kBackup,
                                        [this](std::unique_ptr<TcpSocket> s) { pool_.AddBackConn(std::move(s)); });
    ASSERT_TRUE(conn.Conn());
    auto s = conn.TakeSocket();
    EXPECT_EQ(Sock::RevData(s.get(), 5), "") << "nothing waits: the connection is closed";
  }
  // Asked, but the connection comes from the computer's address with another key than the
  // one pinned for it (the connections of this test carry this process's key).
  ASSERT_EQ(network::TNetPcPinKeyInfo(kStoragePc).Update(test::FakePeerTls()->OwnKey()),
            network::TNetPcPinKeyInfo::TResult::kPinned);
  SetStorageAddress("127.0.0.1", storage_->port());
  SetCanConnectTo(false);
  std::future<std::string> forged;
  SetBackConnRequestHook([&](const std::string&) {
    forged = std::async(std::launch::async, [port = storage_->port()] {
      network::TMyTcpConn conn;
      conn.SetConnSocket("127.0.0.1", std::to_string(port));
      conn.SetConnType(network::ConnType::kBackup);
      if (!conn.Conn()) return std::string("no handshake");
      auto s = conn.TakeSocket();
      return Sock::RevData(s.get(), 5);
    });
    return true;
  });
  Drop();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Request().get()) << "the wait runs out";
  EXPECT_GE(std::chrono::steady_clock::now() - start, BackConnWait() * 3 / 4);
  EXPECT_EQ(forged.get(), "") << "closed without a header";
  EXPECT_FALSE(IsBusy());
  EXPECT_TRUE(SawFace("TDesItemSetIsConnectedFace")) << "the run out wait shows the destination not connected";
}

TEST_F(BackupConnPoolTest, BusyAndErrorNoticesEndTheWait) {
  struct Case {
    const char* name;
    bool busy;
  };
  for (const Case& c : {Case{"busy", true}, Case{"error", false}}) {
    SetStorageAddress("127.0.0.1", storage_->port());
    SetCanConnectTo(false);
    BackupItemAppApi::SetIsDesBusy(des_, kSource, false);
    Drop();
    SetBackConnRequestHook([&](const std::string&) {
      std::thread([this, c] {
        std::this_thread::sleep_for(100ms);
        // A notice of another computer changes nothing.
        pool_.BackConnBusy("OTHER001");
        pool_.BackConnError("OTHER001");
        if (c.busy)
          pool_.BackConnBusy(kStoragePc);
        else
          pool_.BackConnError(kStoragePc);
      }).detach();
      return true;
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Request().get()) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, BackConnWait()) << c.name << ": ended before the wait ran out";
    EXPECT_EQ(IsBusy(), c.busy) << c.name;
    EXPECT_EQ(network::MyNetPcInfoReadUtil::ReadIsCanConnectFrom(kStoragePc), c.busy) << c.name;
    EXPECT_EQ(SawFace("TDesItemSetIsConnectedFace"), !c.busy) << c.name;
  }
  // A computer that cannot connect back is not asked; the destination shows not connected.
  bool asked = false;
  SetBackConnRequestHook([&](const std::string&) { return asked = true; });
  Drop();
  EXPECT_FALSE(Request().get());
  EXPECT_FALSE(asked);
  EXPECT_TRUE(SawFace("TDesItemSetIsConnectedFace"));
}

TEST_F(BackupConnPoolTest, StopEndsABackConnectionWaitAndClosesPooledConnections) {
  auto first = Request();
  auto server = storage_->AcceptItem();
  ASSERT_TRUE(server);
  pool_.AddLastConn(des_, first.get());
  EXPECT_EQ(Sock::RevData(server.get(), 5), "-1");

  // The pooled connection is probed first; it answers nothing, then the computer is asked
  // to connect back.
  server->Close();
  SetCanConnectTo(false);
  std::promise<void> asked;
  SetBackConnRequestHook([&](const std::string&) {
    asked.set_value();
    return true;
  });
  Drop();
  auto start = std::chrono::steady_clock::now();
  auto request = Request();
  ASSERT_EQ(asked.get_future().wait_for(5s), std::future_status::ready);
  pool_.StopRun();
  EXPECT_FALSE(request.get());
  EXPECT_FALSE(SawFace("TDesItemSetIsConnectedFace")) << "a stop is no failure to show";
  EXPECT_LT(std::chrono::steady_clock::now() - start, BackConnWait()) << "ended before the wait ran out";
  EXPECT_FALSE(Request().get()) << "a stopped pool gives nothing";
}

TEST_F(BackupConnPoolTest, StopClosesEveryPooledConnection) {
  std::vector<std::unique_ptr<TcpSocket>> servers;
  std::vector<std::unique_ptr<TcpSocket>> clients;
  for (int i = 0; i < 2; ++i) {
    auto request = Request();
    servers.push_back(storage_->AcceptItem());
    ASSERT_TRUE(servers.back());
    clients.push_back(request.get());
  }
  for (auto& c : clients) pool_.AddLastConn(des_, std::move(c));
  pool_.StopRun();
  for (auto& s : servers) {
    EXPECT_EQ(Sock::RevData(s.get(), 5), "-1");
    EXPECT_EQ(Sock::RevData(s.get(), 5), "-1");
    EXPECT_EQ(Sock::RevData(s.get(), 5), "");
  }
  EXPECT_EQ(pool_.getPoolCount(), 0u);
}

}  // namespace
}  // namespace stow::backup
