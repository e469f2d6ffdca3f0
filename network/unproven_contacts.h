#pragma once
// The contacts of a pool that hold a place while their peer has proved nothing yet. Once the
// pool has no place for a newcomer, one of them makes room: one whose address has a worse
// record of contacts that ended without a login than the newcomer's (network/source_penalty.h),
// the worst first, else one that has kept this computer waiting for its lines longer than a
// short grace, chosen at random. A genuine peer answers each line at once, so a crowd that
// holds places by answering slowly, or by failing and dialling again, no longer shuts every
// newcomer out. A known key, a proven connection, and one that answers promptly from an
// address with no worse record keep their place.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>

#include "network/socket_util.h"
#include "network/source_places.h"

namespace stow::network {

class TUnprovenContacts : public std::enable_shared_from_this<TUnprovenContacts> {
 public:
  static std::shared_ptr<TUnprovenContacts> Create(std::chrono::steady_clock::duration grace);

  // Counts |socket|, which holds |place|, among the contacts that may make room, until its
  // opening ends (proof, EndOpening or destruction) or Forget. The owner calls Forget before
  // it destroys |place|. The socket's opening deadline is cleared here (its opening starts
  // anew): set it after.
  uint64_t Add(TcpSocket& socket, TSourcePlaces::TPlace& place);
  void Forget(uint64_t id);

  // A place of |places| for |source| taken over from a contact whose leaving makes |source| fit
  // and that may make room for it (above): its connection is closed, and it leaves this
  // count. Null when no such contact is there.
  std::unique_ptr<TSourcePlaces::TPlace> TakeFromOne(TSourcePlaces& places, const TPlaceSource& source);

  size_t ReadSize();

 private:
  explicit TUnprovenContacts(std::chrono::steady_clock::duration grace) : grace_(grace) {}
  struct TContact {
    TcpSocket* Socket;              // alive while counted: its opening's end forgets it
    TSourcePlaces::TPlace* Place;   // alive while counted: its owner forgets it first
    std::chrono::steady_clock::duration WaitedBefore;  // what its socket waited before it was counted
  };

  const std::chrono::steady_clock::duration grace_;
  std::mutex mu_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, TContact> contacts_;
  std::mt19937 random_{std::random_device{}()};
};

}  // namespace stow::network
