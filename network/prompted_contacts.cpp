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
  if (used == 0 && per_address_.size() >= kMaxAddresses) return false;
  if (used >= kOwnShare && !IsKnownId) {
    if (shared_.size() >= kMaxShared) return false;
    shared_.push_back(now);
  }
  per_address_[Address].push_back(now);
  return true;
}

}  // namespace stow::network
