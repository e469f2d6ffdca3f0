#include "network/server_key_change.h"

#include <mutex>
#include <set>
#include <utility>

#include "core/app_data.h"
#include "network/my_pc_info_api.h"
#include "network/pc_info.h"
#include "network/peer_key.h"

namespace stow::network::ServerKeyChange {

namespace {

// Bounded: answers from many made-up ids ask nothing more once it is full.
constexpr size_t kMaxAsked = 64;

std::mutex g_asked_mu;
std::set<std::pair<std::string, std::string>> g_asked;

bool FirstAsk(const std::vector<std::string>& PcIDs, const std::string& NewKey) {
  const std::string id = PcIDs.empty() ? std::string() : PcIDs.front();
  std::lock_guard<std::mutex> lock(g_asked_mu);
  if (g_asked.size() >= kMaxAsked) return false;
  return g_asked.emplace(id, NewKey).second;
}

}  // namespace

std::string Question(const std::string& Shown, const std::string& NewKey) {
  return "The key of server " + Shown + " has changed. Your password was not sent.\n\nThe server now shows the key\n" +
         PeerKeyUtil::ShowKey(NewKey) +
         "\n\nIf the server's administrator replaced the server and confirms this key, you can forget the old key "
         "and log in there again.\n\nForget the old key?";
}

std::string Confirmation(const std::string& Shown, const std::string& NewKey) {
  return "Forget the old key of server " + Shown + "?\n\nYour next login there takes the key\n" +
         PeerKeyUtil::ShowKey(NewKey) + "\nand sends your password to it. Do this only when the server's administrator "
         "confirmed this key.";
}

bool Ask(const std::string& Shown, const std::string& NewKey, const std::vector<std::string>& PcIDs, bool Once) {
  if (!PeerKeyUtil::IsKeyText(NewKey) || (Once && !FirstAsk(PcIDs, NewKey))) return false;
  if (!core::MyMessageBox::ShowConfirm(Question(Shown, NewKey))) return false;
  if (!core::MyMessageBox::ShowConfirm(Confirmation(Shown, NewKey))) return false;
  std::set<std::string> done;
  for (const std::string& id : PcIDs) {
    if (id.empty() || !done.insert(id).second || PeerKeyUtil::IsPinned(id, NewKey)) continue;
    PeerKeyUtil::Forget(id, "the user forgot it when server " + Shown + " showed a new key");
  }
  // The next login there is a first one again: it pins the key it meets.
  MyPcInfoApi::SetLoginServerPcID("");
  return true;
}

}  // namespace stow::network::ServerKeyChange
