#pragma once
// Proof of the network security id, and of the servers' link secret, without sending
// either and without giving anyone a value that tests a guess of them. Both ends derive one
// key from the secret text (Argon2id, slow on purpose, cached per text and cloud) and run a
// password-authenticated key exchange over it: the receiver's challenge carries a share made
// on a generator that only the secret's key and this very exchange give (the challenge and
// the TLS connection's binding), the caller answers with its own share and a confirmation
// made from the shared point, and the receiver confirms back. A share on its own is a random
// point; a confirmation fits only the point of the two shares, which nobody but the two ends
// can compute. So whoever plays the other end, with any shares of its own making, learns
// whether at most the one guess it made its share for is right, on line and once per
// exchange, and nothing it can test further afterwards.
//
// An answer fits only the connection it was made on: the binding is the session's exported
// keying material and both key fingerprints. Each direction and each secret has its own
// role label, so an answer cannot be sent back to the side that made it nor serve the other
// secret. The stretch is salted with the proof's name (core::ReadProofCloudName): guesses
// tried against one cloud serve no other. All functions are safe from any thread.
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
// source fails (a caller then must not go on). Also the nonces and ids of other dialogues.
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

// A short tag of the current mode's salt (16 hex digits), which a broadcast carries: two
// computers whose tags differ cannot prove the id to each other, so neither dials the other
// for a proof that must fail. It tells nothing of the id.
std::string SaltTag();

// Stretches |secret| (an id or a link secret) in the current mode's salt and keeps the key,
// so that a proof made later spends no time on it; false when that failed.
bool PrepareKey(const std::string& secret);

// ---- the "SecurityID" exchange of a contact or a link ----
// The receiver sends the text of NewProofChallenge as "RandomNumStr": a fresh challenge and
// its share for the id. The caller's reply deciphers to three "<Split>" parts: the challenge
// text echoed, its answer, and a third part, which is the time text of a caller without an
// id, or kNonceMark and the caller's own nonce. The answer is "<Empty>" without an id,
// kIdNotProven where the caller has one but the receiver made no share for one, else the
// caller's share and confirmation, followed by a mark where the caller holds a link secret
// and asks to prove it. The receiver's "SecurityIDResult" carries its confirmation of the
// id and, where the caller proved the id and asked, the receiver's share for the link
// secret. Only then, and only after it checked the receiver's proof of the id, does the
// caller send its share and confirmation for the link secret ("ServerLinkProof"); the
// receiver confirms back ("ServerLinkProofResult") only when that fits. So no side receives
// anything of the link secret, not even a share, before the other proved the id on that
// connection. |binding| is ConnectionBinding of the socket the exchange runs on.

inline constexpr char kNonceMark[] = "nonce:";
inline constexpr char kIdNotProven[] = "<Set>";

// The "RandomNumStr" value of a receiver whose security id is |own_id| (empty: none): a
// fresh challenge and the receiver's id share for this connection (|binding|). Empty when
// the secure random source fails: then there is no exchange.
std::string NewProofChallenge(const std::string& own_id, const std::string& binding);
// The same for a given fresh challenge |fresh| (a NewChallenge text): one fresh challenge
// always gives this process the same shares. Empty for a malformed |fresh|.
std::string ProofChallengeFor(const std::string& fresh, const std::string& own_id, const std::string& binding);

// The enciphered "SecurityID" value: the answer to |challenge| (a NewProofChallenge text)
// under |id|, made from |nonce|, over |binding|, asking for the link secret's round where
// |asks_server_round|; |third| is sent as the third part when |nonce| is empty (then no
// answer is made).
std::string BuildReply(const std::string& challenge, const std::string& id, const std::string& nonce,
                       const std::string& third, const std::string& binding, bool asks_server_round = false);

// The receiver's verdict on a reply.
struct TReplyCheck {
  std::string Result;       // "OK", "NotMatch" or "NotSet"
  std::string CallerNonce;  // the caller's nonce; empty when it sent a time text
  // "OK", the caller asked to prove the link secret and the receiver holds one: the result
  // carries the receiver's share and a "ServerLinkProof" line follows.
  bool IsServerRound = false;
  std::string CallerShare;  // the caller's id share, which the receiver's confirmation answers
};
// "NotMatch" unless the reply has three parts and echoes |challenge|. Then: no own id
// and none from the caller, "OK"; the caller proves |own_id| over |binding|, "OK"; an own
// id, "NotMatch"; none, "NotSet". With an own id and no binding, "NotMatch".
TReplyCheck CheckReply(const std::string& reply, const std::string& challenge, const std::string& own_id,
                       const std::string& binding, const std::string& own_server_secret = "");
// The "SecurityIDResult" value: with "OK", an own id and a caller that proved it, "OK<Split>"
// and the receiver's confirmation, and where IsServerRound, "<Split>" and its link-secret
// share; otherwise the result alone.
std::string ResultText(const TReplyCheck& check, const std::string& challenge, const std::string& own_id,
                       const std::string& binding, const std::string& own_server_secret = "");
// The receiver's check of the "ServerLinkProof" value |answer|: its confirmation of the link
// secret (the "ServerLinkProofResult" value) when the caller proved |own_server_secret| for
// this exchange, else empty.
std::string CheckServerAnswer(const std::string& answer, const std::string& challenge, const std::string& binding,
                              const std::string& own_server_secret);

// The caller's reading of "SecurityIDResult": the plain result ("OK" only when it is
// good) and whether the receiver proved |own_id| for |challenge|, |nonce| and |binding|. A
// caller with an id accepts "OK" only with that proof. Where the receiver proved the id and
// offered its link-secret share, ServerAnswer is this side's "ServerLinkProof" value under
// |own_server_secret|.
struct TResultCheck {
  std::string Result;
  bool IsProven = false;
  bool IsServerProven = false;  // set by the caller once ReadServerResult held
  std::string ServerAnswer, ReceiverServerShare;
};
TResultCheck ReadResult(const std::string& result_text, const std::string& challenge, const std::string& own_id,
                        const std::string& nonce, const std::string& binding,
                        const std::string& own_server_secret = "");
// Whether |confirmation| (the "ServerLinkProofResult" value) proves that the receiver holds
// |own_server_secret|, answering |read|.ServerAnswer.
bool ReadServerResult(const std::string& confirmation, const TResultCheck& read, const std::string& challenge,
                      const std::string& nonce, const std::string& binding, const std::string& own_server_secret);

}  // namespace SecurityProof

}  // namespace stow::core
