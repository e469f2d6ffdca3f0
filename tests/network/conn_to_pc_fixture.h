#pragma once
// A target of the connect-to-computer mode on loopback that speaks by script, and the
// pieces of its side of the dialogue.
#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/msg_base.h"
#include "core/security_proof.h"
#include "core/string_cipher.h"
#include "core/system_integration.h"
#include "network/socket_util.h"
#include "network/tcp_conn.h"
#include "platform/socket.h"
#include "support/tls_peer.h"

namespace stow::network::test_conn_to_pc {

using TScript = std::function<void(TcpSocket*)>;

// The cloud a scripted target names when asked.
inline constexpr char kScriptedCloud[] = "Scripted Cloud";

inline std::string Next(TcpSocket* s) { return MySocketUtil::RevData(s, 20); }
inline std::string NextValue(TcpSocket* s) { return MySocketUtil::ReadMsgToMsgStr(Next(s)); }
inline void Say(TcpSocket* s, const std::string& type, const std::string& value) { MySocketUtil::SendJsonStr(s, type, value); }

// A computer at a loopback address that answers each contact with the script of its turn
// (the last script serves every later contact).
class ScriptedTarget {
 public:
  // |key|: the key it shows (default the fakes'), for a test that plays two computers.
  explicit ScriptedTarget(std::vector<TScript> scripts, int max_contacts = 1, const platform::TlsContext* key = nullptr)
      : scripts_(std::move(scripts)), max_(max_contacts), key_(key) {
    listening_ = listener_.Listen("127.0.0.1", 0);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedTarget() {
    stop_ = true;
    thread_.join();
  }
  std::string port() const { return std::to_string(listener_.port()); }
  int contacts() const { return served_; }

 private:
  void Serve() {
    while (listening_ && !stop_ && served_ < max_) {
      auto s = listener_.Accept(200);
      if (!s || !stow::test::AcceptTls(s.get(), key_)) continue;
      MySocketUtil::SendJsonStr(s.get(), "ConnResult", "OK");
      TTcpConnInfo info;
      info.SetMsg(MySocketUtil::RevData(s.get(), 5));
      MySocketUtil::SendJsonStr(s.get(), "ConnEdition", "OK");
      // A login that knows no cloud name asks for it first; that is no contact of the script.
      if (info.ConnType == ConnType::kReadCloudName) {
        MySocketUtil::SendData(s.get(), kScriptedCloud);
        s->Close();
        continue;
      }
      size_t turn = std::min<size_t>(served_, scripts_.size() - 1);
      scripts_[turn](s.get());
      s->Close();
      ++served_;
    }
  }

  platform::TcpListener listener_;
  bool listening_ = false;
  std::vector<TScript> scripts_;
  int max_;
  const platform::TlsContext* key_;
  std::atomic<int> served_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The receiving opening: its id, our confirmation, busy or not, and the dialogue type.
inline bool Opening(TcpSocket* s, bool busy, std::string* type = nullptr) {
  Say(s, "PcID_Connect", "TARGET01");
  if (NextValue(s) != "-1") return false;
  MySocketUtil::SendJsonStr(s, "IsBusy", busy);
  if (busy) return false;
  std::string t = NextValue(s);
  if (type) *type = t;
  return t == "ConnectToPc";
}

// The challenge a target sends on |s|: its share for the security id in force (this process
// plays both computers), made for the target's end of |s|.
inline std::string TargetChallenge(TcpSocket* s) {
  return core::SecurityProof::NewProofChallenge(core::ReadCloudID(), core::SecurityProof::ConnectionBinding(*s, false));
}

// The security-id pieces the sender sent (deciphered), after the target's challenge (by
// default TargetChallenge; the first piece echoes it).
inline std::vector<std::string> SecurityID(TcpSocket* s, std::string challenge = "") {
  if (challenge.empty()) challenge = TargetChallenge(s);
  Say(s, "RandomNumStr", challenge);
  return core::MsgUtil::getMsgList(core::MyEncrypt::DecodeStr(NextValue(s)));
}

// The receiver's verdict on the sent pieces on the target's end |s|, with the security id
// and link secret in force, for |challenge| (empty: the one the pieces echo).
inline core::SecurityProof::TReplyCheck CheckPieces(TcpSocket* s, const std::vector<std::string>& pieces,
                                                    std::string challenge = "") {
  if (challenge.empty() && !pieces.empty()) challenge = pieces[0];
  std::string plain;
  for (const std::string& piece : pieces) plain = core::MsgUtil::AddMsg(plain, piece);
  return core::SecurityProof::CheckReply(core::MyEncrypt::EncodeStr(plain), challenge, core::ReadCloudID(),
                                         core::SecurityProof::ConnectionBinding(*s, false),
                                         core::ReadServerLinkSecret());
}

// "SecurityIDResult" of a target that shares the security id (and link secret) in force:
// "OK", with the target's proofs when the sender sent its nonce.
inline std::string AcceptedResult(TcpSocket* s, const std::vector<std::string>& pieces, std::string challenge = "") {
  const std::string id = core::ReadCloudID();
  if (id.empty() || pieces.size() != 3 || pieces[2].rfind(core::SecurityProof::kNonceMark, 0) != 0) return "OK";
  if (challenge.empty()) challenge = pieces[0];
  core::SecurityProof::TReplyCheck check = CheckPieces(s, pieces, challenge);
  return core::SecurityProof::ResultText(check, challenge, id, core::SecurityProof::ConnectionBinding(*s, false),
                                         core::ReadServerLinkSecret());
}

// After AcceptedResult for |pieces|: the link secret's round where the sender asked for it
// and the target offered its share, answered as a holder of the link secret in force.
inline void AnswerServerRound(TcpSocket* s, const std::vector<std::string>& pieces) {
  if (core::ReadCloudID().empty() || pieces.empty() || !CheckPieces(s, pieces).IsServerRound) return;
  const std::string confirmation = core::SecurityProof::CheckServerAnswer(
      NextValue(s), pieces[0], core::SecurityProof::ConnectionBinding(*s, false), core::ReadServerLinkSecret());
  Say(s, "ServerLinkProofResult", confirmation.empty() ? "NotMatch" : confirmation);
}

// Up to the login answer: security id accepted, linked to a master, account lines read.
inline void UpToLogin(TcpSocket* s, std::string* account, std::string* password) {
  if (!Opening(s, false)) return;
  const std::vector<std::string> pieces = SecurityID(s);
  Say(s, "SecurityIDResult", AcceptedResult(s, pieces));
  AnswerServerRound(s, pieces);
  MySocketUtil::SendJsonStr(s, "IsConnectToServer_Confirm", true);
  *account = NextValue(s);
  *password = NextValue(s);
}

}  // namespace stow::network::test_conn_to_pc
