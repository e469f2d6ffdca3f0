/*
 * Builds and sends this server's broadcasts, and turns a received datagram into a contact, a ping,
 * a search step or an answer. HandleBroadcastMsg logs the masked text and runs Update, which
 * checks the edition first, then sender, address, cloud and role, and only then acts on the
 * broadcast type. Mobile searches and announcements both end in HandleMobileSearch, which answers
 * only as master. The table of answered sources is shared by all handler objects, under its own
 * mutex.
 */
#include "server/lan_broadcast.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/peer_log.h"
#include "core/debug_thread.h"
#include "core/msg_base.h"
#include "core/system_integration.h"
#include "network/master_contact.h"
#include "network/my_pc_info_api.h"
#include "network/network_status_api.h"
#include "network/pc_info.h"
#include "network/relay_server.h"
#include "network/tcp_conn.h"

namespace stow::server {

using network::TBroadcastResult;

namespace {

// Empty while there is no PcInfo. Update refuses an empty sender id before it calls
// IsOwnBroadcast, so that empty text cannot pass for a match there.
std::string OwnText(core::TSharedText network::TPcInfo::*field) {
  return network::PcInfo ? (network::PcInfo->*field).get() : std::string();
}

// Its own broadcast, come back: how a server learns its own address for the link to itself.
bool IsOwnBroadcast(const network::TLanBroadcastMsg& body) {
  return body.PcID == OwnText(&network::TPcInfo::PcID) && body.LanIp == OwnText(&network::TPcInfo::LanIp);
}

bool IsMaster() { return network::MyServer && network::MyServer->getIsBeServer(); }

std::string ServerBroadcast(const char* broadcast_type) {
  return network::SendBroadcastUtil::getBroadcastStr(broadcast_type, true);
}

// An envelope of type "MobileBroadcastReturnMsg" whose body is an object: a master's
// announcement; |pc_id| gets its sender. Anything else that is not of our protocol gets no
// answer.
bool IsAnnouncement(const std::string& text, std::string* pc_id) {
  // With exceptions off, bad JSON parses to a discarded value, which is not an object. The
  // is_string checks below must come before get, which throws on another type.
  auto envelope = nlohmann::json::parse(text, nullptr, false);
  if (!envelope.is_object()) return false;
  auto type = envelope.find("MsgType");
  auto body = envelope.find("MsgStr");
  if (type == envelope.end() || body == envelope.end() || !type->is_string() || !body->is_string()) return false;
  if (type->get<std::string>() != "MobileBroadcastReturnMsg") return false;
  auto members = nlohmann::json::parse(body->get<std::string>(), nullptr, false);
  if (!members.is_object()) return false;
  auto id = members.find("PcID");
  // A body without a text id still counts as an announcement; |pc_id| then stays as the caller set
  // it.
  if (id != members.end() && id->is_string()) *pc_id = id->get<std::string>();
  return true;
}

std::mutex g_answer_mu;
std::map<std::string, std::chrono::steady_clock::time_point> g_answered;

// Expired entries go first, so an entry still found means the source had its answer within the
// interval. A refusal leaves the old time alone: a source answered at 0 ms is refused at 400 ms
// and can be served again at 1000 ms, however often it asked in between.
bool TakeAnswerTurn(const std::string& ip) {
  const auto now = std::chrono::steady_clock::now();
  const auto interval = std::chrono::milliseconds(kAnswerIntervalMs);
  std::lock_guard<std::mutex> lock(g_answer_mu);
  for (auto it = g_answered.begin(); it != g_answered.end();)
    it = now - it->second >= interval ? g_answered.erase(it) : std::next(it);
  if (g_answered.count(ip) || g_answered.size() >= kMaxAnsweredSources) return false;
  g_answered[ip] = now;
  return true;
}

}  // namespace

void ResetAnswerLimit() {
  std::lock_guard<std::mutex> lock(g_answer_mu);
  g_answered.clear();
}

// ---------------------------------------------------------------------------------------------
// Sending

namespace SendBroadcastUtil {

std::string getBroadcastReturnStr() {
  network::TMobileBroadcastReturnMsg msg;
  msg.WithServerInfo = true;
  msg.Ip = OwnText(&network::TPcInfo::LanIp);
  msg.Port = OwnText(&network::TPcInfo::LanPort);
  msg.CloudName = OwnText(&network::TPcInfo::CloudName);
  msg.ServerName = OwnText(&network::TPcInfo::PcName);
  msg.EditionNumber = std::to_string(network::kConnEdition);
  msg.InternetIp = OwnText(&network::TPcInfo::InternetIp);
  msg.InternetPort = OwnText(&network::TPcInfo::InternetPort);
  msg.PcID = OwnText(&network::TPcInfo::PcID);
  return network::DatagramText(msg.getMsg());
}

void SendBroadcastReturn() { network::SendBroadcastUtil::SendMsgAll(getBroadcastReturnStr()); }

void SendStartLan() { network::SendBroadcastUtil::SendMsgAll(ServerBroadcast(network::BroadcastType::kStartLan)); }

void SendSearchPc() {
  if (!IsMaster()) return;
  network::SendBroadcastUtil::SendMsgAll(ServerBroadcast(network::BroadcastType::kSearchPc));
}

}  // namespace SendBroadcastUtil

// ---------------------------------------------------------------------------------------------
// Received datagrams

TRevBroadcastMsgHandle::TRevBroadcastMsgHandle(std::string broadcast_str, std::string broadcast_ip,
                                               std::string broadcast_port)
    : BroadcastStr(std::move(broadcast_str)),
      BroadcastIp(std::move(broadcast_ip)),
      BroadcastPort(std::move(broadcast_port)) {}

TBroadcastResult TRevBroadcastMsgHandle::Update() {
  core::TMsgInfo envelope;
  envelope.SetMsg(BroadcastStr);
  const int32_t edition = network::BroadcastEdition(envelope.MsgType);
  // A number above zero that differs is reported as another edition; zero or less leaves only an
  // announcement to be considered.
  if (edition != network::kConnEdition) {
    if (edition > 0) {
      // Reported under the address the datagram came from, not the one it claims.
      network::NetworkErrorStatusApi::ShowExistOldEdition(BroadcastIp, edition > network::kConnEdition);
      return TBroadcastResult::kOtherEdition;
    }
    std::string sender;
    if (!IsAnnouncement(BroadcastStr, &sender)) return TBroadcastResult::kIgnored;
    // Its own announcement comes back through the broadcast: nobody waits for an answer.
    if (!sender.empty() && sender == OwnText(&network::TPcInfo::PcID)) return TBroadcastResult::kIgnored;
    return HandleMobileSearch();
  }

  network::TLanBroadcastMsg body;
  body.WithCloudName = true;
  body.SetMsgStr(envelope.MsgStr);
  if (body.PcID.empty()) return TBroadcastResult::kIgnored;
  // A datagram that claims another computer's address could steer contacts elsewhere.
  if (body.LanIp != BroadcastIp) return TBroadcastResult::kAddressMismatch;
  const std::string own_id = core::ReadCloudID();
  if (!network::IsSameIdUse(own_id, body.CloudIDNumMD5)) return TBroadcastResult::kOtherCloud;
  // Without a security id a server takes no part in other servers' search and election.
  if (!body.IsClient && own_id.empty() && !IsOwnBroadcast(body)) return TBroadcastResult::kOtherCloud;
  // A client is judged by this server's role and its cloud name is not compared; a server must
  // share the cloud name, whether or not this one is master.
  if (body.IsClient) {
    if (!IsMaster()) return TBroadcastResult::kNotMaster;
  } else if (!network::SameCloudName(body.CloudName, OwnText(&network::TPcInfo::CloudName))) {
    return TBroadcastResult::kOtherCloudName;
  }

  core::DebugLock()->Debug(body.BroadcastType);
  // Reached only after the checks above, but before the type is looked at, so an unknown type
  // still records its sender.
  network::NetworkPcApi::AddItem(body.PcID, body.PcName);
  if (body.BroadcastType == network::BroadcastType::kStartLan) {
    if (!network::MyMasterSendHandler) return TBroadcastResult::kIgnored;
    if (!network::SameProofSalt(body.ProofSalt)) return TBroadcastResult::kOtherProofSalt;
    // LanIp was matched to the datagram's source above, so the ping goes to that address; the port
    // is the one the body states.
    auto ping = std::make_unique<network::TMasterSendLanPingInfo>(body.PcID, body.LanIp, body.LanPort);
    ping->IsPrompted = true;
    network::MyMasterSendHandler->AddMasterSend(std::move(ping));
    return TBroadcastResult::kPingQueued;
  }
  if (body.BroadcastType == network::BroadcastType::kSearchPc)
    return network::HandleSearchPc(body.PcID, body.LanIp, body.LanPort, BroadcastIp);
  if (body.BroadcastType == network::BroadcastType::kMobileSearch) return HandleMobileSearch();
  return TBroadcastResult::kIgnored;
}

TBroadcastResult TRevBroadcastMsgHandle::HandleMobileSearch() {
  if (!IsMaster()) return TBroadcastResult::kNotMaster;
  // atoi gives 0 for text without leading digits, so an empty port is refused here, as is 65536.
  const int port = std::atoi(BroadcastPort.c_str());
  if (port <= 0 || port > 65535) return TBroadcastResult::kIgnored;
  // Taken last, so a datagram refused for role or port does not use up its source's turn.
  if (!TakeAnswerTurn(BroadcastIp)) return TBroadcastResult::kAnswerRateLimited;
  core::PeerLog::Write(BroadcastIp, "SendMobileReturn", {"SendMobileReturn: " + BroadcastIp + "_" + BroadcastPort});
  network::SendBroadcastUtil::SendMsgTo(BroadcastIp, port, SendBroadcastUtil::getBroadcastReturnStr());
  return TBroadcastResult::kAnswered;
}

std::string MaskBroadcastLog(const std::string& text) {
  // The member may sit in the envelope's escaped body, or in a datagram cut short: a text
  // scan masks it wherever it stands (no regex: a hostile datagram may be 64 KiB long).
  static const std::string kKey = "CloudIDNumMD5";
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(kKey); at != std::string::npos; at = text.find(kKey, from)) {
    // Walks from the name to the first character of the value, stepping over the backslashes of an
    // escaped body, so a plain "CloudIDNumMD5":"ab12" and its escaped form both stop at the a.
    size_t i = at + kKey.size();
    auto skip = [&](auto pred) {
      while (i < text.size() && pred(text[i])) ++i;
    };
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    bool member = true;
    skip([](char c) { return c == '\\'; });
    member = member && i < text.size() && text[i++] == '"';
    skip(is_space);
    member = member && i < text.size() && text[i++] == ':';
    skip(is_space);
    skip([](char c) { return c == '\\'; });
    member = member && i < text.size() && text[i++] == '"';
    // The name stood there without a quoted value: it is copied as it is and the scan goes on
    // behind it, so |from| moves forward and the loop ends.
    if (!member) {
      out.append(text, from, at + kKey.size() - from);
      from = at + kKey.size();
      continue;
    }
    // A backslash also ends the value, since in an escaped body it stands before the closing
    // quote. So does the end of a datagram cut short, and the part that came is still masked.
    size_t end = i;
    while (end < text.size() && text[end] != '"' && text[end] != '\\') ++end;
    // Copies up to and including the opening quote; the closing one comes with the next copy. A
    // value ab12 becomes ***, and an empty one stays empty.
    out.append(text, from, i - from);
    if (end > i) out += "***";
    from = end;
  }
  out.append(text, from, std::string::npos);
  return out;
}

void HandleBroadcastMsg(const std::string& text, const std::string& ip, const std::string& port) {
  // Anyone on the network may send datagrams as fast as it likes: bounded by address.
  core::PeerLog::Write(ip, "Rev Broadcast", {"Rev Broadcast: " + ip + "_" + port, MaskBroadcastLog(text), ""});
  // The result is not used here: Update has already sent or queued what was needed.
  TRevBroadcastMsgHandle(text, ip, port).Update();
}

}  // namespace stow::server
