#pragma once
// The server program's form of the relay: both ends of the link and what a computer's
// coming online tells it. The server's core installs it at start-up, before the network
// objects make any link, and uninstalls it after they are freed.
//
// The master binds every link to an account: a user account only when the socket passed
// that account's login (or another server of the cloud vouched for that login, see
// server/link_vouch.h), the servers' relay account only when the socket passed the
// security-id check; any other link is refused. It marks accounts online while any of
// their links is up, and drops (and logs) a relayed notice its sender may not send.
#include <string>

#include "network/relay_server.h"
#include "server/account_store.h"

namespace stow::server {

// Installing also lets the storage side serve server copies from the listed servers'
// addresses only (IsListedServerIp), and announce stored items only once their copy is
// on disk.
void InstallServerRelay();
void UninstallServerRelay();

// Whether |Ip| is the address of a server of the server list.
bool IsListedServerIp(const std::string& Ip);

// The master's rules, one notice at a time (also what the installed variant uses).
namespace ServerRelayRules {
// Whether a notice of that envelope may come from the link |from|; false is logged.
bool MayForward(const network::TRelayLinkInfo& from, const core::TMsgInfo& carried);
// Whether it may reach the link |to|.
bool MayDeliver(const network::TRelayLinkInfo& to, const core::TMsgInfo& carried);
}  // namespace ServerRelayRules

// The "SecurityID" answer of this server to |RandomNum| (its own security-id hash).
std::string ServerSecurityReply(const std::string& RandomNum);

// A new account of the sign-up, as "acs_aa" to every other listed server (the sign-up's
// new-account hook while installed).
void SendNewAccountToServers(const TAccountAddParams& params);

// What a computer that came online is told (the server's online event): every storage
// folder ("nb_aci") and every stored item whose backup path belongs to |Account| and
// whose stored copy is on disk ("nb_ari"), to that computer.
void ServerCloudPcOnline(const std::string& PcID, const std::string& Account);

}  // namespace stow::server
