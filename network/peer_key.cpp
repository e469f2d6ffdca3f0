#include "network/peer_key.h"

#include <atomic>
#include <mutex>
#include <optional>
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
  const std::optional<TPinnedKey> pin = TNetPcItemReadPin(PcID).get();
  auto* xml = new TNetPcKeyXml(PcID);
  xml->SetKey(Key);
  xml->SetIsProven(true);
  xml->SetMetTime(pin ? pin->MetTime : PinClockNow());
  xml->SetFromEarlierFile(pin && pin->FromEarlierFile);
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

// Who asks for a pin, counted against its share.
struct TPinSource {
  std::string Ip, Account;
  std::string Text() const { return Account.empty() ? "address " + Ip : "account " + Account; }
};

// A full table is told of once, not once per newcomer, until it took a pin again.
std::atomic<bool> g_full_told{false};

void TellDropped(const std::vector<std::string>& pins, const std::vector<std::string>& rows) {
  for (const std::string& id : pins) (new TNetPcKeyRemoveXml(id))->AddChange();
  for (const std::string& id : rows) (new TNetPcRemoveXml(id))->AddChange();
  if (!pins.empty())
    LogOnce("pins dropped", "Keys pinned for computer ids that guard no data here were dropped: they were not met "
                            "for 30 days, or proved nothing or only the security id and made room for a newcomer.");
}

void SavePin(const std::string& PcID, const TPinnedKey& pin) {
  auto* xml = new TNetPcKeyXml(PcID);
  xml->SetKey(pin.Key);
  xml->SetIsProven(pin.IsProven);
  xml->SetIsIdOnly(pin.IsIdOnly);
  xml->SetMetTime(pin.MetTime);
  xml->SetFromEarlierFile(pin.FromEarlierFile);
  xml->AddChange();
}

TAdmit PinKey(const std::string& PcID, const std::string& Key, bool needs_proof, const TPinSource& source) {
  if (!core::MyComputerID::IsValidID(PcID)) return TAdmit::kRefused;
  // This computer's own id is spoken for only by its own key, which Check tells apart.
  if (PcID == OwnPcID()) return TAdmit::kRefused;
  if (!IsKeyText(Key)) {
    LogRefusalOnce(PcID, source.Ip, "the connection carries no key.");
    return TAdmit::kRefused;
  }
  const bool id_proven = ProvenKeys::IsIdProven(Key);
  // Where a security id is in force, a first key must have proven it in this run, so that no
  // stranger can reserve the id of a computer not met yet.
  const bool first_needs_proof = needs_proof && !core::ReadCloudID().empty() && !id_proven;
  // A link whose own checks passed, or a key that proved the security id or the servers'
  // link secret in this run: its pin is proven. Any other is trust on first use only.
  const bool proven = !needs_proof || id_proven || ProvenKeys::IsServerProven(Key);
  // Anyone who holds the id can make keys that prove it: such a pin alone holds no place for
  // good.
  const bool id_only = needs_proof && id_proven && !ProvenKeys::IsServerProven(Key);
  using R = TNetPcPinKeyInfo::TResult;
  R result = R::kNoModel;
  TPinnedKey pin;
  bool save = false;
  std::string key_pc_id;
  std::optional<std::set<std::string>> kept;
  bool kept_read = false;
  for (;;) {
    std::vector<std::string> dropped, dropped_rows;
    {
      TNetPcPinKeyInfo pinning(PcID);
      pinning.SetSource(source.Ip, source.Account);
      pinning.SetNeedsProof(first_needs_proof);
      pinning.SetIdOnly(id_only);
      if (kept_read) pinning.SetKeptPcIDs(kept ? &*kept : nullptr);
      result = pinning.Update(Key, proven);
      pin = pinning.Pin;
      save = result == R::kPinned || pinning.Changed;
      dropped = std::move(pinning.Dropped);
      dropped_rows = std::move(pinning.DroppedRows);
      key_pc_id = pinning.KeyPcID;
    }
    TellDropped(dropped, dropped_rows);
    if (result != R::kNeedKept || kept_read) break;
    // What guards data is asked outside the table's lock; the table is asked again then.
    kept = ReadKeptPcIDs();
    kept_read = true;
  }
  if (save) SavePin(PcID, pin);
  if (result == R::kPinned) g_full_told = false;
  switch (result) {
    case R::kPinned:
    case R::kMatches:
      MarkServerIfProven(PcID, Key);
      return TAdmit::kAdmitted;
    case R::kUnproven:
      return TAdmit::kUnproven;
    case R::kOtherKey:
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
      LogRefusalOnce(PcID, source.Ip, "its key is not the one this computer first met for that id.");
      return TAdmit::kRefused;
    case R::kKeyTaken:
      LogRefusalOnce(PcID, source.Ip, "its key speaks for computer " + key_pc_id + ", and a key for one computer only.");
      return TAdmit::kRefused;
    case R::kSourceFull:
      // Told by the address it came from, so that many sources cannot use up the log.
      core::PeerLog::Write(source.Ip, "pin share " + source.Text(),
                           {"Refused to pin the key of computer " + PcID + " met from " + source.Text() +
                            ": that source holds its share of the table of pinned keys; later ones from it are "
                            "refused too."});
      return TAdmit::kRefused;
    case R::kFull:
      if (!g_full_told.exchange(true))
        core::WriteLog("The table of pinned keys is full of keys that guard data here or proved themselves: the key "
                       "of computer " + PcID + " and those of later newcomers are refused until a place is free.");
      return TAdmit::kRefused;
    case R::kNeedKept:
    case R::kNoModel:
      return TAdmit::kRefused;
  }
  return TAdmit::kRefused;
}

