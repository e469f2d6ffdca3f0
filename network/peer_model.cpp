/*
 * Keeps the process-wide picture of peers, pinned keys, the election candidate, network-mode lists
 * and cloud accounts. An access object locks its model on construction, finds its record, acts on
 * it and unlocks when destroyed, while the ReadUtil functions wrap short-lived readers and hand
 * out copies. CreatePcInfo has to run before any of this has an effect. Pinning can take two
 * rounds: Update answers kNeedKept, the caller runs ReadKeptPcIDs without the lock, then asks
 * again through a new access object. PinnedKeys and its reverse KeyPcIDs are changed together
 * under the one lock.
 */
#include "network/peer_model.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <optional>
#include <set>
#include <thread>

#include "core/shared_helpers.h"
#include "core/timer.h"
#include "platform/system.h"

namespace stow::network {

// Plain pointers, read without synchronisation when an access object is built, so they may change
// only while no other thread uses the models.
TMasterInfo* MasterInfo = nullptr;
TMyNetPcInfo* MyNetPcInfo = nullptr;
TMyAccountInfo* MyAccountInfo = nullptr;

namespace {

// The size test comes first because std::equal walks b by the length of a. The characters pass as
// unsigned char since std::tolower is undefined for negative values other than EOF.
bool SameTextAscii(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::atomic<core::TimerClock*> g_peer_clock{nullptr};

std::mutex g_pin_bounds_mu;
TPinBounds g_pin_bounds;

// Returns a copy, so a caller works with one consistent set of bounds even if SetPinBounds runs
// meanwhile.
TPinBounds PinBounds() {
  std::lock_guard<std::mutex> lock(g_pin_bounds_mu);
  return g_pin_bounds;
}


std::chrono::milliseconds PeerClockNow() {
  // Loaded once into a local: testing and then using the atomic separately could meet a null
  // stored in between.
  core::TimerClock* clock = g_peer_clock.load();
  return (clock ? clock : core::SteadyTimerClock())->Now();
}

}  // namespace

void SetPeerModelClock(core::TimerClock* clock) { g_peer_clock.store(clock); }

// PcInfo comes first and is filled in before the other models exist, since the election record
// takes its baseline from it in ResetMasterPc.
void CreatePcInfo() {
  PcInfo = new TPcInfo;
  PcInfo->SetSortInfo(static_cast<int32_t>(platform::RandomBelow(1000000)), core::DateTimeNow());
  PcInfo->SetPcHardCode(core::MyMacAddress::getStr());
  MyNetworkConnInfo = new TMyNetworkConnInfo;
  MasterInfo = new TMasterInfo;
  MyNetPcInfo = new TMyNetPcInfo;
  MyAccountInfo = new TMyAccountInfo;
}

// Each pointer is set to null after its delete, so an access object built later finds no model and
// does nothing instead of touching freed memory.
void FreePcInfo() {
  delete MyAccountInfo;
  MyAccountInfo = nullptr;
  delete MyNetPcInfo;
  MyNetPcInfo = nullptr;
  delete MasterInfo;
  MasterInfo = nullptr;
  delete MyNetworkConnInfo;
  MyNetworkConnInfo = nullptr;
  delete PcInfo;
  PcInfo = nullptr;
}

// ---- records ----

void TNetPcInfo::SetSocketInfo(const std::string& ip, const std::string& port) {
  Ip = ip;
  Port = port;
}

void TMasterInfo::AddItem(const TMasterAddParams& params) {
  if (PcInfo && params.PcID == PcInfo->PcID) return;
  std::lock_guard<std::mutex> lock(MaxLock);
  // The comparisons are strict, so a complete tie keeps the current candidate. Written as clients,
  // start, random number: against a current 2, 100, 5, a candidate 2, 90, 1 wins by its earlier
  // start, and 2, 100, 7 wins by its number, but 1, 50, 9 loses on clients.
  bool better = params.ClientCount > MaxClientCount ||
                (params.ClientCount == MaxClientCount && params.StartTime < MaxStartTime) ||
                (params.ClientCount == MaxClientCount && params.StartTime == MaxStartTime && params.RanNum > MaxRanNum);
  if (!better) return;
  MaxPcID = params.PcID;
  MaxClientCount = params.ClientCount;
  MaxStartTime = params.StartTime;
  MaxRanNum = params.RanNum;
}

// Sets this computer's own values as the baseline that AddItem compares against. With the count at
// 0, a candidate with one client wins whatever its start, while one with no clients needs an
// earlier start, or the same start and a larger number.
void TMasterInfo::ResetMasterPc() {
  if (!PcInfo) return;
  std::lock_guard<std::mutex> lock(MaxLock);
  MaxPcID = PcInfo->PcID;
  MaxClientCount = 0;
  MaxStartTime = PcInfo->StartTime;
  MaxRanNum = PcInfo->RanNum;
}

std::string TMasterInfo::getMaxPcID() {
  std::lock_guard<std::mutex> lock(MaxLock);
  return MaxPcID;
}

// ---- peer table ----

TNetPcItemAccessInfo::TNetPcItemAccessInfo(std::string pc_id) : PcID(std::move(pc_id)) {}

// The pointer belongs to the table: it is good only while this object holds the lock and the row
// is not removed. Items is null when there is no model, which then reads as an absent computer.
bool TNetPcItemAccessInfo::FindNetPcInfo() {
  NetPcInfo = Items ? Items->TryGetValue(PcID) : nullptr;
  return NetPcInfo != nullptr;
}

void TNetPcAddInfo::Update() {
  if (!Items) return;
  if (!FindNetPcInfo()) {
    // A computer with a pinned key skips the row bound. On refusal the method leaves before the
    // name and IsActivate are written, so NetPcInfo stays null.
    if (!Model->PinnedKeys.count(PcID) && !MakeUnpinnedRowRoom()) {
      Refused = true;
      return;
    }
    Items->AddOrSetValue(PcID, std::make_unique<TNetPcInfo>(PcID));
    // The table now owns the new row, so the pointer is fetched back from it. The counter is
    // raised before use, which gives the first row order 1 and later rows larger numbers.
    NetPcInfo = Items->TryGetValue(PcID);
    NetPcInfo->AddOrder = ++Model->NextAddOrder;
  }
  NetPcInfo->SetPcName(PcName);
  NetPcInfo->IsActivate = true;
}

// Counts the unpinned rows and picks the removable one with the lowest AddOrder in the same pass.
// With the default bound of 256, a count of 255 passes untouched; at 256 one row goes for the one
// about to come, or the answer is false when no row is removable.
bool TNetPcAddInfo::MakeUnpinnedRowRoom() {
  const std::string own_id = PcInfo ? PcInfo->PcID.get() : std::string();
  size_t unpinned = 0;
  TNetPcInfo* oldest = nullptr;
  for (const auto& [id, pc] : *Items) {
    if (Model->PinnedKeys.count(id)) continue;
    ++unpinned;
    // Online rows, the master's row and this computer's own row still count towards the bound but
    // cannot be chosen to go.
    if (pc->IsOnline || pc->IsServer || id == own_id) continue;
    if (!oldest || pc->AddOrder < oldest->AddOrder) oldest = pc.get();
  }
  if (unpinned < PinBounds().MaxUnpinnedRows) return true;
  if (!oldest) return false;
  // The id is saved before the row is destroyed, and Remove gets its own copy because oldest->PcID
  // lives inside the row being removed.
  Dropped.push_back(oldest->PcID);
  Items->Remove(std::string(oldest->PcID));
  return true;
}

void TNetPcSocketInfo::SetSocket(const std::string& ip, const std::string& port) {
  Ip = ip;
  Port = port;
}

// Address, LAN flag and IsConnect change under one lock, so no reader sees IsConnect set beside a
// half-written address.
void TNetPcSocketInfo::Update() {
  if (!FindNetPcInfo()) return;
  NetPcInfo->SetSocketInfo(Ip, Port);
  NetPcInfo->IsLanConn = IsLanConn;
  NetPcInfo->IsConnect = true;
}

// ---- pinned keys ----

namespace {

std::atomic<int64_t (*)()> g_pin_clock{nullptr};
std::mutex g_keepers_mu;
// One function per keeper kind: registering a kind again replaces its earlier function.
std::map<TPinKeeper, TPinKeeperFunc> g_keepers;

// Whether a pin is old enough to go, unless it guards data: its marks are read here, what
// the keepers know is asked apart.
bool IsUnmetAndUnmarked(const TPinnedKey& pin, int64_t now) {
  // A pin last met exactly kUnmetPinSeconds (2592000 seconds) ago already counts as expired. If
  // the clock was set back, the difference is small or negative and the pin stays.
  return !pin.IsServer && !pin.FromEarlierFile && now - pin.MetTime >= kUnmetPinSeconds;
}

// Removes the reverse entry only while it still names this id, because TNetPcReplaceKeyInfo may
// have handed the key to another id. Call it before the pin is erased or its key overwritten, as
// it looks the entry up by pin.Key.
void ForgetKeyOf(TMyNetPcInfo& m, const std::string& pc_id, const TPinnedKey& pin) {
  auto owner = m.KeyPcIDs.find(pin.Key);
  if (owner != m.KeyPcIDs.end() && owner->second == pc_id) m.KeyPcIDs.erase(owner);
}

}  // namespace

int64_t PinClockNow() {
  if (int64_t (*clock)() = g_pin_clock.load()) return clock();
  // Wall-clock time, because MetTime is kept in the state file and a steady clock's reading has no
  // meaning in a later run.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void SetPinClock(int64_t (*clock)()) { g_pin_clock = clock; }

void SetPinBounds(const TPinBounds& bounds) {
  std::lock_guard<std::mutex> lock(g_pin_bounds_mu);
  g_pin_bounds = bounds;
}

void SetPinKeeper(TPinKeeper which, TPinKeeperFunc keeper) {
  std::lock_guard<std::mutex> lock(g_keepers_mu);
  if (keeper)
    g_keepers[which] = std::move(keeper);
  else
    g_keepers.erase(which);
}

// Gathers the ids from all registered keepers into one set. With no keeper registered the set is
// empty, which means that no id is guarded this way; nullopt means unknown and must not be treated
// as empty.
std::optional<std::set<std::string>> ReadKeptPcIDs() {
  std::vector<TPinKeeperFunc> keepers;
  {
    // The functions are copied under the mutex and called after it is released, so a slow keeper
    // does not block SetPinKeeper. A copy taken here may still run after its keeper was cleared.
    std::lock_guard<std::mutex> lock(g_keepers_mu);
    for (const auto& [which, keeper] : g_keepers) keepers.push_back(keeper);
  }
  std::set<std::string> ids;
  for (const TPinKeeperFunc& keeper : keepers) {
    try {
      // One failure discards the ids collected so far: an incomplete set would let pins go that
      // the failing keeper guards.
      if (!keeper(ids)) return std::nullopt;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return ids;
}

// Before SetKeptPcIDs is called this answers false for every id, which means not known rather than
// not guarded. Update therefore returns kNeedKept before it drops anything on the strength of this
// answer.
bool TNetPcPinKeyInfo::IsKept(const std::string& pc_id) const { return KeepAll || (Kept && Kept->count(pc_id)); }

bool TNetPcPinKeyInfo::MayGo(const std::string& pc_id, const TPinnedKey& pin, int64_t now) const {
  return IsUnmetAndUnmarked(pin, now) && !IsKept(pc_id);
}

// Age plays no part here, unlike in MayGo: a pin met a minute ago may still make room if it proved
// nothing, or the security id alone.
bool TNetPcPinKeyInfo::MayMakeRoom(const std::string& pc_id, const TPinnedKey& pin) const {
  return (!pin.IsProven || pin.IsIdOnly) && !pin.IsServer && !pin.FromEarlierFile && !IsKept(pc_id);
}

// pc_id must be the caller's own string and not the key inside PinnedKeys, because it is still
// used after that entry is erased.
void TNetPcPinKeyInfo::DropPinAndRow(const std::string& pc_id) {
  auto it = Model->PinnedKeys.find(pc_id);
  if (it == Model->PinnedKeys.end()) return;
  ForgetKeyOf(*Model, pc_id, it->second);
  Model->PinnedKeys.erase(it);
  Dropped.push_back(pc_id);
  // The row goes with its pin, unless the computer is online, this computer's master, or
  // the one whose key is being pinned now.
  if (pc_id == PcID) return;
  // A row that stays here has lost its pin, so from now on MakeUnpinnedRowRoom counts it among the
  // unpinned ones.
  TNetPcInfo* row = Items->TryGetValue(pc_id);
  if (!row || row->IsOnline || row->IsServer) return;
  Items->Remove(pc_id);
  DroppedRows.push_back(pc_id);
}

// The steps run in a fixed order: a matching key is answered first and needs no kept set, then
// expired pins are swept, then the refusals are tested, and last, room is made and the pin
// written. Sweeping before the kOtherKey test is what lets an id whose old pin expired come back
// with a new key.
TNetPcPinKeyInfo::TResult TNetPcPinKeyInfo::Update(const std::string& Key, bool IsProven) {
  if (!Model) return TResult::kNoModel;
  const int64_t now = PinClockNow();
  const TPinBounds bounds = PinBounds();
  auto& pins = Model->PinnedKeys;
  if (auto it = pins.find(PcID); it != pins.end() && it->second.Key == Key) {
    TPinnedKey& pin = it->second;
    // Proof only rises: unproven to proven, or id-only to fully proven. A later, weaker meeting
    // does not lower it.
    if (IsProven && (!pin.IsProven || (pin.IsIdOnly && !IdOnly))) {
      // Must read IsProven before the next line sets it. An unproven pin takes over this meeting's
      // IdOnly; a pin that was proven by id alone gets here only through a stronger proof, so its
      // mark is cleared.
      pin.IsIdOnly = pin.IsProven ? false : IdOnly;
      pin.IsProven = true;
      Changed = true;
    }
    // Limits how often a meeting makes the pin worth saving, so MetTime can lag the last meeting
    // by almost a day. A pin stamped at hour 0 and met again at hour 23 keeps its stamp, and so
    // expires 30 days after hour 0.
    if (now - pin.MetTime >= kPinMetRefreshSeconds) {
      pin.MetTime = now;
      Changed = true;
    }
    Pin = pin;
    return TResult::kMatches;
  }

  // Past this many pins, or with any pin old enough to go, what guards data decides.
  const size_t open = bounds.MaxPins > bounds.Reserve ? bounds.MaxPins - bounds.Reserve : 0;
  // With the defaults the threshold is 1024 - 128 = 896 pins. Below it the loop looks for one
  // expired pin and stops at the first; if there is none, a newcomer is handled without asking the
  // keepers.
  bool needs_kept = pins.size() >= open;
  for (auto p = pins.begin(); !needs_kept && p != pins.end(); ++p) needs_kept = IsUnmetAndUnmarked(p->second, now);
  // Nothing has been changed up to here, so the caller can drop this object and repeat the whole
  // request.
  if (needs_kept && !Kept && !KeepAll) return TResult::kNeedKept;
  if (needs_kept) {
    // The ids are copied out first, since DropPinAndRow erases from the map this loop is walking.
    std::vector<std::string> going;
    for (const auto& [id, pin] : pins)
      if (MayGo(id, pin, now)) going.push_back(id);
    for (const std::string& id : going) DropPinAndRow(id);
  }

  // A pin still present for the id must hold a different key, because an equal one returned above.
  if (pins.count(PcID)) return TResult::kOtherKey;
  // The flag alone decides: IsProven is not consulted here.
  if (NeedsProof) return TResult::kUnproven;
  // A reverse entry blocks the key only while the id it names still has a pin.
  if (auto owner = Model->KeyPcIDs.find(Key); owner != Model->KeyPcIDs.end() && pins.count(owner->second)) {
    KeyPcID = owner->second;
    return TResult::kKeyTaken;
  }

  const bool has_source = !SourceIp.empty() || !SourceAccount.empty();
  // from_source counts the pins that share this request's source, and fixed those that could not
  // make room. Without the kept set, fixed leaves out what the keepers guard, so it is used below
  // only together with needs_kept.
  size_t from_source = 0, fixed = 0;
  for (const auto& [id, pin] : pins) {
    // A link that proved an account counts against the account: many computers of one
    // account, or of one office, may share an address.
    if (has_source && (SourceAccount.empty() ? pin.SourceAccount.empty() && pin.SourceIp == SourceIp
                                              : pin.SourceAccount == SourceAccount))
      ++from_source;
    if (!MayMakeRoom(id, pin)) ++fixed;
  }
  // With the defaults, a source that holds 128 pins is refused its 129th. Once 896 pins are fixed,
  // a source that holds 4 is also refused a further proven one, while an unproven key passes that
  // second test. A request without address and account skips both.
  if (has_source && from_source >= bounds.MaxPerSource) return TResult::kSourceFull;
  // The last places stay open to computers never met: there a source that holds pins
  // already takes none that could not make room in turn.
  if (has_source && IsProven && needs_kept && fixed >= open && from_source >= bounds.ReserveShare)
    return TResult::kSourceFull;
  if (pins.size() >= bounds.MaxPins) {
    // Pins that proved nothing go before those that proved the id; of either, the one met
    // longest ago.
    auto order = [](const TPinnedKey& pin) { return std::make_pair(pin.IsProven, pin.MetTime); };
    // Pairs compare proof first and time second, and false sorts before true: an unproven pin met
    // at 500 goes before an id-only one met at 100. Reaching the bound implies needs_kept, so
    // MayMakeRoom knows the guarded ids here.
    auto oldest = pins.end();
    for (auto p = pins.begin(); p != pins.end(); ++p)
      if (MayMakeRoom(p->first, p->second) && (oldest == pins.end() || order(p->second) < order(oldest->second)))
        oldest = p;
    if (oldest == pins.end()) return TResult::kFull;
    // Passes a copy, because the call erases the map entry that holds oldest->first.
    DropPinAndRow(std::string(oldest->first));
  }

  Pin = TPinnedKey{};
  Pin.Key = Key;
  Pin.IsProven = IsProven;
  Pin.IsIdOnly = IsProven && IdOnly;
  Pin.MetTime = now;
  Pin.SourceIp = SourceIp;
  Pin.SourceAccount = SourceAccount;
  // Both maps are written together: a pin without its reverse entry would not be found by key, and
  // the same key could then be pinned for a second id.
  pins[PcID] = Pin;
  Model->KeyPcIDs[Key] = PcID;
  // Its old pin, if it went above, is written over rather than removed.
  Dropped.erase(std::remove(Dropped.begin(), Dropped.end(), PcID), Dropped.end());
  return TResult::kPinned;
}

// Takes the pins in order of rank, so that when two entries compete for a key, an id or the last
// free place, the one that matters more is already in. It sorts pointers into Pins and leaves the
// caller's list as it was.
std::vector<std::string> TNetPcLoadKeysInfo::Update(const std::vector<std::pair<std::string, TPinnedKey>>& Pins) {
  std::vector<std::string> refused;
  if (!Model) return refused;
  std::vector<const std::pair<std::string, TPinnedKey>*> order;
  for (const auto& p : Pins) order.push_back(&p);
  auto rank = [](const TPinnedKey& pin) {
    return pin.IsServer || pin.FromEarlierFile ? 0 : pin.IsProven && !pin.IsIdOnly ? 1 : 2;
  };
  // Stable, so entries of rank 0 and 1 keep the order of the list. Within rank 2, which includes
  // the id-only pins, the latest met comes first: times 100, 300, 200 are taken as 300, 200, 100.
  std::stable_sort(order.begin(), order.end(), [&](const auto* a, const auto* b) {
    if (rank(a->second) != rank(b->second)) return rank(a->second) < rank(b->second);
    return rank(a->second) == 2 && a->second.MetTime > b->second.MetTime;
  });
  const size_t max_pins = PinBounds().MaxPins;
  for (const auto* p : order) {
    const auto& [pc_id, pin] = *p;
    auto held = Model->PinnedKeys.find(pc_id);
    // The same key is already pinned for the id: the pin in the model stays as it is, and the id
    // is not reported as refused.
    if (held != Model->PinnedKeys.end() && held->second.Key == pin.Key) continue;
    const bool taken = held != Model->PinnedKeys.end() || Model->KeyPcIDs.count(pin.Key);
    // The size includes pins the model held before this call, not only those loaded now.
    if (taken || Model->PinnedKeys.size() >= max_pins) {
      refused.push_back(pc_id);
      continue;
    }
    Model->PinnedKeys[pc_id] = pin;
    Model->KeyPcIDs[pin.Key] = pc_id;
  }
  return refused;
}

// Starts from a copy of the old pin, so its server mark, source and earlier-file mark carry over.
// No bound is applied here, and an id without a pin simply gets one, with an empty string
// returned.
std::string TNetPcReplaceKeyInfo::Update(const std::string& Key) {
  if (!Model) return {};
  TPinnedKey pin;
  std::string old;
  if (auto it = Model->PinnedKeys.find(PcID); it != Model->PinnedKeys.end()) {
    pin = it->second;
    old = pin.Key;
    // Has to run while pin.Key is still the old key; after the assignment below, the old reverse
    // entry would be left behind.
    ForgetKeyOf(*Model, PcID, pin);
  }
  pin.Key = Key;
  pin.IsProven = true;
  pin.IsIdOnly = false;
  pin.MetTime = PinClockNow();
  Model->PinnedKeys[PcID] = pin;
  Model->KeyPcIDs[Key] = PcID;
  return old;
}

// Unlike DropPinAndRow, this leaves the computer's row in the table, where it then counts as
// unpinned.
std::string TNetPcForgetKeyInfo::Update() {
  if (!Model) return {};
  auto it = Model->PinnedKeys.find(PcID);
  if (it == Model->PinnedKeys.end()) return {};
  std::string old = it->second.Key;
  ForgetKeyOf(*Model, PcID, it->second);
  Model->PinnedKeys.erase(it);
  return old;
}

// A pin marked here passes neither MayGo nor MayMakeRoom, so it is neither swept nor displaced.
// False also covers an id that has no pin.
bool TNetPcMarkServerKeyInfo::Update() {
  if (!Model) return false;
  auto it = Model->PinnedKeys.find(PcID);
  if (it == Model->PinnedKeys.end() || it->second.IsServer) return false;
  it->second.IsServer = true;
  it->second.IsProven = true;
  it->second.IsIdOnly = false;
  return true;
}

namespace {

// Points into the map, so the result is valid only under the access object's lock; the readers
// below copy out what they return.
const TPinnedKey* FindPin(const TMyNetPcInfo* m, const std::string& PcID) {
  if (!m) return nullptr;
  auto it = m->PinnedKeys.find(PcID);
  return it != m->PinnedKeys.end() ? &it->second : nullptr;
}

}  // namespace

bool TNetPcItemReadIsServerKey::get() {
  const TPinnedKey* pin = FindPin(Model, PcID);
  return pin && pin->IsServer;
}

std::optional<TPinnedKey> TNetPcItemReadPin::get() {
  const TPinnedKey* pin = FindPin(Model, PcID);
  return pin ? std::optional<TPinnedKey>(*pin) : std::nullopt;
}

std::string TNetPcItemReadKey::get() {
  const TPinnedKey* pin = FindPin(Model, PcID);
  return pin ? pin->Key : std::string();
}

std::vector<std::string> TNetPcReadPcIDsByKey::get(const std::string& Key) {
  std::vector<std::string> out;
  if (!Model || Key.empty()) return out;
  auto owner = Model->KeyPcIDs.find(Key);
  if (owner != Model->KeyPcIDs.end() && FindPin(Model, owner->second)) out.push_back(owner->second);
  return out;
}

bool TNetPcReadIsKeyProven::get(const std::string& Key) {
  if (!Model || Key.empty()) return false;
  auto owner = Model->KeyPcIDs.find(Key);
  if (owner == Model->KeyPcIDs.end()) return false;
  const TPinnedKey* pin = FindPin(Model, owner->second);
  // Compares the key as well, because the reverse entry only leads to an id: the pin found there
  // must really carry this key before its proof counts for it.
  return pin && pin->Key == Key && pin->IsProven && !pin->IsIdOnly;
}

size_t TNetPcReadPinCount::get() { return Model ? Model->PinnedKeys.size() : 0; }

void TNetPcSetAccountInfo::Update() {
  if (FindNetPcInfo()) NetPcInfo->Account = Account;
}

void TNetPcClearAccountsInfo::Update() {
  if (!Items) return;
  for (const auto& [id, pc] : *Items) pc->Account.clear();
}

void TNetPcOnlineInfo::Update() {
  if (FindNetPcInfo()) NetPcInfo->IsOnline = true;
}

void TNetPcServerInfo::Update() {
  if (FindNetPcInfo()) NetPcInfo->IsServer = true;
}

// Being neither online nor the master makes the row removable by MakeUnpinnedRowRoom once its key
// is not pinned. Resetting CanConnectTo also ends a running mark, so the next contact may try a
// direct connection at once.
void TNetPcOfflineInfo::Update() {
  if (!FindNetPcInfo()) return;
  NetPcInfo->IsOnline = false;
  NetPcInfo->IsServer = false;
  NetPcInfo->IsActivate = false;
  NetPcInfo->IsConnect = false;
  NetPcInfo->CanConnectTo = true;
  NetPcInfo->CanConnectFrom = true;
}

void TNetPcSetCanConnectToInfo::Update() {
  if (!FindNetPcInfo()) return;
  NetPcInfo->CanConnectTo = CanConnectTo;
  // Every new failure restarts the period. The time is left alone when the flag is set to true,
  // since it is read only while the flag is false.
  if (!CanConnectTo) NetPcInfo->CanConnectToTime = PeerClockNow();
}

void TNetPcSetCanConnectFromInfo::Update() {
  if (FindNetPcInfo()) NetPcInfo->CanConnectFrom = CanConnectFrom;
}

std::string TNetPcItemReadName::get() { return FindNetPcInfo() ? NetPcInfo->PcName : PcID; }
std::string TNetPcItemReadIp::get() { return FindNetPcInfo() ? NetPcInfo->Ip : std::string(); }
std::string TNetPcItemReadAccount::get() { return FindNetPcInfo() ? NetPcInfo->Account : std::string(); }
std::string TNetPcItemReadPort::get() { return FindNetPcInfo() ? NetPcInfo->Port : std::string(); }
bool TNetPcItemReadIsOnline::get() { return FindNetPcInfo() && NetPcInfo->IsOnline; }
bool TNetPcReadIsConnect::get() { return FindNetPcInfo() && NetPcInfo->IsConnect; }
bool TNetPcReadIsCanConnectTo::get() {
  if (!FindNetPcInfo()) return false;
  if (NetPcInfo->CanConnectTo) return true;
  // The mark runs out by comparison alone and the flag itself stays false. Cleared at 10 s on the
  // peer clock, it answers false until just before 70 s and true from 70 s on.
  return PeerClockNow() - NetPcInfo->CanConnectToTime >= std::chrono::seconds(kCanConnectToMarkSeconds);
}
bool TNetPcReadIsCanConnectFrom::get() { return FindNetPcInfo() && NetPcInfo->CanConnectFrom; }

bool TNetPcReadIsLanPc::getIp(std::string& ip) {
  if (!FindNetPcInfo()) return false;
  ip = NetPcInfo->Ip;
  return true;
}

std::vector<std::string> TNetPcReadActivateList::get() {
  std::vector<std::string> ids;
  if (!Items) return ids;
  for (const auto& [id, pc] : *Items)
    if (pc->IsActivate) ids.push_back(id);
  return ids;
}

int32_t TNetPcReadCount::get() { return Items ? static_cast<int32_t>(Items->Count()) : 0; }

std::string TNetPcReadPcNameByIp::get() {
  std::string name;
  if (!Items) return name;
  for (const auto& [id, pc] : *Items)
    if (pc->Ip == Ip) name = pc->PcName;
  return name;
}

namespace MyNetPcInfoReadUtil {

// In these one-line readers the temporary object holds the lock until the end of the full
// expression, so the result is copied out before the lock is released.
std::string ReadName(const std::string& PcID) { return TNetPcItemReadName(PcID).get(); }
std::string ReadIp(const std::string& PcID) { return TNetPcItemReadIp(PcID).get(); }
std::string ReadAccount(const std::string& PcID) { return TNetPcItemReadAccount(PcID).get(); }
std::string ReadPort(const std::string& PcID) { return TNetPcItemReadPort(PcID).get(); }
bool ReadIsOnline(const std::string& PcID) { return TNetPcItemReadIsOnline(PcID).get(); }
bool ReadIsConnect(const std::string& PcID) { return TNetPcReadIsConnect(PcID).get(); }
bool ReadIsCanConnectTo(const std::string& PcID) { return TNetPcReadIsCanConnectTo(PcID).get(); }
bool ReadIsCanConnectFrom(const std::string& PcID) { return TNetPcReadIsCanConnectFrom(PcID).get(); }

bool ReadSocketWait(const std::string& PcID, int seconds, const std::function<bool()>& keep_waiting,
                    std::string& Ip, std::string& Port) {
  // Uses the real steady clock and not the one set by SetPeerModelClock, so a clock moved by hand
  // does not shorten this wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    Ip = ReadIp(PcID);
    Port = ReadPort(PcID);
    // Tested before the online state and the deadline, so a known address is returned even for an
    // offline computer or with seconds at 0.
    if (!Ip.empty() && !Port.empty()) return true;
    if (!ReadIsOnline(PcID)) return false;
    if (std::chrono::steady_clock::now() >= deadline || (keep_waiting && !keep_waiting())) return false;
    // No access object is alive during the sleep, which leaves the table free for the thread that
    // stores the address.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool ReadIsLanPc(const std::string& PcID) {
  std::string ip;
  {
    TNetPcReadIsLanPc reader(PcID);
    if (!reader.getIp(ip)) return true;
  }
  // The own-address list may come from the adapters: asked outside the lock.
  return core::MyNetworkConnUtil::getIsLanIp(ip);
}

std::vector<std::string> ReadActivatePcList() { return TNetPcReadActivateList().get(); }
int32_t ReadPcCount() { return TNetPcReadCount().get(); }

std::string ReadPcNameByIp(const std::string& Ip) {
  TNetPcReadPcNameByIp reader;
  reader.SetIp(Ip);
  return reader.get();
}

std::string ReadDesItemShow(const std::string& DesItemID) {
  // For an absent computer ReadName gives back the id, so the text shows the id in place of a
  // name.
  std::string name = ReadName(core::NetworkDesItemUtil::getPcID(DesItemID));
  return core::NetworkDesItemUtil::getDesItemShowName(DesItemID, name);
}

}  // namespace MyNetPcInfoReadUtil

// ---- network-mode lists ----

TNetworkGroupAccessInfo::TNetworkGroupAccessInfo(std::string group_name) : GroupName(std::move(group_name)) {}

// Besides answering, it leaves Record and RecordIndex set for the calls that follow; RemoveRecord
// erases by that index and so must come after a successful find.
bool TNetworkGroupAccessInfo::FindNetworkGroupInfo() {
  return FindRecord([this](const TNetworkGroupInfo& group) { return group.GroupName == GroupName; });
}

void TNetworkGroupAddInfo::Update() {
  if (!Items || FindNetworkGroupInfo()) return;
  Items->push_back(std::make_unique<TNetworkGroupInfo>(GroupName, Password));
}

void TNetworkGroupRemoveInfo::Update() {
  if (FindNetworkGroupInfo()) RemoveRecord();
}

void TNetworkGroupSetPasswordInfo::Update() {
  if (FindNetworkGroupInfo()) Record->SetPassword(Password);
}

bool TNetworkGroupReadIsExist::get() { return FindNetworkGroupInfo(); }
std::string TNetworkGroupReadPassword::get() { return FindNetworkGroupInfo() ? Record->Password : std::string(); }

TNetworkPcConnAccessInfo::TNetworkPcConnAccessInfo(std::string domain, std::string port)
    : Domain(std::move(domain)), Port(std::move(port)) {}

bool TNetworkPcConnAccessInfo::FindNetworkPcConnInfo() {
  // Both are compared as text, so ports "80" and "080" make two different entries.
  return FindRecord([this](const TNetworkPcConnInfo& entry) { return entry.Domain == Domain && entry.Port == Port; });
}

void TNetworkPcConnAddInfo::Update() {
  if (!Items || FindNetworkPcConnInfo()) return;
  Items->push_back(std::make_unique<TNetworkPcConnInfo>(Domain, Port));
}

void TNetworkPcConnRemoveInfo::Update() {
  if (FindNetworkPcConnInfo()) RemoveRecord();
}

bool TNetworkPcConnReadIsExist::get() { return FindNetworkPcConnInfo(); }

namespace NetworkGroupInfoReadUtil {
bool ReadIsExist(const std::string& Group) { return TNetworkGroupReadIsExist(Group).get(); }
std::string ReadPassword(const std::string& Group) { return TNetworkGroupReadPassword(Group).get(); }
}  // namespace NetworkGroupInfoReadUtil

namespace NetworkConnToPcInfoReadUtil {
bool ReadIsExist(const std::string& Ip, const std::string& Port) { return TNetworkPcConnReadIsExist(Ip, Port).get(); }
}  // namespace NetworkConnToPcInfoReadUtil

// ---- accounts ----

TAccountAccessInfo::TAccountAccessInfo(std::string server_ip, std::string account_name)
    : ServerIp(std::move(server_ip)), AccountName(std::move(account_name)) {}

bool TAccountAccessInfo::FindAccountInfo() {
  return FindRecord([this](const TAccountInfo& account) {
    // The same account name on two servers makes two separate records, each with its own list of
    // paths.
    return account.ServerIp == ServerIp && account.AccountName == AccountName;
  });
}

// False has two meanings that callers tell apart by Record: null when the account is missing, set
// when the account exists but does not hold the path. The index is -1 in both cases.
bool TBackupListAccessInfo::FindBackupPath() {
  BackupPathIndex = -1;
  BackupList = FindAccountInfo() ? &Record->BackupList : nullptr;
  if (!BackupList) return false;
  auto it = std::find(BackupList->begin(), BackupList->end(), BackupPath);
  if (it == BackupList->end()) return false;
  BackupPathIndex = static_cast<int32_t>(it - BackupList->begin());
  return true;
}

void TAccountAddInfo::Update() {
  if (!Items || FindAccountInfo()) return;
  Items->push_back(std::make_unique<TAccountInfo>(ServerIp, AccountName));
}

void TAccountRemoveInfo::Update() {
  if (FindAccountInfo()) RemoveRecord();
}

void TBackupListAddInfo::Update() {
  // A null Record after the failed search means there is no such account; the path is then dropped
  // and no account is created for it.
  if (FindBackupPath() || !Record) return;
  Record->AddPath(BackupPath);
}

void TBackupListRemoveInfo::Update() {
  if (!FindBackupPath()) return;
  // Removes one entry, the first equal one, using the index that FindBackupPath has just set under
  // this same lock.
  BackupList->erase(BackupList->begin() + BackupPathIndex);
}

// Matches by name alone and joins the lists in account order. A path that two servers' accounts
// both hold appears twice.
std::vector<std::string> TAccountPathListReadInfo::get() {
  std::vector<std::string> paths;
  if (!Items) return paths;
  for (const auto& account : *Items)
    if (account->AccountName == Account) paths.insert(paths.end(), account->BackupList.begin(), account->BackupList.end());
  return paths;
}

std::vector<std::string> TAccountBackupListReadInfo::get() {
  return FindAccountInfo() ? Record->BackupList : std::vector<std::string>();
}

void TAccountPathBackupReasIsExistInfo::SetAccount(const std::string& account, const std::string& backup_path) {
  Account = account;
  BackupPath = backup_path;
}

// Searches every account of the name and ignores ASCII letter case: with "Docs/A" stored, "docs/a"
// is found here, while TAccountBackupReadExistInfo, which compares exactly and for one server,
// does not find it.
bool TAccountPathBackupReasIsExistInfo::get() {
  if (!Items) return false;
  for (const auto& account : *Items) {
    if (account->AccountName != Account) continue;
    for (const auto& path : account->BackupList)
      if (SameTextAscii(path, BackupPath)) return true;
  }
  return false;
}

bool TAccountBackupReadExistInfo::get() { return FindBackupPath(); }

namespace AccountBackupReadUtil {

std::vector<std::string> ReadAccountPathList(const std::string& Account) {
  TAccountPathListReadInfo reader;
  reader.SetAccount(Account);
  return reader.get();
}

std::vector<std::string> ReadBackupList(const std::string& ServerIp, const std::string& Account) {
  return TAccountBackupListReadInfo(ServerIp, Account).get();
}

bool ReadBackupPathIsExist(const std::string& Account, const std::string& BackupPath) {
  TAccountPathBackupReasIsExistInfo reader;
  reader.SetAccount(Account, BackupPath);
  return reader.get();
}

bool ReadPathIsExist(const std::string& ServerIp, const std::string& Account, const std::string& BackupPath) {
  TAccountBackupReadExistInfo reader(ServerIp, Account);
  reader.SetBackupPath(BackupPath);
  return reader.get();
}

}  // namespace AccountBackupReadUtil

}  // namespace stow::network
