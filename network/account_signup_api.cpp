#include "network/account_signup_api.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "core/cancel_signal.h"
#include "core/date_time.h"
#include "core/hosts.h"
#include "core/security_proof.h"
#include "core/settings.h"
#include "core/shared_helpers.h"
#include "core/system_integration.h"
#include "network/conn_to_pc.h"
#include "network/contact_dialogues.h"
#include "network/pc_info.h"
#include "network/peer_key.h"
#include "network/proven_keys.h"
#include "network/server_key_change.h"
#include "network/socket_util.h"
#include "network/tcp_conn.h"

namespace stow::network {

namespace {

constexpr char kSplit[] = "<Split>";

// One "ConnectToPc" contact up to the server's verdict on the security answer and, with
// |login|, on to the server's answer to a login with that name and password. The server
// counts the key as proven before it sends the verdict, so a sign-up sent after this
// returns kDone finds it proven.
// Only the key checked before the sign-up (|key|) is given anything.
std::pair<TProofStep, TLoginCheck> Contact(const std::string& ip, const std::string& port, const std::string& key,
                                           const std::string& id, const std::pair<std::string, std::string>* login) {
  const std::pair<TProofStep, TLoginCheck> cut{TProofStep::kCut, TLoginCheck::kUnknown};
  TMyTcpConn conn;
  conn.SetConnSocket(ip, port);
  conn.SetConnType(ConnType::kSearchServer);
  if (!conn.Conn()) return {TProofStep::kNoServer, TLoginCheck::kUnknown};
  std::unique_ptr<TcpSocket> socket = conn.TakeSocket();
  if (socket->PeerKey() != key) return cut;
  // Any computer may answer: the proof goes from this side only, and nothing is believed of it.
  if (MySocketUtil::RevJsonStr(socket.get()).empty()) return cut;  // "PcID_Connect"
  MySocketUtil::SendJsonStr(socket.get(), "PcIDConfirm", true);
  if (MySocketUtil::RevJsonBool(socket.get())) return {TProofStep::kBusy, TLoginCheck::kUnknown};  // "IsBusy"
  MySocketUtil::SendJsonStr(socket.get(), "SearchServerType", SearchServerType::kConnectToPc);
  const std::string challenge = MySocketUtil::RevJsonStr(socket.get());  // "RandomNumStr"
  if (challenge.empty()) return cut;
  const core::SecurityProof::TResultCheck read =
      ProveAsCaller(socket.get(), challenge, id, "", core::MyRegionUtil::ReadRemoteTimeStr(core::DateTimeNow()));
  // A verdict that came and is not "OK" is the server's word that the ids differ; none
  // (empty) says nothing about them.
  if (read.Result.empty()) return cut;
  // A server without an id takes a sign-up unproven, but no login from a computer with one.
  if (read.Result == "NotSet") return {TProofStep::kDone, TLoginCheck::kUnknown};
  if (read.Result != "OK" || (!id.empty() && !read.IsProven)) return {TProofStep::kRefused, TLoginCheck::kUnknown};
  if (!login) {
    socket->Close();
    return {TProofStep::kDone, TLoginCheck::kUnknown};
  }
  // A server not linked to its master yet turns logins away: it will take one later.
  if (!MySocketUtil::RevJsonBool(socket.get())) return {TProofStep::kDone, TLoginCheck::kUnknown};
  MySocketUtil::SendJsonStr(socket.get(), "AccountName", login->first);
  MySocketUtil::SendJsonStr(socket.get(), "AccountPassword", login->second);
  // A loaded server takes its time to check the password.
  const std::string result =
      MySocketUtil::ReadMsgToMsgStr(MySocketUtil::RevData(socket.get(), AccountSignupApi::kAnswerSeconds));
  // Only the answer was wanted: the server's relay step meets a closed link and ends.
  socket->Close();
  if (result == "Completed") return {TProofStep::kDone, TLoginCheck::kLoggedIn};
  if (result == "AccountNotExist") return {TProofStep::kDone, TLoginCheck::kNoAccount};
  if (result == "PasswordError") return {TProofStep::kDone, TLoginCheck::kOtherPassword};
  return {TProofStep::kDone, TLoginCheck::kUnknown};
}

// One sign-up connection: the "SignupResult" body ("" when none came), nullopt without a
// connection.
std::optional<std::string> SendSignup(const std::string& ip, const std::string& port, const std::string& account,
                                      const std::string& password, const std::string* key = nullptr) {
  TMyTcpConn conn;
  conn.SetConnSocket(ip, port);
  conn.SetConnType(ConnType::kAccountSignup);
  if (!conn.Conn()) return std::nullopt;
  std::unique_ptr<TcpSocket> socket = conn.TakeSocket();
  // The password goes only to the key that was checked.
  if (key && socket->PeerKey() != *key) return std::nullopt;
  MySocketUtil::SendJsonStr(socket.get(), "SignupAccount", account);
  MySocketUtil::SendJsonStr(socket.get(), "SignupPassword", password);
  // The answer's type is not looked at, only its body.
  std::string body =
      MySocketUtil::ReadMsgToMsgStr(MySocketUtil::RevData(socket.get(), AccountSignupApi::kAnswerSeconds));
  socket->Close();
  return body;
}

// Waits |time|, less once the calling thread's stop signal is raised: false then.
bool PauseUnlessStopped(std::chrono::milliseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  for (;;) {
    if (core::IsCurrentCancelled()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
  }
}

// Contact while the server's contact threads are all busy (many computers at once), for a
// while.
std::pair<TProofStep, TLoginCheck> ContactUnlessBusy(const std::string& ip, const std::string& port,
                                                     const std::string& key, const std::string& id,
                                                     const std::pair<std::string, std::string>* login) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(AccountSignupApi::kProofBusySeconds);
  auto pause = std::chrono::milliseconds(100);
  for (;;) {
    std::pair<TProofStep, TLoginCheck> got = Contact(ip, port, key, id, login);
    if (got.first != TProofStep::kBusy || std::chrono::steady_clock::now() + pause >= give_up) return got;
    if (!PauseUnlessStopped(pause)) return {TProofStep::kCut, TLoginCheck::kUnknown};
    pause = std::min(pause * 2, std::chrono::milliseconds(1000));
  }
}

// The cloud name the server at |ip| tells ("ReadCloudName"), which its proofs are salted with.
std::pair<TProofStep, std::string> ReadServerCloudName(const std::string& ip, const std::string& port) {
  TMyTcpConn conn;
  conn.SetConnSocket(ip, port);
  conn.SetConnType(ConnType::kReadCloudName);
  if (!conn.Conn()) return {TProofStep::kNoServer, ""};
  std::unique_ptr<TcpSocket> socket = conn.TakeSocket();
  std::string name = MySocketUtil::RevData(socket.get());
  socket->Close();
  return {name.empty() ? TProofStep::kCut : TProofStep::kDone, name};
}

// The key the server at |ip| answers with, checked as a login checks it before anything is
// sent: the key pinned for a server of the cloud is taken; at a first meeting the person is
// asked to accept the key, and at a changed one whether to take it in place of the old.
enum class TKeyStep { kTaken, kNoServer, kDeclined, kFirstDeclined, kNotAServer };
TKeyStep CheckServerKey(const std::string& ip, const std::string& port, const std::string& cloud, std::string* key) {
  std::string pc_id;
  // A server that makes this address wait (its earlier contacts ended without a login) closes
  // before it names itself; it is asked again after a pause, as a login asks.
  for (int closed = 0;; ++closed) {
    TMyTcpConn conn;
    conn.SetConnSocket(ip, port);
    conn.SetConnType(ConnType::kSearchServer);
    if (!conn.Conn()) return TKeyStep::kNoServer;
    std::unique_ptr<TcpSocket> socket = conn.TakeSocket();
    pc_id = MySocketUtil::RevJsonStr(socket.get());  // "PcID_Connect"
    *key = socket->PeerKey();
    MySocketUtil::SendJsonStr(socket.get(), "PcIDConfirm", false);
    socket->Close();
    if (!pc_id.empty() || closed >= kTargetClosedTries) break;
    if (!PauseUnlessStopped(std::chrono::milliseconds(core::ScaledSeconds(1000 * kTargetClosedSeconds))))
      return TKeyStep::kNoServer;
  }
  if (pc_id.empty() || key->empty()) return TKeyStep::kNoServer;
  const std::string shown = ((cloud.empty() ? pc_id : cloud) + " (" + ip + ":" + port + ")").substr(0, 256);
  switch (ServerKeyChange::Met(pc_id, *key)) {
    case ServerKeyChange::TMet::kServer: return TKeyStep::kTaken;
    case ServerKeyChange::TMet::kNotAServer: return TKeyStep::kNotAServer;
    case ServerKeyChange::TMet::kFirstMeeting:
      return ServerKeyChange::AskFirstMeeting(shown, pc_id, *key) ? TKeyStep::kTaken : TKeyStep::kFirstDeclined;
    case ServerKeyChange::TMet::kChangedKey: break;
  }
  const std::string login_server = PcInfo ? PcInfo->LoginServerPcID.get() : std::string();
  return ServerKeyChange::Ask(shown, pc_id, *key, login_server) ? TKeyStep::kTaken : TKeyStep::kDeclined;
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

TSignupAnswer RunSignup(const TSignupSteps& steps) {
  TSignupAnswer last{TSignupResult::kCannotConnect};
  bool proven = !steps.HasId;
  // The cloud's name that salts the proof is known, or the server told none (it may have
  // none: the proof is made without one, and a refusal then blames the missing name).
  bool named = false, unnamed = false;
  // Once the server was met, a failed connection is a moment's trouble, tried again.
  bool reached = false;
  // Some earlier try may have made the account without its answer reaching this side.
  bool unanswered = false;
  for (int attempt = 1; attempt <= kSignupTries; ++attempt) {
    if (attempt > 1 && !steps.Pause(attempt)) break;
    if (!proven && !named) {
      // Proved in another cloud's salt, a true id would look like another one.
      const TProofStep name = steps.NameCloud();
      if (name == TProofStep::kNoServer && !reached) return {TSignupResult::kCannotConnect};
      if (name == TProofStep::kNoServer) continue;
      named = name == TProofStep::kDone;
      unnamed = !named;
      if (unnamed) reached = true;
    }
    const TSignupResult refused = unnamed ? TSignupResult::kNoCloudName : TSignupResult::kIdNotMatched;
    if (!proven) {
      const TProofStep proof = steps.Prove();
      if (proof == TProofStep::kRefused) return {refused};
      if (proof == TProofStep::kNoServer && !reached) return {TSignupResult::kCannotConnect};
      reached = true;
      if (proof != TProofStep::kDone) {
        last = {TSignupResult::kProofFailed};
        continue;
      }
      proven = true;
    }
    const std::optional<std::string> body = steps.Send();
    if (!body) {
      if (!reached) return {TSignupResult::kCannotConnect};
      if (!unanswered) last = {TSignupResult::kCannotConnect};
      continue;
    }
    reached = true;
    const TSignupAnswer answer = ReadAnswer(*body);
    switch (answer.Result) {
      case TSignupResult::kNotProven:
        // Without an id that is the cause; with one, the server has lost this computer's
        // proof (it restarted, say): proved again, and tried again.
        if (!steps.HasId) return answer;
        proven = false;
        last = {TSignupResult::kProofFailed};
        continue;
      case TSignupResult::kFailed:  // busy, or not saved: the account is not there
        if (!unanswered) last = answer;
        continue;
      case TSignupResult::kExist:
      case TSignupResult::kNoAnswer: {
        const auto [proof, check] = steps.Check();
        if (proof == TProofStep::kRefused) return {refused};
        // "AccountExist" to every try answered: the account was there before this sign-up.
        if (check == TLoginCheck::kLoggedIn)
          return {answer.Result == TSignupResult::kNoAnswer || unanswered ? TSignupResult::kCompleted
                                                                          : TSignupResult::kExistSamePassword};
        if (check == TLoginCheck::kOtherPassword) return {TSignupResult::kExist};
        if (answer.Result == TSignupResult::kExist && check == TLoginCheck::kUnknown && !unanswered) return answer;
        if (answer.Result == TSignupResult::kNoAnswer) unanswered = true;
        // Not there (yet), or not known: the sign-up is sent again.
        last = unanswered ? TSignupAnswer{TSignupResult::kNoAnswer} : answer;
        continue;
      }
      default: return answer;
    }
  }
  return last;
}

TSignupAnswer Signup(const std::string& host, const std::string& port, const std::string& account,
                     const std::string& password) {
  std::string ip = host;
  if (!core::MyParseHost::IsIpStr(host) && !core::MyParseHost::HostToIP(host, ip))
    return {TSignupResult::kCannotConnect};
  const std::string to_port = port.empty() ? std::to_string(core::Settings().server_port) : port;
  const std::string id = core::ReadCloudID();
  // The sign-up is made from any mode to the server whose cloud the caller chose.
  std::string cloud = core::ReadProofCloudName();
  std::optional<core::TProofCloudScope> scope(std::in_place, cloud);
  // The key is stretched before any contact: the server gives an unproven contact only a
  // short time, which a loaded computer must not spend here.
  if (!id.empty() && !cloud.empty()) core::SecurityProof::PrepareKey(id);
  // Nothing goes to a key that a login would not take either.
  std::string key;
  switch (CheckServerKey(ip, to_port, cloud, &key)) {
    case TKeyStep::kTaken: break;
    case TKeyStep::kNoServer: return {TSignupResult::kCannotConnect};
    case TKeyStep::kDeclined: return {TSignupResult::kKeyDeclined};
    case TKeyStep::kFirstDeclined: return {TSignupResult::kFirstKeyDeclined};
    case TKeyStep::kNotAServer: return {TSignupResult::kNotAServer};
  }
  const std::pair<std::string, std::string> login{account, password};
  TSignupSteps steps;
  steps.HasId = !id.empty();
  steps.NameCloud = [&] {
    if (!cloud.empty()) return TProofStep::kDone;
    // The caller could not learn it (a server too busy to tell, say): asked here again.
    const auto [step, name] = ReadServerCloudName(ip, to_port);
    if (step != TProofStep::kDone) {
      if (!id.empty()) core::SecurityProof::PrepareKey(id);
      return step;
    }
    cloud = name;
    scope.reset();
    scope.emplace(cloud);
    core::SecurityProof::PrepareKey(id);
    return TProofStep::kDone;
  };
  steps.Prove = [&] { return ContactUnlessBusy(ip, to_port, key, id, nullptr).first; };
  steps.Send = [&] { return SendSignup(ip, to_port, account, password, &key); };
  steps.Check = [&] { return ContactUnlessBusy(ip, to_port, key, id, &login); };
  steps.Pause = [](int next) {
    return PauseUnlessStopped(std::chrono::milliseconds(core::ScaledSeconds(2000 * (next - 1))));
  };
  TSignupAnswer answer = RunSignup(steps);
  if (core::IsCurrentCancelled()) return {TSignupResult::kStopped};
  answer.CloudName = cloud;
  return answer;
}

TSignupAnswer SignupOnce(const std::string& host, const std::string& port, const std::string& account,
                         const std::string& password) {
  std::string ip = host;
  if (!core::MyParseHost::IsIpStr(host) && !core::MyParseHost::HostToIP(host, ip))
    return {TSignupResult::kCannotConnect};
  const std::optional<std::string> body =
      SendSignup(ip, port.empty() ? std::to_string(core::Settings().server_port) : port, account, password);
  return body ? ReadAnswer(*body) : TSignupAnswer{TSignupResult::kCannotConnect};
}

std::string ResultText(TSignupResult result) {
  switch (result) {
    case TSignupResult::kCompleted: return "Completed";
    case TSignupResult::kExist: return "Exist";
    case TSignupResult::kExistSamePassword: return "ExistSamePassword";
    case TSignupResult::kNotProven: return "NotProven";
    case TSignupResult::kTooMany: return "TooMany";
    case TSignupResult::kInvalidName: return "InvalidName";
    case TSignupResult::kFailed: return "Failed";
    case TSignupResult::kNoAnswer: return "NoAnswer";
    case TSignupResult::kCannotConnect: return "CannotConnect";
    case TSignupResult::kIdNotMatched: return "IdNotMatched";
    case TSignupResult::kProofFailed: return "ProofFailed";
    case TSignupResult::kNoCloudName: return "NoCloudName";
    case TSignupResult::kStopped: return "Stopped";
    case TSignupResult::kKeyDeclined: return "KeyDeclined";
    case TSignupResult::kFirstKeyDeclined: return "FirstKeyDeclined";
    case TSignupResult::kNotAServer: return "NotAServer";
  }
  return "NoAnswer";
}

}  // namespace AccountSignupApi

}  // namespace stow::network
