#include "network/account_signup_api.h"

#include <memory>

#include "core/hosts.h"
#include "core/settings.h"
#include "network/socket_util.h"
#include "network/tcp_conn.h"

namespace stow::network {

namespace AccountSignupApi {

TSignupResult Signup(const std::string& host, const std::string& port, const std::string& account,
                     const std::string& password) {
  std::string ip = host;
  if (!core::MyParseHost::IsIpStr(host) && !core::MyParseHost::HostToIP(host, ip)) return TSignupResult::kCannotConnect;
  TMyTcpConn conn;
  conn.SetConnSocket(ip, port.empty() ? std::to_string(core::Settings().server_port) : port);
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
