#include "platform/system.h"

#include <gtest/gtest.h>

#include <string>

namespace stow::platform {
namespace {

// Each step sizes the buffer, checks that what it held before is still there and what it
// gained is zero, then fills it with the step's own byte for the next step.
TEST(ChunkBuffer, KeepsWhatItHeldAndZeroesWhatItGains) {
  const size_t kMiB = 1 << 20;
  const size_t steps[] = {100, 5 * kMiB, 9 * kMiB, kMiB, 9 * kMiB, 0, 8 * kMiB + 3, 17 * kMiB};
  std::string buffer;
  char held = 'a';
  size_t before = 0;
  for (size_t size : steps) {
    SCOPED_TRACE("size " + std::to_string(size) + " after " + std::to_string(before));
    const size_t room = buffer.capacity();
    SizeChunkBuffer(buffer, size);
    ASSERT_EQ(buffer.size(), size);
    // Growth takes what was asked and the huge-page margin, never twice the old room.
    if (size > room && size >= 4 * kMiB) {
      EXPECT_LE(buffer.capacity(), size + 2 * kMiB + 4096);
    }
    const size_t kept = std::min(before, size);
    EXPECT_TRUE(buffer.compare(0, kept, std::string(kept, held)) == 0);
    EXPECT_TRUE(buffer.compare(kept, std::string::npos, std::string(size - kept, '\0')) == 0);
    ++held;
    buffer.assign(size, held);
    before = size;
  }
}

}  // namespace
}  // namespace stow::platform
