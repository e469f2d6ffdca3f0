/*
 * Enciphers and deciphers backup data under a password, and packs byte strings into
 * length-prefixed zlib frames. A password is turned into UTF-16, part of its bytes is digested to
 * 8 bytes, and that digest is the DES key. The data is then changed in place in 8-byte blocks that
 * do not depend on each other, and a remainder of up to 7 bytes is shifted by the password's own
 * code units. The lookup tables are the only state shared between calls. Enciphering and
 * deciphering must agree on each table, byte order and step, or stored data no longer reads back.
 */
#include "backup/data_cipher.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace stow::backup {
namespace {

// ---- DES (FIPS 46-3) -------------------------------------------------------------------

constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// The inverse of kIP, so the two cancel out: kIP sends input bit 58 to output bit 1, and kFP[57],
// which fills output bit 58, is 1.
constexpr uint8_t kFP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                             38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                             36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                             34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Bits 8, 16, 24 and so on up to 64 are absent, so the lowest bit of each key byte has no effect.
// The first 28 entries fill the half c in MakeSchedule, the last 28 the half d.
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// The first 24 entries are at most 28 and the last 24 are above it, so the first four S-boxes take
// their key bits from c and the other four from d.
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                              23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                              41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                              44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, the width of a half, so after the last round both halves are back at
// their starting position.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr uint8_t kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Output bit k (from the most significant of OutBits) takes input bit Table[k] (1 = the
// most significant of InBits).
uint64_t Permute(uint64_t In, int InBits, const uint8_t* Table, int OutBits) {
  uint64_t out = 0;
  // Entries count from 1 at the top: in a 64-bit input, entry 1 shifts by 63 and entry 64 by 0. A
  // result narrower than 64 bits ends up right-aligned.
  for (int k = 0; k < OutBits; ++k) out = (out << 1) | ((In >> (InBits - Table[k])) & 1);
  return out;
}

// A permutation moves each bit on its own, so its result for a 64-bit word is the OR of its
// results for the eight bytes. One lookup per byte thus replaces 64 single-bit steps.
struct TDesTables {
  uint64_t ip[8][256];
  uint64_t fp[8][256];
  uint32_t sp[8][64];  // S-box i followed by P, for each 6-bit input

