/*
 * Enciphers and deciphers single 64-bit blocks with DES. DesMakeSubkeys turns eight key bytes into
 * sixteen round keys, and DesCryptBlock takes a block through the initial permutation, sixteen
 * Feistel rounds and the final permutation. The slow bit-by-bit Permute serves key setup and the
 * building of lookup tables; blocks go through those tables instead. The tables are built on first
 * use and only read afterwards, and calls share no other state.
 */
#include "core/des.h"

#include <cstdint>

namespace stow::core {
namespace {

// The tables of FIPS 46-3, 1-based bit numbers counted from the most significant bit.
constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// The inverse of kIP: kIP moves input bit 58 to place 1, and the 58th entry here is 1, which moves
// it back.
constexpr uint8_t kFP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                             38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                             36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                             34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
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
// The shifts add up to 28, the width of a key half, so after round 16 both halves are back where
// they began.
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
  // With InBits 64 and a first entry of 58, the first output bit is found by shifting right 64 -
  // 58 = 6.
  for (int k = 0; k < OutBits; ++k) out = (out << 1) | ((In >> (InBits - Table[k])) & 1);
  return out;
}

// An ip or fp entry is the whole permuted word for one byte value at one byte position, with the
// other bytes zero. A permutation moves each bit on its own, so OR-ing eight entries gives the
// permuted block.
struct TDesTables {
  uint64_t ip[8][256];
  uint64_t fp[8][256];
  uint32_t sp[8][64];  // S-box i followed by P, for each 6-bit input

  TDesTables() {
    for (int b = 0; b < 8; ++b) {
      for (int v = 0; v < 256; ++v) {
        // Position 0 is the most significant byte (shift 56) and position 7 the least (shift 0);
        // ApplyTable must use the same order.
        uint64_t in = static_cast<uint64_t>(v) << (56 - 8 * b);
        ip[b][v] = Permute(in, 64, kIP, 64);
        fp[b][v] = Permute(in, 64, kFP, 64);
      }
    }
    for (int i = 0; i < 8; ++i) {
      for (int v = 0; v < 64; ++v) {
        // The outer two bits choose the row and the middle four the column: v = 45 (101101) gives
        // row 3, column 6, entry 54.
        int row = ((v >> 4) & 2) | (v & 1);
        int col = (v >> 1) & 15;
        // Each box fills its own four bits, box 0 the top ones and box 7 the lowest. P keeps them
        // apart, so Feistel can join the eight results with OR.
        uint64_t s = static_cast<uint64_t>(kSBox[i][row * 16 + col]) << (28 - 4 * i);
        sp[i][v] = static_cast<uint32_t>(Permute(s, 32, kP, 32));
      }
    }
  }
};

const TDesTables& DesTables() {
  // A local static is initialised once even when several threads get here together.
  static const TDesTables tables;
  return tables;
}

uint64_t ApplyTable(const uint64_t (&t)[8][256], uint64_t x) {
  uint64_t out = 0;
  for (int b = 0; b < 8; ++b) out |= t[b][(x >> (56 - 8 * b)) & 0xFF];
  return out;
}

}  // namespace

DesSubkeys DesMakeSubkeys(const uint8_t key[8]) {
  uint64_t k64 = 0;
  for (int i = 0; i < 8; ++i) k64 = (k64 << 8) | key[i];
  // kPC1 names no bit that is a multiple of 8, which is how the lowest bit of each key byte drops
  // out.
  uint64_t cd = Permute(k64, 64, kPC1, 56);
  uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF;
  uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
  DesSubkeys s{};
  for (int r = 0; r < 16; ++r) {
    for (int n = 0; n < kShifts[r]; ++n) {
      // Rotates within 28 bits; the mask removes what moved past the top: 0x8000001 becomes
      // 0x0000003. The halves carry over from round to round, so the rounds must be computed in
      // order.
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    uint64_t k48 = Permute((static_cast<uint64_t>(c) << 28) | d, 56, kPC2, 48);
    // Group 0 is the top six bits (shift 42) and group 7 the lowest (shift 0), matching the S-box
    // each is used with.
    for (int i = 0; i < 8; ++i) s.k[r][i] = static_cast<uint8_t>((k48 >> (42 - 6 * i)) & 63);
  }
  return s;
}

namespace {
uint32_t Feistel(uint32_t r, const uint8_t* k, const TDesTables& t) {
  uint32_t rot = (r >> 1) | (r << 31);  // input bit 32 first, as the expansion starts
  uint32_t f = 0;
  // Neighbouring groups overlap by two bits, hence steps of 4 for 6-bit groups: i = 0 reads bits
  // 32 and 1 to 5 of r, i = 6 reads bits 24 to 29.
  for (int i = 0; i < 7; ++i) f |= t.sp[i][((rot >> (26 - 4 * i)) & 63) ^ k[i]];
  // The last group, bits 28 to 32 and then bit 1, wraps round the end. Its shift would be -2, so
  // it is read from r rotated left by one.
  f |= t.sp[7][(((r << 1) | (r >> 31)) & 63) ^ k[7]];
  return f;
}

}  // namespace

void DesCryptBlock(bool encipher, const DesSubkeys& s, const uint8_t in[8], uint8_t block[8]) {
  const TDesTables& t = DesTables();
  uint64_t x = 0;
  // The whole input is loaded, first byte highest, before anything is written, so both pointers
  // may name the same buffer.
  for (int i = 0; i < 8; ++i) x = (x << 8) | in[i];
  x = ApplyTable(t.ip, x);
  uint32_t l = static_cast<uint32_t>(x >> 32);
  uint32_t r = static_cast<uint32_t>(x);
  for (int round = 0; round < 16; ++round) {
    // Deciphering is the same network with the round keys in reverse order.
    const uint8_t* k = s.k[encipher ? round : 15 - round];
    uint32_t next = l ^ Feistel(r, k, t);
    l = r;
    r = next;
  }
  // The halves are joined with r first, undoing the swap of the last round. Without this,
  // reversing the keys would not decipher.
  x = ApplyTable(t.fp, (static_cast<uint64_t>(r) << 32) | l);
  for (int i = 7; i >= 0; --i) {
    block[i] = static_cast<uint8_t>(x);
    x >>= 8;
  }
}

}  // namespace stow::core
