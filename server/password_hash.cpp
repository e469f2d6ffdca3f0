#include "server/password_hash.h"

#include <mutex>

#include <sodium.h>

namespace stow::server::PasswordHash {

namespace {

bool Ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = sodium_init() >= 0; });
  return ready;
}

}  // namespace

std::string Hash(const std::string& password) {
  if (!Ready()) return {};
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return {};  // out of memory
  return std::string(out);
}

bool Verify(const std::string& stored, const std::string& password) {
  if (!IsHash(stored) || !Ready()) return false;
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

bool IsHash(const std::string& text) {
  static const std::string prefix = crypto_pwhash_argon2id_STRPREFIX;
  // The verifier reads a NUL-ended string of at most STRBYTES.
  return text.size() > prefix.size() && text.size() < crypto_pwhash_STRBYTES && text.compare(0, prefix.size(), prefix) == 0 &&
         text.find('\0') == std::string::npos;
}

std::string EnsureHashed(const std::string& text) { return IsHash(text) ? text : Hash(text); }

}  // namespace stow::server::PasswordHash