TAdmit CheckSocket(const std::string& PcID, const platform::TcpSocket* socket, bool needs_proof,
                   const std::string& account) {
  if (!socket) return TAdmit::kRefused;
  if (!PcID.empty() && PcID == OwnPcID()) {
    if (!socket->PeerKey().empty() && socket->PeerKey() == socket->OwnKey()) return TAdmit::kAdmitted;
    LogRefusalOnce(PcID, socket->RemoteIp(), "that is this computer's own id.");
    return TAdmit::kRefused;
  }
  return PinKey(PcID, socket->PeerKey(), needs_proof, {socket->RemoteIp(), account});
}

}  // namespace

bool AdmitKey(const std::string& PcID, const std::string& Key, const std::string& Account) {
  return PinKey(PcID, Key, false, {"", Account}) == TAdmit::kAdmitted;
}

TAdmit Check(const std::string& PcID, const platform::TcpSocket* socket) {
  return CheckSocket(PcID, socket, true, "");
}

bool Admit(const std::string& PcID, const platform::TcpSocket* socket) {
  return Check(PcID, socket) == TAdmit::kAdmitted;
}

bool AdmitChecked(const std::string& PcID, const platform::TcpSocket* socket, const std::string& Account) {
  return CheckSocket(PcID, socket, false, Account) == TAdmit::kAdmitted;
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

bool MarkServerPin(const std::string& PcID, const std::string& Key) {
  if (!IsPinned(PcID, Key)) return false;
  if (TNetPcMarkServerKeyInfo(PcID).Update()) (new TNetPcServerKeyXml(PcID))->AddChange();
  return true;
}

bool TakeFirstLoginKey(const std::string& PcID, const platform::TcpSocket* socket) {
  if (!socket || !core::MyComputerID::IsValidID(PcID) || PcID == OwnPcID()) return false;
  const std::string& key = socket->PeerKey();
  if (!IsKeyText(key) || !ProvenKeys::IsIdProven(key)) return false;
  const std::optional<TPinnedKey> pin = TNetPcItemReadPin(PcID).get();
  if (!pin || pin->Key == key || !pin->IsIdOnly || pin->IsServer || pin->FromEarlierFile) return false;
  if (StandsForAnotherId(PcID, key)) return false;
  const std::optional<std::set<std::string>> kept = ReadKeptPcIDs();
  if (!kept || kept->count(PcID)) return false;
  Replace(PcID, key, "this computer's first login went to it, and the key pinned before proved only the security id");
  return true;
}

void SetKeyChangeHook(std::function<void(const TKeyChange&)> hook) {
  std::lock_guard<std::mutex> lock(g_hook_mu);
  g_hook = std::move(hook);
}

bool TakeVouchedKey(const std::string& PcID, const std::string& Key, const std::string& Voucher) {
  if (!core::MyComputerID::IsValidID(PcID) || PcID == OwnPcID() || !IsKeyText(Key)) return false;
  const std::string pinned = ReadKey(PcID);
  if (pinned != Key) {
    if (StandsForAnotherId(PcID, Key)) {
      LogRefusalOnce(PcID, "", "the key vouched for it stands for another computer.");
      return false;
    }
    if (pinned.empty()) {
      if (PinKey(PcID, Key, false, {}) != TAdmit::kAdmitted) return false;
    } else {
      Replace(PcID, Key, "server " + Voucher + ", proven in this run, vouched for it");
    }
  }
  // Known as a server from now on: a login at its address may be given the password.
  return MarkServerPin(PcID, Key);
}

TNamed TakeNamedKey(const std::string& PcID, const std::string& Key, const std::string& LoginServer) {
  if (!core::MyComputerID::IsValidID(PcID) || PcID == OwnPcID() || !IsKeyText(Key)) return TNamed::kRefused;
  const std::string pinned = ReadKey(PcID);
  // Met before, or never: pinned as proven, as the login server's word makes it.
  if (pinned.empty() || pinned == Key)
    return PinKey(PcID, Key, false, {}) == TAdmit::kAdmitted ? TNamed::kTaken : TNamed::kRefused;
  const std::string refused = "Did not take the key that server " + LoginServer + " named for its master " + PcID;
  if (PcID == LoginServer) {
    LogOnce("named " + PcID, refused + ": that is the server itself, whose key is pinned.");
    return TNamed::kRefused;
  }
  if (StandsForAnotherId(PcID, Key)) {
    LogOnce("named " + PcID, refused + ": the key stands for another computer.");
    return TNamed::kRefused;
  }
  if (IsServerPin(PcID)) return TNamed::kAsk;
  Replace(PcID, Key, "server " + LoginServer + ", where this computer logged in, named it for its master");
  return TNamed::kTaken;
}

bool MayDecideKey(const std::string& PcID, const std::string& Key, const std::string& From) {
  if (!core::MyComputerID::IsValidID(PcID) || PcID == OwnPcID() || !IsKeyText(Key)) return false;
  for (const std::string& id : TNetPcReadPcIDsByKey().get(Key))
    if (id != PcID && id != From) return false;
  return true;
}

bool TakeDecidedKey(const std::string& PcID, const std::string& Key, const std::string& From,
                    const std::string& Why) {
  if (!MayDecideKey(PcID, Key, From)) return false;
  // The server the person was told of came back under another id: its key goes with it.
  for (const std::string& id : TNetPcReadPcIDsByKey().get(Key))
    if (id != PcID) Forget(id, Why);
  const std::string pinned = ReadKey(PcID);
  if (!pinned.empty() && pinned != Key) {
    Replace(PcID, Key, Why);
    return true;
  }
  if (PinKey(PcID, Key, false, {}) != TAdmit::kAdmitted) return false;
  if (pinned.empty()) {
    core::WriteLog("Took the key " + ShowKey(Key) + " for computer " + PcID + ": " + Why + ".");
    TellChange({PcID, "", Key, Why});
  }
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
