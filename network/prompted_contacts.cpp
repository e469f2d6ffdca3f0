#include "network/prompted_contacts.h"

#include <iterator>

namespace stow::network {

bool TPromptedContacts::Take(const std::string& Address, bool IsKnownId) {
  const Clock::time_point now = now_();
  const Clock::time_point oldest = now - kWindow;
  while (!shared_.empty() && shared_.front() <= oldest) shared_.pop_front();
  for (auto it = per_address_.begin(); it != per_address_.end();) {
    while (!it->second.empty() && it->second.front() <= oldest) it->second.pop_front();
    it = it->second.empty() ? per_address_.erase(it) : std::next(it);
  }
  auto mine = per_address_.find(Address);
  const size_t used = mine == per_address_.end() ? 0 : mine->second.size();
  if (used >= kMaxPerAddress) return false;
  while (!evicted_.empty() && evicted_.front() <= oldest) evicted_.pop_front();
  // A full table keeps room for computers that proved more than the id, and for a while for
  // addresses that have not used their share: one of them takes the place of the address
  // counted longest ago, up to a bound on such turns, so that a crowd of claimed addresses
  // cannot make this computer call out without end.
  if (used == 0 && !IsKnownId && per_address_.size() >= kMaxAddresses) {
    if (evicted_.size() >= kMaxTurnedAddresses) return false;
    auto stalest = per_address_.begin();
    for (auto it = per_address_.begin(); it != per_address_.end(); ++it)
      if (it->second.back() < stalest->second.back()) stalest = it;
    per_address_.erase(stalest);
    evicted_.push_back(now);
  }
  if (used >= kOwnShare && !IsKnownId) {
    if (shared_.size() >= kMaxShared) return false;
    shared_.push_back(now);
  }
  per_address_[Address].push_back(now);
  return true;
}

}  // namespace stow::network
