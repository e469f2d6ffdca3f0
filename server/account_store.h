#pragma once
// The server program's accounts: name, password (kept as an Argon2id string, never in the
// clear), the backup paths of the account's computers, copy count and space. One store,
// created by the core's network step and freed by it; every read and write is a
// short-lived access object holding the store's lock (see the access classes below).
//
// NetworkAccountApi runs one handle per call: store, face (queued), XML change (queued),
// in the order each operation names. MyAccountReadUtil reads one value under the lock.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/data_info.h"

namespace stow::server {

// The fixed relay account with which every server program links to its master.
inline constexpr char kServerAccount[] = "Zq1014_Server";
inline constexpr int64_t kDefaultTotalSpace = 10LL * 1073741824LL;
inline constexpr int32_t kDefaultCopyCount = 2;

class TAccountInfo {
 public:
  explicit TAccountInfo(std::string account_name) : AccountName(std::move(account_name)) {}
  void SetPassword(const std::string& password) { Password = password; }
  void SetCopyCount(int32_t copy_count) { CopyCount = copy_count; }
  void SetSpaceInfo(int64_t total_space, int64_t used_space) { TotalSpace = total_space, UsedSpace = used_space; }

  std::string AccountName;
  std::string Password;  // an Argon2id string
  std::vector<std::string> BackupList;
  int32_t CopyCount = 0;
  int64_t UsedSpace = 0;
  int64_t TotalSpace = kDefaultTotalSpace;
};
using TAccountList = std::vector<std::unique_ptr<TAccountInfo>>;

class TMyAccountInfo : public core::TMyDataInfo {
 public:
  TAccountList AccountList;  // insertion order; only through the access classes
};

// Created and freed by the server's network steps.
extern TMyAccountInfo* MyAccountInfo;

// A new account ("SignupAccount", "acs_aa").
struct TAccountAddParams {
  std::string Account;
  std::string Password;  // as stored: an Argon2id string (callers hash before)
  int32_t CopyCount = kDefaultCopyCount;
  int64_t UsedSpace = 0;
  int64_t TotalSpace = kDefaultTotalSpace;
};

namespace MyAccountReadUtil {
bool ReadIsExist(const std::string& AccountName);
std::string ReadPassword(const std::string& AccountName);  // the stored (hashed) form
int32_t ReadCopyCount(const std::string& AccountName);
int64_t ReadUsedSpace(const std::string& AccountName);
int64_t ReadTotalSpace(const std::string& AccountName);
std::vector<std::string> ReadPathList(const std::string& Account);
bool ReadAccountPathExist(const std::string& Account, const std::string& BackupPath);
std::vector<std::string> ReadAccountList();
// Whether |password| (as the user typed it) is the account's: false for an unknown account.
bool CheckPassword(const std::string& AccountName, const std::string& password);
}  // namespace MyAccountReadUtil

namespace NetworkAccountApi {
void AddAccount(const TAccountAddParams& params);
// Test and add as one step under the store's lock: false when the name exists already
// (nothing changes then).
bool AddNewAccount(const TAccountAddParams& params);
void RemoveAccount(const std::string& Account);
void ChangePassword(const std::string& Account, const std::string& Password);  // stored form
void SetAccoutCopy(const std::string& Account, int32_t CopyCount);
void SetAccountTotalSpace(const std::string& Account, int64_t TotalSpace);
void AddAccountPath(const std::string& Account, const std::string& BackupPath);
void RemoveAccountPath(const std::string& Account, const std::string& BackupPath);
void SetAccountIsOnline(const std::string& Account, bool IsOnline);
void SetIpInfo(const std::string& LanIp, const std::string& LanPort, const std::string& InternetIp,
               const std::string& InternetPort);
}  // namespace NetworkAccountApi

// Start-up reader of the "mai" subtree (runs the read handles: no XML change queued).
class TAccountXmlRead {
 public:
  void Update();
};

}  // namespace stow::server
