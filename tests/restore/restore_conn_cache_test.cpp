// The restore connection cache against a scripted storage side on loopback: reuse after
// one "24" probe, the bound of ten, dead cached connections, refusals reaching the face of
// the asking kind, and the wait for a back-connection (who may connect back, notices, stop).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "network/socket_util.h"
#include "network/tcp_conn.h"
#include "fakes/scripted_storage_peer.h"
#include "restore/engines/restore_conn_cache.h"
#include "restore/restore_ops_fixture.h"
#include "support/tls_peer.h"

namespace stow::restore {
namespace {

using namespace std::chrono_literals;
namespace Sock = network::MySocketUtil;
using platform::TcpSocket;

constexpr char kStoragePc[] = "STOR0001";
constexpr char kOwner[] = "OWNR0001";
constexpr char kCloud[] = "/srv/cloud";
constexpr char kPath[] = "/home/a/docs";

using test::ScriptedStoragePeer;
int FreePort() { return ScriptedStoragePeer::FreePort(); }

// A connection type's handshake from the storage side to this computer's listener.
std::unique_ptr<TcpSocket> ConnectAs(const std::string& ip, int port, const char* type) {
  network::TMyTcpConn conn;
  conn.SetConnSocket(ip, std::to_string(port));
  conn.SetConnType(type);
  if (!conn.Conn()) return nullptr;
  return conn.TakeSocket();
}

// The storage computer's side, with the request header this test's requests send.
class ScriptedStorage : public ScriptedStoragePeer {
 public:
  // Accepts with "IsCloudBusy" = |busy| and checks the request header.
  std::unique_ptr<TcpSocket> Accept(const char* busy = "0", const char* cloud = kCloud) {
    auto s = Next();
    if (!s) return nullptr;
    Sock::SendJsonStr(s.get(), "IsCloudBusy", busy);
    if (std::string(busy) == "0") ExpectHeader(s.get(), cloud);
    return s;
  }
  static void ExpectHeader(TcpSocket* s, const char* cloud = kCloud) {
    EXPECT_EQ(Sock::RevJsonStr(s), cloud);
    EXPECT_EQ(Sock::RevJsonStr(s), kOwner) << "the owner of the backup, not this computer";
    EXPECT_EQ(Sock::RevJsonStr(s), kPath);
  }
};

class RestoreConnCacheTest : public test::RestoreOpsTest {
 protected:
  void SetUp() override {
    test::RestoreOpsTest::SetUp();
    bind_ = std::make_unique<test::ScopedEnv>("STOWHAVEN_BIND_ADDRESS", "127.0.0.1");
    // The one-minute back-connection wait becomes two seconds.
    scale_ = std::make_unique<test::ScopedEnv>("STOWHAVEN_TIME_SCALE", "30");
    storage_ = std::make_unique<ScriptedStorage>();
    ASSERT_GT(storage_->port(), 0);
    SetStorageAddress("127.0.0.1", storage_->port());
    network::AcceptDispatch::SetHandler(network::ConnType::kRestore,
                                        [this](std::unique_ptr<TcpSocket> s) { cache_.AddBackConn(std::move(s)); });
    Drop();
  }
  void TearDown() override {
    cache_.StopRun();
    storage_.reset();
    if (back_.valid()) back_.wait();
    SetRestoreDownSender({});
    scale_.reset();
    bind_.reset();
    test::RestoreOpsTest::TearDown();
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
  void SetCanConnectTo(bool value) {
    network::TNetPcSetCanConnectToInfo info(kStoragePc);
    info.SetCanConnectTo(value);
    info.Update();
  }
  // What the relay request "nb_rbc" makes the storage computer do; also records it.
  void OnBackConnRequest(std::function<void()> action) {
    RestoreDownSender sender;
    sender.SendMsgToPc = [this, action](const std::string& pc, std::unique_ptr<core::TMsgBase> m) {
      sent_.push_back(pc + " " + m->getMsgType());
      if (action) action();
    };
    SetRestoreDownSender(sender);
  }
  // The storage computer connects back from |ip| (in the background).
  void ConnectBackFrom(const std::string& ip) {
    back_ = std::async(std::launch::async, [ip, port = storage_->port()] {
      return ConnectAs(ip, port, network::ConnType::kRestore);
    });
  }

  std::future<std::unique_ptr<TcpSocket>> Request(const char* kind = RestoreConnType::kDown,
                                                  const char* cloud = kCloud) {
    const std::string from = std::string(kStoragePc) + ":" + cloud;
    return std::async(std::launch::async,
                      [this, kind, from] { return cache_.getRestoreConn(kPath, kOwner, from, kind); });
  }
  bool SawFace(const std::string& name) {
    for (const std::string& f : FaceNames())
      if (f == name) return true;
    return false;
  }

  const std::string from_ = std::string(kStoragePc) + ":" + kCloud;
  std::unique_ptr<test::ScopedEnv> bind_, scale_;
  std::unique_ptr<ScriptedStorage> storage_;
  std::future<std::unique_ptr<TcpSocket>> back_;
  TMyRestoreDownConnectHandler cache_;
};

TEST_F(RestoreConnCacheTest, SecondRequestReusesTheCachedConnectionAfterOneProbe) {
  auto first = Request();
  auto server = storage_->Accept();
  ASSERT_TRUE(server);
  auto client = first.get();
  ASSERT_TRUE(client);
  cache_.AddLastConn(from_, std::move(client));
  EXPECT_EQ(Sock::RevData(server.get(), 5), "-1") << "the request sequence is ended";
  EXPECT_EQ(cache_.getCacheCount(), 1u);

  // Keyed by computer: another storage folder of the same computer takes it too.
  auto second = Request(RestoreConnType::kExplorer, "/srv/other");
  EXPECT_EQ(Sock::RevData(server.get(), 5), "24");
  Sock::SendData(server.get(), "24");
  ScriptedStorage::ExpectHeader(server.get(), "/srv/other");
  ASSERT_TRUE(second.get());
  EXPECT_EQ(storage_->Accepted(), 0u) << "no new connection, no new handshake";
  EXPECT_EQ(cache_.getCacheCount(), 0u);
}

TEST_F(RestoreConnCacheTest, EleventhReturnedConnectionTellsTheOldestMinusOne) {
  std::vector<std::unique_ptr<TcpSocket>> servers, clients;
  for (size_t i = 0; i <= kMaxCachedRestoreConns; ++i) {
    auto request = Request();
    servers.push_back(storage_->Accept());
    ASSERT_TRUE(servers.back()) << i;
    clients.push_back(request.get());
    ASSERT_TRUE(clients.back()) << i;
  }
  for (auto& c : clients) cache_.AddLastConn(from_, std::move(c));
  EXPECT_EQ(cache_.getCacheCount(), kMaxCachedRestoreConns);
  EXPECT_EQ(Sock::RevData(servers[0].get(), 5), "-1");
  EXPECT_EQ(Sock::RevData(servers[0].get(), 5), "-1") << "the oldest is ended";
  EXPECT_EQ(Sock::RevData(servers[0].get(), 5), "");
  EXPECT_EQ(Sock::RevData(servers[1].get(), 5), "-1");
  EXPECT_EQ(servers[1]->WaitReadable(300), 0) << "the second oldest stays cached";
}

TEST_F(RestoreConnCacheTest, DeadOlderCachedConnectionIsDroppedAndTheYoungerUsed) {
  std::vector<std::unique_ptr<TcpSocket>> servers, clients;
  for (int i = 0; i < 2; ++i) {
    auto request = Request();
    servers.push_back(storage_->Accept());
    ASSERT_TRUE(servers.back());
    clients.push_back(request.get());
  }
  for (auto& c : clients) cache_.AddLastConn(from_, std::move(c));
  for (auto& s : servers) EXPECT_EQ(Sock::RevData(s.get(), 5), "-1");
  servers[0]->Close();  // the storage side ended the older idle connection

  auto request = Request();
  EXPECT_EQ(Sock::RevData(servers[1].get(), 5), "24");
  Sock::SendData(servers[1].get(), "24");
  ScriptedStorage::ExpectHeader(servers[1].get());
  EXPECT_TRUE(request.get());
  EXPECT_EQ(storage_->Accepted(), 0u);
  EXPECT_EQ(cache_.getCacheCount(), 0u);

  // With none left alive, a new connection is opened.
  auto again = Request();
  servers[1]->Close();
  EXPECT_TRUE(storage_->Accept());
  EXPECT_TRUE(again.get());
}

TEST_F(RestoreConnCacheTest, BrokenConnectionGivenBackIsClosedNotCached) {
  auto request = Request();
  auto server = storage_->Accept();
  ASSERT_TRUE(server);
  auto client = request.get();
  server->Close();
  // The end has reached this side (a TLS socket says so as -1 rather than as readable).
  ASSERT_NE(client->WaitReadable(5000), 0);
  cache_.AddLastConn(from_, std::move(client));
  cache_.AddLastConn(from_, nullptr);
  EXPECT_EQ(cache_.getCacheCount(), 0u);
}

TEST_F(RestoreConnCacheTest, OfflineComputerGetsNothingAndNoNotice) {
  network::TNetPcOfflineInfo(kStoragePc).Update();
  OnBackConnRequest(nullptr);
  EXPECT_FALSE(Request().get());
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(storage_->Accepted(), 0u);
  EXPECT_TRUE(FaceNames().empty());
}

TEST_F(RestoreConnCacheTest, UnreachableComputerIsAskedThroughTheRelayAndConnectsBack) {
  SetStorageAddress("127.0.0.1", FreePort());  // nothing listens there
  OnBackConnRequest([this] { ConnectBackFrom("127.0.0.1"); });
  auto client = Request().get();
  ASSERT_TRUE(client);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0], std::string(kStoragePc) + " nb_rbc");
  EXPECT_FALSE(network::MyNetPcInfoReadUtil::ReadIsCanConnectTo(kStoragePc));
  auto server = back_.get();
  ASSERT_TRUE(server);
  ScriptedStorage::ExpectHeader(server.get());

