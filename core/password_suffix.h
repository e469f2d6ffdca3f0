#pragma once
// The password digest and the encryption suffix of stored file names (".e_" + the first
// three hex digits of the password's MD5). Items whose digests share those digits share
// the suffix: the suffix names files, it proves nothing about the password.
#include <string>

namespace stow::core {

namespace MyEncrypt {
// MD5 of the text, one byte per character (a character above 127 counts as "?"), as 32
// upper-case hex digits; empty for an empty text.
std::string EncodeMD5String(const std::string& s);
// ".e_" + the first 3 characters of PasswordMD5; empty for an empty text.
std::string getPasswordMD5Ext(const std::string& PasswordMD5);
// The encryption suffix of a password; empty for an empty password.
std::string getPasswordExt(const std::string& Password);
}  // namespace MyEncrypt

}  // namespace stow::core
