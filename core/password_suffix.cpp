#include "core/password_suffix.h"

#include <openssl/evp.h>

#include <memory>

namespace stow::core {
namespace {

// Length of the well-formed UTF-8 sequence that starts at s[i], or 0 when the bytes there
// do not form one (overlong forms, surrogates and values above U+10FFFF are not well formed).
size_t WellFormedLength(const std::string& s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = at(i);
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size() || at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k)
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  return len;
}

// One byte per UTF-16 code unit, as the digest has always been taken: ASCII stays, a
// character of the basic plane becomes one "?", a character beyond it (a surrogate pair)
// two. A byte that does not start a well-formed sequence counts as one "?" of its own.
std::string OneBytePerChar(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out += s[i++];
      continue;
    }
    size_t len = WellFormedLength(s, i);
    if (len == 0) {
      out += '?';
      ++i;
      continue;
    }
    out += len == 4 ? "??" : "?";
    i += len;
  }
  return out;
}

}  // namespace

namespace MyEncrypt {

std::string EncodeMD5String(const std::string& s) {
  if (s.empty()) return {};
  std::string bytes = OneBytePerChar(s);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1)
    return {};
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string getPasswordMD5Ext(const std::string& PasswordMD5) {
  if (PasswordMD5.empty()) return {};
  return ".e_" + PasswordMD5.substr(0, 3);
}

std::string getPasswordExt(const std::string& Password) {
  return getPasswordMD5Ext(EncodeMD5String(Password));
}

}  // namespace MyEncrypt

}  // namespace stow::core
