/*
 * Checks the password cipher and the compression frame against fixed digests, OpenSSL's DES, zlib
 * and each other. The cipher works in place, so the tests encrypt copies and keep the plain text
 * to compare with. Random input comes from fixed seeds, so a failing case repeats with the same
 * bytes. The frame tests take a good frame, a four byte length and a zlib stream, and then damage
 * it, cut it as a sender does or place it in pooled room.
 */
#include "transfer/data_cipher.h"

#include <gtest/gtest.h>
#include <zlib.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

namespace stow::transfer {
namespace {

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::string Hex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a signed byte from 0x80 up would shift to a negative index into digits.
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Takes the data by value: Encrypt overwrites its buffer, and the caller still needs the plain
// text.
std::string EncryptCopy(std::string data, const std::string& password) {
  CopyFileUtil::Encrypt(data.data(), static_cast<int32_t>(data.size()), password);
  return data;
}

TEST(FileCipher, DigestMatchesKnownValues) {
  struct Case {
    std::string input;
    std::string digest;
  } cases[] = {{"abc", "2A A1 7B AA 76 A4 C4 CD"}, {"", "0B D1 32 AA 83 1C 56 AC"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(FileCipherUtil::LmdDigest(c.input, 8)), c.digest) << "input \"" << c.input << "\"";
  }
}

TEST(FileCipher, DesMatchesTheStandardVectorAndOpenSsl) {
  FileCipherUtil::TFileKey key{0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  uint8_t block[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  FileCipherUtil::DesBlock(key, block, true);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(block), 8)), "85 E8 13 54 0F 0A B4 05");

  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    FileCipherUtil::TFileKey k;
    for (auto& b : k) b = static_cast<uint8_t>(rng());
    uint8_t ours[8], theirs[8];
    for (auto& b : ours) b = static_cast<uint8_t>(rng());
    DES_cblock kb;
    std::memcpy(kb, k.data(), 8);
    DES_key_schedule ks;
    // Random keys rarely have the odd parity DES asks for, and the checked variant would refuse
    // them. The unchecked one ignores the parity bits.
    DES_set_key_unchecked(&kb, &ks);
    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(ours), reinterpret_cast<DES_cblock*>(theirs), &ks,
                    DES_ENCRYPT);
    uint8_t plain[8];
    // DesBlock is about to overwrite ours, so the input is saved here for the decryption check.
    std::memcpy(plain, ours, 8);
    FileCipherUtil::DesBlock(k, ours, true);
    ASSERT_EQ(0, std::memcmp(ours, theirs, 8)) << "case " << i;
    FileCipherUtil::DesBlock(k, ours, false);
    ASSERT_EQ(0, std::memcmp(ours, plain, 8)) << "case " << i;
  }
}

TEST(FileCipher, ShortPieceTakesOnlyTheTailRule) {
  // Seven bytes are one short of a DES block, so each byte just has a password character added,
  // with the password repeating: 0x10 + 'a' (0x61) = 0x71, 0x20 + 'b' (0x62) = 0x82.
  std::string plain = "\x10\x20\x30\x40\x50\x60\x70";
  std::string out = EncryptCopy(plain, "ab");
  const char codes[] = {'a', 'b', 'a', 'b', 'a', 'b', 'a'};
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(static_cast<uint8_t>(out[k]), static_cast<uint8_t>(plain[k] + codes[k])) << "byte " << k;
  }
}

TEST(FileCipher, NetworkPiecesEqualOneWholeBuffer) {
  const std::string password = "s3cret";
  // 1027 is 128 blocks and a tail of 3, 1024 and 5000 are whole blocks, and 3 is a tail alone.
  for (size_t n : {1027u, 1024u, 5000u, 3u}) {
    std::string plain = RandomBytes(n, static_cast<uint32_t>(n));
    std::string copy = EncryptCopy(plain, password);
    std::string send = plain;
    SendFileUtil::Encrypt(send.data(), static_cast<int32_t>(send.size()), password);
    EXPECT_EQ(copy, send) << "size " << n;
    SendFileUtil::Deccrypt(send.data(), static_cast<int32_t>(send.size()), password);
    EXPECT_EQ(send, plain) << "size " << n;
  }
  // The last 3 bytes of 1027 use characters 1, 2 and 3.
  std::string plain = RandomBytes(1027, 9);
  std::string out = EncryptCopy(plain, password);
  // The password index counts from the start of the tail, not of the buffer: counted from the
  // buffer, byte 1024 would use index 1024 % 6 = 4, the 'e', instead of the 's'.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(static_cast<uint8_t>(out[1024 + k]), static_cast<uint8_t>(plain[1024 + k] + password[k]));
  }
}

