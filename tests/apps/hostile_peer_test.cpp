// A running client program faced with a peer that lies or misbehaves: each attempt is
// refused, changes nothing the program knows, and the program goes on serving a real
// computer afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "apps/peer_client.h"
#include "core/msg_base.h"
#include "network/lan_search.h"
#include "network/relay_msgs.h"
#include "network/socket_util.h"
#include "network/tcp_conn.h"
#include "platform/udp_socket.h"

namespace stow::apps {
namespace {

using network::MySocketUtil::RevJsonStr;
using network::MySocketUtil::SendJsonStr;

// A connection of |type| to the program, past the handshake; null when refused.
std::unique_ptr<platform::TcpSocket> Open(const PeerClient& pc, const std::string& type) {
  network::TMyTcpConn conn;
  conn.SetConnSocket(pc.ip(), std::to_string(PortOf(pc.ReadStatus()["lan"])));
  conn.SetConnType(type);
  if (!conn.Conn()) return nullptr;
  return conn.TakeSocket();
}

// The relay server's side of the link dialogue, answered as |check| / |enter|; true when
// the program sent its "ServerInfo" line (the link was taken).
bool TryLink(const PeerClient& master, const std::string& check, const std::string& enter,
             std::unique_ptr<platform::TcpSocket>* kept = nullptr) {
  auto socket = Open(master, network::ConnType::kServer);
  if (!socket) return false;
  if (!network::MySocketUtil::RevJsonBool(socket.get())) return false;  // IsServer
  SendJsonStr(socket.get(), "IsConnectToServer", false);
  SendJsonStr(socket.get(), "PcID_Check", check);
  if (network::MySocketUtil::RevJsonBool(socket.get())) return false;  // IsExistClient
  SendJsonStr(socket.get(), "PcID_Enter", enter);
  SendJsonStr(socket.get(), "Account_Enter", "");
  const bool linked = !network::MySocketUtil::RevData(socket.get(), 10).empty();
  if (linked && kept) *kept = std::move(socket);
  return linked;
}

std::string RelayToAll(const core::TMsgBase& notice) {
  network::TSendClientAllMsg all;
  all.SetSendMsgBase(notice);
  return all.getMsg();
}

std::string StartLanDatagram(const std::string& pc_id, const std::string& claimed_ip, int port) {
  network::TLanBroadcastMsg body;
  body.PcID = pc_id;
  body.PcName = pc_id;
  body.LanIp = claimed_ip;
  body.LanPort = std::to_string(port);
  body.BroadcastType = "StartLan";
  core::TMsgInfo envelope;
  envelope.SetMsgInfo(std::to_string(network::kConnEdition), body.getMsgStr());
  return envelope.getMsg();
}

TEST(HostilePeer, LiesAndBrokenLinesAreRefusedAndTheProgramGoesOnServing) {
  test::TempDir dir;
  // This process plays another computer: its key goes to a folder of its own.
  test::ScopedEnv own("STOWHAVEN_DATA_DIR", dir.Sub("tester"));
  const int udp_port = test::FreeUdpPort();
  PeerClient a(dir.path(), "PCA00001", udp_port, 8383), b(dir.path(), "PCB00002", udp_port, 8383);
  a.Start();
  ASSERT_TRUE(a.WaitFor([&](const Status& s) { return IsMaster(s) && LinkedTo(s, a.id()); })) << a.Report();

  // Link dialogues that must be refused.
  EXPECT_FALSE(TryLink(a, "EVIL0001", "EVIL0002")) << "entered id differs from the checked one";
  EXPECT_FALSE(TryLink(a, "", "")) << "empty id";
  EXPECT_FALSE(TryLink(a, a.id(), a.id())) << "an id that already holds a link";

  // A real link that then speaks for others.
  std::unique_ptr<platform::TcpSocket> evil;
  ASSERT_TRUE(TryLink(a, "EVIL0003", "EVIL0003", &evil)) << a.Report();
  network::TPcOfflineMsg forged_offline;
  forged_offline.SetPcID(a.id());
  network::TPcOnlineMsg forged_online;
  forged_online.SetPcID("FAKE0001");
  forged_online.SetPcName("forged");
  forged_online.SetLanSocket("127.0.0.1", "1");
  for (const std::string& line : {RelayToAll(forged_offline), RelayToAll(forged_online)})
    ASSERT_TRUE(network::MySocketUtil::SendData(evil.get(), line));

  // A contact whose first line never ends, and one torn off mid-line.
  if (auto socket = Open(a, network::ConnType::kSearchServer)) {
    RevJsonStr(socket.get());  // PcID_Connect
    const std::string chunk(1 << 20, 'x');
    for (size_t sent = 0; sent <= network::kMaxLineBytes; sent += chunk.size())
      if (!socket->SendAll(chunk.data(), chunk.size())) break;
  }
  if (auto socket = Open(a, network::ConnType::kSearchServer)) {
    RevJsonStr(socket.get());
    const std::string half = R"({"MsgType":"PcIDConfirm","MsgStr":"-)";
    socket->SendAll(half.data(), half.size());
  }

  // A broadcast whose claimed address is not where it comes from.
  platform::UdpSocket udp;
  ASSERT_TRUE(udp.Bind("127.0.0.1", 0, false));
  ASSERT_TRUE(udp.EnableBroadcast());
  ASSERT_TRUE(udp.SendTo("127.255.255.255", udp_port, StartLanDatagram("FAKE0002", "127.0.0.99", 9)));

  // Nothing of it took: the forged computers are unknown and the master still online.
  // Then a real computer comes and is served as usual.
  b.Start();
  for (PeerClient* p : {&a, &b}) {
    EXPECT_TRUE(p->WaitFor([&](const Status& s) {
      return LinkedTo(s, a.id()) && HasItem(s.at("online"), a.id()) && HasItem(s.at("online"), b.id());
    })) << p->Report();
  }
  for (PeerClient* p : {&a, &b}) {
    Status s = p->ReadStatus();
    for (const char* fake : {"FAKE0001", "FAKE0002", "EVIL0001", "EVIL0002"})
      EXPECT_FALSE(HasItem(s["known"], fake)) << p->id() << " knows " << fake << "\n" << p->Report();
  }
  EXPECT_TRUE(IsMaster(a.ReadStatus()));
  evil.reset();
}

}  // namespace
}  // namespace stow::apps
