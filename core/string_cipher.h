#pragma once
// The string cipher for short secrets kept in the settings and state files (computer id,
// passwords): DES in ECB mode over the UTF-8 bytes of the text, written as upper-case hex.
// It hides secrets from a casual reader of the files; the key is a setting
// (Settings().cipher_key), so it is no protection against someone who has the program.
//
// Every call builds its own round keys, so calls from any threads are safe.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/des.h"

namespace stow::core {

// Raised by encoding a text that ends in a 0 byte and by non-hex input to HexPairToByte.
class CipherError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace MyEncrypt {
// "" for ""; else DesEncryptHex(s, Settings().cipher_key).
// Throws CipherError("Error: the last char is NULL char.") when s ends in a 0 byte.
std::string EncodeStr(const std::string& s);
// "" for ""; else DesDecryptHex(s, Settings().cipher_key); any malformed input gives "".
std::string DecodeStr(const std::string& s);
}  // namespace MyEncrypt

// Pads with 0 bytes to whole blocks and enciphers. Only the first 8 bytes of |key| count
// (a shorter key is padded with 0 bytes). Throws CipherError when |text| ends in a 0 byte,
// which is what lets decoding strip the padding.
std::string DesEncryptText(const std::string& text, const std::string& key);
// Deciphers whole blocks (a trailing partial block is ignored), strips trailing 0 bytes.
std::string DesDecryptText(const std::string& text, const std::string& key);
// DesEncryptText, then two upper-case hex digits per byte.
std::string DesEncryptHex(const std::string& text, const std::string& key);
// Hex pairs to bytes (an odd last digit is ignored), then DesDecryptText.
// Throws CipherError on a non-hex digit.
std::string DesDecryptHex(const std::string& hex, const std::string& key);
// The value of a short text of hex digits (either case); callers pass one pair.
// Throws CipherError("Error: not a Hex String") on any other character.
int HexPairToByte(const std::string& hex);

}  // namespace stow::core
