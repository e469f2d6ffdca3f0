#pragma once
// The contacts that a datagram or an unproven caller prompts this computer to make (a proof
// contact, a ping): anyone can send such a prompt, from any address it claims, so they are
// counted over the last minute. Each address has a share; past its first few, an address's
// contacts also draw on one allowance in all, so that a source that spent its own share, or
// many that spent theirs, leave room for sources that have not, and for computers whose keys
// proved more than the security id. Not thread-safe: the owner's lock guards it.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>

namespace stow::network {

class TPromptedContacts {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::seconds kWindow{60};
  // Toward one address; of those, its own that draw on no allowance; the allowance in all;
  // and the addresses counted at once.
  static constexpr size_t kMaxPerAddress = 8;
  static constexpr size_t kOwnShare = 2;
  static constexpr size_t kMaxShared = 30;
  static constexpr size_t kMaxAddresses = 64;
  // Addresses a full table turns out for newcomers within the window.
  static constexpr size_t kMaxTurnedAddresses = 192;

  explicit TPromptedContacts(std::function<Clock::time_point()> now = Clock::now) : now_(std::move(now)) {}

  // Whether one more prompted contact toward |Address| fits (and counts it). |IsKnownId|: the
  // computer it goes to proved more than the security id, so it draws on no allowance.
  bool Take(const std::string& Address, bool IsKnownId);

 private:
  std::function<Clock::time_point()> now_;
  // At most kMaxAddresses, and the computers that proved more than the id beyond that.
  std::map<std::string, std::deque<Clock::time_point>> per_address_;
  std::deque<Clock::time_point> shared_;
  std::deque<Clock::time_point> evicted_;
};

}  // namespace stow::network
