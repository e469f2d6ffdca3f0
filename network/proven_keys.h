#pragma once
// The computers of this run that proved a secret on a link, by their key (TcpSocket::
// PeerKey): the security id, or the servers' link secret too. Contacts without a proof step
// of their own (a ping's election values) are believed only from such a key. A record
// counts only while the security setting it was made under stays in force. Any thread.
#include <string>

#include "core/security_proof.h"
#include "network/socket_util.h"

namespace stow::network {

namespace ProvenKeys {

// Records what the computer of key |PeerKey| (a socket's PeerKey) proved on a link.
void Record(const std::string& PeerKey, bool IsIdProven, bool IsServerProven);
bool IsIdProven(const std::string& PeerKey);
bool IsServerProven(const std::string& PeerKey);
// Forgets every record (tests, and a test process that plays another computer).
void Clear();

}  // namespace ProvenKeys

// The caller's side of the "SecurityID" exchange on |socket|, the challenge read: sends the
// reply under |id| (and |server_secret| when not empty) bound to this connection with a
// fresh nonce (|third| is the time text sent without an id), reads "SecurityIDResult", runs
// the link secret's round where the receiver proved the id and offered it, and records what the receiver proved of this computer's security setting in force.
core::SecurityProof::TResultCheck ProveAsCaller(TcpSocket* socket, const std::string& challenge,
                                                const std::string& id, const std::string& server_secret,
                                                const std::string& third);

// Logs, bounded per source (core::PeerLog), that the computer at the other end of |socket|
// failed the proof of |what|.
void LogFailedProof(const TcpSocket& socket, const std::string& what);

// The receiver's side of the link secret's round, once "SecurityIDResult" for |check| went
// out: where the caller proved the id and asked for the round, reads "ServerLinkProof"
// (within |wait_seconds|) and answers "ServerLinkProofResult". Whether the caller proved
// |own_server_secret|.
bool ProveServerAsReceiver(TcpSocket* socket, const core::SecurityProof::TReplyCheck& check,
                           const std::string& challenge, const std::string& own_server_secret, int wait_seconds);

}  // namespace stow::network
