/*
 * Checks a DES text cipher from the bottom up: single 8-byte blocks against known results, then
 * the hex text built from such blocks, then the key rules. EncodeStr and DecodeStr use the
 * program's key, which comes from an environment setting or a built-in default, while
 * DesEncryptHex is given its key. Text is filled up with 0 bytes to whole blocks, so a text ending
 * in a 0 byte could not be restored and is refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "core/string_cipher.h"
#include "support/test_support.h"

namespace stow::core {
namespace {

std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

std::string Hex(const std::string& bytes) {
  static const char d[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned here: a negative char such as 0x85 would index before the start of
  // the table. 0x85 gives "8" from its upper four bits and "5" from its lower.
  for (unsigned char c : bytes) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

TEST(DesBlock, PublishedVectorsEncipherAndDecipher) {
  struct Case {
    std::string key, plain, cipher;
  } cases[] = {
      // The worked example of the standard's common walkthrough.
      {Bytes({0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1}),
       Bytes({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}), "85E813540F0AB405"},
      // "Now is t" under 0123456789ABCDEF (FIPS 81 sample).
      {Bytes({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}), "Now is t", "3FA40E8A984D4815"},
      // Known-answer table: key 0101010101010101, plaintext with only its first bit set.
      {Bytes({1, 1, 1, 1, 1, 1, 1, 1}), Bytes({0x80, 0, 0, 0, 0, 0, 0, 0}), "95F8A5E5DD31D900"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cipher);
    auto keys = DesMakeSubkeys(reinterpret_cast<const uint8_t*>(c.key.data()));
    uint8_t out[8], back[8];
    DesCryptBlock(true, keys, reinterpret_cast<const uint8_t*>(c.plain.data()), out);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out), 8)), c.cipher);
    // Deciphering takes the same subkeys as enciphering; only the flag differs, so one key setup
    // has to serve both directions.
    DesCryptBlock(false, keys, out, back);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 8), c.plain);
  }
}

TEST(StringCipher, EncodeGivesKnownHex) {
  // The expected hex holds for one key only, so a key set in the surrounding environment must not
  // reach this test.
  test::ScopedEnv key("STOWHAVEN_CIPHER_KEY");  // the built-in default
  struct Case {
    std::string plain, hex;
  } cases[] = {
      {"", ""},
      {"abc", "A244B5B1659D7C8F"},
      {"12345678", "39F6170068DC0AD5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("plain=" + c.plain);
    EXPECT_EQ(MyEncrypt::EncodeStr(c.plain), c.hex);
    EXPECT_EQ(MyEncrypt::DecodeStr(c.hex), c.plain);
  }
}

TEST(StringCipher, HexLengthIsSixteenDigitsPerBlock) {
  // Each started block of 8 bytes gives 16 digits: 9 bytes need two blocks and so 32 digits.
  // Exactly 8 bytes take one block, with no extra one for padding.
  struct Case {
    size_t plain_len, hex_len;
  } cases[] = {{1, 16}, {7, 16}, {8, 16}, {9, 32}, {16, 32}, {17, 48}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain_len);
    EXPECT_EQ(MyEncrypt::EncodeStr(std::string(c.plain_len, 'x')).size(), c.hex_len);
  }
}

TEST(StringCipher, RoundTripsEveryByteButTrailingZero) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  all.push_back('z');  // a 0 byte inside the text is fine, only the last one is not
  const std::string cases[] = {all, "p\xC3\xA4ssw\xC3\xB6rd", "a", std::string("a\0b", 3)};
  for (const auto& s : cases) {
    SCOPED_TRACE(Hex(s));
    EXPECT_EQ(MyEncrypt::DecodeStr(MyEncrypt::EncodeStr(s)), s);
  }
}

TEST(StringCipher, TrailingZeroByteCannotBeEncoded) {
  // The lengths are given so that the closing 0 byte is part of each text. With 9 bytes it is the
  // first byte of a second block.
  for (const std::string& s : {std::string("\0", 1), std::string("abc\0", 4), std::string("abcdefgh\0", 9)}) {
    SCOPED_TRACE(s.size());
    try {
      MyEncrypt::EncodeStr(s);
      ADD_FAILURE() << "no error";
    } catch (const CipherError& e) {
      EXPECT_STREQ(e.what(), "Error: the last char is NULL char.");
    }
  }
}

// One wrong character within a block makes the whole result empty, and nothing is thrown. Digits
// beyond the last full 16 are dropped: 18 digits decode as one block, and 8 digits as none.
TEST(StringCipher, DecodeOfMalformedTextIsEmpty) {
  struct Case {
    const char* name;
    std::string text, want;
  } cases[] = {
      {"empty", "", ""},
      {"non-hex digit", "A244B5B1659D7C8G", ""},
      {"blank inside", "A244B5B1 59D7C8F", ""},
      {"lower-case hex", "a244b5b1659d7c8f", "abc"},
      {"odd last digit ignored", "A244B5B1659D7C8F0", "abc"},
      {"short of a block", "A244B5B1", ""},
      {"partial block ignored", "A244B5B1659D7C8F00", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MyEncrypt::DecodeStr(c.text), c.want);
  }
}

// Unlike DecodeStr, this helper throws on a bad digit.
TEST(StringCipher, HexPairToByteRejectsOtherCharacters) {
  EXPECT_EQ(HexPairToByte("ff"), 255);
  EXPECT_EQ(HexPairToByte("0A"), 10);
  try {
    HexPairToByte("0x");
    ADD_FAILURE() << "no error";
  } catch (const CipherError& e) {
    EXPECT_STREQ(e.what(), "Error: not a Hex String");
  }
}

TEST(StringCipher, KeyRule) {
  // Only the first 8 bytes count; a short key is padded with 0 bytes.
  EXPECT_EQ(DesEncryptHex("abc", "QzHarlow"), "A244B5B1659D7C8F");
  EXPECT_EQ(DesEncryptHex("abc", "QzHarlowXYZ"), "A244B5B1659D7C8F");
  EXPECT_EQ(DesEncryptHex("abc", "Qz"), DesEncryptHex("abc", std::string("Qz\0\0\0\0\0\0", 8)));
  EXPECT_NE(DesEncryptHex("abc", "Qz"), DesEncryptHex("abc", "QzHarlow"));
}

TEST(StringCipher, KeyComesFromSettings) {
  std::string with_default = MyEncrypt::EncodeStr("secret");
  test::ScopedEnv key("STOWHAVEN_CIPHER_KEY", "OtherKey");
  // The key must be looked up again after the setting changes; one remembered from the first call
  // would give the same text twice.
  EXPECT_NE(MyEncrypt::EncodeStr("secret"), with_default);
  EXPECT_EQ(MyEncrypt::DecodeStr(MyEncrypt::EncodeStr("secret")), "secret");
}

TEST(StringCipher, CallsFromManyThreadsAgree) {
  const std::string want = MyEncrypt::EncodeStr("thread text");
  std::vector<std::thread> threads;
  // One int for each thread, so no lock is needed. With bool the vector would pack the flags into
  // shared bytes, and the threads would race.
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, because the loop goes on changing it while the
    // threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // A call with another key must not disturb the program-key calls.
        DesEncryptHex("noise", t % 2 ? "k1" : "k2");
        if (MyEncrypt::EncodeStr("thread text") != want) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace stow::core
