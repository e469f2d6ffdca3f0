#pragma once
// The places of a pool behind a listener (contact threads, storage connections), counted per
// source: the caller's key and its address. Keys cost nothing, so a share per key alone
// bounds nothing: callers whose keys this computer does not know share a part of the pool,
// one address at most its share of that part, and each key at most its own share. Keys it
// knows (proven in this run, or pinned with a proof) are served from the whole pool and no
// address's share holds them back, so that no crowd of strangers keeps them out.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "network/socket_util.h"

namespace stow::network {

// A key this computer knows: it proved the servers' link secret in this run, or it is pinned
// to a computer for which it proved more than the security id before (a login, a proven
// server's word); or it is this computer's own (SourceOf). A pin taken on first use is
// anyone's, and so is a proof of the id alone: whoever holds the id makes such keys at will.
// Empty: unknown.
bool IsKnownKey(const std::string& Key);

// Who holds a place: a key (may be empty: then no key share counts it), an address (may be
// empty likewise) and whether the key is known.
struct TPlaceSource {
  std::string Key;
  std::string Ip;
  bool IsKnown = false;
};
// The source of an accepted connection.
TPlaceSource SourceOf(const TcpSocket& socket);

class TSourcePlaces : public std::enable_shared_from_this<TSourcePlaces> {
 public:
  struct TLimits {
    size_t All = 0;         // places in all
    size_t Unknown = 0;     // of those, what unknown keys may hold together
    size_t PerAddress = 0;  // what the unknown keys of one address may hold
    size_t PerKey = 0;      // what one key may hold
  };

  // A place, given back when destroyed.
  class TPlace {
   public:
    ~TPlace();
    TPlace(const TPlace&) = delete;
    TPlace& operator=(const TPlace&) = delete;
    const TPlaceSource& Source() const { return source_; }

   private:
    friend class TSourcePlaces;
    TPlace(std::shared_ptr<TSourcePlaces> places, TPlaceSource source)
        : places_(std::move(places)), source_(std::move(source)) {}
    std::shared_ptr<TSourcePlaces> places_;
    TPlaceSource source_;
    bool handed_over_ = false;  // under places_->mu_: its place is another's now
  };

  static std::shared_ptr<TSourcePlaces> Create(TLimits limits);

  // A place for |source|; null when it would pass one of the limits.
  std::unique_ptr<TPlace> Take(const TPlaceSource& source);
  // |held|'s place (one of this pool's) for |source| at once, where |source| fits once |held|
  // counts no more; |held| then gives nothing back. Null, with nothing changed, when |source|
  // would not fit or |held| was handed over before. |held| must be alive for the call.
  std::unique_ptr<TPlace> TakeOver(TPlace& held, const TPlaceSource& source);

  // What is held: in all, by unknown keys, by the unknown keys of |ip|, by |key|.
  size_t ReadCount();
  size_t ReadUnknownCount();
  size_t ReadAddressCount(const std::string& ip);
  size_t ReadKeyCount(const std::string& key);
  const TLimits& Limits() const { return limits_; }

 private:
  explicit TSourcePlaces(TLimits limits) : limits_(limits) {}
  void Give(TPlace& place);
  // mu_ held: whether |source| fits now; counts |source| in or out.
  bool Fits(const TPlaceSource& source);
  void Count(const TPlaceSource& source, bool in);

  const TLimits limits_;
  std::mutex mu_;
  size_t all_ = 0;
  size_t unknown_ = 0;
  std::map<std::string, size_t> by_address_;  // unknown keys' places only
  std::map<std::string, size_t> by_key_;
};

}  // namespace stow::network
