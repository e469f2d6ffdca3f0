// The places of a pool counted per source: strangers share a part of the pool, one address
// its share of that part and one key its own share; keys this computer knows pass every
// stranger's bound.
#include "network/source_places.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace stow::network {
namespace {

// Five places, three for strangers, two for the strangers of one address, two for one key.
constexpr TSourcePlaces::TLimits kLimits{5, 3, 2, 2};

// The key comes first and the address second; both are strings, so a swapped pair would still
// compile. The last field marks a key as known.
TPlaceSource Stranger(const std::string& key, const std::string& ip) { return {key, ip, false}; }
TPlaceSource Known(const std::string& key, const std::string& ip) { return {key, ip, true}; }

// Each case fills a fresh pool with the held sources and then asks for one more place. A known key
// skips the strangers' part and the address share, but stays bound by its own key share and by the
// whole pool.
TEST(SourcePlaces, StrangersShareTheirPartByAddressAndKeyAndKnownKeysPassThem) {
  struct Case {
    const char* name;
    std::vector<TPlaceSource> held;
    TPlaceSource newcomer;
    bool taken;
  };
  // Address shares count strangers only: where k, j and a all sit at ip1, just a counts, so b
  // becomes the second of two and fits. In the full pool, three strangers and two known keys make
  // five, which stops even a known key.
  const std::vector<Case> cases = {
      {"a stranger from another address", {Stranger("a", "ip1"), Stranger("b", "ip1")}, Stranger("c", "ip2"), true},
      {"a third stranger of one address, each with a fresh key",
       {Stranger("a", "ip1"), Stranger("b", "ip1")}, Stranger("c", "ip1"), false},
      {"a third place of one key, from a third address",
       {Stranger("a", "ip1"), Stranger("a", "ip2")}, Stranger("a", "ip3"), false},
      {"strangers hold their whole part",
       {Stranger("a", "ip1"), Stranger("b", "ip2"), Stranger("c", "ip3")}, Stranger("d", "ip4"), false},
      {"a known key while strangers hold their whole part",
       {Stranger("a", "ip1"), Stranger("b", "ip2"), Stranger("c", "ip3")}, Known("k", "ip4"), true},
      {"a known key behind an address at its share",
       {Stranger("a", "ip1"), Stranger("b", "ip1")}, Known("k", "ip1"), true},
      {"a known key past its own share", {Known("k", "ip1"), Known("k", "ip2")}, Known("k", "ip3"), false},
      {"a known key in a full pool",
       {Stranger("a", "ip1"), Stranger("b", "ip2"), Stranger("c", "ip3"), Known("k", "ip4"), Known("j", "ip4")},
       Known("m", "ip5"), false},
      {"known keys leave the strangers' part alone",
       {Known("k", "ip1"), Known("j", "ip1"), Stranger("a", "ip1")}, Stranger("b", "ip1"), true},
      {"no key and no address: only the parts count",
       {Stranger("", ""), Stranger("", "")}, Stranger("", ""), true},
  };
  for (const Case& c : cases) {
    auto places = TSourcePlaces::Create(kLimits);
    // Keeps the places taken while the newcomer asks; a place is given back as soon as its pointer
    // goes.
    std::vector<std::unique_ptr<TSourcePlaces::TPlace>> held;
    for (const TPlaceSource& source : c.held) {
      held.push_back(places->Take(source));
      // A held source that did not fit would leave the pool emptier than the case says, and the
      // newcomer's result would prove nothing.
      ASSERT_TRUE(held.back()) << c.name << ": setting up " << source.Key << "@" << source.Ip;
    }
    EXPECT_EQ(places->Take(c.newcomer) != nullptr, c.taken) << c.name;
  }
}

TEST(SourcePlaces, APlaceGivenBackIsFreeAgainForItsSource) {
  auto places = TSourcePlaces::Create(kLimits);
  auto first = places->Take(Stranger("a", "ip1"));
  auto second = places->Take(Stranger("b", "ip1"));
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(places->Take(Stranger("c", "ip1")));
  first.reset();
  // Of the two strangers at ip1 only b is left, so the address has room for one more.
  EXPECT_EQ(places->ReadAddressCount("ip1"), 1u);
  EXPECT_EQ(places->ReadKeyCount("a"), 0u);
  EXPECT_TRUE(places->Take(Stranger("c", "ip1")));  // taken and given back at once
  auto known = places->Take(Known("k", "ip1"));
  ASSERT_TRUE(known);
  known.reset();
  // Only b's place remains. The known key's return must lower the total but not the strangers'
  // count, which it never raised.
  EXPECT_EQ(places->ReadCount(), 1u);
  EXPECT_EQ(places->ReadUnknownCount(), 1u);
}

// A newcomer takes a held place over only where it fits once that place counts no more: an
// address and a key still hold at most their share.
TEST(SourcePlaces, APlaceTakenOverCountsForItsNewSourceOnly) {
  struct Case {
    const char* name;
    std::vector<TPlaceSource> others;  // with |held|, the strangers' whole part
    TPlaceSource held;
    TPlaceSource newcomer;
    bool taken;
  };
  // Two others and the held place fill the strangers' part of three, so a plain Take would fail in
  // each case. With b and c at ip1 and a at ip2, dropping a still leaves ip1 at two, so n is
  // refused there; had a been at ip1, one would remain and n would fit.
  const std::vector<Case> cases = {
      {"a stranger of a new address in place of another address's", {Stranger("b", "ip1"), Stranger("c", "ip2")},
       Stranger("a", "ip2"), Stranger("n", "ip3"), true},
      {"a stranger of an address at its share, in place of another address's",
       {Stranger("b", "ip1"), Stranger("c", "ip1")}, Stranger("a", "ip2"), Stranger("n", "ip1"), false},
      {"a stranger of an address at its share, in place of its own address's",
       {Stranger("b", "ip1"), Stranger("c", "ip2")}, Stranger("a", "ip1"), Stranger("n", "ip1"), true},
      {"a key at its share, in place of another key's", {Stranger("k", "ip1"), Stranger("k", "ip2")},
       Stranger("a", "ip3"), Stranger("k", "ip4"), false},
      {"a key at its share, in place of its own", {Stranger("k", "ip1"), Stranger("b", "ip2")},
       Stranger("k", "ip3"), Stranger("k", "ip4"), true},
  };
  for (const Case& c : cases) {
    auto places = TSourcePlaces::Create(kLimits);
    std::vector<std::unique_ptr<TSourcePlaces::TPlace>> others;
    for (const TPlaceSource& source : c.others) others.push_back(places->Take(source));
    auto held = places->Take(c.held);
    // The indexes need exactly the two others each case lists; a shorter list would be read past
    // its end.
    ASSERT_TRUE(held && others[0] && others[1]) << c.name;
    // Reads the pool anew at each call, for the address and key of both the old and the new
    // source, so a refused takeover can be compared with the state before it.
    auto counts = [&] {
      return std::vector<size_t>{places->ReadAddressCount(c.held.Ip), places->ReadAddressCount(c.newcomer.Ip),
                                 places->ReadKeyCount(c.held.Key), places->ReadKeyCount(c.newcomer.Key)};
    };
    const std::vector<size_t> before = counts();
    // The old holder is passed by reference and lives on, so its later release has to be harmless
    // if the place has moved.
    auto taken = places->TakeOver(*held, c.newcomer);
    EXPECT_EQ(taken != nullptr, c.taken) << c.name;
    // Three either way: a takeover swaps one stranger for another, and a refusal leaves the held
    // one in place.
    EXPECT_EQ(places->ReadUnknownCount(), 3u) << c.name;
    EXPECT_LE(places->ReadAddressCount(c.newcomer.Ip), kLimits.PerAddress) << c.name;
    EXPECT_LE(places->ReadKeyCount(c.newcomer.Key), kLimits.PerKey) << c.name;
    if (!c.taken) {
      EXPECT_EQ(counts(), before) << c.name << ": nothing changed";
    }
    // The old holder gives back only what it still holds, the new one its own.
    held.reset();
    // After a takeover the old holder has nothing left to give back and the count stays at three;
    // after a refusal it still owns its place, so two remain.
    EXPECT_EQ(places->ReadUnknownCount(), c.taken ? 3u : 2u) << c.name;
    taken.reset();
    others.clear();
    EXPECT_EQ(places->ReadCount(), 0u) << c.name;
    EXPECT_EQ(places->ReadUnknownCount(), 0u) << c.name;
    // These lists name each address and key used in the cases above; a case with a new name needs
    // it added here.
    for (const char* ip : {"ip1", "ip2", "ip3", "ip4"}) EXPECT_EQ(places->ReadAddressCount(ip), 0u) << c.name << " " << ip;
    for (const char* key : {"a", "b", "c", "k", "n"}) EXPECT_EQ(places->ReadKeyCount(key), 0u) << c.name << " " << key;
  }
}

TEST(SourcePlaces, APlaceIsTakenOverOnceAndOnlyByItsOwnPool) {
  auto places = TSourcePlaces::Create(kLimits);
  auto other = TSourcePlaces::Create(kLimits);
  auto held = places->Take(Stranger("a", "ip1"));
  ASSERT_TRUE(held);
  // The other pool is empty and has room, so the refusal comes from the place belonging elsewhere.
  EXPECT_FALSE(other->TakeOver(*held, Stranger("n", "ip2")));
  auto first = places->TakeOver(*held, Stranger("n", "ip2"));
  EXPECT_TRUE(first);
  // The place already moved to n, so the old holder has none to pass on, though m's address and
  // key are unused and the pool has room.
  EXPECT_FALSE(places->TakeOver(*held, Stranger("m", "ip3")));
  // Still one, held through first: the takeover moved the place instead of adding a second.
  EXPECT_EQ(places->ReadCount(), 1u);
  EXPECT_EQ(other->ReadCount(), 0u);
}

}  // namespace
}  // namespace stow::network
