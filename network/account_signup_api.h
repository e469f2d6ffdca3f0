#pragma once
// The sign-up of a new account on a server program, as the sign-up window asks for it: a
// connection of its own ("AccountSignup"), the account name and password, one answer.
#include <cstdint>
#include <string>

namespace stow::network {

// The "SignupResult" texts. Besides "Completed" and "AccountExist" a server says why it
// refused; a client that knows only the first two shows nothing for the others.
namespace SignupAnswer {
inline constexpr char kCompleted[] = "Completed";
inline constexpr char kExist[] = "AccountExist";
// Where a security id is set: this computer's key has not proved it to the server.
inline constexpr char kNotProven[] = "NotProven";
// Followed by "<Split>" and the whole minutes until the server takes a sign-up again.
inline constexpr char kTooMany[] = "TooManySignups";
// Empty, with a control character, or the servers' own relay account.
inline constexpr char kInvalidName[] = "InvalidName";
// The account could not be made or kept (it is not there): busy, or its state file could
// not be written.
inline constexpr char kFailed[] = "Failed";
std::string TooMany(int32_t Minutes);
}  // namespace SignupAnswer

enum class TSignupResult {
  kCompleted,      // the server created the account and has it saved
  kExist,          // the server holds an account of that name already
  kNotProven,      // the server takes sign-ups only from computers that proved its security id
  kTooMany,        // too many sign-ups lately; WaitMinutes says when one is taken again
  kInvalidName,    // the server does not take that name
  kFailed,         // the server could not make and save the account
  kNoAnswer,       // connected, but the server answered nothing it knows (or nothing in time)
  kCannotConnect,  // the host could not be resolved, or the handshake failed
};

struct TSignupAnswer {
  TSignupResult Result = TSignupResult::kNoAnswer;
  int32_t WaitMinutes = 0;  // kTooMany only
  bool operator==(TSignupResult r) const { return Result == r; }
};

namespace AccountSignupApi {
// Blocks while it proves the security id (when one is set, waiting for the server's
// verdict), connects and waits for the answer (at most the framing's read wait).
// |port| empty means the server port of the settings (8484 by default).
TSignupAnswer Signup(const std::string& host, const std::string& port, const std::string& account,
                     const std::string& password);
// The answer a "SignupResult" text gives.
TSignupAnswer ReadAnswer(const std::string& body);
// "Completed", "Exist", "NotProven", "TooMany", "InvalidName", "Failed", "NoAnswer" or
// "CannotConnect".
std::string ResultText(TSignupResult result);
// How long a proof contact is tried again while the server's contact threads are all busy.
inline constexpr int kProofBusySeconds = 30;
}  // namespace AccountSignupApi

}  // namespace stow::network
