#include "network/peer_key.h"

#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "core/computer_id.h"
#include "core/daily_log.h"
#include "core/peer_log.h"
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

// Once per claimed id and reason from an address (core/peer_log.h), and again once the id's
// pin changed; |from| is the address (empty: a proven server's word).
void LogRefusalOnce(const std::string& PcID, const std::string& from, const std::string& why) {
  core::PeerLog::Write(from, "claim " + PcID + " " + ReadKey(PcID) + " " + why,
                       {"Refused a connection that claims to be computer " + PcID + ": " + why});
}

std::string OwnPcID() { return PcInfo ? PcInfo->PcID.get() : std::string(); }

std::mutex g_hook_mu;
std::function<void(const TKeyChange&)> g_hook;

void TellChange(const TKeyChange& change) {
  std::function<void(const TKeyChange&)> hook;
  {
    std::lock_guard<std::mutex> lock(g_hook_mu);
    hook = g_hook;
  }
  if (hook) hook(change);
}

// Puts |Key| in place of the id's pin, in the model and the state file.
void Replace(const std::string& PcID, const std::string& Key, const std::string& why) {
  const std::string old = TNetPcReplaceKeyInfo(PcID).Update(Key);
  auto* xml = new TNetPcKeyXml(PcID);
  xml->SetKey(Key);
  xml->SetIsProven(true);
  xml->SetMetTime(PinClockNow());
  xml->AddChange();
  core::WriteLog("The key of computer " + PcID + " changed from " + ShowKey(old) + " to " + ShowKey(Key) + ": " +
                 why + ".");
  TellChange({PcID, old, Key, why});
}

// A key stands for one computer: one that is pinned for another id takes no second.
bool StandsForAnotherId(const std::string& PcID, const std::string& Key) {
  for (const std::string& id : TNetPcReadPcIDsByKey().get(Key))
    if (id != PcID) return true;
  return false;
}

// The pin of |PcID| is a server's from now on, where |Key| (its pinned key) proved the
// servers' link secret in this run.
void MarkServerIfProven(const std::string& PcID, const std::string& Key) {
  if (!ProvenKeys::IsServerProven(Key) || !TNetPcMarkServerKeyInfo(PcID).Update()) return;
  (new TNetPcServerKeyXml(PcID))->AddChange();
}

}  // namespace

bool IsKeyText(const std::string& Key) {
  if (Key.size() != 64) return false;
  for (char c : Key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

namespace {

TAdmit PinKey(const std::string& PcID, const std::string& Key, bool needs_proof, const std::string& from) {
  if (!core::MyComputerID::IsValidID(PcID)) return TAdmit::kRefused;
  // This computer's own id is spoken for only by its own key, which Check tells apart.
  if (PcID == OwnPcID()) return TAdmit::kRefused;
  if (!IsKeyText(Key)) {
    LogRefusalOnce(PcID, from, "the connection carries no key.");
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
      MarkServerIfProven(PcID, Key);
      return TAdmit::kAdmitted;
    case TNetPcPinKeyInfo::TResult::kOtherKey:
      if (IsServerPin(PcID) && !StandsForAnotherId(PcID, Key)) {
        // The secret is what makes a server: one that proves it with a new key is the same
        // server, come back without its old key.
        if (ProvenKeys::IsServerProven(Key)) {
          Replace(PcID, Key, "it proved the security id and the servers' link secret");
          MarkServerIfProven(PcID, Key);
          return TAdmit::kAdmitted;
        }
        if (needs_proof && !core::ReadCloudID().empty() && !core::ReadServerLinkSecret().empty())
          return TAdmit::kUnproven;
      }
      LogRefusalOnce(PcID, from, "its key is not the one this computer first met for that id.");
      return TAdmit::kRefused;
    case TNetPcPinKeyInfo::TResult::kKeyTaken:
      LogRefusalOnce(PcID, from, "its key speaks for computer " + key_pc_id + ", and a key for one computer only.");
      return TAdmit::kRefused;
    case TNetPcPinKeyInfo::TResult::kFull:
      LogRefusalOnce(PcID, from, "the table of pinned keys is full of keys that proved themselves.");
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
    LogRefusalOnce(PcID, socket->RemoteIp(), "that is this computer's own id.");
    return TAdmit::kRefused;
  }
  return PinKey(PcID, socket->PeerKey(), needs_proof, socket->RemoteIp());
}

}  // namespace

bool AdmitKey(const std::string& PcID, const std::string& Key) {
  return PinKey(PcID, Key, false, "") == TAdmit::kAdmitted;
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

bool IsServerPin(const std::string& PcID) {
  if (TNetPcItemReadIsServerKey(PcID).get()) return true;
  const std::string pinned = ReadKey(PcID);
  return !pinned.empty() && ProvenKeys::IsServerProven(pinned);
}

void SetKeyChangeHook(std::function<void(const TKeyChange&)> hook) {
  std::lock_guard<std::mutex> lock(g_hook_mu);
  g_hook = std::move(hook);
}

bool TakeVouchedKey(const std::string& PcID, const std::string& Key, const std::string& Voucher) {
  if (!core::MyComputerID::IsValidID(PcID) || PcID == OwnPcID() || !IsKeyText(Key)) return false;
  const std::string pinned = ReadKey(PcID);
  if (pinned == Key) return true;
  if (StandsForAnotherId(PcID, Key)) {
    LogRefusalOnce(PcID, "", "the key vouched for it stands for another computer.");
    return false;
  }
  if (pinned.empty()) return PinKey(PcID, Key, false, "") == TAdmit::kAdmitted;
  Replace(PcID, Key, "server " + Voucher + ", proven in this run, vouched for it");
  return true;
}

std::string Forget(const std::string& PcID, const std::string& Why) {
  const std::string old = TNetPcForgetKeyInfo(PcID).Update();
  if (old.empty()) return old;
  (new TNetPcKeyRemoveXml(PcID))->AddChange();
  core::WriteLog("Forgot the key " + ShowKey(old) + " of computer " + PcID + ": " + Why + ".");
  TellChange({PcID, old, "", Why});
  return old;
}

std::string ShowKey(const std::string& Key) {
  std::string out;
  for (size_t i = 0; i < Key.size(); i += 4) {
    if (i) out += ' ';
    out += Key.substr(i, 4);
  }
  return out;
}

}  // namespace stow::network::PeerKeyUtil
