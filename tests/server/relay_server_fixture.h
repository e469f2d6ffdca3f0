#pragma once
// The server relay under test: the variants installed, a recording account store, this
// computer's record and security number, the daily log in a folder of the test's own, and
// scripted callers that run their half of the link dialogue by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/computer_key.h"
#include "core/date_time.h"
#include "core/peer_log.h"
#include "core/security_proof.h"
#include "core/shared_helpers.h"
#include "core/string_cipher.h"
#include "core/system_integration.h"
#include "network/source_penalty.h"
#include "network/master_contact.h"
#include "network/relay_fixture.h"
#include "network/relay_msgs.h"
#include "network/relay_server.h"
#include "platform/socket.h"
#include "server/account_store.h"
#include "server/relay_store.h"
#include "server/server_relay.h"
#include "support/test_support.h"

namespace stow::server::relay_test {

using namespace network::relay_test;
using network::TcpSocket;

// Accounts and server rows in memory; every change is written down as one line.
class FakeStore : public TRelayStore {
 public:
  struct Account {
    std::string password;
    int32_t copy = 0;
    int64_t used = 0, total = 0;
    std::vector<std::string> paths;
    int64_t password_time = 0;
  };

  void Put(const std::string& name, Account a) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!accounts_.count(name)) order_.push_back(name);
    accounts_[name] = std::move(a);
  }
  void SetServerIps(std::vector<std::string> ips) {
    std::lock_guard<std::mutex> lock(mu_);
    server_ips_ = std::move(ips);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
  }

  std::vector<int64_t> AddedTimes() {
    std::lock_guard<std::mutex> lock(mu_);
    return added_times_;
  }
  void AddAccount(const TAccountAddParams& p) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      added_times_.push_back(p.PasswordTime);
    }
    Call("AddAccount " + p.Account + " " + p.Password + " " + std::to_string(p.CopyCount) + " " +
         std::to_string(p.UsedSpace) + " " + std::to_string(p.TotalSpace));
  }
  void AddAccountPath(const std::string& a, const std::string& path) override { Call("AddAccountPath " + a + " " + path); }
  void RemoveAccountPath(const std::string& a, const std::string& path) override {
    Call("RemoveAccountPath " + a + " " + path);
  }
  void RefreshUsedSpace(const std::string& a) override { Call("RefreshUsedSpace " + a); }
  void SetAccoutCopy(const std::string& a, int32_t n) override { Call("SetAccoutCopy " + a + " " + std::to_string(n)); }
  // Any change counts as made; with KeepPasswords a known account takes it.
  std::atomic<bool> KeepPasswords{false};
  bool ChangePassword(const std::string& a, const std::string& pw, int64_t time) override {
    Call("ChangePassword " + a + " " + pw);
    std::lock_guard<std::mutex> lock(mu_);
    password_times_.push_back(time);
    if (auto it = accounts_.find(a); KeepPasswords && it != accounts_.end()) {
      it->second.password = pw;
      it->second.password_time = time;
    }
    return true;
  }
  // What a save answers (default: saved), and what it does first.
  std::function<bool()> OnSave;
  bool SaveAndWait() override {
    Call("SaveAndWait");
    return OnSave ? OnSave() : true;
  }
  std::vector<int64_t> PasswordTimes() {
    std::lock_guard<std::mutex> lock(mu_);
    return password_times_;
  }
  void SetAccountIsOnline(const std::string& a, bool on) override {
    Call("SetAccountIsOnline " + a + (on ? " on" : " off"));
  }
  std::vector<std::string> ReadAccountList() override {
    std::lock_guard<std::mutex> lock(mu_);
    return order_;
  }
  std::string ReadPassword(const std::string& a) override { return Read(a).password; }
  int64_t ReadPasswordTime(const std::string& a) override { return Read(a).password_time; }
  int32_t ReadCopyCount(const std::string& a) override { return Read(a).copy; }
  int64_t ReadUsedSpace(const std::string& a) override { return Read(a).used; }
  int64_t ReadTotalSpace(const std::string& a) override { return Read(a).total; }
  std::vector<std::string> ReadPathList(const std::string& a) override { return Read(a).paths; }
  bool ReadAccountPathExist(const std::string& a, const std::string& path) override {
    for (const auto& p : Read(a).paths)
      if (p == path) return true;
    return false;
  }
  void AddServer(const TServerAddParams& p) override {
    Call("AddServer " + p.PcID + " " + p.PcName + " " + p.Ip + (p.IsServer ? " master " : " ") +
         (p.AvailableSpace > 0 ? "space" : "nospace"));
  }
  void RemoveServer(const std::string& id) override { Call("RemoveServer " + id); }
  std::vector<std::string> ReadServerIpList() override {
    std::lock_guard<std::mutex> lock(mu_);
    return server_ips_;
  }
  void SetServerIDs(std::vector<std::string> ids) {
    std::lock_guard<std::mutex> lock(mu_);
    server_ids_ = std::move(ids);
  }
  std::vector<std::string> ReadServerPcIDList() override {
    std::lock_guard<std::mutex> lock(mu_);
    return server_ids_;
  }

 private:
  void Call(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(text);
  }
  Account Read(const std::string& a) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = accounts_.find(a);
    return it == accounts_.end() ? Account{} : it->second;
  }

  std::mutex mu_;
  std::map<std::string, Account> accounts_;
  std::vector<std::string> order_;
  std::vector<std::string> server_ips_, server_ids_;
  std::vector<std::string> calls_;
  std::vector<int64_t> password_times_, added_times_;
};

