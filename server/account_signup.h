#pragma once
// What the server program answers its clients about accounts: sign-up (connection type
// "AccountSignup"), the cloud-name query ("ReadCloudName") and the login step of the
// ConnectToPc dialogue (network/contact_dialogues.h), all against the account store.
//
// Passwords arrive in the clear, as the client sends them; they are hashed before they
// are stored, compared only with the stored hash, and never written to a log.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "network/contact_dialogues.h"
#include "network/socket_util.h"
#include "server/account_store.h"

namespace stow::server {

// Installs the two accept handlers and the login hook; UninstallServerAccounts takes them
// away (shut-down, tests). Both need the store (MyAccountInfo) for anything to be found.
void InstallServerAccounts();
void UninstallServerAccounts();

// Called once for each account that sign-up added, with its stored form (the password is
// the Argon2id string), once it is saved and before the client hears "Completed": the relay
// sends it as "acs_aa" to every listed server. Set by the relay's install function; null (the default) sends
// nothing. Runs on the thread that served the sign-up and must not block for long.
using TNewAccountHook = void (*)(const TAccountAddParams& params);
void SetNewAccountHook(TNewAccountHook hook);

// Whether sign-up may create |name|: not empty, no control character (C0, DEL or C1) and
// not the servers' relay account.
bool IsSignupName(const std::string& name);

// How many accounts sign-up may create within a sliding window: from one source (the
// caller's address, and its key) and in all. A sign-up past either is refused.
namespace SignupLimit {
struct TConfig {
  int PerSource = 5;
  int Total = 50;
  std::chrono::steady_clock::duration Window = std::chrono::minutes(10);
};
using TClock = std::function<std::chrono::steady_clock::time_point()>;
// Back to the defaults (and the steady clock) with nothing counted: |clock| for tests.
void Reset(TConfig config = {}, TClock clock = nullptr);
// Counts one sign-up of |Ip| and |Key| and returns true, or false (nothing counted) when a
// window is full; |WaitMinutes| then gets the whole minutes (at least 1) until every full
// window has room again.
bool Admit(const std::string& Ip, const std::string& Key, int32_t* WaitMinutes = nullptr);
}  // namespace SignupLimit

// The sign-up dialogue on an accepted socket: reads name and password, answers
// "SignupResult" and closes the socket. Each line must come within kSignupLineSeconds. Once
// InstallServerAccounts ran, the account is made in turn on a thread of the sign-up queue,
// never on the accept worker, however long the password's hash waits: a sign-up that finds
// kMaxQueuedSignups waiting there is "Failed" (busy) at once.
// "Completed" only once the new account is in the state file (network::SignupAnswer for
// the refusals): where a security id is set, a key that has not proved it to this server is
// "NotProven"; a name sign-up may not create is "InvalidName"; an existing one
// "AccountExist"; one past the limits "TooManySignups" with the minutes to wait; an account
// that could not be made or saved "Failed" (and is not kept).
inline constexpr int kSignupLineSeconds = 10;
inline constexpr size_t kMaxQueuedSignups = 32;
void SignupAccount(std::unique_ptr<network::TcpSocket> socket);
// Sends this server's cloud name as one raw line and closes the socket.
void SendCloudName(std::unique_ptr<network::TcpSocket> socket);
// The login step (lines 5 to 7 of ConnectToPc): reads "AccountName" and "AccountPassword",
// answers "LoginResult" ("Completed", "PasswordError" or "AccountNotExist") and tells the
// account whose login passed. The servers' relay account passes with the empty password
// only when the caller proved this server's security id (|IsIdProven|) and its link secret
// (|IsServerProven|) on the socket. A caller that sends no name is answered nothing (it
// came for its proof alone, or its time ran out).
network::TLoginStep CheckAccountLogin(network::TcpSocket* socket, bool IsIdProven = false, bool IsServerProven = false);

}  // namespace stow::server
