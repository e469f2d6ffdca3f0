#include "network/proven_keys.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "core/peer_log.h"
#include "core/system_integration.h"
#include "network/source_penalty.h"

namespace stow::network {

namespace {

// Far more computers than one cloud has; the oldest record goes first beyond it.
constexpr size_t kMaxKeys = 1024;

struct TRecord {
  uint64_t Generation = 0;
  bool IsServer = false;
};

std::mutex g_mu;
std::map<std::string, TRecord> g_keys;
std::deque<std::string> g_order;

bool Has(const std::string& key, bool server) {
  if (key.empty()) return false;
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_keys.find(key);
  return it != g_keys.end() && it->second.Generation == core::SecuritySettingsGeneration() &&
         (!server || it->second.IsServer);
}

}  // namespace

namespace ProvenKeys {

void Record(const std::string& key, bool IsIdProven, bool IsServerProven) {
  if (key.empty() || !(IsIdProven || IsServerProven)) return;
  const uint64_t generation = core::SecuritySettingsGeneration();
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_keys.find(key);
  if (it == g_keys.end()) {
    if (g_keys.size() >= kMaxKeys) {
      g_keys.erase(g_order.front());
      g_order.pop_front();
    }
    g_order.push_back(key);
    g_keys[key] = {generation, IsServerProven};
    return;
  }
  // A server that proved its secret once stays a server for this setting.
  const bool was_server = it->second.Generation == generation && it->second.IsServer;
  it->second = {generation, IsServerProven || was_server};
}

bool IsIdProven(const std::string& PeerKey) { return Has(PeerKey, false); }
bool IsServerProven(const std::string& PeerKey) { return Has(PeerKey, true); }

void Clear() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_keys.clear();
  g_order.clear();
}

}  // namespace ProvenKeys

core::SecurityProof::TResultCheck ProveAsCaller(TcpSocket* socket, const std::string& challenge,
                                                const std::string& id, const std::string& server_secret,
                                                const std::string& third) {
  namespace P = core::SecurityProof;
  // The reply and the check of the receiver's proof under one salt: the network cycle may
  // change the mode's salt in between (a login while the LAN mode ends).
  const core::TProofSaltScope salt(core::ReadProofSalt());
  // With an id the receiver must prove it back, over a nonce of this computer's own.
  const std::string nonce = id.empty() ? std::string() : P::NewChallenge();
  const std::string binding = P::ConnectionBinding(*socket, true);
  MySocketUtil::SendJsonStr(socket, "SecurityID",
                            P::BuildReply(challenge, id, nonce, third, binding, !server_secret.empty()));
  P::TResultCheck read = P::ReadResult(MySocketUtil::RevJsonStr(socket), challenge, id, nonce, binding, server_secret);
  // The link secret's answer goes only to a receiver that proved the id just now. It lets the
  // receiver test one guess of the secret, so a receiver whose guesses failed lately gets none
  // for a while.
  TSourcePenalties& penalties = SourcePenalties();
  const bool paused = penalties.IsSecretWaiting(socket->RemoteIp(), socket->PeerKey());
  if (read.IsProven && !read.ServerAnswer.empty() && paused) {
    // An empty answer keeps the dialogue in step and tells the receiver nothing.
    MySocketUtil::SendJsonStr(socket, "ServerLinkProof", "");
    MySocketUtil::RevJsonStr(socket);  // "ServerLinkProofResult"
  } else if (read.IsProven && !read.ServerAnswer.empty()) {
    MySocketUtil::SendJsonStr(socket, "ServerLinkProof", read.ServerAnswer);
    read.IsServerProven =
        P::ReadServerResult(MySocketUtil::RevJsonStr(socket), read, challenge, nonce, binding, server_secret);
    if (read.IsServerProven)
      penalties.SecretProven(socket->RemoteIp(), socket->PeerKey());
    else
      penalties.SecretFailed(socket->RemoteIp(), socket->PeerKey());
  }
  if (!id.empty() && read.Result == "NotMatch")
    LogFailedProof(*socket, "security id (this computer called)");
  else if (!read.ServerAnswer.empty() && !read.IsServerProven && !paused)
    LogFailedProof(*socket, "link secret (this computer called)");
  const std::string own_id = core::ReadCloudID();
  const std::string own_secret = core::ReadServerLinkSecret();
  ProvenKeys::Record(socket->PeerKey(), read.IsProven && !own_id.empty() && id == own_id,
                     read.IsServerProven && !own_secret.empty() && server_secret == own_secret);
  return read;
}

void LogFailedProof(const TcpSocket& socket, const std::string& what) {
  // One kind per side and secret: a source's repeats are counted, not written each time.
  core::PeerLog::Write(socket.RemoteIp(), "failed proof: " + what,
                       {"The computer at " + socket.RemoteIp() + " failed the proof of the " + what});
}

bool ProveServerAsReceiver(TcpSocket* socket, const core::SecurityProof::TReplyCheck& check,
                           const std::string& challenge, const std::string& own_server_secret, int wait_seconds) {
  namespace P = core::SecurityProof;
  if (check.Result != "OK" || !check.IsServerRound) return false;
  // Read with an explicit wait: that read never copies the line to the receive log.
  const std::string answer =
      MySocketUtil::ReadMsgToMsgStr(MySocketUtil::RevData(socket, wait_seconds));  // "ServerLinkProof"
  // A source whose proofs failed lately is answered as failed without a check: a guess then
  // tells it nothing, and online guessing slows to one a wait.
  TSourcePenalties& penalties = SourcePenalties();
  const bool paused = penalties.IsSecretWaiting(socket->RemoteIp(), socket->PeerKey());
  const std::string confirmation =
      paused ? std::string()
             : P::CheckServerAnswer(answer, challenge, P::ConnectionBinding(*socket, false), own_server_secret);
  // Recorded before the answer goes out: the caller's next try finds it.
  if (!confirmation.empty()) {
    penalties.SecretProven(socket->RemoteIp(), socket->PeerKey());
  } else if (!paused && !answer.empty()) {
    penalties.SecretFailed(socket->RemoteIp(), socket->PeerKey());
    LogFailedProof(*socket, "link secret");
  }
  MySocketUtil::SendJsonStr(socket, "ServerLinkProofResult", confirmation.empty() ? "NotMatch" : confirmation);
  return !confirmation.empty();
}

}  // namespace stow::network
