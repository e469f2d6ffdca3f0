#include "network/source_penalty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace stow::network {
namespace {

using std::chrono::seconds;

// A record read against a clock the test moves.
class SourcePenaltyTest : public ::testing::Test {
 protected:
  TSourcePenalties::Clock::time_point now_ = TSourcePenalties::Clock::now();
  TSourcePenalties penalties_{[this] { return now_; }};
};

// A source may end a few contacts without a login; after that each further end makes its
// next contacts wait twice as long as the one before, up to the longest wait; a source that
// stays quiet long enough is forgotten.
TEST_F(SourcePenaltyTest, EndsPastTheFreeOnesWaitADoublingTime) {
  const std::string ip = "10.0.0.7";
  for (int end = 1; end <= TSourcePenalties::kFreeEnds; ++end) {
    penalties_.Failed(ip, "timed out");
    EXPECT_FALSE(penalties_.IsWaiting(ip)) << "end " << end << " is free";
  }
  EXPECT_EQ(penalties_.ReadScore(ip), TSourcePenalties::kFreeEnds);
  seconds expected = TSourcePenalties::kFirstWait;
  for (int end = TSourcePenalties::kFreeEnds + 1; end <= TSourcePenalties::kFreeEnds + 12; ++end) {
    SCOPED_TRACE("end " + std::to_string(end));
    penalties_.Failed(ip, "wrong security id");
    EXPECT_TRUE(penalties_.IsWaiting(ip));
    now_ += expected - seconds(1);
    EXPECT_TRUE(penalties_.IsWaiting(ip)) << "still within " << expected.count() << " s";
    now_ += seconds(1);
    EXPECT_FALSE(penalties_.IsWaiting(ip)) << "over after " << expected.count() << " s";
    expected = std::min(expected * 2, TSourcePenalties::kMaxWait);
  }
  EXPECT_EQ(expected, TSourcePenalties::kMaxWait) << "the waits reached the longest";
  EXPECT_EQ(penalties_.ReadScore("10.0.0.8"), 0) << "another address has no record";
  now_ += TSourcePenalties::kForget;
  EXPECT_EQ(penalties_.ReadScore(ip), 0) << "forgotten";
  penalties_.Failed(ip, "timed out");
  EXPECT_FALSE(penalties_.IsWaiting(ip)) << "starts afresh";
}

// Told busy, a genuine computer pauses before it asks again; a source that dials again at
// once counts each such redial as a contact that ended without a login.
TEST_F(SourcePenaltyTest, DiallingAgainAtOnceAfterABusyAnswerCounts) {
  const std::string patient = "10.0.1.1", hasty = "10.0.1.2";
  for (int i = 0; i < 10; ++i) {
    penalties_.ToldBusy(patient);
    penalties_.ToldBusy(hasty);
    now_ += TSourcePenalties::kBusyRedial / 4;
    penalties_.ToldBusy(hasty);
    now_ += std::chrono::milliseconds(100);
  }
  EXPECT_EQ(penalties_.ReadScore(patient), 0) << "paused a tenth of a second each time";
  EXPECT_EQ(penalties_.ReadScore(hasty), 10);
  EXPECT_TRUE(penalties_.IsWaiting(hasty));
}

// Failed proofs of the link secret wait from the first, per address and per key; a proof of
// it clears both; the contacts' record is another.
TEST_F(SourcePenaltyTest, FailedLinkSecretProofsPauseTheirAddressAndTheirKey) {
  penalties_.SecretFailed("10.0.0.7", "key-a");
  EXPECT_TRUE(penalties_.IsSecretWaiting("10.0.0.7", "key-b")) << "the address";
  EXPECT_TRUE(penalties_.IsSecretWaiting("10.0.0.9", "key-a")) << "the key";
  EXPECT_FALSE(penalties_.IsSecretWaiting("10.0.0.9", "key-b"));
  EXPECT_FALSE(penalties_.IsWaiting("10.0.0.7")) << "no contact ended";
  now_ += TSourcePenalties::kFirstSecretWait;
  EXPECT_FALSE(penalties_.IsSecretWaiting("10.0.0.7", "key-a"));
  penalties_.SecretFailed("10.0.0.7", "key-c");
  now_ += TSourcePenalties::kFirstSecretWait;
  EXPECT_TRUE(penalties_.IsSecretWaiting("10.0.0.7", "")) << "the second waits twice as long";
  EXPECT_EQ(penalties_.ReadSecretFailures("10.0.0.7"), 2);
  penalties_.SecretProven("10.0.0.7", "key-a");
  EXPECT_FALSE(penalties_.IsSecretWaiting("10.0.0.7", "key-a"));
  EXPECT_EQ(penalties_.ReadSecretFailures("10.0.0.7"), 0);
}

// A flood from ever new addresses keeps the table bounded: the record forgotten soonest
// makes room, and a source that waits long keeps its record.
TEST_F(SourcePenaltyTest, TheTableStaysBoundedAndKeepsTheLongestWaits) {
  const std::string worst = "10.1.0.1";
  for (int i = 0; i < TSourcePenalties::kFreeEnds + 8; ++i) penalties_.Failed(worst, "timed out");
  for (size_t i = 0; i < TSourcePenalties::kMaxRecords + 100; ++i)
    penalties_.Failed("10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250), "timed out");
  EXPECT_TRUE(penalties_.IsWaiting(worst));
  EXPECT_EQ(penalties_.ReadScore(worst), TSourcePenalties::kFreeEnds + 8);
  EXPECT_EQ(penalties_.ReadScore("10.2.0.0"), 0) << "one of the oldest made room";
}

}  // namespace
}  // namespace stow::network
