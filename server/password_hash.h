#pragma once
// Account passwords are kept only as Argon2id strings.
#include <string>

namespace stow::server::PasswordHash {

// An Argon2id string of |password| (interactive limits); empty on failure.
std::string Hash(const std::string& password);
// Whether |password| matches |stored| (an Argon2id string); false for any other form.
bool Verify(const std::string& stored, const std::string& password);
// Whether |text| is an Argon2id string (a stored password rather than a plain one).
bool IsHash(const std::string& text);
// |text| when it is a hash already, else its hash.
std::string EnsureHashed(const std::string& text);

}  // namespace stow::server::PasswordHash
