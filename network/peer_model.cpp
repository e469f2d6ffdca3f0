#include "network/peer_model.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>

#include "core/shared_helpers.h"
#include "core/timer.h"
#include "platform/system.h"

namespace stow::network {

TMasterInfo* MasterInfo = nullptr;
TMyNetPcInfo* MyNetPcInfo = nullptr;
TMyAccountInfo* MyAccountInfo = nullptr;

namespace {

bool SameTextAscii(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::atomic<core::TimerClock*> g_peer_clock{nullptr};

std::chrono::milliseconds PeerClockNow() {
  core::TimerClock* clock = g_peer_clock.load();
  return (clock ? clock : core::SteadyTimerClock())->Now();
}

}  // namespace

void SetPeerModelClock(core::TimerClock* clock) { g_peer_clock.store(clock); }

void CreatePcInfo() {
  PcInfo = new TPcInfo;
  PcInfo->SetSortInfo(static_cast<int32_t>(platform::RandomBelow(1000000)), core::DateTimeNow());
  PcInfo->SetPcHardCode(core::MyMacAddress::getStr());
  MyNetworkConnInfo = new TMyNetworkConnInfo;
  MasterInfo = new TMasterInfo;
  MyNetPcInfo = new TMyNetPcInfo;
  MyAccountInfo = new TMyAccountInfo;
}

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
  bool better = params.ClientCount > MaxClientCount ||
                (params.ClientCount == MaxClientCount && params.StartTime < MaxStartTime) ||
                (params.ClientCount == MaxClientCount && params.StartTime == MaxStartTime && params.RanNum > MaxRanNum);
  if (!better) return;
  MaxPcID = params.PcID;
  MaxClientCount = params.ClientCount;
  MaxStartTime = params.StartTime;
  MaxRanNum = params.RanNum;
}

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

bool TNetPcItemAccessInfo::FindNetPcInfo() {
  NetPcInfo = Items ? Items->TryGetValue(PcID) : nullptr;
  return NetPcInfo != nullptr;
}

void TNetPcAddInfo::Update() {
  if (!Items) return;
  if (!FindNetPcInfo()) {
    Items->AddOrSetValue(PcID, std::make_unique<TNetPcInfo>(PcID));
    NetPcInfo = Items->TryGetValue(PcID);
  }
  NetPcInfo->SetPcName(PcName);
  NetPcInfo->IsActivate = true;
}

void TNetPcSocketInfo::SetSocket(const std::string& ip, const std::string& port) {
  Ip = ip;
  Port = port;
}

void TNetPcSocketInfo::Update() {
  if (!FindNetPcInfo()) return;
  NetPcInfo->SetSocketInfo(Ip, Port);
  NetPcInfo->IsLanConn = IsLanConn;
  NetPcInfo->IsConnect = true;
}

// ---- pinned keys ----

namespace {

std::atomic<int64_t (*)()> g_pin_clock{nullptr};
std::atomic<size_t> g_max_pins{kMaxPinnedKeys};

}  // namespace

int64_t PinClockNow() {
  if (int64_t (*clock)() = g_pin_clock.load()) return clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

namespace {

bool IsLive(const TPinnedKey& pin, int64_t now) { return pin.IsProven || now - pin.MetTime < kUnprovenPinSeconds; }

using TPins = std::map<std::string, TPinnedKey>;

TPins::iterator DropPin(TMyNetPcInfo& m, TPins::iterator it, std::vector<std::string>* dropped) {
  auto owner = m.KeyPcIDs.find(it->second.Key);
  if (owner != m.KeyPcIDs.end() && owner->second == it->first) m.KeyPcIDs.erase(owner);
  if (dropped) dropped->push_back(it->first);
  return m.PinnedKeys.erase(it);
}

// Room for one more pin: expired pins go; at the bound, the unproven pin met longest ago.
// False when every pin is proven.
bool MakeRoom(TMyNetPcInfo& m, int64_t now, std::vector<std::string>& dropped) {
  for (auto it = m.PinnedKeys.begin(); it != m.PinnedKeys.end();)
    it = IsLive(it->second, now) ? std::next(it) : DropPin(m, it, &dropped);
  if (m.PinnedKeys.size() < g_max_pins.load()) return true;
  auto oldest = m.PinnedKeys.end();
  for (auto it = m.PinnedKeys.begin(); it != m.PinnedKeys.end(); ++it)
    if (!it->second.IsProven && (oldest == m.PinnedKeys.end() || it->second.MetTime < oldest->second.MetTime))
      oldest = it;
  if (oldest == m.PinnedKeys.end()) return false;
  DropPin(m, oldest, &dropped);
  return true;
}

// The live pin of |PcID|, or null.
const TPinnedKey* LivePin(const TMyNetPcInfo* m, const std::string& PcID) {
  if (!m) return nullptr;
  auto it = m->PinnedKeys.find(PcID);
  return it != m->PinnedKeys.end() && IsLive(it->second, PinClockNow()) ? &it->second : nullptr;
}

}  // namespace

void SetPinClock(int64_t (*clock)(), size_t MaxPins) {
  g_pin_clock = clock;
  g_max_pins = MaxPins ? MaxPins : kMaxPinnedKeys;
}

TNetPcPinKeyInfo::TResult TNetPcPinKeyInfo::Update(const std::string& Key, bool IsProven) {
  if (!Model) return TResult::kNoModel;
  const int64_t now = PinClockNow();
  auto it = Model->PinnedKeys.find(PcID);
  if (it != Model->PinnedKeys.end() && IsLive(it->second, now)) {
    TPinnedKey& pin = it->second;
    if (pin.Key != Key) return TResult::kOtherKey;
    if (IsProven && !pin.IsProven) {
      pin.IsProven = true;
      Changed = true;
    }
    if (!pin.IsProven && now - pin.MetTime >= kPinMetRefreshSeconds) {
      pin.MetTime = now;
      Changed = true;
    }
    Pin = pin;
    return TResult::kMatches;
  }
  auto owner = Model->KeyPcIDs.find(Key);
  if (owner != Model->KeyPcIDs.end() && owner->second != PcID && LivePin(Model, owner->second)) {
    KeyPcID = owner->second;
    return TResult::kKeyTaken;
  }
  // This id's expired pin is replaced below, not dropped from the state file.
  if (it != Model->PinnedKeys.end()) DropPin(*Model, it, nullptr);
  if (!MakeRoom(*Model, now, Dropped)) return TResult::kFull;
  Pin = {Key, IsProven, now};
  Model->PinnedKeys[PcID] = Pin;
  Model->KeyPcIDs[Key] = PcID;
  return TResult::kPinned;
}

std::vector<std::string> TNetPcLoadKeysInfo::Update(const std::vector<std::pair<std::string, TPinnedKey>>& Pins) {
  std::vector<std::string> refused;
  if (!Model) return refused;
  std::vector<const std::pair<std::string, TPinnedKey>*> order;
  for (const auto& p : Pins) order.push_back(&p);
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    if (a->second.IsProven != b->second.IsProven) return a->second.IsProven;
    return !a->second.IsProven && a->second.MetTime > b->second.MetTime;
  });
  const int64_t now = PinClockNow();
  for (const auto* p : order) {
    const auto& [pc_id, pin] = *p;
    auto held = Model->PinnedKeys.find(pc_id);
    if (held != Model->PinnedKeys.end() && held->second.Key == pin.Key) continue;
    const bool taken = held != Model->PinnedKeys.end() || Model->KeyPcIDs.count(pin.Key);
    if (taken || !IsLive(pin, now) || Model->PinnedKeys.size() >= g_max_pins.load()) {
      refused.push_back(pc_id);
      continue;
    }
    Model->PinnedKeys[pc_id] = pin;
    Model->KeyPcIDs[pin.Key] = pc_id;
  }
  return refused;
}

