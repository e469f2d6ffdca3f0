#pragma once
// The server program's form of the relay: both ends of the link and what a computer's
// coming online tells it. The server's core installs it at start-up, before the network
// objects make any link, and uninstalls it after they are freed.
//
// The master binds every link to an account: a user account only when the socket passed
// that account's login (or another server of the cloud vouched for that login, see
// server/link_vouch.h), the servers' relay account only when the socket proved this
// server's security id (never without one); any other link is refused. It marks accounts
// online while any of their links is up, and drops (and logs) a relayed notice its sender
// may not send. A client's password change ("acs_cp") is hashed there and saved in the
// master's state file; only then does it go, as its stored form, to every server link (the
// master's own included) and to nobody else, and the client hears the outcome ("acs_cpr").
#include <string>

#include "network/peer_key.h"
#include "network/relay_server.h"
#include "server/account_store.h"

namespace stow::server {

// Installing also shows every key change of a computer on the Server page, lets the storage
// side serve server copies to the listed servers' keys only (IsListedServerKey), and
// announce stored items only once their copy is on disk.
void InstallServerRelay();
void UninstallServerRelay();

// The Server page's entry of a key change (the key-change hook while installed).
void ShowKeyChange(const network::PeerKeyUtil::TKeyChange& change);

// Whether |Key| is the key pinned for a server of the server list.
bool IsListedServerKey(const std::string& Key);

// The master's rules, one notice at a time (also what the installed variant uses).
namespace ServerRelayRules {
// Whether a notice of that envelope may come from the link |from|; false is logged.
// |server| (may be null) tells which account another computer's link is bound to.
bool MayForward(const network::TRelayLinkInfo& from, const core::TMsgInfo& carried,
                network::TMyServer* server = nullptr);
// Whether it may reach the link |to|.
bool MayDeliver(const network::TRelayLinkInfo& to, const core::TMsgInfo& carried);
}  // namespace ServerRelayRules

// Servers link to servers only with a security id set on both and proven on the link.
// What a server without one tells its administrator, on the Server page and in the daily
// log.
inline constexpr char kNoCloudIdHint[] =
    "This server has no security ID, so it works alone and links with no other server. "
    "To let servers form a cloud, set the same security ID on every server in Settings.";
// Writes kNoCloudIdHint to the daily log once while this server has no security id; after
// an id was set, a later removal writes it again.
void LogCloudIdHint();

// Servers link to servers only with the same link secret set on both and proven on the
// link; clients never hold it. What a server without one tells its administrator, on the
// Server page and in the daily log.
inline constexpr char kNoServerSecretHint[] =
    "This server has no server link secret, so it works alone and links with no other server. "
    "To let servers form a cloud, set the same server link secret on every server in Settings.";
// What a server whose link secret (from an earlier version's settings file) is shorter
// than a person may set now tells its administrator, in the same places. It stays in force:
// the other servers of the cloud hold the same one.
inline constexpr char kShortServerSecretHint[] =
    "This server's link secret is shorter than 12 characters, so anyone who holds the security ID could "
    "guess it and pass for a server. Set a longer one (or use \"Generate\") on every server in Settings.";
// The hint the Server page shows for the link secret in force; empty when none is due.
std::string ServerSecretHint();
// Writes ServerSecretHint to the daily log once while it stays the same; a later change to
// a secret that needs a hint writes it again.
void LogServerSecretHint();

// A new account of the sign-up, as "acs_aa" to every other listed server (the sign-up's
// new-account hook while installed).
void SendNewAccountToServers(const TAccountAddParams& params);

// What a computer that came online is told (the server's online event): every storage
// folder ("nb_aci") and every stored item whose backup path belongs to |Account| and
// whose stored copy is on disk ("nb_ari"), to that computer.
void ServerCloudPcOnline(const std::string& PcID, const std::string& Account);

}  // namespace stow::server
