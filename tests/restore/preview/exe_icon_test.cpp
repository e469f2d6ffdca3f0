// The first icon of an executable as a one-image icon file.
#include <gtest/gtest.h>

#include "restore/preview/exe_icon.h"
#include "support/preview_fixtures.h"
#include "support/test_support.h"

namespace stow::test {
namespace {

using namespace restore::preview;

// Runs the reader over bytes held in memory, so a test can build or damage an image without a
// file. The source is a local that is gone after the return, so the result has to own its text.
std::optional<std::string> FromBytes(const std::string& bytes) {
  TMemoryByteSource source(bytes);
  return ReadFirstExeIcon(source);
}

// The icon file of one image of |size| with the 16-colour entry IconGroup writes.
std::string IcoOf(int size) {
  const std::string image = IconImage(size);
  std::string out;
  // The six header bytes: reserved 0, type 1 for an icon, then an image count of 1.
  PutLe16(out, 0);
  PutLe16(out, 1);
  PutLe16(out, 1);
  // Width and height take one byte each, so a size of 256 would be written as 0.
  out += static_cast<char>(size);
  out += static_cast<char>(size);
  out += static_cast<char>(16);
  out += '\0';
  PutLe16(out, 1);
  PutLe16(out, 4);
  PutLe32(out, static_cast<uint32_t>(image.size()));
  // The image starts right after the header and the single entry: 6 + 16 = 22.
  PutLe32(out, 22);
  return out + image;
}

TEST(ExeIcon, TestExeGivesItsLargeImageAsOneImageIcon) {
  TempDir dir;
  WriteFile(dir.Sub("tool.exe"), TestExe());
  auto ico = ReadFirstExeIcon(dir.Sub("tool.exe"));
  ASSERT_TRUE(ico);
  EXPECT_EQ(*ico, IcoOf(32));
}

// The distance to 32 decides, not the larger size: with 16 and 64 the distances are 16 and 32, so
// 16 wins.
TEST(ExeIcon, ImageNearestTheLargeIconSizeIsChosen) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, uint16_t>> group;
    std::vector<int> present;  // ids of images the file holds, each of the size the group names
    int expected;              // size of the chosen image, 0 for none
  };
  const Case cases[] = {
      {"largest first", {{48, 1}, {32, 2}, {16, 3}}, {1, 2, 3}, 32},
      {"only a small one", {{16, 1}}, {1}, 16},
      {"nearest of two others", {{16, 1}, {64, 2}}, {1, 2}, 16},
      {"a 256 image stored as 0", {{256, 1}, {48, 2}}, {1, 2}, 48},
      {"missing image: the next best", {{32, 9}, {16, 1}}, {1}, 16},
      {"no image present", {{32, 9}}, {}, 0},
      {"empty group", {}, {}, 0},
  };
  for (const Case& c : cases) {
    std::vector<PeResource> res = {{14, 1, 0x409, IconGroup(c.group)}};
    // Only ids listed in present get an image resource. In {32, 9} with present {1}, the group
    // names image 9 but the file has none, so the choice falls to the next entry.
    for (const auto& [size, id] : c.group)
      for (int p : c.present)
        if (p == id) res.push_back({3, id, 0x409, IconImage(size)});
    auto ico = FromBytes(MakePe(res));
    if (c.expected == 0) {
      EXPECT_FALSE(ico) << c.name;
      continue;
    }
    ASSERT_TRUE(ico) << c.name;
    const std::string image = IconImage(c.expected);
    EXPECT_EQ(ico->substr(22), image) << c.name;
    // Byte 6 is the width, the first byte of the entry. The cast keeps sizes above 127 from
    // comparing as negative where char is signed.
    EXPECT_EQ(static_cast<unsigned char>((*ico)[6]), c.expected % 256) << c.name;
  }
}

TEST(ExeIcon, DeeperColoursWinAmongEqualSizes) {
  std::string group = IconGroup({{32, 1}, {32, 2}});
  // Skips the 6-byte header and the first 14-byte entry; offset 6 in the second is the low byte of
  // its bit count.
  group[6 + 14 + 6] = 32;  // the second entry: 32 bits per pixel
  // The suffix makes the images differ, so the comparison shows which was taken.
  std::string deep = IconImage(32) + "deep";
  auto ico = FromBytes(MakePe({{14, 1, 0x409, group}, {3, 1, 0x409, IconImage(32)}, {3, 2, 0x409, deep}}));
  ASSERT_TRUE(ico);
  EXPECT_EQ(ico->substr(22), deep);
  EXPECT_EQ(ReadLe32(*ico, 14), deep.size()) << "the entry counts the image as stored";
}

// The second group holds the better size, yet 16 is expected: the group is settled before sizes
// are compared.
TEST(ExeIcon, FirstGroupOfTheFileIsUsed) {
  auto ico = FromBytes(MakePe({{14, 101, 0x409, IconGroup({{16, 1}})},
                               {14, 102, 0x409, IconGroup({{32, 2}})},
                               {3, 1, 0x409, IconImage(16)},
                               {3, 2, 0x409, IconImage(32)}}));
  ASSERT_TRUE(ico);
  EXPECT_EQ(*ico, IcoOf(16));
}

TEST(ExeIcon, NoIconGivesNoStream) {
  TempDir dir;
  std::string cursor_group = IconGroup({{32, 1}});
  // Byte 2 is the low byte of the type field, which is 1 for icons.
  cursor_group[2] = 2;  // a cursor group
  const std::pair<const char*, std::string> cases[] = {
      {"no resources", TestExeWithoutResources()},
      {"version only", MakePe({{16, 1, 0x409, VersionResource({})}})},
      {"cursor group", MakePe({{14, 1, 0x409, cursor_group}, {3, 1, 0x409, IconImage(32)}})},
      {"group shorter than its header", MakePe({{14, 1, 0x409, "\0\0"}, {3, 1, 0x409, IconImage(32)}})},
      {"text file", "not a program"},
  };
  for (const auto& [name, bytes] : cases) {
    WriteFile(dir.Sub("f.exe"), bytes);
    EXPECT_FALSE(ReadFirstExeIcon(dir.Sub("f.exe"))) << name;
  }
  EXPECT_FALSE(ReadFirstExeIcon(dir.Sub("missing.exe")));
}

// The count becomes 65535 with one entry behind it, so reading must stop at the end of the
// resource.
TEST(ExeIcon, GroupCountBeyondItsEntriesReadsTheEntriesThere) {
  std::string group = IconGroup({{32, 1}});
  group[4] = static_cast<char>(0xFF);
  group[5] = static_cast<char>(0xFF);
  auto ico = FromBytes(MakePe({{14, 1, 0x409, group}, {3, 1, 0x409, IconImage(32)}}));
  ASSERT_TRUE(ico);
  EXPECT_EQ(*ico, IcoOf(32));
}

// The cap is inclusive: one byte over is refused, and after pop_back the image has exactly
// kMaxExeIconImage bytes and is taken. The filler is no real image, so the reader passes the bytes
// on without decoding them.
TEST(ExeIcon, ImageAboveTheCapGivesNoStream) {
  std::string huge(kMaxExeIconImage + 1, 'x');
  EXPECT_FALSE(FromBytes(MakePe({{14, 1, 0x409, IconGroup({{32, 1}})}, {3, 1, 0x409, huge}})));
  huge.pop_back();
  EXPECT_TRUE(FromBytes(MakePe({{14, 1, 0x409, IconGroup({{32, 1}})}, {3, 1, 0x409, huge}})));
}

}  // namespace
}  // namespace stow::test
