#pragma once
// Account passwords are kept only as marked Argon2id strings ("stored forms").
//
// Whether a text is a stored form is decided by where it came from, never by its shape:
// a password typed at sign-up, login or a client's change is always hashed or verified as
// it is, so a password that looks like a hash, or like the mark, works like any other.
// Only values read back from the state file or sent by a proven server are stored forms;
// StoredForm reads them, including the forms of older files and servers.
//
// At most kMaxRunning hashes (hash or verify) run at once, each holding the Argon2id memory
// limit; up to kMaxWaiting callers wait for a turn and any further caller is refused.
#include <functional>
#include <string>

namespace stow::server::PasswordHash {

// Leads every stored form: "{" cannot start an Argon2id string, so the mark also tells
// today's forms from the unmarked ones that older files and servers hold.
inline constexpr char kMark[] = "{STOW-PW1}";

inline constexpr int kMaxRunning = 2;
inline constexpr int kMaxWaiting = 32;

// The stored form of the typed |password| (interactive limits); empty when hashing failed
// or too many callers wait already.
std::string Hash(const std::string& password);
// Whether the typed |password| matches |stored| (a stored form, marked or an older unmarked
// Argon2id string); false for any other |stored|, and when too many callers wait already.
bool Verify(const std::string& stored, const std::string& password);
// Whether |text| is a stored form of today (the mark, then an Argon2id string).
bool IsStoredHash(const std::string& text);
// Whether |text| is an unmarked Argon2id string (an older file's or server's stored form).
bool IsLegacyHash(const std::string& text);
// A value from a stored context as today's stored form: a marked form stays, an unmarked
// Argon2id string gets the mark, anything else is a password an older program kept in the
// clear and is hashed. Empty when that hash fails.
std::string StoredForm(const std::string& stored_value);

// Test hooks: what the gate holds, and a function run inside each computation while it
// holds its turn (so a test can keep turns taken without timing).
struct TGateState {
  int Running = 0;
  int Waiting = 0;
  int Peak = 0;  // most computations at once since the last reset
  int Refused = 0;
};
TGateState ReadGateState();
void ResetGatePeak();
void SetInsideHookForTest(std::function<void()> hook);

}  // namespace stow::server::PasswordHash