  TDesTables() {
    for (int b = 0; b < 8; ++b) {
      for (int v = 0; v < 256; ++v) {
        // Byte 0 is the topmost one, in bits 56 to 63. ApplyTable has to pick its bytes in the
        // same order.
        uint64_t in = static_cast<uint64_t>(v) << (56 - 8 * b);
        ip[b][v] = Permute(in, 64, kIP, 64);
        fp[b][v] = Permute(in, 64, kFP, 64);
      }
    }
    for (int i = 0; i < 8; ++i) {
      for (int v = 0; v < 64; ++v) {
        // The outer two of the six bits choose the row, the inner four the column. For v = 37
        // (binary 100101) that is row 3, column 2, so box 0 yields entry 50, which is 8.
        int row = ((v >> 4) & 2) | (v & 1);
        int col = (v >> 1) & 15;
        // Box i supplies the i-th nibble from the top. The boxes fill different bits, and P keeps
        // them apart, so Feistel can join the eight results with OR.
        uint64_t s = static_cast<uint64_t>(kSBox[i][row * 16 + col]) << (28 - 4 * i);
        sp[i][v] = static_cast<uint32_t>(Permute(s, 32, kP, 32));
      }
    }
  }
};

const TDesTables& DesTables() {
  // Built on the first call and only read afterwards. C++ initialises a local static once, even
  // when several threads arrive together.
  static const TDesTables tables;
  return tables;
}

uint64_t ApplyTable(const uint64_t (&t)[8][256], uint64_t x) {
  uint64_t out = 0;
  for (int b = 0; b < 8; ++b) out |= t[b][(x >> (56 - 8 * b)) & 0xFF];
  return out;
}

// The 16 round keys as eight 6-bit groups each.
struct TDesSchedule {
  uint8_t k[16][8];
};

TDesSchedule MakeSchedule(const FileCipherUtil::TFileKey& key) {
  uint64_t k64 = 0;
  // The first key byte becomes the most significant one, which is the end that kPC1 counts from.
  for (uint8_t b : key) k64 = (k64 << 8) | b;
  uint64_t cd = Permute(k64, 64, kPC1, 56);
  uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF;
  uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
  TDesSchedule s{};
  for (int r = 0; r < 16; ++r) {
    for (int n = 0; n < kShifts[r]; ++n) {
      // A rotation within 28 bits: bit 27 comes back in at bit 0 and the mask drops what moved
      // past the top. The halves carry over between rounds, so round keys have to be made in
      // order, even for deciphering.
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    uint64_t k48 = Permute((static_cast<uint64_t>(c) << 28) | d, 56, kPC2, 48);
    for (int i = 0; i < 8; ++i) s.k[r][i] = static_cast<uint8_t>((k48 >> (42 - 6 * i)) & 63);
  }
  return s;
}

uint32_t Feistel(uint32_t r, const uint8_t* k, const TDesTables& t) {
  // The 48-bit expansion is not built as a word. Neighbouring groups share two bits, so a 6-bit
  // window moved by 4 over this rotated word reads them directly: the first group is input bits
  // 32, 1, 2, 3, 4, 5.
  uint32_t rot = (r >> 1) | (r << 31);  // input bit 32 first, as the expansion starts
  uint32_t f = 0;
  for (int i = 0; i < 7; ++i) f |= t.sp[i][((rot >> (26 - 4 * i)) & 63) ^ k[i]];
  // The last group is input bits 28 to 32 and then bit 1, which wraps round the end of the word.
  // The loop's shift would be -2 here, so the group comes from a rotation the other way.
  f |= t.sp[7][(((r << 1) | (r >> 31)) & 63) ^ k[7]];
  return f;
}

// Changes exactly 8 bytes in place. Both directions run the same steps; deciphering just takes the
// round keys from last to first.
void DesCrypt(const TDesSchedule& s, uint8_t* block, bool encipher) {
  const TDesTables& t = DesTables();
  uint64_t x = 0;
  for (int i = 0; i < 8; ++i) x = (x << 8) | block[i];
  x = ApplyTable(t.ip, x);
  uint32_t l = static_cast<uint32_t>(x >> 32);
  uint32_t r = static_cast<uint32_t>(x);
  for (int round = 0; round < 16; ++round) {
    const uint8_t* k = s.k[encipher ? round : 15 - round];
    uint32_t next = l ^ Feistel(r, k, t);
    l = r;
    r = next;
  }
  // The halves are joined with r on top, which undoes the swap of the last round. Without this,
  // running the loop with reversed keys would not restore the block.
  x = ApplyTable(t.fp, (static_cast<uint64_t>(r) << 32) | l);
  for (int i = 7; i >= 0; --i) {
    block[i] = static_cast<uint8_t>(x);
    x >>= 8;
  }
}

// ---- LMD digest and the LBC block cipher inside it -------------------------------------

constexpr uint8_t kPiFraction[256] = {
    0x24, 0x3F, 0x6A, 0x88, 0x85, 0xA3, 0x08, 0xD3, 0x13, 0x19, 0x8A, 0x2E, 0x03, 0x70, 0x73, 0x44,
    0xA4, 0x09, 0x38, 0x22, 0x29, 0x9F, 0x31, 0xD0, 0x08, 0x2E, 0xFA, 0x98, 0xEC, 0x4E, 0x6C, 0x89,
    0x45, 0x28, 0x21, 0xE6, 0x38, 0xD0, 0x13, 0x77, 0xBE, 0x54, 0x66, 0xCF, 0x34, 0xE9, 0x0C, 0x6C,
    0xC0, 0xAC, 0x29, 0xB7, 0xC9, 0x7C, 0x50, 0xDD, 0x3F, 0x84, 0xD5, 0xB5, 0xB5, 0x47, 0x09, 0x17,
    0x92, 0x16, 0xD5, 0xD9, 0x89, 0x79, 0xFB, 0x1B, 0xD1, 0x31, 0x0B, 0xA6, 0x98, 0xDF, 0xB5, 0xAC,
    0x2F, 0xFD, 0x72, 0xDB, 0xD0, 0x1A, 0xDF, 0xB7, 0xB8, 0xE1, 0xAF, 0xED, 0x6A, 0x26, 0x7E, 0x96,
    0xBA, 0x7C, 0x90, 0x45, 0xF1, 0x2C, 0x7F, 0x99, 0x24, 0xA1, 0x99, 0x47, 0xB3, 0x91, 0x6C, 0xF7,
    0x08, 0x01, 0xF2, 0xE2, 0x85, 0x8E, 0xFC, 0x16, 0x63, 0x69, 0x20, 0xD8, 0x71, 0x57, 0x4E, 0x69,
    0xA4, 0x58, 0xFE, 0xA3, 0xF4, 0x93, 0x3D, 0x7E, 0x0D, 0x95, 0x74, 0x8F, 0x72, 0x8E, 0xB6, 0x58,
    0x71, 0x8B, 0xCD, 0x58, 0x82, 0x15, 0x4A, 0xEE, 0x7B, 0x54, 0xA4, 0x1D, 0xC2, 0x5A, 0x59, 0xB5,
    0x9C, 0x30, 0xD5, 0x39, 0x2A, 0xF2, 0x60, 0x13, 0xC5, 0xD1, 0xB0, 0x23, 0x28, 0x60, 0x85, 0xF0,
    0xCA, 0x41, 0x79, 0x18, 0xB8, 0xDB, 0x38, 0xEF, 0x8E, 0x79, 0xDC, 0xB0, 0x60, 0x3A, 0x18, 0x0E,
    0x6C, 0x9E, 0x0E, 0x8B, 0xB0, 0x1E, 0x8A, 0x3E, 0xD7, 0x15, 0x77, 0xC1, 0xBD, 0x31, 0x4B, 0x27,
    0x78, 0xAF, 0x2F, 0xDA, 0x55, 0x60, 0x5C, 0x60, 0xE6, 0x55, 0x25, 0xF3, 0xAA, 0x55, 0xAB, 0x94,
    0x57, 0x48, 0x98, 0x62, 0x63, 0xE8, 0x14, 0x40, 0x55, 0xCA, 0x39, 0x6A, 0x2A, 0xAB, 0x10, 0xB6,
    0xB4, 0xCC, 0x5C, 0x34, 0x11, 0x41, 0xE8, 0xCE, 0xA1, 0x54, 0x86, 0xAF, 0x7C, 0x72, 0xE9, 0x93};

// The order of the statements is part of the digest: each line works on values the line before has
// changed. Sums wrap modulo 2^32.
void Mix(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
  a += d; d += a; a ^= a >> 7;
  b += a; a += b; b ^= b << 13;
  c += b; b += c; c ^= c >> 17;
  d += c; c += d; d ^= d << 9;
  a += d; d += a; a ^= a >> 3;
  b += a; a += b; b ^= b << 7;
  c += b; b += c; c ^= d >> 15;  // the shifted word is d, as the digest defines it
  d += c; c += d; d ^= d << 11;
}

struct TLbcSchedule {
  int32_t rounds;
  uint32_t pairs[16][2];
};

// Fills all 16 pairs whatever the round count. Each salt starts afresh from the key, and its eight
// final words make four pairs, so the 8 rounds that TLmd asks for use the pairs of the first two
// salts.
TLbcSchedule MakeLbcSchedule(const uint32_t key[4], int32_t rounds) {
  TLbcSchedule s{};
  // The upper limit keeps the round index inside pairs; a count below 4 is raised to 4.
  s.rounds = std::max(4, std::min(16, rounds));
  const uint32_t salts[4] = {0x55555555u, 0xAAAAAAAAu, 0x33333333u, 0xCCCCCCCCu};
  for (int i = 0; i < 4; ++i) {
    uint32_t S = salts[i];
    uint32_t a = key[0], b = S, c = key[1], d = S, e = key[2], f = S, g = key[3], h = S;
    for (int n = 0; n < 8; ++n) {
      a ^= b << 11; d += a; b += c;
      b ^= c >> 2;  e += b; c += d;
      c ^= d << 8;  f += c; d += e;
      d ^= e >> 16; g += d; e += f;
      e ^= f << 10; h += e; f += g;
      f ^= g >> 4;  a += f; g += h;
      g ^= h << 8;  b += g; h += a;
      h ^= a >> 9;  c += h; a += b;
    }
    uint32_t out[8] = {a, b, c, d, e, f, g, h};
    for (int p = 0; p < 4; ++p) {
      s.pairs[4 * i + p][0] = out[2 * p];
      s.pairs[4 * i + p][1] = out[2 * p + 1];
    }
  }
  return s;
}

uint32_t LoadLe(const uint8_t* p) {
  // Building the word from single bytes gives the same value on every host byte order and needs no
  // alignment of p.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void StoreLe(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void LbcEncipher(const TLbcSchedule& s, uint8_t* block) {
  uint32_t r0 = LoadLe(block), r1 = LoadLe(block + 4);
  uint32_t l0 = LoadLe(block + 8), l1 = LoadLe(block + 12);
  for (int r = 0; r < s.rounds; ++r) {
    uint32_t a = r0, b = s.pairs[r][0], c = r1, d = s.pairs[r][1];
    Mix(a, b, c, d);
    // The second pass starts with the words that came from r1 and its key word in front, so both
    // halves of r reach both output words.
    std::swap(a, c);
    std::swap(b, d);
    Mix(a, b, c, d);
    // Both new words need the old l, so l may be overwritten only after this line.
    uint32_t n0 = l0 ^ a ^ b, n1 = l1 ^ c ^ d;
    l0 = r0;
    l1 = r1;
    r0 = n0;
    r1 = n1;
  }
  // The block is loaded with r first but stored with l first; this order is part of the digest's
  // result.
  StoreLe(block, l0);
  StoreLe(block + 4, l1);
  StoreLe(block + 8, r0);
  StoreLe(block + 12, r1);
}

// A running digest that feeds the same bytes to two places: a 256-byte buffer that collects them
// by XOR, and a 128-bit key that is mixed after every 8 bytes. Finish enciphers the buffer under
// that key. One object serves one message, because Finish changes both.
class TLmd {
 public:
  TLmd() { std::memcpy(digest_, kPiFraction, sizeof digest_); }

  void Absorb(uint8_t b) {
    digest_[digest_index_] ^= b;
    // The position wraps, so byte 257 of the input is XORed onto the place of byte 1.
    digest_index_ = (digest_index_ + 1) & 0xFF;
    key_[key_index_ / 4] ^= static_cast<uint32_t>(b) << (8 * (key_index_ % 4));
    if (++key_index_ == 8) {
      // Input bytes reach only key_[0] and key_[1]. Loading the words in reverse and storing them
      // in order moves these two to the back and puts the other two under the next 8 bytes.
      uint32_t a = key_[3], bb = key_[2], c = key_[1], d = key_[0];
      for (int i = 0; i < 4; ++i) Mix(a, bb, c, d);
      key_[0] = a;
      key_[1] = bb;
      key_[2] = c;
      key_[3] = d;
      key_index_ = 0;
    }
  }

  std::string Finish(int32_t len) {
    // Must be read before Absorb moves the index. The padding completes a group of 8 and so
    // triggers the last mix: at index 5 it is 0x01 and two zeros, at index 0 a whole extra group.
    int32_t pad = 8 - key_index_;
    Absorb(0x01);
    for (int32_t i = 1; i < pad; ++i) Absorb(0x00);
    TLbcSchedule s = MakeLbcSchedule(key_, 8);
    // Sixteen blocks of 16 bytes cover the buffer. A shorter digest is a prefix of the longer one;
    // len must lie within 1 to 256, which LmdDigest sees to.
    for (int i = 0; i < 16; ++i) LbcEncipher(s, digest_ + 16 * i);
    return std::string(reinterpret_cast<const char*>(digest_), static_cast<size_t>(len));
  }

 private:
  uint8_t digest_[256];
  int32_t digest_index_ = 0;
  int32_t key_index_ = 0;
  uint32_t key_[4] = {0x55555555u, 0x55555555u, 0x55555555u, 0x55555555u};
};

// ---- Passwords ---------------------------------------------------------------------------

// UTF-16 code units of a UTF-8 text; a byte that starts no valid sequence counts as U+FFFD.
std::u16string ToUtf16(const std::string& s) {
  std::u16string out;
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    uint32_t cp = 0xFFFD;
    // These defaults skip a bad byte alone, so the next byte is tried as a fresh start: 0xE2
    // followed by "a" gives U+FFFD and then "a".
    size_t len = 1;
    auto cont = [&](size_t k) {
      // The bounds test comes first, so a sequence cut off by the end of the text is not read past
      // it.
      return i + k < s.size() && (static_cast<uint8_t>(s[i + k]) & 0xC0) == 0x80;
    };
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && cont(1)) {
      cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3F);
      len = 2;
    } else if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
      cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3F);
      len = 3;
    } else if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
      cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
           (s[i + 3] & 0x3F);
      len = 4;
    }
    // Four-byte forms can carry values up to 0x1FFFFF, more than a surrogate pair can express.
    if (cp > 0x10FFFF) cp = 0xFFFD;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // The 20 bits left are split into two tens. U+1F600 leaves 0xF600, which gives 0xD83D and
      // 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

