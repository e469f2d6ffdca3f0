#include "network/account_signup_api.h"

#include <memory>

#include "core/date_time.h"
#include "core/hosts.h"
#include "core/settings.h"
#include "core/shared_helpers.h"
#include "core/system_integration.h"
#include "network/contact_dialogues.h"
#include "network/proven_keys.h"
#include "network/socket_util.h"
#include "network/tcp_conn.h"

namespace stow::network {

namespace {

// A server of a cloud with a security id takes a sign-up only from a computer that proved
// the id to it: the opening of a "ConnectToPc" contact up to its security answer does that,
// on a connection of its own before the sign-up's.
void ProveSecurityId(const std::string& ip, const std::string& port) {
  const std::string id = core::ReadCloudID();
  if (id.empty()) return;
  TMyTcpConn conn;
  conn.SetConnSocket(ip, port);
  conn.SetConnType(ConnType::kSearchServer);
  if (!conn.Conn()) return;
  std::unique_ptr<TcpSocket> socket = conn.TakeSocket();
  // Any computer may answer: the proof goes from this side only, and nothing is believed of it.
  if (MySocketUtil::RevJsonStr(socket.get()).empty()) return;  // "PcID_Connect"
  MySocketUtil::SendJsonStr(socket.get(), "PcIDConfirm", true);
  if (MySocketUtil::RevJsonBool(socket.get())) return;  // "IsBusy"
  MySocketUtil::SendJsonStr(socket.get(), "SearchServerType", SearchServerType::kConnectToPc);
  const std::string challenge = MySocketUtil::RevJsonStr(socket.get());  // "RandomNumStr"
  if (!challenge.empty())
    ProveAsCaller(socket.get(), challenge, id, "", core::MyRegionUtil::ReadRemoteTimeStr(core::DateTimeNow()));
  socket->Close();
}

}  // namespace

namespace AccountSignupApi {

TSignupResult Signup(const std::string& host, const std::string& port, const std::string& account,
                     const std::string& password) {
  std::string ip = host;
  if (!core::MyParseHost::IsIpStr(host) && !core::MyParseHost::HostToIP(host, ip)) return TSignupResult::kCannotConnect;
  const std::string to_port = port.empty() ? std::to_string(core::Settings().server_port) : port;
  ProveSecurityId(ip, to_port);
  TMyTcpConn conn;
  conn.SetConnSocket(ip, to_port);
  conn.SetConnType(ConnType::kAccountSignup);
  if (!conn.Conn()) return TSignupResult::kCannotConnect;
  std::unique_ptr<TcpSocket> socket = conn.TakeSocket();
  MySocketUtil::SendJsonStr(socket.get(), "SignupAccount", account);
  MySocketUtil::SendJsonStr(socket.get(), "SignupPassword", password);
  // The answer's type is not looked at, only its body.
  const std::string body = MySocketUtil::RevJsonStr(socket.get());
  socket->Close();
  if (body == "Completed") return TSignupResult::kCompleted;
  if (body == "AccountExist") return TSignupResult::kExist;
  return TSignupResult::kNoAnswer;
}

std::string ResultText(TSignupResult result) {
  switch (result) {
    case TSignupResult::kCompleted: return "Completed";
    case TSignupResult::kExist: return "Exist";
    case TSignupResult::kNoAnswer: return "NoAnswer";
    case TSignupResult::kCannotConnect: return "CannotConnect";
  }
  return "NoAnswer";
}

}  // namespace AccountSignupApi

}  // namespace stow::network
