#include "server/password_hash.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <sodium.h>

#include "core/daily_log.h"

namespace stow::server::PasswordHash {

namespace {

bool Ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = sodium_init() >= 0; });
  return ready;
}

// Each computation holds the memory limit (64 MiB): a flood of sign-ups or logins must
// queue for a few turns rather than hold that much each.
class TGate {
 public:
  bool Enter() {
    std::unique_lock<std::mutex> lock(mu_);
    if (state_.Running >= kMaxRunning) {
      if (state_.Waiting >= kMaxWaiting) {
        ++state_.Refused;
        // One line per burst: a flood must not flood the log too.
        if (!refusing_) core::WriteLog("Password checks refused: too many at once");
        refusing_ = true;
        return false;
      }
      ++state_.Waiting;
      free_.wait(lock, [this] { return state_.Running < kMaxRunning; });
      --state_.Waiting;
    }
    ++state_.Running;
    state_.Peak = std::max(state_.Peak, state_.Running);
    refusing_ = false;
    return true;
  }

  void Leave() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      --state_.Running;
    }
    free_.notify_one();
  }

  TGateState Read() {
    std::lock_guard<std::mutex> lock(mu_);
    return state_;
  }

  void ResetPeak() {
    std::lock_guard<std::mutex> lock(mu_);
    state_.Peak = state_.Running;
    state_.Refused = 0;
  }

  void SetHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mu_);
    hook_ = std::move(hook);
  }

  std::function<void()> Hook() {
    std::lock_guard<std::mutex> lock(mu_);
    return hook_;
  }

 private:
  std::mutex mu_;
  std::condition_variable free_;
  TGateState state_;
  bool refusing_ = false;
  std::function<void()> hook_;
};

TGate& Gate() {
  static TGate gate;
  return gate;
}

// Runs |compute| in a turn of the gate; false when no turn was given.
template <class F>
bool InTurn(F&& compute) {
  TGate& gate = Gate();
  if (!gate.Enter()) return false;
  if (auto hook = gate.Hook()) hook();
  compute();
  gate.Leave();
  return true;
}

const std::string& Mark() {
  static const std::string mark = kMark;
  return mark;
}

// The Argon2id string inside a stored form (marked or not); empty when it is none.
std::string ArgonPart(const std::string& stored) {
  if (IsStoredHash(stored)) return stored.substr(Mark().size());
  if (IsLegacyHash(stored)) return stored;
  return {};
}

}  // namespace

std::string Hash(const std::string& password) {
  if (!Ready()) return {};
  char out[crypto_pwhash_STRBYTES];
  int rc = -1;
  if (!InTurn([&] {
        rc = crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                               crypto_pwhash_MEMLIMIT_INTERACTIVE);
      }))
    return {};
  if (rc != 0) return {};  // out of memory
  return Mark() + out;
}

bool Verify(const std::string& stored, const std::string& password) {
  const std::string argon = ArgonPart(stored);
  if (argon.empty() || !Ready()) return false;
  int rc = -1;
  if (!InTurn([&] { rc = crypto_pwhash_str_verify(argon.c_str(), password.data(), password.size()); })) return false;
  return rc == 0;
}

bool IsLegacyHash(const std::string& text) {
  static const std::string prefix = crypto_pwhash_argon2id_STRPREFIX;
  // The verifier reads a NUL-ended string of at most STRBYTES.
  return text.size() > prefix.size() && text.size() < crypto_pwhash_STRBYTES &&
         text.compare(0, prefix.size(), prefix) == 0 && text.find('\0') == std::string::npos;
}

bool IsStoredHash(const std::string& text) {
  return text.compare(0, Mark().size(), Mark()) == 0 && IsLegacyHash(text.substr(Mark().size()));
}

std::string StoredForm(const std::string& stored_value) {
  if (IsStoredHash(stored_value)) return stored_value;
  if (IsLegacyHash(stored_value)) return Mark() + stored_value;
  return Hash(stored_value);
}

TGateState ReadGateState() { return Gate().Read(); }

void ResetGatePeak() { Gate().ResetPeak(); }

void SetInsideHookForTest(std::function<void()> hook) { Gate().SetHook(std::move(hook)); }

}  // namespace stow::server::PasswordHash
