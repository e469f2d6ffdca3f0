/*
 * Checks that getMountRoot climbs to the top folder of a path's file system, and that a missing or
 * relative path gives an empty text.
 */
#include <gtest/gtest.h>

#include "core/my_hard_disk.h"
#include "support/test_support.h"

namespace stow::core {
namespace {

TEST(MountRoot, HighestFolderOfTheSameFileSystem) {
  EXPECT_EQ(MyHardDisk::getMountRoot("/"), "/");
  EXPECT_EQ(MyHardDisk::getMountRoot("/proc/self"), "/proc") << "proc is a file system of its own";
  EXPECT_EQ(MyHardDisk::getMountRoot("/no/such/folder"), "");
  EXPECT_EQ(MyHardDisk::getMountRoot("relative"), "");
  test::TempDir dir;
  std::string root = MyHardDisk::getMountRoot(dir.path() + "/");
  ASSERT_FALSE(root.empty());
  // The added slash keeps "/tmp" from passing as the holder of "/tmpx".
  EXPECT_TRUE(dir.path().rfind(root == "/" ? "/" : root + "/", 0) == 0) << root << " holds " << dir.path();
}

}  // namespace
}  // namespace stow::core
