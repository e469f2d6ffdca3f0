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

TNetPcPinKeyInfo::TResult TNetPcPinKeyInfo::Update(const std::string& Key) {
  if (!Model) return TResult::kNoModel;
  auto [it, added] = Model->PinnedKeys.emplace(PcID, Key);
  if (added) return TResult::kPinned;
  return it->second == Key ? TResult::kMatches : TResult::kOtherKey;
}

std::string TNetPcReplaceKeyInfo::Update(const std::string& Key) {
  if (!Model) return {};
  std::string& pinned = Model->PinnedKeys[PcID];
  std::string old = std::move(pinned);
  pinned = Key;
  return old;
}

std::string TNetPcForgetKeyInfo::Update() {
  if (!Model) return {};
  Model->ServerPcIDs.erase(PcID);
  auto it = Model->PinnedKeys.find(PcID);
  if (it == Model->PinnedKeys.end()) return {};
  std::string old = std::move(it->second);
  Model->PinnedKeys.erase(it);
  return old;
}

bool TNetPcMarkServerKeyInfo::Update() {
  return Model && Model->PinnedKeys.count(PcID) && Model->ServerPcIDs.insert(PcID).second;
}

bool TNetPcItemReadIsServerKey::get() { return Model && Model->ServerPcIDs.count(PcID); }

std::string TNetPcItemReadKey::get() {
  if (!Model) return {};
  auto it = Model->PinnedKeys.find(PcID);
  return it == Model->PinnedKeys.end() ? std::string() : it->second;
}

std::vector<std::string> TNetPcReadPcIDsByKey::get(const std::string& Key) {
  std::vector<std::string> out;
  if (!Model || Key.empty()) return out;
  for (const auto& [id, key] : Model->PinnedKeys)
    if (key == Key) out.push_back(id);
  return out;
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
