#include "network/account_signup_api.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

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

constexpr char kSplit[] = "<Split>";

enum class TProofStep { kDone, kBusy, kFailed };

// One "ConnectToPc" contact up to the server's verdict on the security answer. The server
// counts the key as proven before it sends the verdict, so a sign-up sent after this
// returns finds it proven.
TProofStep ProveOnce(const std::string& ip, const std::string& port, const std::string& id) {
  TMyTcpConn conn;
  conn.SetConnSocket(ip, port);
  conn.SetConnType(ConnType::kSearchServer);
  if (!conn.Conn()) return TProofStep::kFailed;
  std::unique_ptr<TcpSocket> socket = conn.TakeSocket();
  // Any computer may answer: the proof goes from this side only, and nothing is believed of it.
  if (MySocketUtil::RevJsonStr(socket.get()).empty()) return TProofStep::kFailed;  // "PcID_Connect"
  MySocketUtil::SendJsonStr(socket.get(), "PcIDConfirm", true);
  if (MySocketUtil::RevJsonBool(socket.get())) return TProofStep::kBusy;  // "IsBusy"
  MySocketUtil::SendJsonStr(socket.get(), "SearchServerType", SearchServerType::kConnectToPc);
  const std::string challenge = MySocketUtil::RevJsonStr(socket.get());  // "RandomNumStr"
  if (challenge.empty()) return TProofStep::kFailed;
  // Waits for "SecurityIDResult": the verdict, whatever it is, has been made.
  ProveAsCaller(socket.get(), challenge, id, "", core::MyRegionUtil::ReadRemoteTimeStr(core::DateTimeNow()));
  socket->Close();
  return TProofStep::kDone;
}

// A server of a cloud with a security id takes a sign-up only from a computer that proved
// the id to it: the opening of a "ConnectToPc" contact up to its security answer does that,
// on a connection of its own before the sign-up's. The server's contact threads are few;
// while all are busy (many computers at once) the contact is tried again, for a while.
void ProveSecurityId(const std::string& ip, const std::string& port) {
  const std::string id = core::ReadCloudID();
  if (id.empty()) return;
  // The sign-up is made from any mode to the server whose cloud the caller chose.
  core::TProofCloudScope scope(core::ReadProofCloudName());
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(AccountSignupApi::kProofBusySeconds);
  auto pause = std::chrono::milliseconds(100);
  while (ProveOnce(ip, port, id) == TProofStep::kBusy && std::chrono::steady_clock::now() + pause < give_up) {
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(1000));
  }
}

}  // namespace

namespace SignupAnswer {
std::string TooMany(int32_t Minutes) { return std::string(kTooMany) + kSplit + std::to_string(Minutes); }
}  // namespace SignupAnswer

namespace AccountSignupApi {

TSignupAnswer ReadAnswer(const std::string& body) {
  TSignupAnswer answer;
  if (body == SignupAnswer::kCompleted) answer.Result = TSignupResult::kCompleted;
  else if (body == SignupAnswer::kExist) answer.Result = TSignupResult::kExist;
  else if (body == SignupAnswer::kNotProven) answer.Result = TSignupResult::kNotProven;
  else if (body == SignupAnswer::kInvalidName) answer.Result = TSignupResult::kInvalidName;
  else if (body == SignupAnswer::kFailed) answer.Result = TSignupResult::kFailed;
  else if (body.rfind(std::string(SignupAnswer::kTooMany) + kSplit, 0) == 0) {
    answer.Result = TSignupResult::kTooMany;
    const std::string minutes = body.substr(std::string(SignupAnswer::kTooMany).size() + std::string(kSplit).size());
    answer.WaitMinutes = 1;
    if (!minutes.empty() && minutes.size() <= 6 && std::all_of(minutes.begin(), minutes.end(), [](char c) { return c >= '0' && c <= '9'; }))
      answer.WaitMinutes = std::max(1, std::stoi(minutes));
  }
  return answer;
}

TSignupAnswer Signup(const std::string& host, const std::string& port, const std::string& account,
                     const std::string& password) {
  std::string ip = host;
  if (!core::MyParseHost::IsIpStr(host) && !core::MyParseHost::HostToIP(host, ip))
    return {TSignupResult::kCannotConnect};
  const std::string to_port = port.empty() ? std::to_string(core::Settings().server_port) : port;
  ProveSecurityId(ip, to_port);
  TMyTcpConn conn;
  conn.SetConnSocket(ip, to_port);
  conn.SetConnType(ConnType::kAccountSignup);
  if (!conn.Conn()) return {TSignupResult::kCannotConnect};
  std::unique_ptr<TcpSocket> socket = conn.TakeSocket();
  MySocketUtil::SendJsonStr(socket.get(), "SignupAccount", account);
  MySocketUtil::SendJsonStr(socket.get(), "SignupPassword", password);
  // The answer's type is not looked at, only its body.
  const std::string body = MySocketUtil::RevJsonStr(socket.get());
  socket->Close();
  return ReadAnswer(body);
}

std::string ResultText(TSignupResult result) {
  switch (result) {
    case TSignupResult::kCompleted: return "Completed";
    case TSignupResult::kExist: return "Exist";
    case TSignupResult::kNotProven: return "NotProven";
    case TSignupResult::kTooMany: return "TooMany";
    case TSignupResult::kInvalidName: return "InvalidName";
    case TSignupResult::kFailed: return "Failed";
    case TSignupResult::kNoAnswer: return "NoAnswer";
    case TSignupResult::kCannotConnect: return "CannotConnect";
  }
  return "NoAnswer";
}

}  // namespace AccountSignupApi

}  // namespace stow::network
