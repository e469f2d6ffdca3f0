#pragma once
// The sign-up of a new account on a server program, as the sign-up window asks for it: a
// connection of its own ("AccountSignup"), the account name and password, one answer.
#include <string>

namespace stow::network {

enum class TSignupResult {
  kCompleted,      // the server created the account
  kExist,          // the server holds an account of that name already
  kNoAnswer,       // connected, but the server answered nothing it knows (or nothing in time)
  kCannotConnect,  // the host could not be resolved, or the handshake failed
};

namespace AccountSignupApi {
// Blocks while it connects and waits for the answer (at most the framing's read wait).
// |port| empty means the server port of the settings (8484 by default).
TSignupResult Signup(const std::string& host, const std::string& port, const std::string& account,
                     const std::string& password);
// "Completed", "Exist", "NoAnswer" or "CannotConnect".
std::string ResultText(TSignupResult result);
}  // namespace AccountSignupApi

}  // namespace stow::network
