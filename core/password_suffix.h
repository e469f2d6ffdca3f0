#pragma once
// The password digest and the encryption suffix of stored file names (".e_" + the first
// three hex digits of the password's MD5). Items whose digests share those digits share
// the suffix: the suffix names files, it proves nothing about the password.
#include <string>

namespace stow::core {

namespace MyEncrypt {
// MD5 of the UTF-8 text taken as one byte per UTF-16 code unit (a unit above 127 counts
// as "?", so a character beyond the basic plane gives "??", and each byte of a malformed
// sequence one "?"), as 32 upper-case hex digits; empty for an empty text.
std::string EncodeMD5String(const std::string& s);
// ".e_" + the first 3 characters of PasswordMD5; empty for an empty text.
std::string getPasswordMD5Ext(const std::string& PasswordMD5);
// The encryption suffix of a password; empty for an empty password.
std::string getPasswordExt(const std::string& Password);
}  // namespace MyEncrypt

}  // namespace stow::core
