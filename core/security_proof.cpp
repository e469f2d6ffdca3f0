#include "core/security_proof.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "core/msg_base.h"
#include "core/string_cipher.h"
#include "core/system_integration.h"
#include "platform/socket.h"

namespace stow::core::SecurityProof {

namespace {

using TKey = std::array<unsigned char, 32>;

// Names the purpose, so that a key made here serves nothing else; the mode's salt follows
// it.
constexpr char kSaltLabel[] = "Stowhaven network security proof key v4";
// Ids seen by one process are few; a bound keeps a stream of odd ones from growing it, and
// the oldest goes first.
constexpr size_t kMaxCachedKeys = 16;
constexpr size_t kChallengeBytes = 16;
constexpr size_t kPointBytes = crypto_core_ristretto255_BYTES;
constexpr size_t kPointHexChars = 2 * kPointBytes;
constexpr size_t kConfirmHexChars = 64;
// One secret's part of an answer: the caller's share, then its confirmation.
constexpr size_t kAnswerHexChars = kPointHexChars + kConfirmHexChars;
// Separates a challenge from the receiver's shares.
constexpr char kShareSplit = '-';
constexpr char kGeneratorLabel[] = "Stowhaven proof generator v1";
constexpr char kConfirmLabel[] = "Stowhaven proof confirmation v1";
constexpr char kEphemeralLabel[] = "Stowhaven proof ephemeral v1";
// Which secret a share and its confirmations belong to.
constexpr char kIdKind[] = "id";
constexpr char kServerKind[] = "server";

// Each field with its length in front, so that no two field lists give one message.
void AddField(std::string& message, const std::string& field) {
  message += std::to_string(field.size());
  message += ':';
  message += field;
}

// The cloud name in the one form every member can know: a client may have it from a
// broadcast answer (7-bit, one "?" for each other character) or from the server's own line
// (line ends as blanks).
std::string CloudNameForm(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    if (c == '\r' || c == '\n')
      out += ' ';
    else if (c < 0x80)
      out += static_cast<char>(c);
    else if ((c & 0xC0) != 0x80)  // a lead byte: one character, one "?"
      out += '?';
  }
  return out;
}

std::mutex g_key_mu;
std::map<std::pair<std::string, std::string>, TKey> g_keys;  // (salt text, id) -> key
std::deque<std::pair<std::string, std::string>> g_key_order;  // oldest first

// The mode's kind and its name, as one text.
std::string SaltText() {
  const TProofSalt salt = ReadProofSalt();
  std::string text;
  switch (salt.Kind) {
    case TProofSaltKind::kCloud: AddField(text, "cloud"); break;
    case TProofSaltKind::kLan: AddField(text, "lan"); break;
    case TProofSaltKind::kGroup: AddField(text, "group"); break;
  }
  AddField(text, CloudNameForm(salt.Name));
  return text;
}

}  // namespace

