/*
 * Turns a password into a DES key, ciphers buffers with it, and packs chunks as a length prefix
 * followed by a zlib stream. A password goes through UTF-16, the LMD digest and the DES key
 * schedule; TPasswordCipher holds the result and changes buffers in place. SendFileUtil and
 * CopyFileUtil both use it and differ in how they cut the data. Framing works with a compressor
 * and a decompressor kept per thread, and frames of whole chunks may borrow their room from a
 * TFrameBufferPool, which gets it back when the chunk is freed.
 */
#include "transfer/data_cipher.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/des.h"
#include "platform/system.h"

namespace stow::transfer {
namespace {

// One compressor and one decompressor per thread, made on first use and freed with it.
struct TDeflateState {
  libdeflate_compressor* Compressor = nullptr;
  libdeflate_decompressor* Decompressor = nullptr;
  ~TDeflateState() {
    if (Compressor) libdeflate_free_compressor(Compressor);
    if (Decompressor) libdeflate_free_decompressor(Decompressor);
  }
};
// Being per thread, the compressor and decompressor need no lock; neither may be used by two
// threads at once.
thread_local TDeflateState DeflateState;

// Null when the allocation fails; nothing is remembered of the failure, so the next call tries
// again. Callers must test the result.
libdeflate_compressor* ThreadCompressor() {
  if (!DeflateState.Compressor) DeflateState.Compressor = libdeflate_alloc_compressor(6);  // zlib's default
  return DeflateState.Compressor;
}

libdeflate_decompressor* ThreadDecompressor() {
  if (!DeflateState.Decompressor) DeflateState.Decompressor = libdeflate_alloc_decompressor();
  return DeflateState.Decompressor;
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

// Stirs four words in place using additions and shifted XORs, all modulo 2^32. The steps feed one
// another, so their order is part of the digest: a change here changes every key derived from a
// password.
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

// Expands a 128-bit key into 16 pairs of round words. Each of the four salts starts its own run of
// eight mixing passes and fills four pairs: salt 0 gives pairs 0 to 3, salt 1 pairs 4 to 7, and so
// on. The round count is held to 4..16, so it cannot run past the pairs.
TLbcSchedule MakeLbcSchedule(const uint32_t key[4], int32_t rounds) {
  TLbcSchedule s{};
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

// Built byte by byte, so the result is the same on a machine of either byte order and p needs no
// alignment.
uint32_t LoadLe(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void StoreLe(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A Feistel network over one 16-byte block, changed in place. The first eight bytes are loaded as
// the right half, but the left half is stored first; this order is part of the digest's result.
void LbcEncipher(const TLbcSchedule& s, uint8_t* block) {
  uint32_t r0 = LoadLe(block), r1 = LoadLe(block + 4);
  uint32_t l0 = LoadLe(block + 8), l1 = LoadLe(block + 12);
  for (int r = 0; r < s.rounds; ++r) {
    uint32_t a = r0, b = s.pairs[r][0], c = r1, d = s.pairs[r][1];
    Mix(a, b, c, d);
    std::swap(a, c);
    // The two halves of the mixed words trade places between the Mix calls, so each word plays
    // another part in the second one.
    std::swap(b, d);
    Mix(a, b, c, d);
    uint32_t n0 = l0 ^ a ^ b, n1 = l1 ^ c ^ d;
    l0 = r0;
    l1 = r1;
    r0 = n0;
    r1 = n1;
  }
  StoreLe(block, l0);
  StoreLe(block + 4, l1);
  StoreLe(block + 8, r0);
  StoreLe(block + 12, r1);
}

// Running state of one digest: a 256-byte buffer that the data are XORed into, and a 128-bit key
// stirred after every eight bytes. Finish pads and enciphers this state, so an object serves for
// one digest only.
class TLmd {
 public:
  TLmd() { std::memcpy(digest_, kPiFraction, sizeof digest_); }

  void Absorb(uint8_t b) {
    digest_[digest_index_] ^= b;
    // Wraps after 256 bytes: byte 257 is XORed onto position 0 again.
    digest_index_ = (digest_index_ + 1) & 0xFF;
    // Bytes fill only the first two key words, low byte first: with key_index_ at 5 the byte goes
    // to bits 8 to 15 of key_[1]. Mix carries them into the other two words.
    key_[key_index_ / 4] ^= static_cast<uint32_t>(b) << (8 * (key_index_ % 4));
    if (++key_index_ == 8) {
      // The words go in reversed and come back in straight order, so the freshly fed ones change
      // places with the others for the next eight bytes.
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
    // Pads to the next multiple of eight with 0x01 and then zeros, so that the last bytes are
    // stirred into the key too. With 3 bytes pending, pad is 5: one 0x01 and four zeros. With none
    // pending, a full eight bytes are added. pad must be read before the first Absorb moves
    // key_index_.
    int32_t pad = 8 - key_index_;
    Absorb(0x01);
    for (int32_t i = 1; i < pad; ++i) Absorb(0x00);
    TLbcSchedule s = MakeLbcSchedule(key_, 8);
    // Each 16-byte block is enciphered by itself under the same schedule, so a short digest is the
    // start of a longer one of the same data.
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
    size_t len = 1;
    // Tests the bound before the byte, so a sequence cut off by the end of the text is not read
    // past it. Such a lead byte falls through with len 1, and each byte after it is looked at
    // anew: E2 82 at the end gives two U+FFFD.
    auto cont = [&](size_t k) {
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
    // Four-byte forms can encode up to 0x1FFFFF; F4 90 80 80 gives 0x110000 and becomes a single
    // U+FFFD, with all four bytes consumed.
    if (cp > 0x10FFFF) cp = 0xFFFD;
    if (cp >= 0x10000) {
      // A surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D and lower ten bits
      // 0x200 give D83D DE00.
      cp -= 0x10000;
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
  core::DesSubkeys schedule;
  std::u16string chars;

  explicit TPasswordCipher(const std::string& password) : chars(ToUtf16(password)) {
    schedule = core::DesMakeSubkeys(FileCipherUtil::getFileKey(password).data());
  }

  // Changes count bytes in place, and nothing when count is zero or less. For 13 bytes and the
  // password "abc", bytes 0 to 7 go through DES and the last five have the codes of a, b, c, a, b
  // added or subtracted.
  void Apply(char* buf, int32_t count, bool encipher) const {
    if (count <= 0) return;
    int32_t blocks = count / 8;
    for (int32_t i = 0; i < blocks; ++i) {
      auto* block = reinterpret_cast<uint8_t*>(buf + 8 * i);
      core::DesCryptBlock(encipher, schedule, block, block);
    }
    int32_t tail = count % 8;
    if (tail == 0) return;
    // Thrown only after the whole blocks have been changed, so the buffer does not hold its former
    // content when this is caught.
    if (chars.empty()) throw std::invalid_argument("an empty password cannot encipher the tail");
    char* p = buf + 8 * blocks;
    for (int32_t k = 0; k < tail; ++k) {
      // Only the low byte of the UTF-16 unit is used, and the sum wraps modulo 256: F0 plus 61 is
      // stored as 51. Subtracting the same code wraps back to F0.
      uint8_t code = static_cast<uint8_t>(chars[static_cast<size_t>(k) % chars.size()]);
      uint8_t v = static_cast<uint8_t>(p[k]);
      p[k] = static_cast<char>(encipher ? v + code : v - code);
    }
  }
};

// Derives the key once for all pieces. A count of 2500 is cut into 1024, 1024 and 452, and only
// the last leaves a tail, of 4 bytes.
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
  // The upper bound is the size of the digest buffer, which Finish copies from without a check of
  // its own.
  DigestLen = std::max(1, std::min(256, DigestLen));
  TLmd lmd;
  for (char c : Data) lmd.Absorb(static_cast<uint8_t>(c));
  return lmd.Finish(DigestLen);
}

TFileKey getFileKey(const std::string& Password) {
  std::u16string u = ToUtf16(Password);
  std::string bytes;
  for (char16_t c : u) {
    // Low byte first whatever the machine, since the key hangs on the byte order.
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  // Only the first half of the text's bytes is digested, as stored files require.
  bytes.resize(u.size());
  std::string digest = LmdDigest(bytes, 8);
  TFileKey key{};
  std::memcpy(key.data(), digest.data(), key.size());
  return key;
}

void DesBlock(const TFileKey& Key, uint8_t* Block, bool Encipher) {
  core::DesCryptBlock(Encipher, core::DesMakeSubkeys(Key.data()), Block, Block);
}

}  // namespace FileCipherUtil

// ---- Frame buffers ------------------------------------------------------------------------

std::unique_ptr<char[]> TFrameBufferPool::Take() {
  {
    std::lock_guard<std::mutex> lock(Lock);
    if (!Kept.empty()) {
      // The buffer given back last is taken first, as its pages are the likeliest to be in memory
      // still. It keeps its old bytes, so a user must read no further than it has written.
      std::unique_ptr<char[]> buffer = std::move(Kept.back());
      Kept.pop_back();
      return buffer;
    }
  }
  // Left uninitialised: only what frames write is ever faulted in.
  return platform::NewLargeBuffer(FrameCapacity());
}

void TFrameBufferPool::Give(std::unique_ptr<char[]> Buffer) {
  if (!Buffer) return;
  std::lock_guard<std::mutex> lock(Lock);
  Kept.push_back(std::move(Buffer));
}

size_t TFrameBufferPool::getKeptCount() {
  std::lock_guard<std::mutex> lock(Lock);
  return Kept.size();
}

// Four bytes for the length prefix plus the worst case of a whole chunk. Each thread's compressor
// has the same level, so a buffer made by one thread fits a frame made by another.
size_t TFrameBufferPool::FrameCapacity() {
  libdeflate_compressor* compressor = ThreadCompressor();
  // Without a compressor nothing is framed; the room is never used.
  return 4 + (compressor ? libdeflate_zlib_compress_bound(compressor, kMaxChunkSize) : 0);
}

TFramedChunk& TFramedChunk::operator=(TFramedChunk&& Other) noexcept {
  if (this != &Other) {
    // The frame held so far must go back before Pool is overwritten, or it would reach the wrong
    // pool. Other keeps its Pool pointer, but its Frame is now null, so its own GiveBack gives
    // nothing.
    GiveBack();
    SourceSize = Other.SourceSize;
    Frame = std::move(Other.Frame);
    FrameSize = Other.FrameSize;
    Pool = Other.Pool;
  }
  return *this;
}

// Runs from the destructor and from a noexcept assignment, so no exception may leave it; Give can
// throw when its list has to grow.
void TFramedChunk::GiveBack() {
  try {
    if (Pool && Frame) Pool->Give(std::move(Frame));
  } catch (...) {
    // Not kept: freed.
  }
  // Frees a frame that has no pool; after a successful Give it is already null.
  Frame.reset();
}

namespace SendFileUtil {

void Encrypt(char* Buf, int32_t Count, const std::string& Password) {
  ApplyInPieces(Buf, Count, Password, true);
}

void Deccrypt(char* Buf, int32_t Count, const std::string& Password) {
  ApplyInPieces(Buf, Count, Password, false);
}

void CompressStream(const std::string& Source, std::string& Target) {
  CompressStream(Source.data(), Source.size(), Target);
}

// Source must not point into Target, because the resize may move Target's bytes. An empty Source
// still makes a frame, with a declared size of 0.
void CompressStream(const char* Source, size_t Size, std::string& Target) {
  uint32_t len = static_cast<uint32_t>(Size);
  char prefix[4];
  // Low byte first: a size of 300 is written as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) prefix[i] = static_cast<char>(len >> (8 * i));
  // A zlib stream at the default level, made by the faster deflate library; any zlib
  // reader inflates it.
  libdeflate_compressor* compressor = ThreadCompressor();
  if (!compressor) throw TFrameError("compression failed");
  const size_t bound = libdeflate_zlib_compress_bound(compressor, Size);
  // The frame goes straight into Target: room is made once, at its end.
  const size_t at = Target.size();
  Target.resize(at + 4 + bound);
  std::memcpy(Target.data() + at, prefix, 4);
  const size_t made = libdeflate_zlib_compress(compressor, Source, Size, Target.data() + at + 4, bound);
  if (made == 0) {
    // Cuts Target back to its former length, so a caller sees no half-made frame.
    Target.resize(at);
    throw TFrameError("compression failed");
  }
  // Drops the part of the bound that the stream did not need.
  Target.resize(at + 4 + made);
}

// A Source of 20000000 bytes gives chunks of 8388608, 8388608 and 3222784 bytes; an empty one
// gives no chunks. The frames hold copies in compressed form, so Source need only last for the
// call. When an error is thrown, the chunks made so far are freed and their pooled frames go back.
TFramedStream FrameStream(std::string_view Source, TFrameBufferPool* Pool) {
  TFramedStream out;
  out.Size = static_cast<int64_t>(Source.size());
  libdeflate_compressor* compressor = ThreadCompressor();
  if (!compressor) throw TFrameError("compression failed");
  for (size_t pos = 0; pos < Source.size(); pos += kMaxChunkSize) {
    const size_t count = std::min<size_t>(kMaxChunkSize, Source.size() - pos);
    const size_t bound = libdeflate_zlib_compress_bound(compressor, count);
    TFramedChunk chunk;
    chunk.SourceSize = static_cast<int64_t>(count);
    // Only whole chunks take pooled room: a short last chunk in a buffer that once held a
    // whole frame would keep all of that resident.
    if (Pool && count == kMaxChunkSize) {
      chunk.Frame = Pool->Take();
      // Set together with Frame: this pointer alone makes the chunk return its buffer when freed.
      chunk.Pool = Pool;
    } else {
      // Left uninitialised: the room past what deflate writes is never faulted in.
      chunk.Frame.reset(new char[4 + bound]);
    }
    const uint32_t len = static_cast<uint32_t>(count);
    for (int i = 0; i < 4; ++i) chunk.Frame[i] = static_cast<char>(len >> (8 * i));
    const size_t made = libdeflate_zlib_compress(compressor, Source.data() + pos, count, chunk.Frame.get() + 4, bound);
    if (made == 0) throw TFrameError("compression failed");
    chunk.FrameSize = 4 + made;
    out.Chunks.push_back(std::move(chunk));
  }
  return out;
}

namespace {
uint32_t DeclaredSize(const std::string& Framed) {
  if (Framed.size() < 4) throw TFrameError("frame shorter than its length prefix");
  uint32_t declared = 0;
  // The cast to uint8_t comes first: a char of 80 or above may be negative, and widening it would
  // set all the higher bits. The prefix 00 00 80 00 reads as 8388608.
  for (int i = 0; i < 4; ++i) declared |= static_cast<uint32_t>(static_cast<uint8_t>(Framed[i])) << (8 * i);
  return declared;
}
}  // namespace

void DecompressStream(const std::string& Framed, std::string& Target, int64_t MaxSize) {
  const uint32_t declared = DeclaredSize(Framed);
  if (static_cast<int64_t>(declared) > MaxSize) throw TFrameError("frame declares too many bytes");

  libdeflate_decompressor* decompressor = ThreadDecompressor();
  if (!decompressor) throw TFrameError("inflate could not start");
  // The thread's own scratch space, grown once: a fresh buffer of a chunk's size is zeroed
  // and faulted in page by page every time. Target changes only on success.
  thread_local std::vector<char> out;
  // At least one byte, so that out.data() is a real address even for a frame that declares 0. The
  // space never shrinks and stays with the thread until it ends.
  if (out.size() < std::max<size_t>(declared, 1)) out.resize(std::max<size_t>(declared, 1));
  // Exactly the declared size: a stream that inflates to less or more is refused.
  const libdeflate_result rc =
      libdeflate_zlib_decompress(decompressor, Framed.data() + 4, Framed.size() - 4, out.data(), declared, nullptr);
  if (rc != LIBDEFLATE_SUCCESS) throw TFrameError("frame is damaged or its size differs from the one declared");
  Target.assign(out.data(), declared);
}

void DecompressStreamInto(const std::string& Framed, char* Out, int64_t Size) {
  // The declared size is never negative, so a negative Size is refused here, before the cast to
  // size_t below.
  if (static_cast<int64_t>(DeclaredSize(Framed)) != Size) throw TFrameError("frame declares another size");
  libdeflate_decompressor* decompressor = ThreadDecompressor();
  if (!decompressor) throw TFrameError("inflate could not start");
  const libdeflate_result rc = libdeflate_zlib_decompress(decompressor, Framed.data() + 4, Framed.size() - 4, Out,
                                                          static_cast<size_t>(Size), nullptr);
  if (rc != LIBDEFLATE_SUCCESS) throw TFrameError("frame is damaged or its size differs from the one declared");
}

}  // namespace SendFileUtil

namespace CopyFileUtil {

// Derives the key anew on each call; for many pieces under one password, DecryptStream shows the
// cheaper way of keeping one TPasswordCipher.
void Encrypt(char* Buf, int32_t Count, const std::string& Password) {
  TPasswordCipher(Password).Apply(Buf, Count, true);
}

void Deccrypt(char* Buf, int32_t Count, const std::string& Password) {
  TPasswordCipher(Password).Apply(Buf, Count, false);
}

// Stream is taken by value, deciphered in place and returned, so a caller that moves it in avoids
// a second copy.
std::string DecryptStream(std::string Stream, const std::string& Password) {
  TPasswordCipher cipher(Password);
  // kDataBufSize is a multiple of 8, so only the last piece can have a tail for the password's
  // characters.
  for (size_t pos = 0; pos < Stream.size(); pos += kDataBufSize) {
    int32_t n = static_cast<int32_t>(std::min<size_t>(kDataBufSize, Stream.size() - pos));
    cipher.Apply(Stream.data() + pos, n, false);
  }
  return Stream;
}

}  // namespace CopyFileUtil

}  // namespace stow::transfer
