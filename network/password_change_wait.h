#pragma once
// A client's password changes waiting for the master's answer ("acs_cpr"). The change is
// named by a random id that only this computer and the master see, so no other computer can
// answer it. Any thread.
#include <string>

namespace stow::network {

namespace PasswordChangeWait {

// What the master said of a change.
enum class TAnswer {
  kCompleted,  // stored by the master
  kFailed,     // not made
  kNoAnswer,   // nothing within the wait: made or not, this computer cannot tell
};

// A change of |Account|'s password being waited for; its id goes into the "acs_cp" sent.
class TPending {
 public:
  explicit TPending(const std::string& Account);
  ~TPending();
  TPending(const TPending&) = delete;
  TPending& operator=(const TPending&) = delete;
  // Empty when the secure random source failed (the change must not be sent then).
  const std::string& ChangeID() const { return id_; }
  // Waits up to |Seconds| for the answer.
  TAnswer Wait(int Seconds);

 private:
  std::string id_;
};

// The master's answer; one for an id nobody waits for, or for another account, is ignored.
void TakeAnswer(const std::string& ChangeID, const std::string& Account, const std::string& Result);

}  // namespace PasswordChangeWait

}  // namespace stow::network
