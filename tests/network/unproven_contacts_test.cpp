// Strangers on a pool's places make room for a newcomer: one whose address has a worse record
// of contacts ended without a login than the newcomer's, the worst first, or one that has kept
// this computer waiting past the grace, chosen among those whose leaving lets the newcomer
// fit; never a known key, a proven connection, or one that answers promptly from an address
// with no worse record.
#include "network/unproven_contacts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "network/proven_keys.h"
#include "network/source_penalty.h"
#include "platform/socket.h"

namespace stow::network {
namespace {

using namespace std::chrono_literals;

constexpr auto kGrace = 500ms;

// A connected pair on loopback: the accepted end is the contact's, the other the peer's.
struct Pair {
  std::unique_ptr<TcpSocket> contact, peer;
};
Pair Connect(platform::TcpListener& listener) {
  Pair p;
  p.peer = platform::ConnectTcp("127.0.0.1", listener.port(), 5000);
  p.contact = listener.Accept(5000);
  return p;
}

// The contact's end waits longer than the grace for a peer that sends nothing.
void WaitPastGrace(TcpSocket& contact) { EXPECT_EQ(contact.WaitReadable(800), 0); }

TEST(UnprovenContacts, OnlyAStrangerThatKeptThisComputerWaitingMakesRoom) {
  enum class Kind {
    kSlow,              // waited past the grace since it was counted
    kPrompt,            // its peer's line was there when it was read
    kSlowBefore,        // waited past the grace, but before it was counted
    kSlowKnown,         // waited, with a key this computer knows
    kSlowKeyProven,     // waited, with a key that proved the link secret since it took its place
    kSlowIdProven,      // waited, with a key that proved only the security id since
    kSlowProven,        // waited, and its connection proved itself
  };
  struct Held {
    Kind kind;
    const char* key;
    const char* ip;
    int ends = 0;  // contacts of its address that ended without a login
  };
  struct Case {
    const char* name;
    std::vector<Held> held;
    TPlaceSource newcomer;
    int dropped;  // index into |held|, -1: none
    int newcomer_ends = 0;
  };
  const std::vector<Case> cases = {
      {"a slow stranger", {{Kind::kSlow, "a", "ip1"}}, {"n", "ipn", false}, 0},
      {"a stranger that answers promptly", {{Kind::kPrompt, "a", "ip1"}}, {"n", "ipn", false}, -1},
      {"a stranger slow only before it took its place", {{Kind::kSlowBefore, "a", "ip1"}}, {"n", "ipn", false}, -1},
      {"a slow known key", {{Kind::kSlowKnown, "a", "ip1"}}, {"n", "ipn", false}, -1},
      {"a slow stranger whose key proved the link secret since", {{Kind::kSlowKeyProven, "a", "ip1"}},
       {"n", "ipn", false}, -1},
      {"a slow stranger whose key proved only the id since", {{Kind::kSlowIdProven, "a", "ip1"}}, {"n", "ipn", false},
       0},
      {"a slow stranger whose connection proved itself", {{Kind::kSlowProven, "a", "ip1"}}, {"n", "ipn", false}, -1},
      {"the slow one beside the others",
       {{Kind::kPrompt, "a", "ip1"}, {Kind::kSlowKnown, "b", "ip2"}, {Kind::kSlow, "c", "ip3"},
        {Kind::kSlowProven, "d", "ip4"}},
       {"n", "ipn", false},
       2},
      {"the one of the newcomer's own address, where that address holds its share",
       {{Kind::kSlow, "a", "ip1"}, {Kind::kSlow, "b", "ip2"}, {Kind::kSlow, "c", "ip3"}},
       {"n", "ip2", false},
       1},
      {"none where only another key's leaving would make room, the newcomer's key at its share",
       {{Kind::kSlow, "a", "ip1"}, {Kind::kPrompt, "n", "ip2"}}, {"n", "ip3", false}, -1},
      {"a prompt stranger of an address with a worse record", {{Kind::kPrompt, "a", "ip1", 1}}, {"n", "ipn", false},
       0},
      {"a prompt stranger of an address with a record no worse than the newcomer's",
       {{Kind::kPrompt, "a", "ip1", 2}}, {"n", "ipn", false}, -1, 2},
      {"the worst record first",
       {{Kind::kPrompt, "a", "ip1", 1}, {Kind::kPrompt, "b", "ip2", 3}, {Kind::kSlow, "c", "ip3"}},
       {"n", "ipn", false},
       1},
  };
  platform::TcpListener listener;
  ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProvenKeys::Clear();
    SourcePenalties().Clear();
    for (int i = 0; i < c.newcomer_ends; ++i) SourcePenalties().Failed(c.newcomer.Ip, "timed out");
    // The pool is full; one place freed fits the newcomer unless its address or key is at its share.
    const size_t n = c.held.size();
    auto places = TSourcePlaces::Create({n, n, 1, 1});
    auto contacts = TUnprovenContacts::Create(kGrace);
    std::vector<Pair> pairs;
    std::vector<std::unique_ptr<TSourcePlaces::TPlace>> held;
    std::vector<uint64_t> ids;
    std::vector<std::thread> waits;
    for (const Held& h : c.held) {
      for (int i = 0; i < h.ends; ++i) SourcePenalties().Failed(h.ip, "timed out");
      pairs.push_back(Connect(listener));
      TcpSocket& contact = *pairs.back().contact;
      ASSERT_TRUE(pairs.back().peer && pairs.back().contact);
      if (h.kind == Kind::kSlowBefore) WaitPastGrace(contact);
      held.push_back(places->Take({h.key, h.ip, h.kind == Kind::kSlowKnown}));
      ASSERT_TRUE(held.back());
      ids.push_back(contacts->Add(contact, *held.back()));
      if (h.kind == Kind::kPrompt) {
        ASSERT_TRUE(pairs.back().peer->SendAll("line\n", 5));
        std::string line;
        EXPECT_EQ(contact.ReadLine(&line, 100, std::chrono::steady_clock::now() + 5s), TcpSocket::LineStatus::kOk);
      }
      if (h.kind == Kind::kSlowKeyProven) ProvenKeys::Record(h.key, true, true);
      if (h.kind == Kind::kSlowIdProven) ProvenKeys::Record(h.key, true, false);
      if (h.kind == Kind::kSlowProven) contact.MarkProven();
      if (h.kind != Kind::kPrompt && h.kind != Kind::kSlowBefore) waits.emplace_back([&contact] { WaitPastGrace(contact); });
    }
    for (auto& t : waits) t.join();

    auto taken = contacts->TakeFromOne(*places, c.newcomer);
    EXPECT_EQ(taken != nullptr, c.dropped >= 0);
    for (size_t i = 0; i < n; ++i)
      EXPECT_EQ(pairs[i].contact->IsOpen(), static_cast<int>(i) != c.dropped) << "contact " << i;
    // The dropped contact's owner ends as usual: it gives back nothing, the newcomer its place.
    for (size_t i = 0; i < n; ++i) {
      contacts->Forget(ids[i]);
      held[i].reset();
    }
    EXPECT_EQ(places->ReadCount(), taken ? 1u : 0u);
    taken.reset();
    EXPECT_EQ(places->ReadCount(), 0u);
    EXPECT_EQ(places->ReadUnknownCount(), 0u);
  }
  ProvenKeys::Clear();
  SourcePenalties().Clear();
}

// A socket handed on (and ended elsewhere) or proven leaves the count by itself: nothing is
// left that points at it.
TEST(UnprovenContacts, AContactLeavesTheCountWhenItsOpeningEnds) {
  platform::TcpListener listener;
  ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
  auto places = TSourcePlaces::Create({2, 2, 2, 2});
  auto contacts = TUnprovenContacts::Create(kGrace);
  Pair ended = Connect(listener), proven = Connect(listener);
  ASSERT_TRUE(ended.contact && proven.contact);
  auto place1 = places->Take({"a", "ip1", false});
  auto place2 = places->Take({"b", "ip1", false});
  contacts->Add(*ended.contact, *place1);
  contacts->Add(*proven.contact, *place2);
  ASSERT_EQ(contacts->ReadSize(), 2u);
  ended.contact.reset();
  EXPECT_EQ(contacts->ReadSize(), 1u);
  proven.contact->MarkProven();
  EXPECT_EQ(contacts->ReadSize(), 0u);
  WaitPastGrace(*proven.contact);
  EXPECT_FALSE(contacts->TakeFromOne(*places, {"n", "ip2", false}));
}

}  // namespace
}  // namespace stow::network