// The servers' link secret of the master under test.
inline constexpr char kLinkSecret[] = "servers' link secret";

// The "SecurityID" answer of a computer whose security number is |number| ("" none) and
// link secret |secret|, on the caller's end |peer|: over a nonce of its own where it has an
// id, else with a time text.
inline std::string SecurityReply(TcpSocket* peer, const std::string& random_num, const std::string& number,
                                 const std::string& secret = "", std::string* nonce_made = nullptr) {
  const std::string nonce = number.empty() ? std::string() : core::SecurityProof::NewChallenge();
  if (nonce_made) *nonce_made = nonce;
  return core::SecurityProof::BuildReply(random_num, number, nonce,
                                         core::MyRegionUtil::ReadRemoteTimeStr(core::DateTimeNow()),
                                         core::SecurityProof::ConnectionBinding(*peer, true), !secret.empty());
}

// A scripted receiver's side of the link secret's round, after its "SecurityIDResult" for
// |check| on its end |m|: reads "ServerLinkProof" and answers as a holder of |secret| does.
inline void AnswerServerRound(TcpSocket* m, const core::SecurityProof::TReplyCheck& check, const std::string& challenge,
                              const std::string& binding, const std::string& secret) {
  if (check.Result != "OK" || !check.IsServerRound) return;
  const std::string confirmation =
      core::SecurityProof::CheckServerAnswer(Envelope(Next(m)).MsgStr, challenge, binding, secret);
  SendValue(m, "ServerLinkProofResult", confirmation.empty() ? "NotMatch" : confirmation);
}

inline std::string IsConnect(bool v) { return core::MsgUtil::getMsg("IsConnectToServer", v ? "-1" : "0"); }

// One caller of the master's link dialogue.
struct Caller {
  std::string id;
  std::string account_enter;
  std::optional<std::string> proof;  // what the socket proved before (the login)
  std::string number;                // its security number, for a challenge
  std::string secret = {};           // its servers' link secret
  // Its key; default one of its own id's (stow::test::FakePeerTlsOf), ours for this computer's id.
  const platform::TlsContext* key = nullptr;
};

struct Dialogue {
  std::string said;  // the master's side, step by step
  bool linked = false;
  std::unique_ptr<TcpSocket> peer;
};

