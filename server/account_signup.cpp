#include "server/account_signup.h"

#include <atomic>

#include "core/daily_log.h"
#include "network/contact_dialogues.h"
#include "network/pc_info.h"
#include "network/tcp_conn.h"
#include "server/password_hash.h"

namespace stow::server {

namespace {

constexpr int kLineWaitSeconds = 60;

std::atomic<TNewAccountHook> g_new_account_hook{nullptr};

// The text of one envelope line; nullopt when no line came (time-out or closed peer). The
// read with an explicit wait never copies the line to the receive log: it may hold a
// password.
std::optional<std::string> ReadEnvelope(network::TcpSocket* socket) {
  std::string line = network::MySocketUtil::RevData(socket, kLineWaitSeconds);
  if (line.empty()) return std::nullopt;
  return network::MySocketUtil::ReadMsgToMsgStr(line);
}

std::string LoginResult(const std::string& name, const std::string& password, bool is_id_proven,
                        bool is_server_proven) {
  // The servers' own account has no password: the caller proved the security id and the
  // servers' link secret instead, which a server without both never lets happen.
  if (name == kServerAccount)
    return password.empty() && is_id_proven && is_server_proven ? "Completed" : "PasswordError";
  if (!MyAccountReadUtil::ReadIsExist(name)) return "AccountNotExist";
  if (!MyAccountReadUtil::CheckPassword(name, password)) return "PasswordError";
  return "Completed";
}

}  // namespace

void SetNewAccountHook(TNewAccountHook hook) { g_new_account_hook = hook; }

bool IsSignupName(const std::string& name) {
  if (name.empty() || name == kServerAccount) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080..U+009F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

void SignupAccount(std::unique_ptr<network::TcpSocket> socket) {
  if (!socket) return;
  network::TcpSocket* s = socket.get();
  std::optional<std::string> name = ReadEnvelope(s);
  std::optional<std::string> password = name ? ReadEnvelope(s) : std::nullopt;
  // A caller that went away before both lines gets no account (an empty password would
  // otherwise be stored for it).
  if (!password) {
    socket->Close();
    return;
  }
  std::string result = "AccountExist";
  // The existence test first spares a hash; the add below decides under the lock.
  if (IsSignupName(*name) && !MyAccountReadUtil::ReadIsExist(*name)) {
    TAccountAddParams params;
    params.Account = *name;
    params.Password = PasswordHash::Hash(*password);
    params.CopyCount = kDefaultCopyCount;
    params.UsedSpace = 0;
    params.TotalSpace = kDefaultTotalSpace;
    if (params.Password.empty()) {
      core::WriteLog("Sign-up: a password could not be hashed (or too many were being hashed)");
      socket->Close();
      return;
    }
    if (NetworkAccountApi::AddNewAccount(params)) {
      result = "Completed";
      if (TNewAccountHook hook = g_new_account_hook.load()) hook(params);
    }
  }
  network::MySocketUtil::SendJsonStr(s, "SignupResult", result);
  socket->Close();
}

void SendCloudName(std::unique_ptr<network::TcpSocket> socket) {
  if (!socket) return;
  std::string cloud_name = network::PcInfo ? network::PcInfo->CloudName.get() : std::string();
  network::MySocketUtil::SendData(socket.get(), network::OneLine(cloud_name));
  socket->Close();
}

std::optional<std::string> CheckAccountLogin(network::TcpSocket* socket, bool IsIdProven, bool IsServerProven) {
  std::optional<std::string> name = ReadEnvelope(socket);
  std::optional<std::string> password = name ? ReadEnvelope(socket) : std::nullopt;
  const std::string result = password ? LoginResult(*name, *password, IsIdProven, IsServerProven) : "AccountNotExist";
  network::MySocketUtil::SendJsonStr(socket, "LoginResult", result);
  if (result != "Completed") return std::nullopt;
  return *name;
}

void InstallServerAccounts() {
  network::AcceptDispatch::SetHandler(network::ConnType::kAccountSignup, &SignupAccount);
  network::AcceptDispatch::SetHandler(network::ConnType::kReadCloudName, &SendCloudName);
  network::SetAdvanceLoginHook(&CheckAccountLogin);
}

void UninstallServerAccounts() {
  network::SetAdvanceLoginHook({});
  network::AcceptDispatch::SetHandler(network::ConnType::kAccountSignup, {});
  network::AcceptDispatch::SetHandler(network::ConnType::kReadCloudName, {});
}

}  // namespace stow::server
