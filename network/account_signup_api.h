#pragma once
// The sign-up of a new account on a server program, as the sign-up window asks for it: a
// connection of its own ("AccountSignup"), the account name and password, one answer.
#include <cstdint>
#include <functional>
#include <optional>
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
  // The account was there before this sign-up, with this very password: nothing was made,
  // and a login with it is taken.
  kExistSamePassword,
  kNotProven,      // the server takes sign-ups only from computers that proved its security id
  kTooMany,        // too many sign-ups lately; WaitMinutes says when one is taken again
  kInvalidName,    // the server does not take that name
  kFailed,         // the server could not make and save the account
  kNoAnswer,       // connected, but the server answered nothing it knows (or nothing in time);
                   // after the whole sign-up: nor could it be found out whether the account is there
  kCannotConnect,  // the host could not be resolved, or the handshake failed
  kIdNotMatched,   // the server checked this computer's security id and it is not the server's
  kProofFailed,    // the security id could not be proved to the server (no verdict came)
  kNoCloudName,    // the server told no cloud name, which salts the proof, and took no proof without
  kStopped,        // stopped by the caller (its stop signal) before it ended: nothing is known
  // The server answered with another key than the one met for it, and the person did not
  // take it: nothing was sent.
  kKeyDeclined,
  // A server this computer had not met: the person did not accept its key; nothing was sent.
  kFirstKeyDeclined,
  // A computer known here, but not as a server of the cloud: nothing was sent.
  kNotAServer,
};

struct TSignupAnswer {
  TSignupResult Result = TSignupResult::kNoAnswer;
  int32_t WaitMinutes = 0;  // kTooMany only
  // The cloud whose proofs the sign-up made: the one the caller chose, or the one the server
  // told when none was chosen, which the login that follows must prove for too.
  std::string CloudName{};
  bool operator==(TSignupResult r) const { return Result == r; }
};

// One proof contact up to the server's verdict on the security answer.
enum class TProofStep {
  kDone,      // the server took the proof
  kBusy,      // the server's contact threads were all busy
  kNoServer,  // no connection could be made
  kCut,       // no verdict came: the connection was cut or timed out
  kRefused,   // the server's verdict: the ids differ
};
// What a login with the new account's name and password tells about it.
enum class TLoginCheck {
  kLoggedIn,       // the account is there with this password
  kNoAccount,      // there is no account of that name
  kOtherPassword,  // the name is there with another password
  kUnknown,        // no answer, or the server turns logins away for now
};

// The steps of one sign-up, so that what follows each outcome does not depend on the
// network. Every member is set.
struct TSignupSteps {
  bool HasId = false;  // this computer has a security id, which is proved before a sign-up
  std::function<TProofStep()> Prove;
  // One sign-up connection: the "SignupResult" body ("" when none came); nullopt when no
  // connection was made.
  std::function<std::optional<std::string>()> Send;
  // A login with the account, which proves the id on its way (kRefused: the ids differ).
  std::function<std::pair<TProofStep, TLoginCheck>()> Check;
  // Before a proof: learns the name of the server's cloud, which salts the proof, where the
  // caller knew none. kDone once it is known, kNoServer without a connection, kCut when the
  // server told none (the proof is then made without a name).
  std::function<TProofStep()> NameCloud;
  // Waits before try |next| (2, 3, ...); false when no further try is made.
  std::function<bool(int next)> Pause;
};

namespace AccountSignupApi {
// The whole sign-up as the window runs it: checks the server's key as a login does (a
// server met for the first time or with a changed key is asked about, and nothing is sent
// before the answer; nothing goes to a computer known but not as a server), proves the security id (when one is set, salted
// with the proof cloud name, or with the name the server tells when none is known), tries
// again after a failed proof, a busy server or no answer, and after no answer (or
// "AccountExist") logs in with the account to find out whether an earlier try made it. A
// server that cannot be reached at the first try is not tried again.
// Blocks for minutes at most; the calling thread's stop signal (core/cancel_signal.h) ends
// it within a moment as kStopped. |port| empty means the server port of the settings.
TSignupAnswer Signup(const std::string& host, const std::string& port, const std::string& account,
                     const std::string& password);
// What Signup decides, on the given steps.
TSignupAnswer RunSignup(const TSignupSteps& steps);
// One sign-up connection without a proof, a retry or a check: the answer as it came.
TSignupAnswer SignupOnce(const std::string& host, const std::string& port, const std::string& account,
                         const std::string& password);
// The answer a "SignupResult" text gives.
TSignupAnswer ReadAnswer(const std::string& body);
// "Completed", "Exist", "ExistSamePassword", "NotProven", "TooMany", "InvalidName", "Failed",
// "NoAnswer", "CannotConnect", "IdNotMatched", "ProofFailed", "NoCloudName", "Stopped",
// "KeyDeclined", "FirstKeyDeclined" or "NotAServer".
std::string ResultText(TSignupResult result);
// How long a proof contact is tried again while the server's contact threads are all busy.
inline constexpr int kProofBusySeconds = 30;
// How many times a sign-up (with its proof) is tried in all.
inline constexpr int kSignupTries = 6;
// A loaded server hashes and saves before it answers: the wait for the answer (and for a
// check's login answer) is longer than the framing's usual read wait.
inline constexpr int kAnswerSeconds = 180;
}  // namespace AccountSignupApi

}  // namespace stow::network