// Runs |c|'s half against |server| and returns what the master said; with |from_ip| over
// loopback TCP from that address.
inline Dialogue RunDialogue(network::TMyServer& server, const Caller& c, const std::string& from_ip = {}) {
  // A caller with this computer's id is this computer: the same key on both ends. Each other
  // computer has a key of its own.
  const platform::TlsContext* key = c.key                                                        ? c.key
                                    : network::PcInfo && c.id == network::PcInfo->PcID.get() ? OursTls()
                                                                                              : stow::test::FakePeerTlsOf(c.id);
  Link link = from_ip.empty() ? Link(key) : TcpLinkFrom(from_ip, key);
  auto result = std::async(std::launch::async, [&server, proof = c.proof, s = std::move(link.ours)]() mutable {
    bool linked = proof ? server.ConnectClient(s, network::TRelayLinkProof{*proof}) : server.ConnectClient(s);
    if (!linked && s) s->Close();
    return linked;
  });
  Dialogue d;
  TcpSocket* peer = link.peer.get();
  auto step = [&] {
    std::string line = Next(peer);
    if (line.empty()) return std::string();
    core::TMsgInfo info = Envelope(line);
    // A result's proof, which changes with every exchange, is left out.
    const bool is_confirmation = info.MsgType == "ServerLinkProofResult" && info.MsgStr != "NotMatch";
    d.said += info.MsgType == "ServerInfo" || info.MsgType == "RandomNumStr" || is_confirmation
                  ? info.MsgType + " "
                  : info.MsgType + "=" + info.MsgStr.substr(0, info.MsgStr.find("<Split>")) + " ";
    return line;
  };
  if (!step().empty()) {
    SendLine(peer, IsConnect(false));
    SendValue(peer, "PcID_Check", c.id);
    std::string exist = step();
    if (!exist.empty() && Envelope(exist).MsgStr == "0") {
      SendValue(peer, "PcID_Enter", c.id);
      SendValue(peer, "Account_Enter", c.account_enter);
      std::string line = step();
      if (!line.empty() && Envelope(line).MsgType == "RandomNumStr") {
        const std::string challenge = Envelope(line).MsgStr;
        std::string nonce;
        SendValue(peer, "SecurityID", SecurityReply(peer, challenge, c.number, c.secret, &nonce));
        const std::string result = step();
        if (!result.empty()) {
          // The caller's link-secret answer goes only to a master that proved the id.
          const core::SecurityProof::TResultCheck read =
              core::SecurityProof::ReadResult(Envelope(result).MsgStr, challenge, c.number, nonce,
                                              core::SecurityProof::ConnectionBinding(*peer, true), c.secret);
          if (read.IsProven && !read.ServerAnswer.empty()) {
            SendValue(peer, "ServerLinkProof", read.ServerAnswer);
            step();
          }
          step();
        }
      }
    }
  }
  d.linked = result.get();
  d.peer = std::move(link.peer);
  return d;
}

// Relays |carried| to every linked computer, as the relay client wraps it.
inline void SendAll(TcpSocket* peer, const core::TMsgBase& carried) {
  network::TSendClientAllMsg all;
  all.SetSendMsgBase(carried);
  SendLine(peer, all.getMsg());
}
inline void SendPc(TcpSocket* peer, const std::string& target, const core::TMsgBase& carried) {
  network::TSendClientMsg one;
  one.SetTargetPcID(target);
  one.SetSendMsgBase(carried);
  SendLine(peer, one.getMsg());
}
// A notice of |id| that the master passes on to whoever it names and nobody there acts on:
// what a test sends last to see that everything before it went through. (A heartbeat goes
// back to its own link only.)
inline std::string Mark(const std::string& id) {
  network::TBackupItemBackConnBusyMsg mark;
  mark.SetPcID(id);
  return mark.getMsg();
}

// The master: this computer's record and security number, the variants, a recording
// store, and the daily log.
class ServerRelayTest : public ::testing::Test {
 protected:
  ServerRelayTest() : data_("STOWHAVEN_DATA_DIR", dir_.Sub("data")) {
    std::filesystem::create_directories(dir_.Sub("data/Log"));
  }
  void SetUp() override {
    core::PeerLog::Clear();
    network::SourcePenalties().Clear();
    old_safe_ = core::CloudSafeSettingInfo;
    safe_.IsCloudSafe = true;
    safe_.CloudIDNum = "4711";
    core::CloudSafeSettingInfo = &safe_;
    core::SetServerLinkSecret(kLinkSecret);
    store_ = std::make_shared<FakeStore>();
    SetRelayStore(store_);
    InstallServerRelay();
    network::SetRelayContactSink([](std::unique_ptr<network::TMasterSendInfo>) {});
  }
  void TearDown() override {
    network::SetRelayContactSink({});
    UninstallServerRelay();
    SetRelayStore(nullptr);
    core::SetServerLinkSecret("");
    core::CloudSafeSettingInfo = old_safe_;
  }

  std::string Log() {
    std::string log;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Sub("data/Log"))) log += test::ReadFile(e.path());
    return log;
  }

  test::TempDir dir_;
  test::ScopedEnv data_;
  core::TCloudSafeSettingInfo safe_;
  core::TCloudSafeSettingInfo* old_safe_ = nullptr;
  std::shared_ptr<FakeStore> store_;
};

}  // namespace stow::server::relay_test
