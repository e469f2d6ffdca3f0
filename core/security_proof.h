#pragma once
// Proof of the network security id without sending it. Both ends derive one key from the
// id text (PBKDF2-HMAC-SHA256, slow on purpose, cached per id) and answer a fresh random
// challenge with HMAC-SHA256 under that key. Each direction has its own role label, so
// an answer cannot be sent back to the side that made it; a broadcast carries a value of
// its own label over a per-datagram nonce, which answers no challenge.
//
// The id itself never travels, and nothing sent lets a listener compute an answer to a
// new challenge. All functions are safe from any thread.
#include <string>

namespace stow::core {

namespace SecurityProof {

// Role labels: the caller answers the receiver's challenge; the receiver proves itself
// back; a broadcast marks its sender as a member of the cloud.
inline constexpr char kCallerRole[] = "caller";
inline constexpr char kReceiverRole[] = "receiver";
inline constexpr char kBroadcastRole[] = "broadcast";

// 128 bits from the secure random source as 32 lower-case hex digits; empty when the
// source fails (a caller then must not go on).
std::string NewChallenge();
// A challenge or nonce as NewChallenge makes it.
bool IsChallengeText(const std::string& text);

// A random id made once per process and never sent or stored. A server without a security
// id proves it on the link to itself, which no other computer can answer. Empty only when
// the secure random source fails.
std::string ProcessID();

// Hex HMAC-SHA256 under the key of |id| over the role, the challenge and |binding| (each
// length-prefixed). Empty for an empty id.
std::string Answer(const std::string& id, const std::string& role, const std::string& challenge,
                   const std::string& binding = "");
// Whether |answer| is Answer(id, role, challenge, binding); compared in constant time.
// False for an empty id or challenge.
bool Check(const std::string& id, const std::string& role, const std::string& challenge,
           const std::string& binding, const std::string& answer);

// The broadcast value: a fresh nonce and its answer under the broadcast label; empty
// without an id.
std::string BroadcastValue(const std::string& id);
// Whether a received broadcast value belongs to the cloud of |id|: both empty, or a value
// that BroadcastValue(id) could have made.
bool MatchBroadcastValue(const std::string& id, const std::string& value);

// ---- the "SecurityID" exchange of a contact or a link ----
// The caller's reply deciphers to three "<Split>" parts: the challenge echoed, its answer
// (or "<Empty>" without an id) and a third part, which is the time text of a caller that
// knows nothing of nonces, or kNonceMark and the caller's own nonce.

inline constexpr char kNonceMark[] = "nonce:";

// The enciphered "SecurityID" value: the answer to |challenge| under |id| bound to
// |nonce|; |third| is sent as the third part when |nonce| is empty.
std::string BuildReply(const std::string& challenge, const std::string& id, const std::string& nonce,
                       const std::string& third);

// The receiver's verdict on a reply.
struct TReplyCheck {
  std::string Result;       // "OK", "NotMatch" or "NotSet"
  std::string CallerNonce;  // the caller's nonce; empty when it sent a time text
};
// "NotMatch" unless the reply has three parts and echoes |challenge|. Then: no own id
// and none from the caller, "OK"; the caller proves |own_id|, "OK"; an own id, "NotMatch";
// none, "NotSet".
TReplyCheck CheckReply(const std::string& reply, const std::string& challenge, const std::string& own_id);
// The "SecurityIDResult" value: with "OK", an own id and a caller nonce, "OK<Split>" and
// the receiver's proof; otherwise the result alone.
std::string ResultText(const TReplyCheck& check, const std::string& challenge, const std::string& own_id);
// The caller's reading of "SecurityIDResult": the plain result ("OK" only when it is
// good) and whether the receiver proved |own_id| for |challenge| and |nonce|. A caller
// with an id accepts "OK" only with that proof.
struct TResultCheck {
  std::string Result;
  bool IsProven = false;
};
TResultCheck ReadResult(const std::string& result_text, const std::string& challenge, const std::string& own_id,
                        const std::string& nonce);

}  // namespace SecurityProof

}  // namespace stow::core
