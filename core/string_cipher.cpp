#include "core/string_cipher.h"

#include "core/settings.h"

namespace stow::core {
namespace {

// The tables of FIPS 46, 1-based bit numbers counted from the most significant bit.
constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t kFP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                             38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                             36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                             34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
constexpr uint8_t kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                            12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                            22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                              23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                              41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                              44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9,  10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1,  13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6, 4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7, 4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Picks bits |table[i]| (1-based, of an |in_bits|-bit value held in the low bits of |in|)
// into a value of |n| bits.
uint64_t Permute(uint64_t in, int in_bits, const uint8_t* table, int n) {
  uint64_t out = 0;
  for (int i = 0; i < n; ++i) out = (out << 1) | ((in >> (in_bits - table[i])) & 1);
  return out;
}

uint32_t Feistel(uint32_t r, uint64_t k) {
  uint64_t x = Permute(r, 32, kE, 48) ^ k;
  uint32_t s = 0;
  for (int i = 0; i < 8; ++i) {
    unsigned six = (x >> (42 - 6 * i)) & 0x3F;
    unsigned row = ((six & 0x20) >> 4) | (six & 1);
    unsigned col = (six >> 1) & 0xF;
    s = (s << 4) | kS[i][row * 16 + col];
  }
  return static_cast<uint32_t>(Permute(s, 32, kP, 32));
}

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

DesSubkeys DesMakeSubkeys(const uint8_t key[8]) {
  uint64_t k = 0;
  for (int i = 0; i < 8; ++i) k = (k << 8) | key[i];
  uint64_t cd = Permute(k, 64, kPC1, 56);
  uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF;
  uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
  DesSubkeys out{};
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    uint64_t sub = Permute((static_cast<uint64_t>(c) << 28) | d, 56, kPC2, 48);
    for (int b = 0; b < 6; ++b) out[round][b] = static_cast<uint8_t>(sub >> (40 - 8 * b));
  }
  return out;
}

void DesCryptBlock(bool encrypt, const DesSubkeys& subkeys, const uint8_t in[8], uint8_t out[8]) {
  uint64_t block = 0;
  for (int i = 0; i < 8; ++i) block = (block << 8) | in[i];
  block = Permute(block, 64, kIP, 64);
  uint32_t l = static_cast<uint32_t>(block >> 32);
  uint32_t r = static_cast<uint32_t>(block);
  for (int round = 0; round < 16; ++round) {
    const auto& key = subkeys[encrypt ? round : 15 - round];
    uint64_t k = 0;
    for (int b = 0; b < 6; ++b) k = (k << 8) | key[b];
    uint32_t next = l ^ Feistel(r, k);
    l = r;
    r = next;
  }
  // The halves are swapped after the last round.
  block = Permute((static_cast<uint64_t>(r) << 32) | l, 64, kFP, 64);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(block >> (56 - 8 * i));
}

std::string DesEncryptText(const std::string& text, const std::string& key) {
  if (!text.empty() && text.back() == '\0') throw CipherError("Error: the last char is NULL char.");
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
  for (unsigned char c : bytes) {
    hex.push_back(kHexDigits[c >> 4]);
    hex.push_back(kHexDigits[c & 0xF]);
  }
  return hex;
}

std::string DesDecryptHex(const std::string& hex, const std::string& key) {
  std::string bytes;
  bytes.reserve(hex.size() / 2);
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
    return {};
  }
}

}  // namespace MyEncrypt
}  // namespace stow::core