std::string SaltTag() {
  constexpr char kTagLabel[] = "Stowhaven proof salt tag v1";
  std::string text;
  AddField(text, kTagLabel);
  text += SaltText();
  unsigned char tag[8];
  crypto_generichash(tag, sizeof(tag), reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : tag) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

namespace {

std::optional<TKey> KeyOf(const std::string& id) {
  const std::string salt_of_mode = SaltText();
  std::lock_guard<std::mutex> lock(g_key_mu);
  auto it = g_keys.find({salt_of_mode, id});
  if (it != g_keys.end()) return it->second;
  if (sodium_init() < 0) return std::nullopt;
  std::string salt_text;
  AddField(salt_text, kSaltLabel);
  salt_text += salt_of_mode;
  unsigned char salt[crypto_pwhash_SALTBYTES];
  crypto_generichash(salt, sizeof(salt), reinterpret_cast<const unsigned char*>(salt_text.data()), salt_text.size(),
                     nullptr, 0);
  TKey key{};
  // Slow on purpose, in time and memory: a guess of the id costs as much as a real start.
  if (crypto_pwhash(key.data(), key.size(), id.data(), id.size(), salt, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                    crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return std::nullopt;
  if (g_keys.size() >= kMaxCachedKeys) {
    g_keys.erase(g_key_order.front());
    g_key_order.pop_front();
  }
  g_keys.emplace(std::make_pair(salt_of_mode, id), key);
  g_key_order.emplace_back(salt_of_mode, id);
  return key;
}

std::string Hex(const unsigned char* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

bool IsLowerHex(const std::string& text, size_t size) {
  if (text.size() != size) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

constexpr char kSplit[] = "<Split>";
// Follows the caller's id answer where it holds a link secret and asks to prove it.
constexpr char kServerRoundMark[] = "<Server>";
constexpr char kEmpty[] = "<Empty>";

std::optional<std::string> FromHex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

using TPoint = std::array<unsigned char, kPointBytes>;
using TScalar = std::array<unsigned char, crypto_core_ristretto255_SCALARBYTES>;

std::optional<TPoint> PointFromHex(const std::string& text) {
  if (!IsLowerHex(text, kPointHexChars)) return std::nullopt;
  std::optional<std::string> bytes = FromHex(text);
  TPoint point{};
  std::copy(bytes->begin(), bytes->end(), point.begin());
  // The only encoding of a point has the top bit clear; the library lets it pass set, and
  // a second spelling of one share is not this exchange's.
  if ((point.back() & 0x80) != 0 || crypto_core_ristretto255_is_valid_point(point.data()) != 1) return std::nullopt;
  return point;
}

std::string PointHex(const TPoint& point) { return Hex(point.data(), point.size()); }

// Never leaves the process: the ephemeral scalars of both roles are made from it, so that
// each end finds its own again from what the exchange carries (its challenge, its nonce).
const std::string& ProcessKey() {
  static const std::string key = [] {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) return std::string();
    return std::string(reinterpret_cast<const char*>(bytes), sizeof(bytes));
  }();
  return key;
}

// The ephemeral scalar of this end for one exchange (|role|, |seed| the challenge or the
// nonce, |kind| the secret); nullopt without a process key.
std::optional<TScalar> Ephemeral(const char* role, const std::string& seed, const char* kind) {
  const std::string& key = ProcessKey();
  if (key.empty() || seed.empty()) return std::nullopt;
  std::string message;
  AddField(message, kEphemeralLabel);
  AddField(message, role);
  AddField(message, kind);
  AddField(message, seed);
  unsigned char wide[EVP_MAX_MD_SIZE];
  unsigned int wide_size = 0;
  if (!HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
            message.size(), wide, &wide_size) ||
      wide_size != crypto_core_ristretto255_NONREDUCEDSCALARBYTES)
    return std::nullopt;
  TScalar scalar{};
  crypto_core_ristretto255_scalar_reduce(scalar.data(), wide);
  return scalar;
}

// The generator of one exchange: a point that only the secret's key, the challenge and the
// connection give, with no known relation to any other exchange's or secret's.
std::optional<TPoint> Generator(const std::string& secret, const std::string& challenge, const std::string& binding,
                                const char* kind) {
  if (secret.empty()) return std::nullopt;
  std::optional<TKey> key = KeyOf(secret);
  if (!key) return std::nullopt;
  std::string message;
  AddField(message, kGeneratorLabel);
  AddField(message, kind);
  AddField(message, std::string(key->begin(), key->end()));
  AddField(message, challenge);
  AddField(message, binding);
  unsigned char hash[SHA512_DIGEST_LENGTH];
  SHA512(reinterpret_cast<const unsigned char*>(message.data()), message.size(), hash);
  TPoint point{};
  if (crypto_core_ristretto255_from_hash(point.data(), hash) != 0) return std::nullopt;
  return point;
}

std::optional<TPoint> Multiply(const TScalar& scalar, const TPoint& point) {
  TPoint out{};
  if (crypto_scalarmult_ristretto255(out.data(), scalar.data(), point.data()) != 0) return std::nullopt;
  return out;
}

// The confirmation of |role| over the shared point of one exchange: both shares, the
// challenge and the connection are in it.
std::string Confirm(const TPoint& shared, const char* kind, const char* role, const std::string& challenge,
                    const std::string& binding, const TPoint& receiver_share, const TPoint& caller_share) {
  std::string message;
  AddField(message, kConfirmLabel);
  AddField(message, kind);
  AddField(message, std::string(shared.begin(), shared.end()));
  AddField(message, challenge);
  AddField(message, binding);
  AddField(message, std::string(receiver_share.begin(), receiver_share.end()));
  AddField(message, std::string(caller_share.begin(), caller_share.end()));
  unsigned char key[SHA512_DIGEST_LENGTH];
  SHA512(reinterpret_cast<const unsigned char*>(message.data()), message.size(), key);
  const std::string role_text = role;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_size = 0;
  if (!HMAC(EVP_sha256(), key, 32, reinterpret_cast<const unsigned char*>(role_text.data()), role_text.size(), mac,
            &mac_size))
    return {};
  return Hex(mac, mac_size);
}

bool SameText(const std::string& expected, const std::string& given) {
  return !expected.empty() && expected.size() == given.size() &&
         CRYPTO_memcmp(expected.data(), given.data(), given.size()) == 0;
}

// A challenge text: the fresh challenge and the receiver's shares (empty where it made none).
struct TChallenge {
  std::string Fresh;
  std::optional<TPoint> IdShare, ServerShare;
};

std::optional<TChallenge> ParseChallenge(const std::string& text) {
  TChallenge out;
  const size_t first = text.find(kShareSplit);
  out.Fresh = text.substr(0, first);
  if (!IsChallengeText(out.Fresh)) return std::nullopt;
  if (first == std::string::npos) return out;
  const size_t second = text.find(kShareSplit, first + 1);
  if (second == std::string::npos || text.find(kShareSplit, second + 1) != std::string::npos) return std::nullopt;
  const std::string id_share = text.substr(first + 1, second - first - 1);
  const std::string server_share = text.substr(second + 1);
  if (!id_share.empty() && !(out.IdShare = PointFromHex(id_share))) return std::nullopt;
  if (!server_share.empty() && !(out.ServerShare = PointFromHex(server_share))) return std::nullopt;
  return out;
}

// The receiver's share of |kind| for |challenge| (the fresh part).
std::optional<TPoint> ReceiverShare(const std::string& secret, const std::string& fresh, const std::string& binding,
                                    const char* kind) {
  std::optional<TPoint> generator = Generator(secret, fresh, binding, kind);
  std::optional<TScalar> scalar = Ephemeral(kReceiverRole, fresh, kind);
  if (!generator || !scalar) return std::nullopt;
  return Multiply(*scalar, *generator);
}

// The caller's side of one secret: its share and the shared point, made from its nonce.
struct TCallerPart {
  TPoint Share{}, Shared{};
};
std::optional<TCallerPart> CallerPart(const std::string& secret, const std::string& fresh, const std::string& nonce,
                                      const std::string& binding, const TPoint& receiver_share, const char* kind) {
  std::optional<TPoint> generator = Generator(secret, fresh, binding, kind);
  std::optional<TScalar> scalar = Ephemeral(kCallerRole, nonce, kind);
  if (!generator || !scalar) return std::nullopt;
  std::optional<TPoint> share = Multiply(*scalar, *generator);
  std::optional<TPoint> shared = Multiply(*scalar, receiver_share);
  if (!share || !shared) return std::nullopt;
  return TCallerPart{*share, *shared};
}

// The caller's answer for one secret: its share and confirmation; empty when none can be made.
std::string CallerAnswer(const std::string& secret, const TChallenge& challenge, const std::string& nonce,
                         const std::string& binding, const TPoint& receiver_share, const char* kind,
                         const char* role) {
  std::optional<TCallerPart> part = CallerPart(secret, challenge.Fresh, nonce, binding, receiver_share, kind);
  if (!part) return {};
  const std::string confirm = Confirm(part->Shared, kind, role, challenge.Fresh, binding, receiver_share, part->Share);
  return confirm.empty() ? std::string() : PointHex(part->Share) + confirm;
}

// The receiver's shared point with a caller's share of |kind|.
std::optional<TPoint> ReceiverShared(const std::string& secret, const std::string& fresh, const std::string& binding,
                                     const TPoint& caller_share, const char* kind) {
  std::optional<TScalar> scalar = Ephemeral(kReceiverRole, fresh, kind);
  if (secret.empty() || !scalar) return std::nullopt;
  return Multiply(*scalar, caller_share);
}

// Whether |answer| (share and confirmation) is a caller's proof of |secret| for this exchange.
bool CheckCallerAnswer(const std::string& secret, const TChallenge& challenge, const std::string& binding,
                       const std::string& answer, const char* kind, const char* role, std::string* share_hex) {
  std::optional<TPoint> receiver_share =
      std::string(kind) == kIdKind ? challenge.IdShare : challenge.ServerShare;
  if (!receiver_share || answer.size() != kAnswerHexChars) return false;
  std::optional<TPoint> caller_share = PointFromHex(answer.substr(0, kPointHexChars));
  if (!caller_share) return false;
  std::optional<TPoint> shared = ReceiverShared(secret, challenge.Fresh, binding, *caller_share, kind);
  if (!shared) return false;
  const std::string expected =
      Confirm(*shared, kind, role, challenge.Fresh, binding, *receiver_share, *caller_share);
  if (!SameText(expected, answer.substr(kPointHexChars))) return false;
  *share_hex = answer.substr(0, kPointHexChars);
  return true;
}

}  // namespace

bool PrepareKey(const std::string& secret) { return !secret.empty() && KeyOf(secret).has_value(); }

bool IsSecretLongEnough(const std::string& secret) {
  // Characters, not bytes: six two-byte letters are six characters.
  size_t chars = 0;
  for (unsigned char c : secret)
    if ((c & 0xC0) != 0x80) ++chars;
  return chars >= kMinSecretChars;
}

std::string GenerateSecret() {
  static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  // Letters and digits that are not easily taken for each other.
  constexpr size_t kSize = sizeof(kAlphabet) - 1;
  std::string out;
  while (out.size() < 24) {
    unsigned char byte = 0;
    if (RAND_bytes(&byte, 1) != 1) return {};
    // Rejection keeps every character equally likely.
    if (byte < 256 / kSize * kSize) out += kAlphabet[byte % kSize];
  }
  return out;
}

std::string NewChallenge() {
  unsigned char bytes[kChallengeBytes];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) return {};
  return Hex(bytes, sizeof(bytes));
}

std::string ProcessID() {
  static const std::string id = NewChallenge();
  return id;
}

bool IsChallengeText(const std::string& text) { return IsLowerHex(text, kChallengeBytes * 2); }

std::string ConnectionBinding(const platform::TcpSocket& socket, bool IsCaller) {
  if (!socket.IsTls()) return {};
  const std::string material = socket.ExportKeyingMaterial(kBindingLabel);
  if (material.empty() || socket.OwnKey().empty() || socket.PeerKey().empty()) return {};
  std::string out;
  AddField(out, material);
  AddField(out, IsCaller ? socket.OwnKey() : socket.PeerKey());
  AddField(out, IsCaller ? socket.PeerKey() : socket.OwnKey());
  return out;
}

std::string NewProofChallenge(const std::string& own_id, const std::string& binding) {
  const std::string fresh = NewChallenge();
  return fresh.empty() ? std::string() : ProofChallengeFor(fresh, own_id, binding);
}

std::string ProofChallengeFor(const std::string& fresh, const std::string& own_id, const std::string& binding) {
  if (!IsChallengeText(fresh)) return {};
  // Without an id (or a connection to bind to) there is nothing to prove, so no share: a
  // caller then says it has an id, or that it has none, and proves nothing.
  if (own_id.empty() || binding.empty()) return fresh;
  std::optional<TPoint> id_share = ReceiverShare(own_id, fresh, binding, kIdKind);
  if (!id_share) return {};
  // The link secret's slot stays empty: its share waits for the caller's proof of the id.
  return fresh + kShareSplit + PointHex(*id_share) + kShareSplit;
}

std::string BuildReply(const std::string& challenge, const std::string& id, const std::string& nonce,
                       const std::string& third, const std::string& binding, bool asks_server_round) {
  std::string answer = kEmpty;
  std::optional<TChallenge> parsed = ParseChallenge(challenge);
  if (!id.empty()) {
    answer = kIdNotProven;
    if (parsed && parsed->IdShare && !nonce.empty() && !binding.empty()) {
      const std::string id_answer =
          CallerAnswer(id, *parsed, nonce, binding, *parsed->IdShare, kIdKind, kCallerRole);
      if (!id_answer.empty()) answer = asks_server_round ? id_answer + kServerRoundMark : id_answer;
    }
  }
  const std::string last = nonce.empty() ? third : kNonceMark + nonce;
  return MyEncrypt::EncodeStr(challenge + kSplit + answer + kSplit + last);
}

TReplyCheck CheckReply(const std::string& reply, const std::string& challenge, const std::string& own_id,
                       const std::string& binding, const std::string& own_server_secret) {
  TReplyCheck check;
  check.Result = "NotMatch";
  std::vector<std::string> pieces = MsgUtil::getMsgList(MyEncrypt::DecodeStr(reply));
  if (challenge.empty() || pieces.size() != 3 || pieces[0] != challenge) return check;
  const std::string& third = pieces[2];
  const size_t mark = sizeof(kNonceMark) - 1;
  // A time text never starts with the mark; a marked part that is no nonce binds nothing.
  if (third.compare(0, mark, kNonceMark) == 0 && IsChallengeText(third.substr(mark)))
    check.CallerNonce = third.substr(mark);
  std::string answer = pieces[1];
  const bool caller_has_id = answer != kEmpty;
  if (own_id.empty()) {
    check.Result = caller_has_id ? "NotSet" : "OK";
    return check;
  }
  // Without TLS there is no binding, and an unbound answer could have come from anywhere.
  if (!caller_has_id || binding.empty() || check.CallerNonce.empty()) return check;
  std::optional<TChallenge> parsed = ParseChallenge(challenge);
  if (!parsed) return check;
  const size_t round_mark = sizeof(kServerRoundMark) - 1;
  const bool asks_round = answer.size() == kAnswerHexChars + round_mark &&
                          answer.compare(kAnswerHexChars, round_mark, kServerRoundMark) == 0;
  if (asks_round) answer.resize(kAnswerHexChars);
  if (!CheckCallerAnswer(own_id, *parsed, binding, answer, kIdKind, kCallerRole, &check.CallerShare)) return check;
  check.Result = "OK";
  check.IsServerRound = asks_round && !own_server_secret.empty();
  return check;
}

std::string ResultText(const TReplyCheck& check, const std::string& challenge, const std::string& own_id,
                       const std::string& binding, const std::string& own_server_secret) {
  if (check.Result != "OK" || own_id.empty() || check.CallerNonce.empty()) return check.Result;
  std::optional<TChallenge> parsed = ParseChallenge(challenge);
  std::optional<TPoint> caller_share = PointFromHex(check.CallerShare);
  if (!parsed || !parsed->IdShare || !caller_share) return check.Result;
  std::optional<TPoint> shared = ReceiverShared(own_id, parsed->Fresh, binding, *caller_share, kIdKind);
  if (!shared) return check.Result;
  const std::string proof =
      Confirm(*shared, kIdKind, kReceiverRole, parsed->Fresh, binding, *parsed->IdShare, *caller_share);
  if (proof.empty()) return check.Result;
  std::string text = check.Result + kSplit + proof;
  // The caller proved the id on this connection: now, and only now, the link secret's
  // exchange begins with this side's share.
  if (check.IsServerRound && !own_server_secret.empty())
    if (std::optional<TPoint> server_share = ReceiverShare(own_server_secret, parsed->Fresh, binding, kServerKind))
      text += kSplit + PointHex(*server_share);
  return text;
}

TResultCheck ReadResult(const std::string& result_text, const std::string& challenge, const std::string& own_id,
                        const std::string& nonce, const std::string& binding, const std::string& own_server_secret) {
  TResultCheck read;
  const size_t split = result_text.find(kSplit);
  read.Result = result_text.substr(0, split);
  if (own_id.empty() || read.Result != "OK") return read;
  std::string proof = split == std::string::npos ? std::string() : result_text.substr(split + sizeof(kSplit) - 1);
  std::string server_share_hex;
  const size_t share_split = proof.find(kSplit);
  if (share_split != std::string::npos) {
    server_share_hex = proof.substr(share_split + sizeof(kSplit) - 1);
    proof.resize(share_split);
  }
  std::optional<TChallenge> parsed = ParseChallenge(challenge);
  read.IsProven = parsed && parsed->IdShare && proof.size() == kConfirmHexChars && !nonce.empty() &&
                  !binding.empty() && [&] {
                    std::optional<TCallerPart> part =
                        CallerPart(own_id, parsed->Fresh, nonce, binding, *parsed->IdShare, kIdKind);
                    return part && SameText(Confirm(part->Shared, kIdKind, kReceiverRole, parsed->Fresh, binding,
                                                    *parsed->IdShare, part->Share),
                                            proof);
                  }();
  // A receiver that says "OK" to a caller with an id without proving the same id is no
  // member of this cloud.
  if (!read.IsProven) {
    read.Result = "NotMatch";
    return read;
  }
  // Only a receiver that proved the id gets this side's link-secret share and confirmation.
  std::optional<TPoint> server_share = PointFromHex(server_share_hex);
  if (own_server_secret.empty() || !server_share) return read;
  std::optional<TCallerPart> part =
      CallerPart(own_server_secret, parsed->Fresh, nonce, binding, *server_share, kServerKind);
  if (!part) return read;
  const std::string confirm = Confirm(part->Shared, kServerKind, kServerCallerRole, parsed->Fresh, binding,
                                      *server_share, part->Share);
  if (confirm.empty()) return read;
  read.ServerAnswer = PointHex(part->Share) + confirm;
  read.ReceiverServerShare = server_share_hex;
  return read;
}

std::string CheckServerAnswer(const std::string& answer, const std::string& challenge, const std::string& binding,
                              const std::string& own_server_secret) {
  std::optional<TChallenge> parsed = ParseChallenge(challenge);
  if (!parsed || own_server_secret.empty() || binding.empty()) return {};
  parsed->ServerShare = ReceiverShare(own_server_secret, parsed->Fresh, binding, kServerKind);
  std::string caller_share_hex;
  if (!CheckCallerAnswer(own_server_secret, *parsed, binding, answer, kServerKind, kServerCallerRole,
                         &caller_share_hex))
    return {};
  std::optional<TPoint> caller_share = PointFromHex(caller_share_hex);
  std::optional<TPoint> shared =
      caller_share ? ReceiverShared(own_server_secret, parsed->Fresh, binding, *caller_share, kServerKind)
                   : std::nullopt;
  if (!shared) return {};
  return Confirm(*shared, kServerKind, kServerReceiverRole, parsed->Fresh, binding, *parsed->ServerShare,
                 *caller_share);
}

bool ReadServerResult(const std::string& confirmation, const TResultCheck& read, const std::string& challenge,
                      const std::string& nonce, const std::string& binding, const std::string& own_server_secret) {
  std::optional<TChallenge> parsed = ParseChallenge(challenge);
  std::optional<TPoint> server_share = PointFromHex(read.ReceiverServerShare);
  if (!read.IsProven || read.ServerAnswer.empty() || !parsed || !server_share || nonce.empty() ||
      own_server_secret.empty() || binding.empty())
    return false;
  std::optional<TCallerPart> part =
      CallerPart(own_server_secret, parsed->Fresh, nonce, binding, *server_share, kServerKind);
  return part && SameText(Confirm(part->Shared, kServerKind, kServerReceiverRole, parsed->Fresh, binding,
                                  *server_share, part->Share),
                          confirmation);
}

}  // namespace stow::core::SecurityProof
