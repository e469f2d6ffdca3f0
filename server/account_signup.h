#pragma once
// What the server program answers its clients about accounts: sign-up (connection type
// "AccountSignup"), the cloud-name query ("ReadCloudName") and the login step of the
// ConnectToPc dialogue (network/contact_dialogues.h), all against the account store.
//
// Passwords arrive in the clear, as the client sends them; they are hashed before they
// are stored, compared only with the stored hash, and never written to a log.
#include <memory>
#include <optional>
#include <string>

#include "network/socket_util.h"
#include "server/account_store.h"

namespace stow::server {

// Installs the two accept handlers and the login hook; UninstallServerAccounts takes them
// away (shut-down, tests). Both need the store (MyAccountInfo) for anything to be found.
void InstallServerAccounts();
void UninstallServerAccounts();

// Called once for each account that sign-up added, with its stored form (the password is
// the Argon2id string), before the client hears "Completed": the relay sends it as "acs_aa"
// to every listed server. Set by the relay's install function; null (the default) sends
// nothing. Runs on the thread that served the sign-up and must not block for long.
using TNewAccountHook = void (*)(const TAccountAddParams& params);
void SetNewAccountHook(TNewAccountHook hook);

// Whether sign-up may create |name|: not empty, no control character (C0, DEL or C1) and
// not the servers' relay account.
bool IsSignupName(const std::string& name);

// The sign-up dialogue on an accepted socket: reads name and password, answers
// "SignupResult" ("Completed" or "AccountExist") and closes the socket.
void SignupAccount(std::unique_ptr<network::TcpSocket> socket);
// Sends this server's cloud name as one raw line and closes the socket.
void SendCloudName(std::unique_ptr<network::TcpSocket> socket);
// The login step (lines 5 to 7 of ConnectToPc): reads "AccountName" and "AccountPassword",
// answers "LoginResult" ("Completed", "PasswordError" or "AccountNotExist") and returns the
// account whose login passed. The servers' relay account passes with the empty password
// only when the caller proved this server's security id (|IsIdProven|) and its link secret
// (|IsServerProven|) on the socket.
std::optional<std::string> CheckAccountLogin(network::TcpSocket* socket, bool IsIdProven = false,
                                             bool IsServerProven = false);

}  // namespace stow::server