TEST(FileCipher, RoundTripsAndWrongPasswordGivesOtherBytes) {
  // The third literal is split before the d because a hex escape takes all hex digits after it, so
  // \xB3d would be one number too large for a char. The last password begins with a character that
  // needs a surrogate pair in UTF-16.
  const std::string passwords[] = {"p", "longer password 123", "\xC5\x81\xC3\xB3" "d\xC5\xBA", "\xF0\x9F\x94\x91k"};
  for (const std::string& password : passwords) {
    // No bytes, one block, a block with a tail of 5, and 65536 blocks with a tail of 5.
    for (size_t n : {0u, 8u, 13u, 524288u + 5u}) {
      std::string plain = RandomBytes(n, static_cast<uint32_t>(n + password.size()));
      std::string enc = EncryptCopy(plain, password);
      // The one size below 8 here is 0, where the encrypted text is as empty as the plain one and
      // cannot differ.
      if (n >= 8) {
        EXPECT_FALSE(enc == plain);
      }
      std::string dec = enc;
      CopyFileUtil::Deccrypt(dec.data(), static_cast<int32_t>(dec.size()), password);
      EXPECT_TRUE(dec == plain) << "password " << password << " size " << n;
      if (n >= 8) {
        std::string wrong = enc;
        CopyFileUtil::Deccrypt(wrong.data(), static_cast<int32_t>(wrong.size()), password + "x");
        EXPECT_FALSE(wrong == plain);
      }
    }
  }
}

TEST(FileCipher, CharacterAbove255ShiftsByItsLowByte) {
  // U+0141 has the low byte 0x41.
  std::string out = EncryptCopy(std::string(1, '\x01'), "\xC5\x81");
  // 0x01 + 0x41 = 0x42. Adding the first UTF-8 byte, 0xC5, would give 0xC6, so this also shows
  // that the shift goes by character.
  EXPECT_EQ(static_cast<uint8_t>(out[0]), 0x42);
}

TEST(FileCipher, KeyDependsOnTheFirstHalfOfTheUtf16Text) {
  // The first half of "abcd" covers a and b, so changing d leaves the key alone and changing b
  // does not. "abc" has a shorter half, hence another key although it is a prefix.
  EXPECT_EQ(FileCipherUtil::getFileKey("abcd"), FileCipherUtil::getFileKey("abcx"));
  EXPECT_NE(FileCipherUtil::getFileKey("abcd"), FileCipherUtil::getFileKey("axcd"));
  EXPECT_NE(FileCipherUtil::getFileKey("abcd"), FileCipherUtil::getFileKey("abc"));
}

TEST(FileCipher, EmptyPasswordRefusesOnlyATail) {
  std::string whole = RandomBytes(16, 1);
  // 16 bytes are two whole blocks and need no character for a tail. The 17th byte below would need
  // one, and an empty password has none to give.
  EXPECT_NO_THROW(CopyFileUtil::Encrypt(whole.data(), 16, ""));
  std::string tail = RandomBytes(17, 1);
  EXPECT_THROW(CopyFileUtil::Encrypt(tail.data(), 17, ""), std::invalid_argument);
}

