// A server that accepts connections and never answers must not hold a network restart or
// an exit: the real programs against such a server on loopback. The client asks it for its
// cloud name (it was typed into the login window), the server program links to it in
// connect-to-computer mode.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/server_peer.h"
#include "core/msg_base.h"
#include "network/lan_search.h"
#include "network/socket_util.h"
#include "network/tcp_conn.h"
#include "platform/socket.h"
#include "platform/udp_socket.h"
#include "support/tls_peer.h"

namespace stow::apps {
namespace {

// A TCP port on its own loopback address that refuses connections until Open, then accepts
// every one and keeps it open without a word.
class SilentServer {
 public:
  SilentServer() : ip_(test::RandomLoopbackIp()) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip_.c_str(), &addr.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      socklen_t len = sizeof addr;
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
      port_ = ntohs(addr.sin_port);
    }
  }
  ~SilentServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(fd_);
  }

  std::string address() const { return ip_ + ":" + std::to_string(port_); }
  const std::string& ip() const { return ip_; }
  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }

  void Open() {
    ASSERT_EQ(::listen(fd_, 16), 0);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        held_.push_back(c);
        ++accepted_;
      }
    });
  }

  // Waits (bounded) until more than |count| connections came.
  bool WaitAccepted(int count, std::chrono::seconds limit = 30s) const {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (accepted() > count) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

 private:
  std::string ip_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> held_;  // touched by the accept thread alone until it has ended
  std::thread thread_;
};

// Another computer of the LAN as far as the "SearchPc" rule needs one: it answers the
// connection handshake at its address, and asks a lone master to join it, which restarts
// that master's network.
class SearchingPc {
 public:
  SearchingPc() : ip_(test::RandomLoopbackIp()) {
    EXPECT_TRUE(listener_.Listen(ip_, 0));
    thread_ = std::thread([this] {
      for (int i = 0; i < 600 && !stop_; ++i) {
        auto socket = listener_.Accept(100);
        if (!socket || !test::AcceptTls(socket.get())) continue;
        network::MySocketUtil::SendJsonStr(socket.get(), "ConnResult", "OK");
        network::MySocketUtil::RevData(socket.get(), 5);
        network::MySocketUtil::SendJsonStr(socket.get(), "ConnEdition", "OK");
      }
    });
  }
  ~SearchingPc() {
    stop_ = true;
    listener_.Close();
    thread_.join();
  }

  void AskToJoin(const PeerClient& master, int udp_port) {
    network::TLanBroadcastMsg body;
    body.PcID = "PCS00009";
    body.PcName = "searcher";
    body.LanIp = ip_;
    body.LanPort = std::to_string(listener_.port());
    body.CloudIDNumMD5 = network::BroadcastIdValue("");
    body.BroadcastType = network::BroadcastType::kSearchPc;
    platform::UdpSocket socket;
    ASSERT_TRUE(socket.Bind(ip_, 0, false));
    ASSERT_TRUE(socket.SendTo(master.ip(), udp_port,
                              core::MsgUtil::getMsg(std::to_string(network::kConnEdition), body.getMsgStr())));
  }

 private:
  std::string ip_;
  platform::TcpListener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int Cycles(const Status& s) { return s.count("cycles") ? std::atoi(s.at("cycles").c_str()) : 0; }

TEST(NetworkStopTest, ClientRestartsAndExitsWhileATypedInServerNeverAnswers) {
  test::TempDir dir;
  const int udp_port = test::FreeUdpPort();
  SilentServer silent;
  ASSERT_NE(silent.port(), 0);
  PeerClient client(dir.path(), "PCA00001", udp_port, 8383);
  test::WriteFile(client.Data() + "/MyConfig.dat",
                  "[frmLogin]\ntbtnLoginCount=1\ntbtnLogin0=" + silent.address() + "\n");
  client.Start();
  // Up while the typed-in server still refuses: a lone master linked to itself.
  ASSERT_TRUE(client.WaitFor([&](const Status& s) { return IsMaster(s) && LinkedTo(s, "PCA00001"); }))
      << client.Report();

  // Now it answers connections and says nothing: the re-broadcast thread's next question
  // about its cloud name hangs there.
  silent.Open();
  ASSERT_TRUE(silent.WaitAccepted(0)) << client.Report();
  const int cycles = Cycles(client.ReadStatus());

  SearchingPc other;
  other.AskToJoin(client, udp_port);
  EXPECT_TRUE(client.WaitFor([&](const Status& s) { return Cycles(s) > cycles; }, 20s))
      << "the restart's stop waits for the hanging question\n" << client.Report();

  // The new cycle asks again from the bring-up thread itself; the exit ends that too.
  ASSERT_TRUE(silent.WaitAccepted(silent.accepted())) << client.Report();
  EXPECT_EQ(client.Stop(), 0) << "the program ends by itself, not by its watchdog\n" << client.Report();
}

TEST(NetworkStopTest, ServerExitsWhileTheComputerItLinksToNeverAnswers) {
  test::TempDir dir;
  SilentServer silent;
  ASSERT_NE(silent.port(), 0);
  silent.Open();
  std::unique_ptr<PeerClient> server = MakeServer(dir.path(), "SRVA0001", test::FreeUdpPort(), 8484);
  server->SeedState("<mnci><st>ConnPc</st><sv1>" + silent.ip() + "</sv1><sv2>" + std::to_string(silent.port()) +
                    "</sv2></mnci>");
  server->Start();
  ASSERT_TRUE(silent.WaitAccepted(0)) << server->Report();
  EXPECT_EQ(server->Stop(), 0) << "the server ends by itself, not by its watchdog\n" << server->Report();
}

}  // namespace
}  // namespace stow::apps