// Key schedule and tail codes of one password, derived once per call.
struct TPasswordCipher {
  TDesSchedule schedule;
  std::u16string chars;

  explicit TPasswordCipher(const std::string& password) : chars(ToUtf16(password)) {
    schedule = MakeSchedule(FileCipherUtil::getFileKey(password));
  }

  void Apply(char* buf, int32_t count, bool encipher) const {
    if (count <= 0) return;
    // A count of 20 makes two blocks, at offsets 0 and 8, and a tail of 4 bytes at offset 16.
    int32_t blocks = count / 8;
    for (int32_t i = 0; i < blocks; ++i) {
      DesCrypt(schedule, reinterpret_cast<uint8_t*>(buf + 8 * i), encipher);
    }
    int32_t tail = count % 8;
    if (tail == 0) return;
    // Only the tail reads chars, and the modulo below would divide by zero. Whole blocks work with
    // an empty password too, and those before the tail have already been changed when this throws.
    if (chars.empty()) throw std::invalid_argument("an empty password cannot encipher the tail");
    char* p = buf + 8 * blocks;
    for (int32_t k = 0; k < tail; ++k) {
      // The index starts at 0 in each call and a short password repeats: "abc" supplies a, b, c,
      // a, b, c, a. Only the low byte of a code unit counts.
      uint8_t code = static_cast<uint8_t>(chars[static_cast<size_t>(k) % chars.size()]);
      uint8_t v = static_cast<uint8_t>(p[k]);
      // The cast wraps modulo 256, which makes the step reversible: 0xF0 + 0x61 is stored as 0x51,
      // and 0x51 - 0x61 gives 0xF0 again.
      p[k] = static_cast<char>(encipher ? v + code : v - code);
    }
  }
};

