/*
 * Lets one thread wait for an answer that another delivers: both meet in one mutex-guarded table
 * keyed by change id, where a TPending keeps its entry from construction to destruction.
 */
#include "network/password_change_wait.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "core/security_proof.h"

namespace stow::network::PasswordChangeWait {

namespace {

struct TWait {
  std::string account;
  std::optional<TAnswer> answer;
};

struct TWaits {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, TWait> by_id;
};

TWaits& Waits() {
  static TWaits waits;
  return waits;
}

}  // namespace

TPending::TPending(const std::string& Account) : id_(core::SecurityProof::NewChallenge()) {
  if (id_.empty()) return;
  TWaits& w = Waits();
  std::lock_guard<std::mutex> lock(w.mu);
  // Entered before the caller can send the id, so an answer that arrives ahead of Wait is kept.
  w.by_id[id_].account = Account;
}

TPending::~TPending() {
  if (id_.empty()) return;
  TWaits& w = Waits();
  std::lock_guard<std::mutex> lock(w.mu);
  w.by_id.erase(id_);
}

TAnswer TPending::Wait(int Seconds) {
  if (id_.empty()) return TAnswer::kFailed;
  TWaits& w = Waits();
  std::unique_lock<std::mutex> lock(w.mu);
  // This reference stays valid while the wait releases the mutex: a map's other inserts and erases
  // do not move it.
  TWait& wait = w.by_id[id_];
  w.cv.wait_for(lock, std::chrono::seconds(Seconds), [&] { return wait.answer.has_value(); });
  return wait.answer.value_or(TAnswer::kNoAnswer);
}

void TakeAnswer(const std::string& ChangeID, const std::string& Account, const std::string& Result) {
  if (ChangeID.empty()) return;
  TWaits& w = Waits();
  {
    std::lock_guard<std::mutex> lock(w.mu);
    auto it = w.by_id.find(ChangeID);
    // The first answer stands; a repeat changes nothing.
    if (it == w.by_id.end() || it->second.account != Account || it->second.answer) return;
    it->second.answer = Result == "Completed" ? TAnswer::kCompleted : TAnswer::kFailed;
  }
  // All waits share one condition variable, so notify_one could wake only the wrong thread.
  w.cv.notify_all();
}

}  // namespace stow::network::PasswordChangeWait