  // Taken only once: a second connection for the same request is closed.
  auto late = ConnectAs("127.0.0.1", storage_->port(), network::ConnType::kRestore);
  ASSERT_TRUE(late);
  EXPECT_EQ(Sock::RevData(late.get(), 5), "");
}

// With no relay link the request for a back-connection cannot go out: the failed connect
// is reported at once instead of ending, unreported, in the wait for an answer.
TEST_F(RestoreConnCacheTest, WithoutARelayLinkAFailedConnectIsReportedAtOnce) {
  SetStorageAddress("127.0.0.1", FreePort());  // nothing listens there
  SetRestoreDownSender({});                     // and no relay client is linked
  for (const char* kind : {RestoreConnType::kDown, RestoreConnType::kSearch}) {
    SCOPED_TRACE(kind);
    Drop();
    EXPECT_FALSE(Request(kind).get());
    EXPECT_TRUE(SawFace(kind == RestoreConnType::kDown ? "TRestoreDownSetIsConnectedFace" : "TRestoreSearchNotConnFace"));
  }
}

// The storage computer restarted under a connect: the mark sends that request through the
// relay, but the next one looks directly first and gets through without the relay's wait.
TEST_F(RestoreConnCacheTest, AfterAFailedConnectTheNextRequestConnectsDirectly) {
  SetStorageAddress("127.0.0.1", FreePort());  // down for the moment
  OnBackConnRequest([this] { cache_.BackConnError(kStoragePc); });
  EXPECT_FALSE(Request().get());
  ASSERT_EQ(sent_.size(), 1u) << "the failed connect went the relay's way";
  EXPECT_FALSE(network::MyNetPcInfoReadUtil::ReadIsCanConnectTo(kStoragePc));
  EXPECT_FALSE(cache_.getIsQuickConnect());

  // Up again, at the address it had; the back-connection is no longer allowed either.
  SetStorageAddress("127.0.0.1", storage_->port());
  Drop();
  auto request = Request();
  auto server = storage_->Accept();
  ASSERT_TRUE(server);
  EXPECT_TRUE(request.get());
  EXPECT_TRUE(cache_.getIsQuickConnect()) << "the marked computer got the short connect";
  EXPECT_TRUE(sent_.empty()) << "no back-connection asked, so no wait for one";
  EXPECT_TRUE(network::MyNetPcInfoReadUtil::ReadIsCanConnectTo(kStoragePc)) << "the mark is cleared";
  EXPECT_FALSE(SawFace("TRestoreDownSetIsConnectedFace"));
}

TEST_F(RestoreConnCacheTest, AnAddressConfirmedAfterTheOnlineNoticeIsWaitedForAndNotMarked) {
  // Online, but the contact that confirms its address has not ended yet.
  {
    network::TNetPcSocketInfo none(kStoragePc);  // holds the model's lock while it lives
    none.SetSocket("", "");
    none.Update();
  }
  OnBackConnRequest([this] { cache_.BackConnError(kStoragePc); });
  auto request = Request();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  SetStorageAddress("127.0.0.1", storage_->port());
  auto server = storage_->Accept();
  ASSERT_TRUE(server);
  EXPECT_TRUE(request.get());
  EXPECT_TRUE(sent_.empty()) << "no back-connection asked";
  EXPECT_TRUE(network::MyNetPcInfoReadUtil::ReadIsCanConnectTo(kStoragePc)) << "no mark";
}

TEST_F(RestoreConnCacheTest, StrayBackConnectionsAreClosed) {
  // Nothing waits.
  auto unasked = ConnectAs("127.0.0.1", storage_->port(), network::ConnType::kRestore);
  ASSERT_TRUE(unasked);
  EXPECT_EQ(Sock::RevData(unasked.get(), 5), "");

  // A wait for the computer known by another key; the connection comes from its address
  // with this process's key.
  ASSERT_EQ(network::TNetPcPinKeyInfo(kStoragePc).Update(test::FakePeerTls()->OwnKey()),
            network::TNetPcPinKeyInfo::TResult::kPinned);
  SetStorageAddress("127.0.0.1", FreePort());
  SetCanConnectTo(false);
  OnBackConnRequest([this] { ConnectBackFrom("127.0.0.1"); });
  EXPECT_FALSE(Request().get()) << "the wait runs out";
  auto forged = back_.get();
  ASSERT_TRUE(forged);
  EXPECT_EQ(Sock::RevData(forged.get(), 5), "") << "closed without a header";
  EXPECT_TRUE(FaceNames().empty()) << "a time-out shows nothing";
}

// Which face a refusal reaches, per kind and refusal.
TEST_F(RestoreConnCacheTest, BusyAndNotConnectedReachTheAskingKindsFace) {
  // A browse of an item whose job restores deleted files reports to the recycled tab.
  TRestoreDownAddParams deleted = Job(kPath, from_, kOwner);
  deleted.IsDeleted = true;
  RestoreDownUserApi::AddNetworkItem(deleted);
  struct Kind {
    const char* kind;
    const char* busy_face;
    const char* not_conn_face;
  };
  const Kind kinds[] = {
      {RestoreConnType::kDown, "TRestoreDownSetIsDesBusyFace", "TRestoreDownSetIsConnectedFace"},
      {RestoreConnType::kExplorer, "TRestoreDeleteExplorerBusyFace", "TRestoreDeleteExplorerNotConnFace"},
      {RestoreConnType::kSearch, "TRestoreSearchBusyFace", "TRestoreSearchNotConnFace"},
      {RestoreConnType::kPreview, "TSharePreivewBusyFace", "TSharePreivewNotConnFace"},
  };
  enum Refusal { kDirectBusy, kRelayedBusy, kRelayedError, kNoBackConn };
  for (const Kind& k : kinds) {
    for (Refusal r : {kDirectBusy, kRelayedBusy, kRelayedError, kNoBackConn}) {
      SCOPED_TRACE(std::string(k.kind) + " refusal " + std::to_string(r));
      // Only the direct refusal reaches the storage side; the others find nothing listening.
      SetStorageAddress("127.0.0.1", r == kDirectBusy ? storage_->port() : FreePort());
      {
        network::TNetPcSetCanConnectFromInfo info(kStoragePc);
        info.SetCanConnectFrom(r != kNoBackConn);
        info.Update();
      }
      SetCanConnectTo(r == kDirectBusy);
      std::thread notifier;
      OnBackConnRequest([this, r, &notifier] {
        notifier = std::thread([this, r] {
          // A notice of another computer changes nothing.
          cache_.BackConnBusy("OTHER001");
          cache_.BackConnError("OTHER001");
          if (r == kRelayedBusy)
            cache_.BackConnBusy(kStoragePc);
          else
            cache_.BackConnError(kStoragePc);
        });
      });
      Drop();
      auto request = Request(k.kind);
      std::unique_ptr<TcpSocket> server;
      if (r == kDirectBusy) server = storage_->Accept("-1");
      EXPECT_FALSE(request.get());
      // The notices' thread must be gone before the cache is.
      if (notifier.joinable()) notifier.join();
      const bool busy = r == kDirectBusy || r == kRelayedBusy;
      const auto faces = FaceNames();
      auto saw = [&](const char* f) { return std::find(faces.begin(), faces.end(), f) != faces.end(); };
      EXPECT_EQ(saw(k.busy_face), busy);
      EXPECT_EQ(saw(k.not_conn_face), !busy);
      EXPECT_EQ(network::MyNetPcInfoReadUtil::ReadIsCanConnectFrom(kStoragePc),
                r == kDirectBusy || r == kRelayedBusy);
    }
  }
}

TEST_F(RestoreConnCacheTest, BackConnectionWaitEndsOnStopOrWhenTheKindsQueueStops) {
  TMyRestoreSearchHandler search;
  MyRestoreSearchHandler = &search;
  SetStorageAddress("127.0.0.1", FreePort());
  SetCanConnectTo(false);
  std::promise<void> asked;
  OnBackConnRequest([&] {
    asked.set_value();
    search.IsRestoreRun = false;  // the window's "Stop"
  });
  // The queue stopping ends the wait without a notice; nothing arrives, so no time-out is
  // needed for the request to end.
  EXPECT_FALSE(Request(RestoreConnType::kSearch).get());
  EXPECT_EQ(asked.get_future().wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(FaceNames().empty());
  MyRestoreSearchHandler = nullptr;

  std::promise<void> asked_down;
  OnBackConnRequest([&] { asked_down.set_value(); });
  auto request = Request();
  ASSERT_EQ(asked_down.get_future().wait_for(5s), std::future_status::ready);
  cache_.StopRun();
  EXPECT_FALSE(request.get());
  EXPECT_FALSE(Request().get()) << "a stopped cache gives nothing";
}

}  // namespace
}  // namespace stow::restore
