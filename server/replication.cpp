#include "server/replication.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "backup/backup_model.h"
#include "core/app_data.h"
#include "core/daily_log.h"
#include "core/my_file_path.h"
#include "core/password_suffix.h"
#include "core/safe_path.h"
#include "core/shared_helpers.h"
#include "network/pc_info.h"
#include "network/peer_key.h"
#include "network/peer_model.h"
#include "network/relay_client.h"
#include "platform/env.h"
#include "server/relay_store.h"
#include "server/server_msgs.h"
#include "storage/cloud_registry.h"
#include "transfer/deleted_edition.h"

namespace stow::server {

namespace {

namespace fs = std::filesystem;

std::mutex g_hooks_mu;
CloudCopyHooks g_hooks;

// Queued or running pairs, keyed "<destination>\n<path>". A request for a pair that runs
// already is kept as one re-run (the latest request's), queued when the running job ends:
// the job may have read the item before the newest backup landed.
struct TCopyNotice {
  storage::TCloudBackupPathInfo Item;  // with this server's version of it
  std::string Account;
  // The item's stored path (told to the destination when it went through), not one of
  // its recycled editions.
  bool IsItemPath = true;
};
struct TPairState {
  std::string Account;
  bool ReRun = false;
  std::string CloudPath;
  std::shared_ptr<const TCopyNotice> Notice;
};
std::mutex g_running_mu;
std::map<std::string, TPairState> g_running;

// Accounts with copies not yet gone through to their end, also in the data folder, so that
// work a master was given is not lost when it stops: it runs again once this server is
// master and the other servers are back. Under g_running_mu.
struct TAccountWork {
  int Pairs = 0;        // queued or running
  bool Failed = false;  // a pair did not go through to its end
  // Fewer servers took copies than the copy count asks: a server that comes back is to
  // get them.
  bool Short = false;
};
std::map<std::string, TAccountWork> g_work;
bool g_waiting_loaded = false;
std::set<std::string> g_waiting;

std::string WaitingFilePath() { return core::MyAppDataUtil::getPath() + kCloudCopyWaitFile; }

void LoadWaitingLocked() {
  if (g_waiting_loaded) return;
  g_waiting_loaded = true;
  std::string text;
  if (!platform::CurrentEnv()->ReadFileToString(WaitingFilePath(), &text)) return;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) g_waiting.insert(line);
}

// Called with g_running_mu held; the file is small and written rarely (a change of the set).
void SaveWaitingLocked() {
  std::string text;
  for (const std::string& account : g_waiting) text += account + "\n";
  if (!platform::WriteFileAtomically(WaitingFilePath(), text, false))
    core::WriteLog("Error   The accounts waiting for copies could not be saved");
}

void MarkWaitingLocked(const std::string& account) {
  LoadWaitingLocked();
  // One name a line: a name that holds a line break is not kept.
  if (account.find_first_of("\r\n") != std::string::npos) return;
  if (g_waiting.insert(account).second) SaveWaitingLocked();
}

// Copies of |account| could not go to as many servers as its copy count asks: it stays
// in the record until a run reaches them all. Called once the run's pairs are queued.
void MarkShort(const std::string& account) {
  std::lock_guard<std::mutex> lock(g_running_mu);
  MarkWaitingLocked(account);
  auto it = g_work.find(account);
  if (it != g_work.end()) it->second.Short = true;
}

// One pair of |account| ended; the account leaves the record when all its pairs went
// through to their end.
void PairEndedLocked(const std::string& account, bool reached_end) {
  auto it = g_work.find(account);
  if (it == g_work.end()) return;
  if (!reached_end) it->second.Failed = true;
  if (--it->second.Pairs > 0) return;
  const bool failed = it->second.Failed || it->second.Short;
  g_work.erase(it);
  if (failed) return;
  LoadWaitingLocked();
  if (g_waiting.erase(account)) SaveWaitingLocked();
}

std::string PairKey(const std::string& des, const std::string& path) { return des + "\n" + path; }

CloudCopyHooks Hooks() {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  return g_hooks;
}

void QueueJob(std::unique_ptr<backup::TNetworkBackupPathInfo> job) {
  CloudCopyHooks hooks = Hooks();
  if (hooks.QueueJob) {
    hooks.QueueJob(std::move(job));
    return;
  }
  // Without a queue the job is freed here, which ends it.
  if (backup::MyBackupHandler) backup::MyBackupHandler->AddScanPathInfo(std::move(job));
}

void SendNotice(const std::string& pc_id, std::unique_ptr<network::TNetworkBackupAddCloudMsg> msg) {
  CloudCopyHooks hooks = Hooks();
  if (hooks.SendNotice) {
    hooks.SendNotice(pc_id, std::move(msg));
    return;
  }
  if (network::MyClient) network::MyClient->SendMsgToPc(pc_id, std::move(msg));
}

std::string OwnPcID() { return network::PcInfo ? network::PcInfo->PcID.get() : std::string(); }

// The registration a server makes of a copied item, as servers tell each other of items;
// with the version the destination takes (0: none).
std::unique_ptr<network::TNetworkBackupAddCloudMsg> AddNotice(const storage::TCloudBackupPathInfo& item,
                                                             const std::string& des, const std::string& account,
                                                             int64_t version) {
  auto msg = std::make_unique<network::TNetworkBackupAddCloudMsg>();
  msg->SetPcID(item.OwnerID);
  msg->SetCloudPath(core::NetworkDesItemUtil::getCloudPath(des));
  msg->SetBackupPath(item.BackupPath);
  msg->SetIsFile(item.IsFile);
  msg->SetSpaceInfo(item.FileCount, item.ItemSize);
  msg->SetLastBackupTime(item.LastBackupTime);
  msg->SetIsSaveDeleted(item.IsSaveDeleted);
  msg->SetEncryptInfo(item.IsEncrypted, item.Password, item.PasswordHint);
  msg->SetAccount(account);
  msg->OwnerKey = network::PeerKeyUtil::ReadKey(item.OwnerID);
  msg->ItemVersion = version;
  return msg;
}

void StartCopy(const std::string& cloud_path, const std::string& des, const std::string& path,
               std::shared_ptr<const TCopyNotice> notice);

// The end of one copy job: the destination hears of a copy that went through, with the
// version it may take when it now holds the item as this server does; a destination that
// holds a later version hears nothing (its data is not this server's to describe). A
// re-run asked for meanwhile starts now, else the pair is free.
void CopyEnded(const std::string& cloud_path, const std::string& des, const std::string& path,
               std::shared_ptr<const TCopyNotice> notice, const backup::TBackupCopyForm::TCopyEnd& end) {
  const bool reached_end = end.ReachedEnd;
  // A later version there means this server's clock, or its copy, is behind that one: a
  // landing here must go above it.
  if (notice && notice->IsItemPath && end.DesVersion > 0)
    storage::MyCloudItemVersionApi::SeeItemVersion(cloud_path, notice->Item.OwnerID, notice->Item.BackupPath,
                                                   end.DesVersion);
  const std::string key = PairKey(des, path);
  const std::string pc_id = core::NetworkDesItemUtil::getPcID(des);
  if (!reached_end)
    core::WriteLog("Error   Copy to " + pc_id + " did not end: " + path);
  else if (end.IsDesNewer)
    core::WriteLog("Copy to " + pc_id + " not made, a later version is stored there: " + path);
  else if (notice && notice->IsItemPath)
    SendNotice(pc_id, AddNotice(notice->Item, des, notice->Account, end.IsDesEqual ? notice->Item.ItemVersion : 0));
  // That server holds the version now: what landed here is no longer here alone.
  if (reached_end && !end.IsDesNewer && end.IsDesEqual && notice && notice->IsItemPath)
    storage::MyCloudItemVersionApi::CopiedOut(cloud_path, notice->Item.OwnerID, notice->Item.BackupPath,
                                              notice->Item.ItemVersion);
  std::optional<TPairState> rerun;
  {
    std::lock_guard<std::mutex> lock(g_running_mu);
    auto it = g_running.find(key);
    if (it == g_running.end()) return;
    if (it->second.ReRun) {
      it->second.ReRun = false;
      rerun = it->second;
      // The re-run counts as the account's pair from here on: it copies the pair again, so
      // its outcome, not this run's, decides whether the pair went through.
    } else {
      const std::string account = it->second.Account;
      g_running.erase(it);
      PairEndedLocked(account, reached_end);
    }
  }
  if (rerun) StartCopy(rerun->CloudPath, des, path, rerun->Notice);
}

void StartCopy(const std::string& cloud_path, const std::string& des, const std::string& path,
               std::shared_ptr<const TCopyNotice> notice) {
  auto ended = [cloud_path, des, path, notice](const backup::TBackupCopyForm::TCopyEnd& end) {
    CopyEnded(cloud_path, des, path, notice, end);
  };
  auto job = std::make_unique<backup::TNetworkBackupPathInfo>();
  job->SetItemInfo(des, path);
  job->CopyForm = std::make_unique<backup::TBackupCopyForm>(cloud_path, std::move(ended));
  if (notice) {
    job->CopyForm->SetItem(notice->Item.OwnerID, notice->Item.BackupPath, notice->Item.ItemVersion);
    job->CopyForm->SetIsItemPath(notice->IsItemPath);
  }
  QueueJob(std::move(job));
}

// Queues one copy of |account|'s; a pair queued or running gets one re-run after it (with
// the latest |notice|: the item and its version, told to the destination when that job
// went through to its end).
void QueueCopy(const std::string& cloud_path, const std::string& des, const std::string& path,
               const std::string& account, std::shared_ptr<const TCopyNotice> notice) {
  const std::string key = PairKey(des, path);
  {
    std::lock_guard<std::mutex> lock(g_running_mu);
    MarkWaitingLocked(account);
    auto [it, added] = g_running.try_emplace(key);
    if (!added) {
      it->second.ReRun = true;
      it->second.CloudPath = cloud_path;
      if (notice) it->second.Notice = notice;
      return;
    }
    it->second.Account = account;
    ++g_work[account].Pairs;
  }
  StartCopy(cloud_path, des, path, std::move(notice));
}

// The recycled editions of an item: a folder item's recycle folder; for a file item, the
// files beside where its recycled copy would be that are editions of its stored name.
std::vector<std::string> RecyclePaths(const std::string& cloud_path, const storage::TCloudBackupPathInfo& item,
                                      const std::string& stored) {
  std::vector<std::string> out;
  const std::optional<std::string> found =
      core::JoinBeneath(core::MyFilePath::getCloudPcPath(cloud_path, item.OwnerID),
                        std::string(core::MyFilePath::kRecycledFolder) + "/" +
                            core::MyFilePath::getDownloadPath(item.BackupPath));
  if (!found) return out;
  const std::string& recycle = *found;
  std::error_code ec;
  if (!item.IsFile) {
    if (fs::symlink_status(recycle, ec).type() == fs::file_type::directory) out.push_back(recycle);
    return out;
  }
  const std::string name = core::MyFileInfo::getFileName(stored);
  const std::string cut = core::MyFileInfo::getFileName(transfer::DeletedEditionUtil::getShortBase(stored));
  const fs::path folder = fs::path(recycle).parent_path();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->symlink_status(ec).type() != fs::file_type::regular) continue;
    const std::string entry = it->path().filename().string();
    const std::string base = core::MyFilePath::getUndeleteName(entry);
    if (core::MyFilePath::getDeletedEdition(entry) > 0 && (base == name || base == cut))
      out.push_back(it->path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Queues the copies of one stored item of |account| (its stored path and recycled
// editions) to each of |targets|.
void QueueItemCopies(const std::string& cloud_path, const std::string& account,
                     const storage::TCloudBackupPathInfo& item, const std::vector<std::string>& targets) {
  // The backup path came from a peer: only a copy confined to the owner's folder goes.
  const std::optional<std::string> stored = storage::MyCloudInfoReadUtil::ReadStoredPath(cloud_path, item);
  if (!stored) {
    core::WriteLog("Error   Not copied, not stored here: " + item.OwnerID + " " + item.BackupPath);
    return;
  }
  const std::vector<std::string> recycled = RecyclePaths(cloud_path, item, *stored);
  auto notice = std::make_shared<const TCopyNotice>(TCopyNotice{item, account, true});
  auto editions = std::make_shared<const TCopyNotice>(TCopyNotice{item, account, false});
  for (const std::string& des : targets) {
    QueueCopy(cloud_path, des, *stored, account, notice);
    for (const std::string& path : recycled) QueueCopy(cloud_path, des, path, account, editions);
  }
}

// The copy targets of |account| (empty when it asks for no copies); |is_short|: fewer
// servers than it asks for are there.
std::vector<std::string> AccountTargets(const std::string& account, bool* is_short) {
  *is_short = false;
  if (account.empty()) return {};
  const int32_t copy_count = RelayStore()->ReadCopyCount(account);
  if (copy_count <= 1) return {};
  std::vector<std::string> targets = CloudCopyReadUtil::ReadCopyDesList(copy_count);
  *is_short = static_cast<int32_t>(targets.size()) < copy_count - 1;
  return targets;
}

// The registered item of |owner| and |backup_path| in |cloud_path|.
std::unique_ptr<storage::TCloudBackupPathInfo> ReadItem(const std::string& cloud_path, const std::string& owner,
                                                        const std::string& backup_path) {
  for (auto& item : storage::MyCloudInfoReadUtil::ReadCloudOwnerBackupPathList(cloud_path, owner))
    if (item->BackupPath == backup_path) return std::move(item);
  return nullptr;
}

// The account whose paths hold |backup_path|; empty when none.
std::string ReadPathAccount(const std::string& backup_path) {
  std::shared_ptr<TRelayStore> store = RelayStore();
  for (const std::string& account : store->ReadAccountList())
    if (store->ReadAccountPathExist(account, backup_path)) return account;
  return {};
}

}  // namespace

void SetCloudCopyHooks(CloudCopyHooks hooks) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  g_hooks = std::move(hooks);
}

namespace CloudCopyReadUtil {

std::vector<std::string> ReadCopyDesList(int32_t CopyCount) {
  std::vector<std::string> out;
  if (CopyCount <= 1) return out;
  const std::string own = OwnPcID();
  const std::vector<std::string> des_list = backup::DesItemInfoReadUtil::ReadNetworkDesList();
  // The server list decides who may hold copies: a client's storage folder never does.
  for (const std::string& pc_id : RelayStore()->ReadServerPcIDList()) {
    if (static_cast<int32_t>(out.size()) >= CopyCount - 1) break;
    if (pc_id.empty() || pc_id == own) continue;
    if (!network::MyNetPcInfoReadUtil::ReadIsOnline(pc_id)) continue;
    auto des = std::find_if(des_list.begin(), des_list.end(), [&](const std::string& d) {
      return core::NetworkDesItemUtil::getPcID(d) == pc_id;
    });
    if (des != des_list.end()) out.push_back(*des);
  }
  return out;
}

std::vector<std::string> ReadRunningList() {
  std::lock_guard<std::mutex> lock(g_running_mu);
  std::vector<std::string> out;
  for (const auto& [key, state] : g_running) out.push_back(key);
  return out;
}

std::vector<std::string> ReadWaitingAccounts() {
  std::lock_guard<std::mutex> lock(g_running_mu);
  LoadWaitingLocked();
  return {g_waiting.begin(), g_waiting.end()};
}

void ForgetForTest() {
  std::lock_guard<std::mutex> lock(g_running_mu);
  g_running.clear();
  g_work.clear();
  g_waiting.clear();
  g_waiting_loaded = false;
}

}  // namespace CloudCopyReadUtil

namespace BackupItemUserApi {

void CloudServerBackupAll(const std::string& Account) {
  const std::string cloud_path = ReadFirstCloudPath();
  if (cloud_path.empty()) return;
  bool is_short = false;
  const std::vector<std::string> targets = AccountTargets(Account, &is_short);
  const std::vector<std::string> paths = RelayStore()->ReadPathList(Account);
  const std::set<std::string> account_paths(paths.begin(), paths.end());

  for (const std::string& owner : storage::MyCloudInfoReadUtil::ReadCloudOwnerList(cloud_path)) {
    // The destination takes only paths that begin with an owner id.
    if (targets.empty() || !core::IsValidPcId(owner)) continue;
    for (const auto& item : storage::MyCloudInfoReadUtil::ReadCloudOwnerBackupPathList(cloud_path, owner))
      if (account_paths.count(item->BackupPath)) QueueItemCopies(cloud_path, Account, *item, targets);
  }
  if (is_short && !account_paths.empty()) MarkShort(Account);
}

void CloudServerCopyItem(const std::string& Account, const std::string& OwnerID, const std::string& BackupPath) {
  const std::string cloud_path = ReadFirstCloudPath();
  if (cloud_path.empty() || !core::IsValidPcId(OwnerID) || !RelayStore()->ReadAccountPathExist(Account, BackupPath))
    return;
  bool is_short = false;
  const std::vector<std::string> targets = AccountTargets(Account, &is_short);
  std::unique_ptr<storage::TCloudBackupPathInfo> item = ReadItem(cloud_path, OwnerID, BackupPath);
  if (!item) return;
  if (!targets.empty()) QueueItemCopies(cloud_path, Account, *item, targets);
  if (is_short) MarkShort(Account);
}

void CloudServerCopyBack(const std::string& RemoteKey, const std::string& CloudPath, const std::string& OwnerID,
                         const std::string& BackupPath) {
  // Copies go out of the first storage folder only, to a listed server's.
  if (CloudPath.empty() || CloudPath != ReadFirstCloudPath() || !core::IsValidPcId(OwnerID)) return;
  std::string server;
  for (const std::string& pc_id : RelayStore()->ReadServerPcIDList())
    if (pc_id != OwnPcID() && network::PeerKeyUtil::IsPinned(pc_id, RemoteKey)) server = pc_id;
  if (server.empty()) return;
  const std::string account = ReadPathAccount(BackupPath);
  if (account.empty() || RelayStore()->ReadCopyCount(account) <= 1) return;
  const std::vector<std::string> des_list = backup::DesItemInfoReadUtil::ReadNetworkDesList();
  auto des = std::find_if(des_list.begin(), des_list.end(),
                          [&](const std::string& d) { return core::NetworkDesItemUtil::getPcID(d) == server; });
  if (des == des_list.end()) return;
  std::unique_ptr<storage::TCloudBackupPathInfo> item = ReadItem(CloudPath, OwnerID, BackupPath);
  if (!item) return;
  core::WriteLog("Copy to " + server + " of the later version stored here: " + OwnerID + " " + BackupPath);
  QueueItemCopies(CloudPath, account, *item, {*des});
}

void CloudServerBackupWaiting() {
  for (const std::string& account : CloudCopyReadUtil::ReadWaitingAccounts()) CloudServerBackupAll(account);
}

}  // namespace BackupItemUserApi

}  // namespace stow::server
