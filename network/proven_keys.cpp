#include "network/proven_keys.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "core/system_integration.h"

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
  // With an id the receiver must prove it back, over a nonce of this computer's own.
  const std::string nonce = id.empty() ? std::string() : P::NewChallenge();
  const std::string binding = P::ConnectionBinding(*socket, true);
  MySocketUtil::SendJsonStr(socket, "SecurityID", P::BuildReply(challenge, id, nonce, third, binding, server_secret));
  P::TResultCheck read = P::ReadResult(MySocketUtil::RevJsonStr(socket), challenge, id, nonce, binding, server_secret);
  const std::string own_id = core::ReadCloudID();
  const std::string own_secret = core::ReadServerLinkSecret();
  ProvenKeys::Record(socket->PeerKey(), read.IsProven && !own_id.empty() && id == own_id,
                     read.IsServerProven && !own_secret.empty() && server_secret == own_secret);
  return read;
}

}  // namespace stow::network