std::string TNetPcReplaceKeyInfo::Update(const std::string& Key) {
  if (!Model) return {};
  std::string old;
  bool is_server = false;
  if (auto it = Model->PinnedKeys.find(PcID); it != Model->PinnedKeys.end()) {
    old = it->second.Key;
    is_server = it->second.IsServer;
    DropPin(*Model, it, nullptr);
  }
  Model->PinnedKeys[PcID] = {Key, true, PinClockNow(), is_server};
  Model->KeyPcIDs[Key] = PcID;
  return old;
}

std::string TNetPcForgetKeyInfo::Update() {
  if (!Model) return {};
  auto it = Model->PinnedKeys.find(PcID);
  if (it == Model->PinnedKeys.end()) return {};
  std::string old = it->second.Key;
  DropPin(*Model, it, nullptr);
  return old;
}

bool TNetPcMarkServerKeyInfo::Update() {
  if (!Model) return false;
  auto it = Model->PinnedKeys.find(PcID);
  if (it == Model->PinnedKeys.end() || !IsLive(it->second, PinClockNow()) || it->second.IsServer) return false;
  it->second.IsServer = true;
  it->second.IsProven = true;
  return true;
}

bool TNetPcItemReadIsServerKey::get() {
  const TPinnedKey* pin = LivePin(Model, PcID);
  return pin && pin->IsServer;
}

std::string TNetPcItemReadKey::get() {
  const TPinnedKey* pin = LivePin(Model, PcID);
  return pin ? pin->Key : std::string();
}

std::vector<std::string> TNetPcReadPcIDsByKey::get(const std::string& Key) {
  std::vector<std::string> out;
  if (!Model || Key.empty()) return out;
  auto owner = Model->KeyPcIDs.find(Key);
  if (owner != Model->KeyPcIDs.end() && LivePin(Model, owner->second)) out.push_back(owner->second);
  return out;
}

bool TNetPcReadIsKeyProven::get(const std::string& Key) {
  if (!Model || Key.empty()) return false;
  auto owner = Model->KeyPcIDs.find(Key);
  if (owner == Model->KeyPcIDs.end()) return false;
  const TPinnedKey* pin = LivePin(Model, owner->second);
  return pin && pin->Key == Key && pin->IsProven;
}

size_t TNetPcReadPinCount::get() {
  if (!Model) return 0;
  const int64_t now = PinClockNow();
  return static_cast<size_t>(std::count_if(Model->PinnedKeys.begin(), Model->PinnedKeys.end(),
                                           [now](const auto& p) { return IsLive(p.second, now); }));
}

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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    Ip = ReadIp(PcID);
    Port = ReadPort(PcID);
    if (!Ip.empty() && !Port.empty()) return true;
    if (!ReadIsOnline(PcID)) return false;
    if (std::chrono::steady_clock::now() >= deadline || (keep_waiting && !keep_waiting())) return false;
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
  std::string name = ReadName(core::NetworkDesItemUtil::getPcID(DesItemID));
  return core::NetworkDesItemUtil::getDesItemShowName(DesItemID, name);
}

}  // namespace MyNetPcInfoReadUtil

// ---- network-mode lists ----

TNetworkGroupAccessInfo::TNetworkGroupAccessInfo(std::string group_name) : GroupName(std::move(group_name)) {}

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
    return account.ServerIp == ServerIp && account.AccountName == AccountName;
  });
}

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
  if (FindBackupPath() || !Record) return;
  Record->AddPath(BackupPath);
}

void TBackupListRemoveInfo::Update() {
  if (!FindBackupPath()) return;
  BackupList->erase(BackupList->begin() + BackupPathIndex);
}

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
