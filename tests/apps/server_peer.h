#pragma once
// Real server programs started by a test (apps/peer_client.h with the server program in
// place of the client), and a small sign-up client that speaks to them over the wire.
#include <memory>
#include <string>

#include "apps/peer_client.h"
#include "core/msg_base.h"
#include "network/socket_util.h"
#include "network/tcp_conn.h"

namespace stow::apps {

// A server program with a computer id, address and LAN port chosen by the test, in cloud
// |cloud| (empty: the default cloud name, nothing in the settings file).
inline std::unique_ptr<PeerClient> MakeServer(const std::string& root, const std::string& pc_id, int udp_port,
                                              int lan_port, const std::string& cloud = "") {
  auto server = std::make_unique<PeerClient>(root, pc_id, udp_port, lan_port);
  server->SetProgram(STOW_SERVER_BIN, {"--headless"});
  if (!cloud.empty())
    test::WriteFile(server->Data() + "/MyConfig.dat", "[frmSettingsNew]\nedtCloudName=" + cloud + "\n");
  return server;
}

// Signs |account| up at |server| as the client's sign-up window does; the "SignupResult"
// text, or empty when the server did not answer in time.
inline std::string SignUp(const PeerClient& server, const std::string& account, const std::string& password) {
  network::TMyTcpConn conn;
  conn.SetConnSocket(server.ip(), std::to_string(PortOf(server.ReadStatus()["lan"])));
  conn.SetConnType(network::ConnType::kAccountSignup);
  if (!conn.Conn()) return "";
  std::unique_ptr<platform::TcpSocket> socket = conn.TakeSocket();
  network::MySocketUtil::SendJsonStr(socket.get(), "SignupAccount", account);
  network::MySocketUtil::SendJsonStr(socket.get(), "SignupPassword", password);
  const std::string line = network::MySocketUtil::RevData(socket.get(), 20);
  if (line.empty()) return "";
  core::TMsgInfo answer;
  try {
    answer.SetMsg(line);
  } catch (...) {
    return "";
  }
  return answer.MsgType == "SignupResult" ? answer.MsgStr : "";
}

inline bool HasAccount(const Status& s, const std::string& account) {
  return s.count("accounts") && HasItem(s.at("accounts"), account);
}
inline bool ListsServers(const Status& s, const std::vector<std::string>& ids) {
  if (!s.count("servers")) return false;
  for (const std::string& id : ids)
    if (!HasItem(s.at("servers"), id)) return false;
  return true;
}

}  // namespace stow::apps
