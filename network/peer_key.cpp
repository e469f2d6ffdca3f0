#include "network/peer_key.h"

#include <mutex>
#include <set>
#include <vector>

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

// Writes |line| once per |tag| in this run.
void LogOnce(const std::string& tag, const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(g_logged_mu);
    // Bounded: a flood of made-up ids must not grow this without end.
    if (g_logged.size() >= 4096 || !g_logged.insert(tag).second) return;
  }
  core::WriteLog(line);
}

void LogRefusalOnce(const std::string& PcID, const std::string& why) {
  LogOnce(PcID, "Refused a connection that claims to be computer " + PcID + ": " + why);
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
  if (needs_proof && !core::ReadCloudID().empty() && !ProvenKeys::IsIdProven(Key) && ReadKey(PcID).empty())
    return TAdmit::kUnproven;
  // A link whose own checks passed, or a key that proved the security id or the servers'
  // link secret in this run: its pin stays. Any other is trust on first use only.
  const bool proven = !needs_proof || ProvenKeys::IsIdProven(Key) || ProvenKeys::IsServerProven(Key);
  TNetPcPinKeyInfo::TResult result;
  TPinnedKey pin;
  bool save = false;
  std::vector<std::string> dropped;
  std::string key_pc_id;
  {
    TNetPcPinKeyInfo pinning(PcID);
    result = pinning.Update(Key, proven);
    pin = pinning.Pin;
    save = result == TNetPcPinKeyInfo::TResult::kPinned || pinning.Changed;
    dropped = std::move(pinning.Dropped);
    key_pc_id = pinning.KeyPcID;
  }
  for (const std::string& id : dropped) (new TNetPcKeyRemoveXml(id))->AddChange();
  if (!dropped.empty())
    LogOnce("pins full", "Keys pinned for computer ids that never proved anything were dropped: they were not met "
                         "for long, or the table of pinned keys was full.");
  if (save) {
    auto* xml = new TNetPcKeyXml(PcID);
    xml->SetKey(pin.Key);
    xml->SetIsProven(pin.IsProven);
    xml->SetMetTime(pin.MetTime);
    xml->AddChange();
  }
  switch (result) {
    case TNetPcPinKeyInfo::TResult::kPinned:
    case TNetPcPinKeyInfo::TResult::kMatches:
      return TAdmit::kAdmitted;
    case TNetPcPinKeyInfo::TResult::kOtherKey:
      LogRefusalOnce(PcID, "its key is not the one this computer first met for that id.");
      return TAdmit::kRefused;
    case TNetPcPinKeyInfo::TResult::kKeyTaken:
      LogRefusalOnce(PcID, "its key speaks for computer " + key_pc_id + ", and a key for one computer only.");
      return TAdmit::kRefused;
    case TNetPcPinKeyInfo::TResult::kFull:
      LogRefusalOnce(PcID, "the table of pinned keys is full of keys that proved themselves.");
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
