#include "network/source_places.h"

#include "network/peer_model.h"
#include "network/proven_keys.h"

namespace stow::network {

namespace {

void Drop(std::map<std::string, size_t>& counts, const std::string& name) {
  auto it = counts.find(name);
  if (it != counts.end() && --it->second == 0) counts.erase(it);
}

size_t CountOf(const std::map<std::string, size_t>& counts, const std::string& name) {
  auto it = counts.find(name);
  return it == counts.end() ? 0 : it->second;
}

}  // namespace

bool IsKnownKey(const std::string& Key) {
  return !Key.empty() &&
         (ProvenKeys::IsIdProven(Key) || ProvenKeys::IsServerProven(Key) || TNetPcReadIsKeyProven().get(Key));
}

TPlaceSource SourceOf(const TcpSocket& socket) {
  TPlaceSource source;
  source.Key = socket.PeerKey();
  source.Ip = socket.RemoteIp();
  source.IsKnown = IsKnownKey(source.Key) || (!source.Key.empty() && source.Key == socket.OwnKey());
  return source;
}

TSourcePlaces::TPlace::~TPlace() { places_->Give(source_); }

std::shared_ptr<TSourcePlaces> TSourcePlaces::Create(TLimits limits) {
  return std::shared_ptr<TSourcePlaces>(new TSourcePlaces(limits));
}

std::unique_ptr<TSourcePlaces::TPlace> TSourcePlaces::Take(const TPlaceSource& source) {
  std::lock_guard<std::mutex> lock(mu_);
  if (all_ >= limits_.All) return nullptr;
  if (!source.Key.empty() && CountOf(by_key_, source.Key) >= limits_.PerKey) return nullptr;
  if (!source.IsKnown) {
    if (unknown_ >= limits_.Unknown) return nullptr;
    if (!source.Ip.empty() && CountOf(by_address_, source.Ip) >= limits_.PerAddress) return nullptr;
    ++unknown_;
    if (!source.Ip.empty()) ++by_address_[source.Ip];
  }
  ++all_;
  if (!source.Key.empty()) ++by_key_[source.Key];
  return std::unique_ptr<TPlace>(new TPlace(shared_from_this(), source));
}

void TSourcePlaces::Give(const TPlaceSource& source) {
  std::lock_guard<std::mutex> lock(mu_);
  --all_;
  if (!source.Key.empty()) Drop(by_key_, source.Key);
  if (!source.IsKnown) {
    --unknown_;
    if (!source.Ip.empty()) Drop(by_address_, source.Ip);
  }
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
