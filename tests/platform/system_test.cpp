#include "platform/system.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

namespace stow::platform {
namespace {

// Every thread has an id of its own, and so does a forked child's one thread, although the
// thread that forked asked for its own id before.
TEST(CurrentThreadIdTest, IsEachThreadsOwnAlsoInAForkedChild) {
  const uint32_t main_id = CurrentThreadId();
  EXPECT_EQ(main_id, CurrentThreadId());
  uint32_t other = 0;
  std::thread([&] { other = CurrentThreadId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, main_id);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(CurrentThreadId() == static_cast<uint32_t>(::getpid()) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child got the parent's id";
  EXPECT_EQ(CurrentThreadId(), main_id);
}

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
    // Growth takes what was asked, never twice the old room.
    if (size > room && size >= 4 * kMiB) {
      EXPECT_EQ(buffer.capacity(), size);
    }
    const size_t kept = std::min(before, size);
    EXPECT_TRUE(buffer.compare(0, kept, std::string(kept, held)) == 0);
    EXPECT_TRUE(buffer.compare(kept, std::string::npos, std::string(size - kept, '\0')) == 0);
    ++held;
    buffer.assign(size, held);
    before = size;
  }
}

// A filled buffer keeps no memory past its last byte: a huge page that reached past it
// would hold up to 2 MiB that nothing ever writes (where huge pages are on, as here).
TEST(ChunkBuffer, HoldsNoPagePastItsEnd) {
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  for (size_t size : {size_t{5} << 20, (size_t{9} << 20) + 12345, size_t{16} << 20}) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::string buffer;
    SizeChunkBuffer(buffer, size);
    buffer.assign(size, 'x');
    const uintptr_t past = (reinterpret_cast<uintptr_t>(buffer.data()) + size + page - 1) & ~(page - 1);
    // The end of the block the allocator gave the buffer.
    const uintptr_t end = reinterpret_cast<uintptr_t>(buffer.data()) + ::malloc_usable_size(buffer.data());
    // Page by page: an allocator other than the system's (a sanitizer's) may report room
    // that is not mapped at all, which holds nothing either.
    size_t held = 0, pages = 0;
    for (uintptr_t at = past; at + page <= end; at += page, ++pages) {
      unsigned char resident = 0;
      if (::mincore(reinterpret_cast<void*>(at), page, &resident) == 0) held += resident & 1;
    }
    EXPECT_EQ(held, 0u) << "of " << pages << " pages past the end";
  }
}

}  // namespace
}  // namespace stow::platform
