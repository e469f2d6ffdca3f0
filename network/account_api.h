#pragma once
// The accounts this computer backs up into, with their paths, the login flag and the
// account requests sent to the server.
#include <cstdint>
#include <string>

namespace stow::network {

namespace NetworkAccountApi {
void AddAccount(const std::string& Server, const std::string& Account);
void RemoveAccount(const std::string& Server, const std::string& Account);
void AddAccountPath(const std::string& Server, const std::string& Account, const std::string& BackupPath);
void RemoveAccountPath(const std::string& Server, const std::string& Account, const std::string& BackupPath);
// Logout: not logged in, LAN mode, network restarted, the user asked to log in again.
void LoginAgain();
void SetLocalCopyCount(int32_t CopyCount);
void SetRemoteCopyCount(int32_t CopyCount);
}  // namespace NetworkAccountApi

namespace NetworkAccountMsgApi {
void ChangePassword(const std::string& Account, const std::string& Password);
}  // namespace NetworkAccountMsgApi

}  // namespace stow::network
