#pragma once
// The accounts this computer backs up into, with their paths, the login flag and the
// account requests sent to the server.
#include <cstdint>
#include <string>

#include "network/password_change_wait.h"

namespace stow::network {

namespace NetworkAccountApi {
void AddAccount(const std::string& Server, const std::string& Account);
void RemoveAccount(const std::string& Server, const std::string& Account);
void AddAccountPath(const std::string& Server, const std::string& Account, const std::string& BackupPath);
void RemoveAccountPath(const std::string& Server, const std::string& Account, const std::string& BackupPath);
// Logout: not logged in, LAN mode, network restarted, the user asked to log in again.
void LoginAgain();
void SetRemoteCopyCount(int32_t CopyCount);
}  // namespace NetworkAccountApi

namespace NetworkAccountMsgApi {
inline constexpr int kPasswordAnswerSeconds = 30;
// Sent to the server this computer is linked to, and to no other computer; then waits up
// to |WaitSeconds| for its answer, which it gives once the new password is in its state
// file. Nothing is sent (kFailed) unless the link goes to a server program this computer
// proved. Changes nothing here: the caller stores the new password on kCompleted only.
PasswordChangeWait::TAnswer ChangePassword(const std::string& Account, const std::string& Password,
                                           int WaitSeconds = kPasswordAnswerSeconds);
}  // namespace NetworkAccountMsgApi

// ---- Handles behind the operations above and the account part of MyPcInfoApi. The read
// handles (used by the reload of saved state) change the model only; the others then queue
// their XML change. ----

class TAccountWriteHandle {
 public:
  TAccountWriteHandle(std::string server_ip, std::string account_name)
      : ServerIp(std::move(server_ip)), AccountName(std::move(account_name)) {}
  virtual ~TAccountWriteHandle() = default;

 protected:
  std::string ServerIp, AccountName;
};

class TAccountReadHandle : public TAccountWriteHandle {
 public:
  using TAccountWriteHandle::TAccountWriteHandle;
  virtual void Update();
};

class TAccountAddHandle : public TAccountReadHandle {
 public:
  using TAccountReadHandle::TAccountReadHandle;
  void Update() override;
};

class TAccountRemoveHandle : public TAccountWriteHandle {
 public:
  using TAccountWriteHandle::TAccountWriteHandle;
  void Update();
};

class TBackupListWriteHandle : public TAccountWriteHandle {
 public:
  using TAccountWriteHandle::TAccountWriteHandle;
  void SetBackupPath(const std::string& backup_path) { BackupPath = backup_path; }

 protected:
  std::string BackupPath;
};

class TBackupListReadHandle : public TBackupListWriteHandle {
 public:
  using TBackupListWriteHandle::TBackupListWriteHandle;
  virtual void Update();
};

class TBackupListAddHandle : public TBackupListReadHandle {
 public:
  using TBackupListReadHandle::TBackupListReadHandle;
  void Update() override;
};

class TBackupListRemoveHandle : public TBackupListWriteHandle {
 public:
  using TBackupListWriteHandle::TBackupListWriteHandle;
  void Update();
};

// This computer's account: record (login flag untouched), state file, status bar.
class TMyPcInfoSetAccountHandle {
 public:
  TMyPcInfoSetAccountHandle(std::string account, std::string password)
      : Account(std::move(account)), Password(std::move(password)) {}
  void SetServerInfo(const std::string& server_ip, const std::string& server_socket) {
    ServerIp = server_ip;
    ServerSocket = server_socket;
  }
  void Update();

 private:
  std::string Account, Password, ServerIp, ServerSocket;
};

// The login flag: record and state file.
class TMyPcInfoSetIsLoginHandle {
 public:
  explicit TMyPcInfoSetIsLoginHandle(bool is_login) : IsLogin(is_login) {}
  void Update();

 private:
  bool IsLogin = false;
};

}  // namespace stow::network
