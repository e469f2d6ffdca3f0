/*
 * Hands out the places of a pool and keeps the counts that its limits are checked against. Take
 * and TakeOver check with Fits and record with Count under one lock, so two callers cannot both
 * get the last place. The returned TPlace keeps the pool alive and, unless it was handed over,
 * counts itself out through Give when destroyed.
 */
#include "network/source_places.h"

#include "network/peer_model.h"
#include "network/proven_keys.h"

namespace stow::network {

namespace {

void Drop(std::map<std::string, size_t>& counts, const std::string& name) {
  auto it = counts.find(name);
  // Erasing at zero keeps the map to names that hold a place now, so it does not grow with each
  // source ever seen.
  if (it != counts.end() && --it->second == 0) counts.erase(it);
}

size_t CountOf(const std::map<std::string, size_t>& counts, const std::string& name) {
  auto it = counts.find(name);
  return it == counts.end() ? 0 : it->second;
}

}  // namespace

bool IsKnownKey(const std::string& Key) {
  return !Key.empty() && (ProvenKeys::IsServerProven(Key) || TNetPcReadIsKeyProven().get(Key));
}

TPlaceSource SourceOf(const TcpSocket& socket) {
  TPlaceSource source;
  source.Key = socket.PeerKey();
  source.Ip = socket.RemoteIp();
  // The check for an empty key matters: a missing peer key would otherwise equal a missing own key
  // and pass as known.
  source.IsKnown = IsKnownKey(source.Key) || (!source.Key.empty() && source.Key == socket.OwnKey());
  return source;
}

TSourcePlaces::TPlace::~TPlace() { places_->Give(*this); }

std::shared_ptr<TSourcePlaces> TSourcePlaces::Create(TLimits limits) {
  return std::shared_ptr<TSourcePlaces>(new TSourcePlaces(limits));
}

bool TSourcePlaces::Fits(const TPlaceSource& source) {
  if (all_ >= limits_.All) return false;
  if (!source.Key.empty() && CountOf(by_key_, source.Key) >= limits_.PerKey) return false;
  if (source.IsKnown) return true;
  return unknown_ < limits_.Unknown && (source.Ip.empty() || CountOf(by_address_, source.Ip) < limits_.PerAddress);
}

// The same source must be counted out as was counted in. TPlace therefore keeps its own copy, and
// a key that becomes known meanwhile does not upset the counts.
void TSourcePlaces::Count(const TPlaceSource& source, bool in) {
  auto step = [in](size_t& count) { in ? ++count : --count; };
  auto step_name = [in](std::map<std::string, size_t>& counts, const std::string& name) {
    if (name.empty()) return;
    if (in)
      ++counts[name];
    else
      Drop(counts, name);
  };
  step(all_);
  step_name(by_key_, source.Key);
  if (source.IsKnown) return;
  step(unknown_);
  step_name(by_address_, source.Ip);
}

std::unique_ptr<TSourcePlaces::TPlace> TSourcePlaces::Take(const TPlaceSource& source) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!Fits(source)) return nullptr;
  Count(source, true);
  return std::unique_ptr<TPlace>(new TPlace(shared_from_this(), source));
}

std::unique_ptr<TSourcePlaces::TPlace> TSourcePlaces::TakeOver(TPlace& held, const TPlaceSource& source) {
  std::lock_guard<std::mutex> lock(mu_);
  // The pool is compared first, because handed_over_ of another pool's place is guarded by that
  // pool's mutex.
  if (held.places_.get() != this || held.handed_over_) return nullptr;
  // |held| is counted out before the check, so a full pool can still swap: with 10 of 10 held, the
  // count goes to 9, |source| fits, and it returns to 10.
  Count(held.source_, false);
  if (!Fits(source)) {
    Count(held.source_, true);
    return nullptr;
  }
  held.handed_over_ = true;
  Count(source, true);
  return std::unique_ptr<TPlace>(new TPlace(shared_from_this(), source));
}

void TSourcePlaces::Give(TPlace& place) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!place.handed_over_) Count(place.source_, false);
}

size_t TSourcePlaces::ReadCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return all_;
}

size_t TSourcePlaces::ReadUnknownCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return unknown_;
}

size_t TSourcePlaces::ReadAddressCount(const std::string& ip) {
  std::lock_guard<std::mutex> lock(mu_);
  return CountOf(by_address_, ip);
}

size_t TSourcePlaces::ReadKeyCount(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  return CountOf(by_key_, key);
}

}  // namespace stow::network