TEST(FileCipher, DecryptStreamUsesTheBufferCuts) {
  const std::string password = "pw";
  std::string plain = RandomBytes(2 * kDataBufSize + 13, 3);
  std::string stored;
  // Each piece is encrypted by itself, the last being 13 bytes: one block and a tail of 5.
  // DecryptStream must undo them all in one call.
  for (size_t pos = 0; pos < plain.size(); pos += kDataBufSize) {
    stored += EncryptCopy(plain.substr(pos, kDataBufSize), password);
  }
  EXPECT_TRUE(CopyFileUtil::DecryptStream(stored, password) == plain);
}

// ---- Compression frame -------------------------------------------------------------------

std::string Frame(const std::string& data) {
  std::string framed;
  SendFileUtil::CompressStream(data, framed);
  return framed;
}

TEST(CompressionFrame, EmptySourceIsLengthZeroAndAnEmptyStream) {
  std::string framed = Frame("");
  ASSERT_GE(framed.size(), 4u);
  EXPECT_EQ(framed.substr(0, 4), std::string(4, '\0'));
  // The old content shows that DecompressStream replaces its target, whereas CompressStream
  // appends to it.
  std::string inflated = "junk";
  // With no room for output, Z_OK means that the stream is complete and holds no bytes.
  uLongf len = 0;
  char dummy;
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(&dummy), &len,
                       reinterpret_cast<const Bytef*>(framed.data() + 4), framed.size() - 4),
            Z_OK);
  SendFileUtil::DecompressStream(framed, inflated);
  EXPECT_EQ(inflated, "");
}

TEST(CompressionFrame, RoundTripsAndAppends) {
  // The random part hardly shrinks, but the run of 300000 equal letters does, which makes the size
  // check below hold.
  std::string data = RandomBytes(100000, 5) + std::string(300000, 'a');
  std::string target = "head";
  SendFileUtil::CompressStream(data, target);
  EXPECT_EQ(target.substr(0, 4), "head");
  uint32_t declared = 0;
  // The length follows "head", low byte first: 400000 is 0x00061A80, stored as 80 1A 06 00.
  for (int i = 0; i < 4; ++i) declared |= static_cast<uint32_t>(static_cast<uint8_t>(target[4 + i])) << (8 * i);
  EXPECT_EQ(declared, data.size());
  EXPECT_LT(target.size(), data.size());
  std::string out;
  SendFileUtil::DecompressStream(target.substr(4), out);
  EXPECT_EQ(out, data);
}

TEST(CompressionFrame, DamagedFramesAreRefused) {
  std::string data = RandomBytes(5000, 11) + std::string(5000, 'z');
  std::string good = Frame(data);
  // Changes the four length bytes alone; the zlib stream behind them stays whole, so a refusal
  // comes from the length.
  auto withLength = [&](uint32_t len) {
    std::string f = good;
    for (int i = 0; i < 4; ++i) f[i] = static_cast<char>(len >> (8 * i));
    return f;
  };
  std::string flipped = good;
  // XOR with a value other than zero is sure to change the byte.
  flipped[good.size() / 2] ^= 0x5A;
  struct Case {
    const char* name;
    std::string frame;
  } cases[] = {
      {"shorter than the prefix", good.substr(0, 3)},
      {"prefix only", good.substr(0, 4)},
      {"truncated stream", good.substr(0, good.size() - 10)},
      {"flipped byte", flipped},
      {"declares fewer bytes", withLength(static_cast<uint32_t>(data.size() - 1))},
      {"declares more bytes", withLength(static_cast<uint32_t>(data.size() + 1))},
      {"declares an absurd size", withLength(0xFFFFFFFFu)},
      {"declares one byte above the chunk size", withLength(kMaxChunkSize + 1)},
      {"not zlib at all", std::string("\x10\0\0\0garbage-garbage", 19)},
  };
  for (const Case& c : cases) {
    // A refused frame must leave the caller's string as it was, so it starts with content that can
    // be recognised.
    std::string out = "untouched";
    EXPECT_THROW(SendFileUtil::DecompressStream(c.frame, out), TFrameError) << c.name;
    EXPECT_EQ(out, "untouched") << c.name;
    std::string room(data.size(), '\0');
    EXPECT_THROW(SendFileUtil::DecompressStreamInto(c.frame, room.data(), static_cast<int64_t>(room.size())),
                 TFrameError)
        << c.name;
  }
  // The room must match the frame exactly: 10001 bytes are refused for a frame of 10000, although
  // the data would fit.
  std::string room(data.size() + 1, '\0');
  EXPECT_THROW(SendFileUtil::DecompressStreamInto(good, room.data(), static_cast<int64_t>(data.size() + 1)),
               TFrameError)
      << "a frame of another size than the caller's room";
  EXPECT_NO_THROW(SendFileUtil::DecompressStreamInto(good, room.data(), static_cast<int64_t>(data.size())));
  EXPECT_EQ(room.substr(0, data.size()), data);
  std::string out;
  EXPECT_THROW(SendFileUtil::DecompressStream(good, out, 100), TFrameError) << "caller's bound";
}

