#pragma once
// Replication: the master keeps an account's stored items on as many servers as the
// account's copy count asks, counting itself as the first. Each copy is a network backup job
// in the server-copy form (backup/backup_engine.h) from the master's first storage folder F
// to another server's storage folder, so it lands there in the same layout; copies never
// delete anything at the destination. Each copy carries this server's version of the
// stored item (storage/cloud_ops.h): a destination holding a later version keeps its
// data, any other is made equal to this server's whatever the file times, and takes the
// version once the copy went through (where a version is unknown, a destination file later
// than this server's stays).
//
// Runs on the relay receive thread that handles "nb_abi": it only reads locked models and
// queues jobs, which the backup worker runs.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backup/backup_engine.h"
#include "network/relay_msgs.h"

namespace stow::server {

// Where the replication's work goes. By default jobs go to the backup queue and notices
// through the relay client (MyClient) to the server named; a test puts its own in place.
struct CloudCopyHooks {
  std::function<void(std::unique_ptr<backup::TNetworkBackupPathInfo> Job)> QueueJob;
  std::function<void(const std::string& PcID, std::unique_ptr<network::TNetworkBackupAddCloudMsg> Msg)> SendNotice;
};
// Empty members put the defaults back.
void SetCloudCopyHooks(CloudCopyHooks hooks);

namespace BackupItemUserApi {
// For account |Account| with copy count n > 1: every stored item of the account that this
// server holds below F (its stored path, and its recycle path when there is one) is queued
// for up to n - 1 online listed servers, in server-list order, that have a network
// destination in the backup model (their first one). Never this computer, never a computer
// that is not a listed server. A pair (destination, path) queued or running is not queued
// again. When an item's stored path has gone through to its end at a server, that server
// gets "nb_abi" for the item (its owner, values and the account) so it registers it, with
// the item's version when the server now holds the path as this one does; a server that
// holds a later version gets nothing and the pair counts as done.
//
// A request for a pair that is queued or running is kept as one re-run, queued when that
// job ends (with the latest request's notice). Until every pair of the account went
// through to its end, the account is kept in the data folder's "CloudCopyWait.dat".
//
// Where fewer servers than the copy count asks for can take copies, the account is kept
// waiting as well, so that a server that comes back gets what changed while it was away.
void CloudServerBackupAll(const std::string& Account);
// The same for one stored item of the account (OwnerID's BackupPath): a server that is not
// master runs it once an owner's notice raised the item's version here, as it then holds
// the newest data of it.
void CloudServerCopyItem(const std::string& Account, const std::string& OwnerID, const std::string& BackupPath);
// A copy of the item from the listed server whose key is RemoteKey was kept out because
// this server holds a later version (storage::CloudAccessUtil::SetCopyKeptOutHook): the
// item goes the other way, to that server's storage folder.
void CloudServerCopyBack(const std::string& RemoteKey, const std::string& CloudPath, const std::string& OwnerID,
                         const std::string& BackupPath);
// CloudServerBackupAll for every account kept waiting, in this run or an earlier one: a
// server runs it when a server comes back, as its copies may have been cut short; also a
// server that is master no more, as it holds the data those copies were to carry.
void CloudServerBackupWaiting();
}  // namespace BackupItemUserApi

// One account name a line.
inline constexpr char kCloudCopyWaitFile[] = "CloudCopyWait.dat";

namespace CloudCopyReadUtil {
// The destinations the copies of an account with |CopyCount| would go to, in order.
std::vector<std::string> ReadCopyDesList(int32_t CopyCount);
// Pairs "<destination>\n<path>" queued or running (for tests and diagnostics).
std::vector<std::string> ReadRunningList();
// Accounts whose copies have not all gone through to their end.
std::vector<std::string> ReadWaitingAccounts();
// Forgets what this run knows, as a restarted program would (the file stays).
void ForgetForTest();
}  // namespace CloudCopyReadUtil

}  // namespace stow::server
