#include "network/unproven_contacts.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "network/source_penalty.h"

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
  struct TCandidate {
    uint64_t Id;
    std::string Key, Ip;
    bool PastGrace;
    int Score = 0;
  };
  // Whether a key is known, and an address's record, are asked without the lock, which the
  // end of a socket's opening takes wherever that happens.
  std::vector<TCandidate> candidates;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [id, contact] : contacts_) {
      if (contact.Socket->IsProven() || contact.Place->Source().IsKnown) continue;
      const bool past_grace = contact.Socket->PeerWaitTime() - contact.WaitedBefore >= grace_;
      candidates.push_back({id, contact.Place->Source().Key, contact.Place->Source().Ip, past_grace});
    }
  }
  const int own_score = SourcePenalties().ReadScore(source.Ip);
  for (TCandidate& c : candidates) c.Score = SourcePenalties().ReadScore(c.Ip);
  std::erase_if(candidates, [&](const TCandidate& c) {
    return (!c.PastGrace && c.Score <= own_score) || IsKnownKey(c.Key);
  });
  std::lock_guard<std::mutex> lock(mu_);
  // The worst record first; among equals, at random.
  std::shuffle(candidates.begin(), candidates.end(), random_);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const TCandidate& a, const TCandidate& b) { return a.Score > b.Score; });
  for (const TCandidate& candidate : candidates) {
    auto it = contacts_.find(candidate.Id);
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