TEST(CompressionFrame, FramedStreamsAreCutAndFramedAsASenderDoes) {
  // A receiver takes either form alike only when the cuts and frames are the same.
  const std::string data = RandomBytes(kMaxChunkSize / 2, 3) + std::string(kMaxChunkSize + 1000, 'q');
  for (size_t size : {size_t{0}, size_t{1}, size_t{kMaxChunkSize}, data.size()}) {
    const std::string source = data.substr(0, size);
    const TFramedStream framed = SendFileUtil::FrameStream(source);
    EXPECT_EQ(framed.Size, static_cast<int64_t>(size));
    // Rounds up, so an empty source gives no chunks and exactly kMaxChunkSize bytes give one, with
    // no empty chunk after it. It asserts because the loop relies on the count.
    ASSERT_EQ(framed.Chunks.size(), (size + kMaxChunkSize - 1) / kMaxChunkSize) << size;
    size_t pos = 0;
    for (const TFramedChunk& chunk : framed.Chunks) {
      const size_t count = std::min<size_t>(kMaxChunkSize, size - pos);
      EXPECT_EQ(chunk.SourceSize, static_cast<int64_t>(count)) << size << " at " << pos;
      // Each chunk must equal, byte for byte, a frame compressed from its piece alone.
      EXPECT_TRUE(chunk.View() == Frame(source.substr(pos, count))) << size << " at " << pos;
      pos += count;
    }
  }
}

TEST(CompressionFrame, PooledRoomIsReusedAndNeverMoreThanWasInUse) {
  // Two whole chunks and a short one of 5000 bytes.
  const std::string data = RandomBytes(kMaxChunkSize, 8) + std::string(kMaxChunkSize + 5000, 'p');
  // Declared outside the blocks, so it outlives the streams whose chunks give room back to it.
  TFrameBufferPool pool;
  {
    // Two streams at once: four whole chunks in pooled room, the two short ones in their own.
    TFramedStream first = SendFileUtil::FrameStream(data, &pool);
    TFramedStream second = SendFileUtil::FrameStream(data, &pool);
    const TFramedStream plain = SendFileUtil::FrameStream(data);
    ASSERT_EQ(first.Chunks.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(first.Chunks[i].View() == plain.Chunks[i].View()) << i;
    EXPECT_EQ(pool.getKeptCount(), 0u);
    // Destroying the first chunk returns its room. The other three whole chunks follow when the
    // block ends, which makes the 4 below; the two short ones add nothing.
    first.Chunks.pop_front();
    EXPECT_EQ(pool.getKeptCount(), 1u) << "a sent chunk gives its room back at once";
  }
  EXPECT_EQ(pool.getKeptCount(), 4u);
  {
    // Its two whole chunks take two of the four kept rooms and leave 2. Afterwards the count is 4
    // again, not 6, so no new room was made.
    const TFramedStream again = SendFileUtil::FrameStream(data, &pool);
    EXPECT_EQ(pool.getKeptCount(), 2u) << "kept room is taken before any is made";
    EXPECT_TRUE(again.Chunks[1].View() == SendFileUtil::FrameStream(data).Chunks[1].View());
  }
  EXPECT_EQ(pool.getKeptCount(), 4u);
}

}  // namespace
}  // namespace stow::transfer
