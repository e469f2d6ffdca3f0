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

// However many addresses a flood claims, only so many are counted in a minute: what this
// computer dials in all stays bounded.
TEST_F(PromptedContactsTest, TheAddressesOfAMinuteAreBounded) {
  size_t taken = 0;
  for (size_t a = 0; a < T::kMaxAddresses + 50; ++a)
    taken += Take("10.1." + std::to_string(a / 200) + "." + std::to_string(a % 200), 1);
  EXPECT_EQ(taken, T::kMaxAddresses);
}

}  // namespace
}  // namespace stow::network
