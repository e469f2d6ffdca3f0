#include "server/account_store.h"

namespace stow::server {

TMyAccountInfo* MyAccountInfo = nullptr;

namespace MyAccountReadUtil {
bool ReadIsExist(const std::string&) { return false; }
std::string ReadPassword(const std::string&) { return {}; }
int32_t ReadCopyCount(const std::string&) { return 0; }
int64_t ReadUsedSpace(const std::string&) { return 0; }
int64_t ReadTotalSpace(const std::string&) { return 0; }
std::vector<std::string> ReadPathList(const std::string&) { return {}; }
bool ReadAccountPathExist(const std::string&, const std::string&) { return false; }
std::vector<std::string> ReadAccountList() { return {}; }
bool CheckPassword(const std::string&, const std::string&) { return false; }
}  // namespace MyAccountReadUtil

namespace NetworkAccountApi {
void AddAccount(const TAccountAddParams&) {}
bool AddNewAccount(const TAccountAddParams&) { return false; }
void RemoveAccount(const std::string&) {}
void ChangePassword(const std::string&, const std::string&) {}
void SetAccoutCopy(const std::string&, int32_t) {}
void SetAccountTotalSpace(const std::string&, int64_t) {}
void AddAccountPath(const std::string&, const std::string&) {}
void RemoveAccountPath(const std::string&, const std::string&) {}
void SetAccountIsOnline(const std::string&, bool) {}
void SetIpInfo(const std::string&, const std::string&, const std::string&, const std::string&) {}
}  // namespace NetworkAccountApi

void TAccountXmlRead::Update() {}

}  // namespace stow::server
