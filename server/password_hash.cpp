#include "server/password_hash.h"

namespace stow::server::PasswordHash {

std::string Hash(const std::string&) { return {}; }
bool Verify(const std::string&, const std::string&) { return false; }
bool IsHash(const std::string&) { return false; }
std::string EnsureHashed(const std::string& text) { return text; }

}  // namespace stow::server::PasswordHash
