#include "core/password_suffix.h"

#include <openssl/evp.h>

#include <memory>

namespace stow::core {
namespace {

// One byte per character: ASCII stays, any other character (a whole UTF-8 sequence, or a
// stray byte) becomes "?".
std::string OneBytePerChar(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = 1;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3;
    else if (c >= 0xF0 && c <= 0xF4) len = 4;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    bool whole = len > 1 && i + len <= s.size();
    for (size_t k = 1; whole && k < len; ++k)
      whole = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    out += '?';
    i += whole ? len : 1;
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
