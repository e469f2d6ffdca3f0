#include "network/peer_key.h"

#include <mutex>
#include <set>

#include "core/computer_id.h"
#include "core/daily_log.h"
#include "core/system_integration.h"
#include "network/net_pc_xml.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "network/proven_keys.h"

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

namespace {

TAdmit PinKey(const std::string& PcID, const std::string& Key, bool needs_proof) {
  if (!core::MyComputerID::IsValidID(PcID)) return TAdmit::kRefused;
  // This computer's own id is spoken for only by its own key, which Check tells apart.
  if (PcID == OwnPcID()) return TAdmit::kRefused;
  if (!IsKeyText(Key)) {
    LogRefusalOnce(PcID, "the connection carries no key.");
    return TAdmit::kRefused;
  }
  if (needs_proof && !core::ReadCloudID().empty() && !ProvenKeys::IsIdProven(Key)) {
    const std::string pinned = ReadKey(PcID);
    if (pinned.empty()) return TAdmit::kUnproven;
    if (pinned == Key) return TAdmit::kAdmitted;
  }
  switch (TNetPcPinKeyInfo(PcID).Update(Key)) {
    case TNetPcPinKeyInfo::TResult::kPinned: {
      auto* xml = new TNetPcKeyXml(PcID);
      xml->SetKey(Key);
      xml->AddChange();
      return TAdmit::kAdmitted;
    }
    case TNetPcPinKeyInfo::TResult::kMatches:
      return TAdmit::kAdmitted;
    case TNetPcPinKeyInfo::TResult::kOtherKey:
      LogRefusalOnce(PcID, "its key is not the one this computer first met for that id.");
      return TAdmit::kRefused;
    case TNetPcPinKeyInfo::TResult::kNoModel:
      return TAdmit::kRefused;
  }
  return TAdmit::kRefused;
}

TAdmit CheckSocket(const std::string& PcID, const platform::TcpSocket* socket, bool needs_proof) {
  if (!socket) return TAdmit::kRefused;
  if (!PcID.empty() && PcID == OwnPcID()) {
    if (!socket->PeerKey().empty() && socket->PeerKey() == socket->OwnKey()) return TAdmit::kAdmitted;
    LogRefusalOnce(PcID, "that is this computer's own id.");
    return TAdmit::kRefused;
  }
  return PinKey(PcID, socket->PeerKey(), needs_proof);
}

}  // namespace

bool AdmitKey(const std::string& PcID, const std::string& Key) {
  return PinKey(PcID, Key, false) == TAdmit::kAdmitted;
}

TAdmit Check(const std::string& PcID, const platform::TcpSocket* socket) { return CheckSocket(PcID, socket, true); }

bool Admit(const std::string& PcID, const platform::TcpSocket* socket) {
  return Check(PcID, socket) == TAdmit::kAdmitted;
}

bool AdmitChecked(const std::string& PcID, const platform::TcpSocket* socket) {
  return CheckSocket(PcID, socket, false) == TAdmit::kAdmitted;
}

std::string ReadKey(const std::string& PcID) { return TNetPcItemReadKey(PcID).get(); }

bool IsPinned(const std::string& PcID, const std::string& Key) {
  return !Key.empty() && ReadKey(PcID) == Key;
}

}  // namespace stow::network::PeerKeyUtil
