#include "core/security_proof.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <array>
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

// Names the purpose, so that a key made here serves nothing else; the cloud's name follows
// it in the salt.
constexpr char kSaltLabel[] = "Stowhaven network security proof key v3";
// Ids seen by one process are few; a bound keeps a stream of odd ones from growing it.
constexpr size_t kMaxCachedKeys = 8;
constexpr size_t kChallengeBytes = 16;
constexpr size_t kAnswerHexChars = 64;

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
std::map<std::pair<std::string, std::string>, TKey> g_keys;  // (cloud name form, id) -> key

std::optional<TKey> KeyOf(const std::string& id) {
  const std::string cloud = CloudNameForm(ReadProofCloudName());
  std::lock_guard<std::mutex> lock(g_key_mu);
  auto it = g_keys.find({cloud, id});
  if (it != g_keys.end()) return it->second;
  if (sodium_init() < 0) return std::nullopt;
  std::string salt_text;
  AddField(salt_text, kSaltLabel);
  AddField(salt_text, cloud);
  unsigned char salt[crypto_pwhash_SALTBYTES];
  crypto_generichash(salt, sizeof(salt), reinterpret_cast<const unsigned char*>(salt_text.data()), salt_text.size(),
                     nullptr, 0);
  TKey key{};
  // Slow on purpose, in time and memory: a guess of the id costs as much as a real start.
  if (crypto_pwhash(key.data(), key.size(), id.data(), id.size(), salt, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                    crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return std::nullopt;
  if (g_keys.size() >= kMaxCachedKeys) g_keys.clear();
  g_keys.emplace(std::make_pair(cloud, id), key);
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
constexpr char kEmpty[] = "<Empty>";

// The caller's nonce and the connection binding as one binding text.
std::string Bound(const std::string& nonce, const std::string& binding) {
  std::string out;
  AddField(out, nonce);
  AddField(out, binding);
  return out;
}

}  // namespace

bool IsSecretLongEnough(const std::string& secret) { return secret.size() >= kMinSecretChars; }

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

std::string Answer(const std::string& id, const std::string& role, const std::string& challenge,
                   const std::string& binding) {
  if (id.empty()) return {};
  std::optional<TKey> key = KeyOf(id);
  if (!key) return {};
  std::string message;
  AddField(message, role);
  AddField(message, challenge);
  AddField(message, binding);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_size = 0;
  if (!HMAC(EVP_sha256(), key->data(), static_cast<int>(key->size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &mac_size))
    return {};
  return Hex(mac, mac_size);
}

bool Check(const std::string& id, const std::string& role, const std::string& challenge,
           const std::string& binding, const std::string& answer) {
  if (id.empty() || challenge.empty() || answer.size() != kAnswerHexChars) return false;
  const std::string expected = Answer(id, role, challenge, binding);
  if (expected.size() != answer.size()) return false;
  return CRYPTO_memcmp(expected.data(), answer.data(), answer.size()) == 0;
}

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

std::string BuildReply(const std::string& challenge, const std::string& id, const std::string& nonce,
                       const std::string& third, const std::string& binding, const std::string& server_secret) {
  const std::string bound = Bound(nonce, binding);
  std::string answer = Answer(id, kCallerRole, challenge, bound);
  if (answer.empty())
    answer = kEmpty;
  else if (!server_secret.empty())
    answer += Answer(server_secret, kServerCallerRole, challenge, bound);
  const std::string last = nonce.empty() ? third : kNonceMark + nonce;
  return MyEncrypt::EncodeStr(challenge + kSplit + answer + kSplit + last);
}

TReplyCheck CheckReply(const std::string& reply, const std::string& challenge, const std::string& own_id,
                       const std::string& binding, const std::string& own_server_secret) {
  TReplyCheck check{"NotMatch", {}, false};
  std::vector<std::string> pieces = MsgUtil::getMsgList(MyEncrypt::DecodeStr(reply));
  if (challenge.empty() || pieces.size() != 3 || pieces[0] != challenge) return check;
  const std::string& third = pieces[2];
  const size_t mark = sizeof(kNonceMark) - 1;
  // A time text never starts with the mark; a marked part that is no nonce binds nothing.
  if (third.compare(0, mark, kNonceMark) == 0 && IsChallengeText(third.substr(mark)))
    check.CallerNonce = third.substr(mark);
  const std::string& answers = pieces[1];
  const bool caller_has_id = answers != kEmpty;
  if (own_id.empty()) {
    check.Result = caller_has_id ? "NotSet" : "OK";
    return check;
  }
  // Without TLS there is no binding, and an unbound answer could have come from anywhere.
  if (!caller_has_id || binding.empty()) return check;
  const std::string bound = Bound(check.CallerNonce, binding);
  if (answers.size() != kAnswerHexChars && answers.size() != 2 * kAnswerHexChars) return check;
  if (!Check(own_id, kCallerRole, challenge, bound, answers.substr(0, kAnswerHexChars))) return check;
  check.Result = "OK";
  check.IsServerProven = !own_server_secret.empty() && answers.size() == 2 * kAnswerHexChars &&
                         Check(own_server_secret, kServerCallerRole, challenge, bound, answers.substr(kAnswerHexChars));
  return check;
}

std::string ResultText(const TReplyCheck& check, const std::string& challenge, const std::string& own_id,
                       const std::string& binding, const std::string& own_server_secret) {
  if (check.Result != "OK" || own_id.empty() || check.CallerNonce.empty()) return check.Result;
  const std::string bound = Bound(check.CallerNonce, binding);
  std::string proof = Answer(own_id, kReceiverRole, challenge, bound);
  // Only a caller that proved the link secret learns a proof of it.
  if (check.IsServerProven && !own_server_secret.empty())
    proof += Answer(own_server_secret, kServerReceiverRole, challenge, bound);
  return check.Result + kSplit + proof;
}

TResultCheck ReadResult(const std::string& result_text, const std::string& challenge, const std::string& own_id,
                        const std::string& nonce, const std::string& binding, const std::string& own_server_secret) {
  TResultCheck read;
  const size_t split = result_text.find(kSplit);
  read.Result = result_text.substr(0, split);
  if (own_id.empty() || read.Result != "OK") return read;
  const std::string proof = split == std::string::npos ? std::string() : result_text.substr(split + sizeof(kSplit) - 1);
  const std::string bound = Bound(nonce, binding);
  read.IsProven = !nonce.empty() && !binding.empty() &&
                  (proof.size() == kAnswerHexChars || proof.size() == 2 * kAnswerHexChars) &&
                  Check(own_id, kReceiverRole, challenge, bound, proof.substr(0, kAnswerHexChars));
  read.IsServerProven = read.IsProven && !own_server_secret.empty() && proof.size() == 2 * kAnswerHexChars &&
                        Check(own_server_secret, kServerReceiverRole, challenge, bound, proof.substr(kAnswerHexChars));
  // A receiver that says "OK" to a caller with an id without proving the same id is no
  // member of this cloud.
  if (!read.IsProven) read.Result = "NotMatch";
  return read;
}

}  // namespace stow::core::SecurityProof
