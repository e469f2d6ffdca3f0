/*
 * Turns short texts into the hex form of their DES blocks and back. Encoding pads, enciphers block
 * by block and writes hex; decoding walks the same chain in reverse, and MyEncrypt wraps both with
 * the key from the settings. The padding length is not stored: decoding strips every trailing 0
 * byte, so a text that ends in one is refused at encoding.
 */
#include "core/string_cipher.h"

#include "core/settings.h"

namespace stow::core {
namespace {

DesSubkeys SubkeysFor(const std::string& key) {
  // Only the first 8 bytes count; a shorter key is padded with 0 bytes.
  uint8_t k[8] = {};
  for (size_t i = 0; i < 8 && i < key.size(); ++i) k[i] = static_cast<uint8_t>(key[i]);
  return DesMakeSubkeys(k);
}

const char kHexDigits[] = "0123456789ABCDEF";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string DesEncryptText(const std::string& text, const std::string& key) {
  if (!text.empty() && text.back() == '\0') throw CipherError("Error: the last char is NULL char.");
  // A 5-byte text grows to 8 bytes and ends as 16 hex digits; an 8-byte text gets no extra block,
  // and an empty one stays empty.
  std::string padded = text;
  while (padded.size() % 8 != 0) padded.push_back('\0');
  DesSubkeys subkeys = SubkeysFor(key);
  std::string out(padded.size(), '\0');
  for (size_t i = 0; i < padded.size(); i += 8) {
    DesCryptBlock(true, subkeys, reinterpret_cast<const uint8_t*>(padded.data() + i),
                  reinterpret_cast<uint8_t*>(out.data() + i));
  }
  return out;
}

std::string DesDecryptText(const std::string& text, const std::string& key) {
  DesSubkeys subkeys = SubkeysFor(key);
  // Integer division rounds down: 20 bytes give 16, and the last 4 are ignored.
  size_t whole = text.size() / 8 * 8;
  std::string out(whole, '\0');
  for (size_t i = 0; i < whole; i += 8) {
    DesCryptBlock(false, subkeys, reinterpret_cast<const uint8_t*>(text.data() + i),
                  reinterpret_cast<uint8_t*>(out.data() + i));
  }
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

std::string DesEncryptHex(const std::string& text, const std::string& key) {
  std::string bytes = DesEncryptText(text, key);
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // Unsigned, because a negative char would shift to a negative index; 0xE9 gives 'E' and then
  // '9'.
  for (unsigned char c : bytes) {
    hex.push_back(kHexDigits[c >> 4]);
    hex.push_back(kHexDigits[c & 0xF]);
  }
  return hex;
}

std::string DesDecryptHex(const std::string& hex, const std::string& key) {
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  // Written as i + 1 < size because size() - 1 would wrap around for an empty text.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(HexPairToByte(hex.substr(i, 2))));
  }
  return DesDecryptText(bytes, key);
}

int HexPairToByte(const std::string& hex) {
  uint32_t value = 0;  // unsigned: a long text wraps instead of overflowing
  for (char c : hex) {
    int d = HexDigit(c);
    if (d < 0) throw CipherError("Error: not a Hex String");
    // "1F" runs 0 * 16 + 1 = 1, then 1 * 16 + 15 = 31.
    value = value * 16 + static_cast<uint32_t>(d);
  }
  return static_cast<int>(value);
}

namespace MyEncrypt {

std::string EncodeStr(const std::string& s) {
  if (s.empty()) return {};
  return DesEncryptHex(s, Settings().cipher_key);
}

std::string DecodeStr(const std::string& s) {
  if (s.empty()) return {};
  try {
    return DesDecryptHex(s, Settings().cipher_key);
  } catch (const std::exception&) {
    // A caller cannot tell a damaged value from an empty one; both come back as "".
    return {};
  }
}

}  // namespace MyEncrypt
}  // namespace stow::core
