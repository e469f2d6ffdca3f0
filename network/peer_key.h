#pragma once
// Who is who: a computer is its key, never its address. The first connection that names a
// computer id pins the key it carried (trust on first use, saved with the peer table); from
// then on only that key may speak for the id, and the key speaks for no other id. A pin that
// guards no data here expires when not met for a while, one that never proved anything (no
// security id, link secret, login or proven server's word behind it) makes room first when
// the table is full, and a pin that guards data never goes (see peer_model.h). Any thread
// may call these.
#include <functional>
#include <string>

#include "platform/socket.h"

namespace stow::network {

namespace PeerKeyUtil {

// A key fingerprint as the socket layer gives it: 64 lower-case hex digits.
bool IsKeyText(const std::string& Key);

enum class TAdmit {
  kAdmitted,
  // Nothing is pinned for the id, a security id is in force and this key has not proven it
  // in this run: nothing was pinned, a proof may still admit it.
  kUnproven,
  kRefused,
};

// Whether |socket| may speak for |PcID|: its key is the one pinned for the id, or the id has
// none yet (or its pin may go, see peer_model.h) and this key is pinned now (model and state
// file), counted against the share of the connection's address. Where a security id is in
// force a first key is pinned only once it proved the id in this run, so that no stranger
// can reserve the id of a computer not met yet. Refused: no TLS key on the socket, a
// malformed id, another key pinned for the id, the key pinned for another id, a source that
// holds its share, a table full of pins that may not go, or this computer's own id with any
// key but its own. A refusal is written to the daily log once per id (a full table once, a
// source at its share once per source).
TAdmit Check(const std::string& PcID, const platform::TcpSocket* socket);
// Check == kAdmitted.
bool Admit(const std::string& PcID, const platform::TcpSocket* socket);
// For a link whose own checks passed (a server's proof, a login on it, or a login a proven
// server vouched for on this key): a first key needs no further proof. |Account|: the
// account the link proved, whose share a new pin then counts against (else its address).
bool AdmitChecked(const std::string& PcID, const platform::TcpSocket* socket, const std::string& Account = "");
// The same for a key learned from a proven peer rather than met on a connection; a new pin
// counts against |Account|, the account the peer vouched for (none: no share).
bool AdmitKey(const std::string& PcID, const std::string& Key, const std::string& Account = "");

// The key pinned for |PcID|; empty when none.
std::string ReadKey(const std::string& PcID);
// Whether |Key| is the key pinned for |PcID| (both non-empty).
bool IsPinned(const std::string& PcID, const std::string& Key);

// ---- a key's life ----
// A server of the cloud that comes back with a new key (a reinstall, a lost key file) is
// taken again once that key proved the servers' link secret in this run, where the id's
// pin is a server's: marked so in the state file, or its key proved the secret in this
// run. Check and Admit then admit the new key in its place (logged, and told to the hook);
// before the proof Check answers kUnproven, so that the callers ask for one. A key that
// stands for another id already takes no second one.

// Whether the id's pin is a server's.
bool IsServerPin(const std::string& PcID);
// Marks the pin of |PcID| a server's (model and state file), where |Key| is its pinned key:
// a person took it for a server of the cloud, a login there passed, or a proven server
// vouched for it as one. False where |Key| is not the id's pin.
bool MarkServerPin(const std::string& PcID, const std::string& Key);

// At this computer's first login, on the connection to the server the person chose, which
// proved the security id on it: a pin of |PcID| that proved only the id (anyone with the id
// can make one, e.g. by dialling this computer under that id in LAN mode) and guards nothing
// gives way to the connection's key (logged, and told to the hook). True when it did.
bool TakeFirstLoginKey(const std::string& PcID, const platform::TcpSocket* socket);

// What changed: |NewKey| empty when the key was forgotten.
struct TKeyChange {
  std::string PcID, OldKey, NewKey, Why;
};
// Called after each replaced or forgotten pin, on the changing thread (the server program
// shows them). Empty: none.
void SetKeyChangeHook(std::function<void(const TKeyChange&)> hook);

// Takes |Key| for |PcID| as the key of a server of the cloud, vouched for by |Voucher|, a
// server this computer proved in this run, over its link or the login on it: pins it, or puts
// it in place of another key (logged), and marks the pin a server's. False for this
// computer's own id, a malformed id or key, or a key that stands for another id.
bool TakeVouchedKey(const std::string& PcID, const std::string& Key, const std::string& Voucher);

// What became of a key that this computer's login server named for its master.
enum class TNamed {
  kTaken,
  // The id's pin is a server's (it proved the servers' link secret) with another key: a
  // person decides (TakeDecidedKey); nothing changed.
  kAsk,
  kRefused,
};
// Takes |Key| for |PcID| as the master that |LoginServer| named on the connection of a login
// that just passed there, its key being the one pinned for it: pins it, or puts it in place
// of a pin that was no server's (one a computer holding the security id got in the LAN
// mode, say; logged), so that every contact with the master admits that key from now on.
// Refused: this computer's own id, the login server's own id with another key than its
// pinned one, a malformed id or key, or a key that stands for another id. Only that login
// may call this: nothing else replaces a pin this way.
TNamed TakeNamedKey(const std::string& PcID, const std::string& Key, const std::string& LoginServer);

// Whether a person may be asked to take |Key| for |PcID| (TakeDecidedKey would take it): a
// well-formed id and key, not this computer's own id, and a key that stands for no other id
// than |PcID| or |From|.
bool MayDecideKey(const std::string& PcID, const std::string& Key, const std::string& From);
// A person's decision, having seen |Key|'s fingerprint: takes |Key| for |PcID| in place of
// any other key (model and state file, a proven pin; logged with |Why|). Where |Key| is
// pinned for |From| (the server the person was told of, come back under another id), that
// pin goes. False where MayDecideKey is, or the table has no room.
bool TakeDecidedKey(const std::string& PcID, const std::string& Key, const std::string& From,
                    const std::string& Why);

// A person's decision: forgets the key pinned for |PcID| (model and state file; logged with
// |Why|), so that the next key met for the id is met as a first one. The key forgotten;
// empty when none was pinned.
std::string Forget(const std::string& PcID, const std::string& Why);

// A fingerprint as people compare it: groups of four hex digits.
std::string ShowKey(const std::string& Key);

}  // namespace PeerKeyUtil

}  // namespace stow::network
