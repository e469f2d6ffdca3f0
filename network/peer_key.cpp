#include "network/peer_key.h"

#include <mutex>
#include <set>

#include "core/computer_id.h"
#include "core/daily_log.h"
#include "network/net_pc_xml.h"
#include "network/pc_info.h"
#include "network/peer_model.h"

namespace stow::network::PeerKeyUtil {
namespace {

std::mutex g_logged_mu;
std::set<std::string> g_logged;

void LogRefusalOnce(const std::string& PcID, const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(g_logged_mu);
    // Bounded: a flood of made-up ids must not grow this without end.
    if (g_logged.size() >= 4096 || !g_logged.insert(PcID).second) return;
  }
  core::WriteLog("Refused a connection that claims to be computer " + PcID + ": " + why);
}

std::string OwnPcID() { return PcInfo ? PcInfo->PcID.get() : std::string(); }

}  // namespace

bool IsKeyText(const std::string& Key) {
  if (Key.size() != 64) return false;
  for (char c : Key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool AdmitKey(const std::string& PcID, const std::string& Key) {
  if (!core::MyComputerID::IsValidID(PcID)) return false;
  // This computer's own id is spoken for only by its own key, which Admit checks.
  if (PcID == OwnPcID()) return false;
  if (!IsKeyText(Key)) {
    LogRefusalOnce(PcID, "the connection carries no key.");
    return false;
  }
  switch (TNetPcPinKeyInfo(PcID).Update(Key)) {
    case TNetPcPinKeyInfo::TResult::kPinned: {
      auto* xml = new TNetPcKeyXml(PcID);
      xml->SetKey(Key);
      xml->AddChange();
      return true;
    }
    case TNetPcPinKeyInfo::TResult::kMatches:
      return true;
    case TNetPcPinKeyInfo::TResult::kOtherKey:
      LogRefusalOnce(PcID, "its key is not the one this computer first met for that id.");
      return false;
    case TNetPcPinKeyInfo::TResult::kNoModel:
      return false;
  }
  return false;
}

bool Admit(const std::string& PcID, const platform::TcpSocket* socket) {
  if (!socket) return false;
  if (!PcID.empty() && PcID == OwnPcID()) {
    if (!socket->PeerKey().empty() && socket->PeerKey() == socket->OwnKey()) return true;
    LogRefusalOnce(PcID, "that is this computer's own id.");
    return false;
  }
  return AdmitKey(PcID, socket->PeerKey());
}

std::string ReadKey(const std::string& PcID) { return TNetPcItemReadKey(PcID).get(); }

bool IsPinned(const std::string& PcID, const std::string& Key) {
  return !Key.empty() && ReadKey(PcID) == Key;
}

}  // namespace stow::network::PeerKeyUtil
