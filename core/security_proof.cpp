#include "core/security_proof.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "core/msg_base.h"
#include "core/string_cipher.h"

namespace stow::core::SecurityProof {

namespace {

using TKey = std::array<unsigned char, 32>;

// The salt names the purpose, so a key made here serves nothing else.
constexpr char kSalt[] = "Stowhaven network security id proof key v1";
// Slow on purpose: a guess of the id costs as much as a real start.
constexpr int kIterations = 200000;
// Ids seen by one process are few; a bound keeps a stream of odd ones from growing it.
constexpr size_t kMaxCachedKeys = 8;
constexpr size_t kChallengeBytes = 16;
constexpr size_t kAnswerHexChars = 64;

std::mutex g_key_mu;
std::map<std::string, TKey> g_keys;

std::optional<TKey> KeyOf(const std::string& id) {
  std::lock_guard<std::mutex> lock(g_key_mu);
  auto it = g_keys.find(id);
  if (it != g_keys.end()) return it->second;
  TKey key{};
  if (PKCS5_PBKDF2_HMAC(id.data(), static_cast<int>(id.size()), reinterpret_cast<const unsigned char*>(kSalt),
                        sizeof(kSalt) - 1, kIterations, EVP_sha256(), static_cast<int>(key.size()),
                        key.data()) != 1)
    return std::nullopt;
  if (g_keys.size() >= kMaxCachedKeys) g_keys.clear();
  g_keys.emplace(id, key);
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

// Each field with its length in front, so that no two field lists give one message.
void AddField(std::string& message, const std::string& field) {
  message += std::to_string(field.size());
  message += ':';
  message += field;
}

constexpr char kSplit[] = "<Split>";
constexpr char kEmpty[] = "<Empty>";

}  // namespace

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

std::string BroadcastValue(const std::string& id) {
  if (id.empty()) return {};
  const std::string nonce = NewChallenge();
  if (nonce.empty()) return {};
  return nonce + Answer(id, kBroadcastRole, nonce);
}

bool MatchBroadcastValue(const std::string& id, const std::string& value) {
  if (id.empty() || value.empty()) return id.empty() && value.empty();
  const size_t nonce_size = kChallengeBytes * 2;
  if (value.size() != nonce_size + kAnswerHexChars) return false;
  const std::string nonce = value.substr(0, nonce_size);
  return IsChallengeText(nonce) && Check(id, kBroadcastRole, nonce, "", value.substr(nonce_size));
}

std::string BuildReply(const std::string& challenge, const std::string& id, const std::string& nonce,
                       const std::string& third) {
  std::string answer = Answer(id, kCallerRole, challenge, nonce);
  if (answer.empty()) answer = kEmpty;
  const std::string last = nonce.empty() ? third : kNonceMark + nonce;
  return MyEncrypt::EncodeStr(challenge + kSplit + answer + kSplit + last);
}

TReplyCheck CheckReply(const std::string& reply, const std::string& challenge, const std::string& own_id) {
  TReplyCheck check{"NotMatch", {}};
  std::vector<std::string> pieces = MsgUtil::getMsgList(MyEncrypt::DecodeStr(reply));
  if (challenge.empty() || pieces.size() != 3 || pieces[0] != challenge) return check;
  const std::string& third = pieces[2];
  const size_t mark = sizeof(kNonceMark) - 1;
  // A time text never starts with the mark; a marked part that is no nonce binds nothing.
  if (third.compare(0, mark, kNonceMark) == 0 && IsChallengeText(third.substr(mark)))
    check.CallerNonce = third.substr(mark);
  const bool caller_has_id = pieces[1] != kEmpty;
  if (own_id.empty()) {
    check.Result = caller_has_id ? "NotSet" : "OK";
  } else if (caller_has_id && Check(own_id, kCallerRole, challenge, check.CallerNonce, pieces[1])) {
    check.Result = "OK";
  }
  return check;
}

std::string ResultText(const TReplyCheck& check, const std::string& challenge, const std::string& own_id) {
  if (check.Result != "OK" || own_id.empty() || check.CallerNonce.empty()) return check.Result;
  return check.Result + kSplit + Answer(own_id, kReceiverRole, challenge, check.CallerNonce);
}

TResultCheck ReadResult(const std::string& result_text, const std::string& challenge, const std::string& own_id,
                        const std::string& nonce) {
  TResultCheck read;
  const size_t split = result_text.find(kSplit);
  read.Result = result_text.substr(0, split);
  if (own_id.empty() || read.Result != "OK") return read;
  const std::string proof = split == std::string::npos ? std::string() : result_text.substr(split + sizeof(kSplit) - 1);
  read.IsProven = !nonce.empty() && Check(own_id, kReceiverRole, challenge, nonce, proof);
  // A receiver that says "OK" to a caller with an id without proving the same id is no
  // member of this cloud.
  if (!read.IsProven) read.Result = "NotMatch";
  return read;
}

}  // namespace stow::core::SecurityProof
