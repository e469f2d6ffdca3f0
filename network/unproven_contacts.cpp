#include "network/unproven_contacts.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace stow::network {

std::shared_ptr<TUnprovenContacts> TUnprovenContacts::Create(std::chrono::steady_clock::duration grace) {
  return std::shared_ptr<TUnprovenContacts>(new TUnprovenContacts(grace));
}

uint64_t TUnprovenContacts::Add(TcpSocket& socket, TSourcePlaces::TPlace& place) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    id = next_id_++;
    contacts_.emplace(id, TContact{&socket, &place, socket.PeerWaitTime()});
  }
  // The socket may outlive its owner (a dialogue hands it on): its end forgets it here, the
  // last moment it is alive.
  socket.SetOpening(socket.OpeningWaitSeconds(), [self = shared_from_this(), id] { self->Forget(id); });
  return id;
}

void TUnprovenContacts::Forget(uint64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  contacts_.erase(id);
}

std::unique_ptr<TSourcePlaces::TPlace> TUnprovenContacts::TakeFromOne(TSourcePlaces& places,
                                                                      const TPlaceSource& source) {
  // Whether a key is known is asked without the lock, which the end of a socket's opening
  // takes wherever that happens.
  std::vector<std::pair<uint64_t, std::string>> slow;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [id, contact] : contacts_) {
      if (contact.Socket->IsProven() || contact.Place->Source().IsKnown) continue;
      if (contact.Socket->PeerWaitTime() - contact.WaitedBefore < grace_) continue;
      slow.emplace_back(id, contact.Place->Source().Key);
    }
  }
  std::erase_if(slow, [](const auto& contact) { return IsKnownKey(contact.second); });
  std::lock_guard<std::mutex> lock(mu_);
  std::shuffle(slow.begin(), slow.end(), random_);
  for (const auto& candidate : slow) {
    auto it = contacts_.find(candidate.first);
    if (it == contacts_.end() || it->second.Socket->IsProven()) continue;
    std::unique_ptr<TSourcePlaces::TPlace> place = places.TakeOver(*it->second.Place, source);
    if (!place) continue;
    it->second.Socket->Close();
    contacts_.erase(it);
    return place;
  }
  return nullptr;
}

size_t TUnprovenContacts::ReadSize() {
  std::lock_guard<std::mutex> lock(mu_);
  return contacts_.size();
}

}  // namespace stow::network
