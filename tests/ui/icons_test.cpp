// The picture registry: stable indexes, extension cache, path lookups.
#include <gtest/gtest.h>

#include <QDir>

#include "support/test_support.h"
#include "tests/ui/offscreen_app.h"
#include "ui/widgets/icons.h"

namespace stow::ui {
namespace {

TEST(MyIcon, IndexesAreStableAndCachedByExtension) {
  test::OffscreenApp();
  TMyIcon icons;
  EXPECT_EQ(icons.Count(), ShellIcon::kCount);
  for (int32_t i = 0; i < ShellIcon::kCount; ++i) EXPECT_FALSE(icons.Icon(i).isNull()) << i;
  EXPECT_TRUE(icons.Icon(-1).isNull());

  const int32_t txt = icons.getIconByFileExt("/a/b/notes.TXT");
  EXPECT_EQ(icons.getIconByFileExt("other.txt"), txt);  // one entry per extension
  EXPECT_EQ(icons.getIconByFileExt("/a/Makefile"), ShellIcon::kFile);
  // A missing path is looked up by its extension; an existing folder is a folder.
  EXPECT_EQ(icons.getIconByFilePath("/no/such/dir/x.txt"), txt);
  stow::test::TempDir dir;
  EXPECT_EQ(icons.getIconByFilePath(dir.path()), ShellIcon::kFolder);
  EXPECT_EQ(icons.getLocalFileIcon(dir.path() + "/missing", false), ShellIcon::kFolder);
}

}  // namespace
}  // namespace stow::ui