void ApplyInPieces(char* buf, int32_t count, const std::string& password, bool encipher) {
  TPasswordCipher cipher(password);
  // Every piece is a multiple of 8 except the last, so this equals one whole-buffer pass.
  for (int32_t pos = 0; pos < count; pos += 1024) {
    cipher.Apply(buf + pos, std::min(1024, count - pos), encipher);
  }
}

}  // namespace

namespace FileCipherUtil {

std::string LmdDigest(const std::string& Data, int32_t DigestLen) {
  DigestLen = std::max(1, std::min(256, DigestLen));
  TLmd lmd;
  for (char c : Data) lmd.Absorb(static_cast<uint8_t>(c));
  return lmd.Finish(DigestLen);
}

TFileKey getFileKey(const std::string& Password) {
  std::u16string u = ToUtf16(Password);
  std::string bytes;
  for (char16_t c : u) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  // Only the first half of the text's bytes is digested, as stored files require.
  bytes.resize(u.size());
  // "abcd" has 4 code units and 8 bytes, so 61 00 62 00 is digested. An empty password digests no
  // bytes and still yields a key. The length asked for must cover key.size(), which the copy below
  // relies on.
  std::string digest = LmdDigest(bytes, 8);
  TFileKey key{};
  std::memcpy(key.data(), digest.data(), key.size());
  return key;
}

// Block must hold 8 bytes. The key schedule is rebuilt on each call, so TPasswordCipher suits
// longer data better.
void DesBlock(const TFileKey& Key, uint8_t* Block, bool Encipher) {
  DesCrypt(MakeSchedule(Key), Block, Encipher);
}

}  // namespace FileCipherUtil

