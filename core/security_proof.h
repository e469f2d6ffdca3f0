#pragma once
// Proof of the network security id, and of the servers' link secret, without sending
// either. Both ends derive one key from the secret text (Argon2id, slow on purpose, cached
// per text and cloud) and answer a fresh random challenge with HMAC-SHA256 under that key,
// over a binding to the TLS connection the exchange runs on: the session's exported keying
// material and the caller's and the receiver's key fingerprints. An answer therefore fits
// only the connection it was made on; relayed to another connection it fails. Each
// direction and each secret has its own role label, so an answer cannot be sent back to
// the side that made it nor serve the other secret.
//
// The stretch is salted with the name of the cloud (core::ReadProofCloudName), which every
// member knows before it proves anything: guesses tried against one cloud's answers serve
// no other cloud, and no dictionary can be made ahead for all of them. Broadcasts carry
// nothing of the secrets. All functions are safe from any thread.
#include <cstddef>
#include <string>

namespace stow::platform {
class TcpSocket;
}

namespace stow::core {

namespace SecurityProof {

// Role labels: the caller answers the receiver's challenge; the receiver proves itself
// back; the same two for the servers' link secret.
inline constexpr char kCallerRole[] = "caller";
inline constexpr char kReceiverRole[] = "receiver";
inline constexpr char kServerCallerRole[] = "server caller";
inline constexpr char kServerReceiverRole[] = "server receiver";

// The exporter label of the connection binding.
inline constexpr char kBindingLabel[] = "EXPORTER-Stowhaven security proof";

// What a person sets as the security id or the link secret: at least this many characters
// (ids that tests or older files hold are not checked again).
inline constexpr size_t kMinSecretChars = 12;
inline constexpr char kShortSecretText[] =
    "The security ID must be at least 12 characters long. Use \"Generate\" for a random one.";
inline constexpr char kShortLinkSecretText[] =
    "The server link secret must be at least 12 characters long. Use \"Generate\" for a random one.";
bool IsSecretLongEnough(const std::string& secret);
// A random id of 24 letters and digits from the secure random source, for the "Generate"
// buttons; empty when the source fails.
std::string GenerateSecret();

// 128 bits from the secure random source as 32 lower-case hex digits; empty when the
// source fails (a caller then must not go on).
std::string NewChallenge();
// A challenge or nonce as NewChallenge makes it.
bool IsChallengeText(const std::string& text);

// A random id made once per process and never sent or stored. A server without a security
// id (or link secret) proves it on the link to itself, which no other computer can answer.
// Empty only when the secure random source fails.
std::string ProcessID();

// What ties a proof to |socket|'s TLS session: the exported keying material for
// kBindingLabel, then the caller's and the receiver's key fingerprints (|IsCaller|: this
// end opened the connection). Both ends of one session get the same text, no other
// session does. Empty without TLS: a proof with an id then fails.
std::string ConnectionBinding(const platform::TcpSocket& socket, bool IsCaller);

// Hex HMAC-SHA256 under the key of |id| in the proof cloud (core::ReadProofCloudName)
// over the role, the challenge and |binding| (each length-prefixed). Empty for an empty id.
std::string Answer(const std::string& id, const std::string& role, const std::string& challenge,
                   const std::string& binding = "");
// Whether |answer| is Answer(id, role, challenge, binding); compared in constant time.
// False for an empty id or challenge.
bool Check(const std::string& id, const std::string& role, const std::string& challenge,
           const std::string& binding, const std::string& answer);

// ---- the "SecurityID" exchange of a contact or a link ----
// The caller's reply deciphers to three "<Split>" parts: the challenge echoed, its answer
// (or "<Empty>" without an id) and a third part, which is the time text of a caller that
// knows nothing of nonces, or kNonceMark and the caller's own nonce. A caller that holds
// the servers' link secret appends its answer under kServerCallerRole to the id's answer;
// a receiver that holds it and saw it proven appends its own to the result's proof.
// |binding| is ConnectionBinding of the socket the exchange runs on.

inline constexpr char kNonceMark[] = "nonce:";

// The enciphered "SecurityID" value: the answer to |challenge| under |id| bound to |nonce|
// and |binding|, and with a |server_secret|, the answer under it; |third| is sent as the
// third part when |nonce| is empty.
std::string BuildReply(const std::string& challenge, const std::string& id, const std::string& nonce,
                       const std::string& third, const std::string& binding, const std::string& server_secret = "");

// The receiver's verdict on a reply.
struct TReplyCheck {
  std::string Result;       // "OK", "NotMatch" or "NotSet"
  std::string CallerNonce;  // the caller's nonce; empty when it sent a time text
  bool IsServerProven = false;  // "OK", and the caller proved |own_server_secret| too
};
// "NotMatch" unless the reply has three parts and echoes |challenge|. Then: no own id
// and none from the caller, "OK"; the caller proves |own_id| over |binding|, "OK"; an own
// id, "NotMatch"; none, "NotSet". With an own id and no binding, "NotMatch".
TReplyCheck CheckReply(const std::string& reply, const std::string& challenge, const std::string& own_id,
                       const std::string& binding, const std::string& own_server_secret = "");
// The "SecurityIDResult" value: with "OK", an own id and a caller nonce, "OK<Split>" and
// the receiver's proof (and its link-secret proof after the caller proved that secret);
// otherwise the result alone.
std::string ResultText(const TReplyCheck& check, const std::string& challenge, const std::string& own_id,
                       const std::string& binding, const std::string& own_server_secret = "");
// The caller's reading of "SecurityIDResult": the plain result ("OK" only when it is
// good), whether the receiver proved |own_id| for |challenge|, |nonce| and |binding|, and
// whether it proved |own_server_secret| as well. A caller with an id accepts "OK" only
// with that proof.
struct TResultCheck {
  std::string Result;
  bool IsProven = false;
  bool IsServerProven = false;
};
TResultCheck ReadResult(const std::string& result_text, const std::string& challenge, const std::string& own_id,
                        const std::string& nonce, const std::string& binding,
                        const std::string& own_server_secret = "");

}  // namespace SecurityProof

}  // namespace stow::core
