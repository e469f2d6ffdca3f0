#include "network/prompted_contacts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace stow::network {
namespace {

using std::chrono::seconds;
using T = TPromptedContacts;

class PromptedContactsTest : public ::testing::Test {
 protected:
  T::Clock::time_point now_ = T::Clock::now();
  T prompted_{[this] { return now_; }};
  // How many of |n| prompts toward |address| fit now.
  size_t Take(const std::string& address, size_t n, bool known = false) {
    size_t taken = 0;
    for (size_t i = 0; i < n; ++i) taken += prompted_.Take(address, known);
    return taken;
  }
};

// One address's share counts over the last minute, whatever the clock's minutes: a burst
// just before a minute's edge and another just after it take one share between them.
TEST_F(PromptedContactsTest, OneAddressHasOneShareInAnyMinute) {
  EXPECT_EQ(Take("10.0.0.1", 20), T::kMaxPerAddress);
  now_ += seconds(30);
  EXPECT_EQ(Take("10.0.0.1", 20), 0u);
  now_ += T::kWindow - seconds(30);
  EXPECT_EQ(Take("10.0.0.1", 20), T::kMaxPerAddress) << "a minute after the burst";
}

// Sources that spent the allowance in all leave room for a source that has not used its own
// share, and for a computer whose key proved more than the security id.
TEST_F(PromptedContactsTest, SpentAllowanceLeavesRoomForNewSourcesAndKnownComputers) {
  size_t taken = 0;
  for (int a = 1; a <= 8; ++a) taken += Take("10.0.0." + std::to_string(a), 20);
  // Eight addresses: each its own share, the rest of the allowance to the first comers.
  EXPECT_EQ(taken, 8 * T::kOwnShare + T::kMaxShared);
  EXPECT_EQ(Take("10.0.0.1", 1), 0u);
  EXPECT_EQ(Take("10.0.0.99", 20), T::kOwnShare) << "a new source's own share";
  EXPECT_EQ(Take("10.0.0.98", 20, true), T::kMaxPerAddress) << "a known computer draws on no allowance";
  now_ += T::kWindow;
  EXPECT_EQ(Take("10.0.0.1", 20), T::kMaxPerAddress) << "the minute has passed";
}

// However many addresses a flood claims, what this computer dials in a minute stays bounded;
// until that bound, a full table still gives a new address its own share, and a computer
// that proved more than the security id is never turned away by a full table.
TEST_F(PromptedContactsTest, AFullTableStillServesNewcomersAndKnownComputersWithinABound) {
  auto address = [](size_t a) { return "10.1." + std::to_string(a / 200) + "." + std::to_string(a % 200); };
  size_t taken = 0;
  for (size_t a = 0; a < T::kMaxAddresses; ++a) taken += Take(address(a), 1);
  EXPECT_EQ(taken, T::kMaxAddresses);
  now_ += seconds(1);
  EXPECT_EQ(Take("10.9.0.1", 20), T::kMaxPerAddress) << "a newcomer to a full table";
  EXPECT_EQ(Take("10.9.0.2", 20), T::kMaxPerAddress) << "another";
  for (size_t a = T::kMaxAddresses; a < T::kMaxAddresses + T::kMaxTurnedAddresses + 50; ++a)
    taken += Take(address(a), 1);
  EXPECT_EQ(taken, T::kMaxAddresses + T::kMaxTurnedAddresses - 2) << "the turns a minute are bounded";
  EXPECT_EQ(Take("10.9.0.3", 1), 0u);
  EXPECT_EQ(Take("10.9.0.4", 20, true), T::kMaxPerAddress) << "a known computer";
  now_ += T::kWindow;
  EXPECT_EQ(Take("10.9.0.3", 1), 1u) << "the minute has passed";
}

}  // namespace
}  // namespace stow::network