namespace SendFileUtil {

void Encrypt(char* Buf, int32_t Count, const std::string& Password) {
  ApplyInPieces(Buf, Count, Password, true);
}

void Deccrypt(char* Buf, int32_t Count, const std::string& Password) {
  ApplyInPieces(Buf, Count, Password, false);
}

// Appends one frame to Target and keeps what is already there, while DecompressStream replaces its
// target. The frame is the uncompressed length in four bytes, lowest first, then the zlib stream:
// 300 bytes give the prefix 2C 01 00 00.
void CompressStream(const std::string& Source, std::string& Target) {
  uint32_t len = static_cast<uint32_t>(Source.size());
  char prefix[4];
  for (int i = 0; i < 4; ++i) prefix[i] = static_cast<char>(len >> (8 * i));
  uLongf bound = compressBound(static_cast<uLong>(Source.size()));
  std::vector<Bytef> out(bound);
  // On entry bound is the room in out, on return the bytes really written, so only that many are
  // appended.
  int rc = compress2(out.data(), &bound, reinterpret_cast<const Bytef*>(Source.data()),
                     static_cast<uLong>(Source.size()), Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) throw TFrameError("compression failed");
  Target.append(prefix, 4);
  Target.append(reinterpret_cast<const char*>(out.data()), bound);
}

void DecompressStream(const std::string& Framed, std::string& Target, int64_t MaxSize) {
  if (Framed.size() < 4) throw TFrameError("frame shorter than its length prefix");
  uint32_t declared = 0;
  // The inner cast to uint8_t prevents sign extension: where char is signed, 0x80 would otherwise
  // set all the higher bits too.
  for (int i = 0; i < 4; ++i) declared |= static_cast<uint32_t>(static_cast<uint8_t>(Framed[i])) << (8 * i);
  // Checked before the buffer is allocated, so MaxSize also limits the memory that a prefix can
  // ask for.
  if (static_cast<int64_t>(declared) > MaxSize) throw TFrameError("frame declares too many bytes");

  std::string out(declared, '\0');
  char scratch = 0;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw TFrameError("inflate could not start");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Framed.data() + 4));
  zs.avail_in = static_cast<uInt>(Framed.size() - 4);
  // An empty target still needs a valid output pointer; one spare byte also catches a
  // stream that inflates to more than it declared.
  zs.next_out = reinterpret_cast<Bytef*>(declared ? out.data() : &scratch);
  zs.avail_out = declared ? declared : 1;
  // The output buffer has the full declared size, so a single call with Z_FINISH must reach the
  // end of the stream. Any other result means cut-off, damaged or oversized data.
  int rc = inflate(&zs, Z_FINISH);
  uLong produced = zs.total_out;
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || produced != declared) {
    throw TFrameError("frame is damaged or its size differs from the one declared");
  }
  // Reached only after all checks, so a failed call leaves Target as it was.
  Target = std::move(out);
}

}  // namespace SendFileUtil

namespace CopyFileUtil {

// One pass over the whole buffer gives the same bytes as SendFileUtil::Encrypt, whose pieces are
// multiples of 8.
void Encrypt(char* Buf, int32_t Count, const std::string& Password) {
  TPasswordCipher(Password).Apply(Buf, Count, true);
}

void Deccrypt(char* Buf, int32_t Count, const std::string& Password) {
  TPasswordCipher(Password).Apply(Buf, Count, false);
}

std::string DecryptStream(std::string Stream, const std::string& Password) {
  TPasswordCipher cipher(Password);
  for (size_t pos = 0; pos < Stream.size(); pos += kDataBufSize) {
    int32_t n = static_cast<int32_t>(std::min<size_t>(kDataBufSize, Stream.size() - pos));
    // Each call handles its piece's remainder as a tail of its own, so a different kDataBufSize
    // leaves the result alone only if both the old and new sizes are multiples of 8.
    cipher.Apply(Stream.data() + pos, n, false);
  }
  return Stream;
}

}  // namespace CopyFileUtil

}  // namespace stow::backup
