// The version details of an executable: strings of the first translation, the fixed
// information, and what damaged images and resources give.
#include <gtest/gtest.h>

#include "restore/preview/version_info.h"
#include "support/preview_fixtures.h"
#include "support/test_support.h"

namespace stow::test {
namespace {

using namespace restore::preview;

// The byte source ends with this call while tests go on querying the result, so a TVerInfoRes must
// keep what it needs from the source. A null error means the caller does not want the message.
std::optional<TVerInfoRes> FromBytes(const std::string& bytes, std::string* error = nullptr) {
  TMemoryByteSource source(bytes);
  return TVerInfoRes::Create(source, error);
}

// Builds an image whose sole resource is of type 16, the version type. The id is a parameter so
// that a test can move the resource away from the usual 1.
std::string ExeWithVersion(const std::string& resource, uint16_t id = 1) {
  return MakePe({{16, id, 0x409, resource}});
}

// Takes the block tree before it is serialised, which lets a test falsify lengths or drop children
// first.
std::string ExeWithVersion(const VersionBlock& root) { return ExeWithVersion(WriteVersionBlock(root)); }

// GetPreDefKeyString reads the string table, while GetFileVersion, GetProductVersion, GetFileOS
// and FileFlags read the fixed information. Flags 0x0B are 0x01 debug, 0x02 pre-release and 0x08
// private build; the list comes in the reader's own order, not in bit order.
TEST(ExeVersion, TestExeGivesTheDetailsThePreviewShows) {
  TempDir dir;
  WriteFile(dir.Sub("tool.exe"), TestExe());
  auto info = TVerInfoRes::Create(dir.Sub("tool.exe"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->GetPreDefKeyString(TVerInfoType::viFileVersion), "2.3.4.5");
  EXPECT_EQ(info->GetPreDefKeyString(TVerInfoType::viFileDescription), "Stowhaven test tool");
  EXPECT_EQ(info->GetPreDefKeyString(TVerInfoType::viLegalCopyright), "© 2024 Test");
  EXPECT_EQ(info->GetFileVersion(), "2.3.4.5");
  EXPECT_EQ(info->GetProductVersion(), "2.3.4.5");
  EXPECT_EQ(info->GetFileOS(), "Designed for Win32 API, running on Windows/NT");
  // Mask 0x3F, flags 0x0B.
  EXPECT_EQ(info->FileFlags(), (std::vector<std::string>{"Pre-release", "Private build", "Debug"}));
  EXPECT_EQ(info->FileName(), dir.Sub("tool.exe"));
}

// In a PE32+ image the data directories start 112 bytes into the optional header instead of 96, so
// the resource slot has to be located according to the header's magic number.
TEST(ExeVersion, SixtyFourBitImageReadsTheSame) {
  auto info = FromBytes(MakePe({{16, 1, 0x409, VersionResource({})}}, /*pe32plus=*/true));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->GetPreDefKeyString(TVerInfoType::viFileVersion), "2.3.4.5");
}

// Every failure to open or parse gives the same message, so a caller cannot tell a missing file
// from a program without a version. The note beginning with MZ is shorter than the 64-byte DOS
// header, so its header offset at 0x3C lies past the end.
TEST(ExeVersion, FileWithoutVersionResourceHasNoVersionInfo) {
  TempDir dir;
  const std::pair<const char*, std::string> cases[] = {
      {"no resources", TestExeWithoutResources()},
      {"icon only", MakePe({{14, 1, 0x409, IconGroup({{32, 1}})}, {3, 1, 0x409, IconImage(32)}})},
      {"text file", "MZ is how this note starts, but it is no program.\n"},
      {"empty file", ""},
  };
  for (const auto& [name, bytes] : cases) {
    WriteFile(dir.Sub("f.exe"), bytes);
    // Declared inside the loop, so that a message left by one case cannot satisfy the next.
    std::string error;
    EXPECT_FALSE(TVerInfoRes::Create(dir.Sub("f.exe"), &error)) << name;
    EXPECT_EQ(error, "No Version Info Available.") << name;
  }
  std::string error;
  EXPECT_FALSE(TVerInfoRes::Create(dir.Sub("missing.exe"), &error));
  EXPECT_EQ(error, "No Version Info Available.");
  EXPECT_FALSE(TVerInfoRes::Create(dir.path(), &error)) << "a folder";
}

// An absent key and a key with an empty value both read as empty text. GetUserDefKeyString looks
// up any name, including keys outside the TVerInfoType set.
TEST(ExeVersion, MissingStringGivesEmptyText) {
  VersionSpec spec;
  spec.Strings = {{"FileVersion", "1.0"}, {"LegalCopyright", ""}, {"PrivateBuild", "nightly"}};
  auto info = FromBytes(ExeWithVersion(VersionResource(spec)));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->GetPreDefKeyString(TVerInfoType::viFileDescription), "");
  EXPECT_EQ(info->GetPreDefKeyString(TVerInfoType::viLegalCopyright), "");
  EXPECT_EQ(info->GetUserDefKeyString("PrivateBuild"), "nightly");
  EXPECT_EQ(info->GetUserDefKeyString("Nonexistent"), "");
}

TEST(ExeVersion, OnlyTheFirstTranslationsTableIsRead) {
  VersionSpec spec;
  // The table key is eight hex digits, language then code page: 0407 is German and 04b0 is 1200,
  // Unicode. A mismatch with the translation does not stop creation; the strings just read as
  // empty.
  spec.Table = "040704b0";  // German strings, while the translation names English
  auto info = FromBytes(ExeWithVersion(VersionResource(spec)));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->GetPreDefKeyString(TVerInfoType::viFileVersion), "");

  spec.Table = "040904B0";  // keys match without regard to letter case
  info = FromBytes(ExeWithVersion(VersionResource(spec)));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->GetPreDefKeyString(TVerInfoType::viFileVersion), "2.3.4.5");
}

// The format counts a string's value in 16-bit units, so a byte count is twice as large. The
// reader must not take the surplus as text, or characters beyond the value would be appended.
TEST(ExeVersion, ValueLengthCountedInBytesReadsTheSame) {
  VersionBlock root = VersionRoot({});
  // The path runs from the root through the string information and its first table to the single
  // strings.
  for (VersionBlock& s : root.Children[0].Children[0].Children) s.ValueLength = static_cast<int>(s.Value.size());
  auto info = FromBytes(ExeWithVersion(root));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->GetPreDefKeyString(TVerInfoType::viFileDescription), "Stowhaven test tool");
  EXPECT_EQ(info->GetPreDefKeyString(TVerInfoType::viLegalCopyright), "© 2024 Test");
}

// The resource is found by its type; id 1 is not required.
TEST(ExeVersion, ResourceUnderAnotherIdIsStillRead) {
  auto info = FromBytes(ExeWithVersion(VersionResource({}), 7));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->GetFileVersion(), "2.3.4.5");
}

// The high word of FileOS names the system it runs on and the low word the environment it is
// designed for. So 0x30003 splits into 0x30000, 32-bit OS/2, and 0x3, 32-bit PM. A value such as
// 0x7 that matches no known pair gives Unknown.
TEST(ExeVersion, TargetSystemNames) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0x1, "Designed for 16-bit Windows"},
      {0x4, "Designed for 32-bit Windows"},
      {0x10001, "Designed for 16-bit Windows, running on MS-DOS"},
      {0x30003, "Designed for 32-bit PM, running on 32-bit OS/2"},
      {0x40000, "Designed for Windows NT"},
      {0x7, "Unknown"},
  };
  for (const auto& [os, text] : cases) {
    VersionSpec spec;
    spec.FileOS = os;
    spec.Flags = 0x20;
    // Each half holds two unsigned 16-bit parts: 0x000A and 0x0000 give 10.0, 0xFFFF and 0x0001
    // give 65535.1.
    spec.FileVersionMS = 0x000A0000;
    spec.FileVersionLS = 0xFFFF0001;
    auto info = FromBytes(ExeWithVersion(VersionResource(spec)));
    ASSERT_TRUE(info) << os;
    EXPECT_EQ(info->GetFileOS(), text) << os;
    EXPECT_EQ(info->FileFlags(), std::vector<std::string>{"Special build"});
    EXPECT_EQ(info->GetFileVersion(), "10.0.65535.1");
  }
}

// Version blocks whose lengths lie: each must end in the documented result, never a read
// outside the resource or an endless walk.
TEST(ExeVersion, DamagedVersionBlocks) {
  // A case sets either error or description: with an error, creation must fail with that text,
  // otherwise the reader must exist and the description is compared.
  struct Case {
    const char* name;
    void (*damage)(VersionBlock& root);
    const char* error;        // nullptr: the reader is made
    const char* description;  // what the description then reads
  };
  // Damage to the root, the fixed information or the translation prevents creation, while damage
  // among the strings only costs text. The fixed information needs 52 bytes, so 40 are too few,
  // and a translation needs 4 bytes for language and code page. A string of length 0 or 1 cannot
  // carry the walk forward, so the walk has to end there.
  const Case cases[] = {
      {"no translation", [](VersionBlock& r) { r.Children[1].Children.clear(); }, "No language info.", nullptr},
      {"short fixed information", [](VersionBlock& r) { r.Value.resize(40); }, "No fixed file info", nullptr},
      {"root shorter than its header", [](VersionBlock& r) { r.Length = 4; }, "Cannot obtain version info.", nullptr},
      {"root longer than the resource", [](VersionBlock& r) { r.Length = 0xFFF0; }, "Cannot obtain version info.",
       nullptr},
      {"table past its parent", [](VersionBlock& r) { r.Children[0].Children[0].Length = 0x4000; }, nullptr, ""},
      {"string of length zero", [](VersionBlock& r) { r.Children[0].Children[0].Children[0].Length = 0; }, nullptr,
       ""},
      {"string of length one", [](VersionBlock& r) { r.Children[0].Children[0].Children[0].Length = 1; }, nullptr, ""},
      {"string value past its block",
       [](VersionBlock& r) { r.Children[0].Children[0].Children[1].ValueLength = 0x7FFF; }, nullptr,
       "Stowhaven test tool"},
      {"translation value too short", [](VersionBlock& r) { r.Children[1].Children[0].Value.resize(2); },
       "No language info.", nullptr},
  };
  for (const Case& c : cases) {
    // A fresh tree for each case, since damage changes it in place.
    VersionBlock root = VersionRoot({});
    c.damage(root);
    std::string error;
    auto info = FromBytes(ExeWithVersion(root), &error);
    if (c.error) {
      EXPECT_FALSE(info) << c.name;
      EXPECT_EQ(error, c.error) << c.name;
    } else {
      ASSERT_TRUE(info) << c.name;
      EXPECT_EQ(info->GetPreDefKeyString(TVerInfoType::viFileDescription), c.description) << c.name;
    }
  }
}

// Offsets into the image MakePe writes for one version resource: the root directory with
// one entry, the name and language directories, the data entry.
constexpr size_t kRootCounts = kPeResourceFileAt + 12;
// A directory starts with 16 bytes, the last four being its two entry counts, and its 8-byte
// entries follow.
constexpr size_t kTypeEntry = kPeResourceFileAt + 16;
// Each directory here has one entry and so takes 16 + 8 = 24 bytes. Two of them precede the
// language directory, whose entry begins at 24 + 24 + 16 = 64.
constexpr size_t kLangEntry = kPeResourceFileAt + 24 + 24 + 16;
// Follows the third directory, at 72. Its first field is the data's address and the next, at +4,
// its size.
constexpr size_t kDataEntry = kPeResourceFileAt + 24 + 24 + 24;
// The signature takes 4 bytes and the file header 20.
constexpr size_t kOptionalHeader = kPeHeaderAt + 24;
// 224 is the PE32 optional header: 96 bytes and 16 directory slots of 8. These offsets do not fit
// a PE32+ image.
constexpr size_t kSectionTable = kOptionalHeader + 224;
// Section headers are 40 bytes long, so this is the second one. Its raw size is at +16 and its
// file offset at +20.
constexpr size_t kResourceSection = kSectionTable + 40;

// Overwrites four bytes in little-endian order without changing the length, so the other offsets
// stay valid. The string must already reach at + 4.
void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}

// These cases patch the finished file, where the block tests alter the tree before it is written.
TEST(ExeVersion, DamagedImagesHaveNoVersionInfo) {
  struct Case {
    const char* name;
    void (*damage)(std::string& pe);
  };
  // The slot count at +92 set to 2 leaves slots 0 and 1, so the resource slot, number 2 at 96 + 2
  // * 8, is absent. In a directory entry the top bit marks a subdirectory and the rest is an
  // offset from the section start, so 0x80000000 points back to the root. The reader must hold to
  // three levels, or such an entry would lead it round in circles.
  const Case cases[] = {
      {"header offset past the file", [](std::string& pe) { Put32(pe, 0x3C, 0xFFFFFFF0); }},
      {"header offset at the end", [](std::string& pe) { Put32(pe, 0x3C, static_cast<uint32_t>(pe.size() - 4)); }},
      {"no sections", [](std::string& pe) { Put16(pe, kPeHeaderAt + 6, 0); }},
      {"too many sections", [](std::string& pe) { Put16(pe, kPeHeaderAt + 6, 0xFFFF); }},
      {"optional header too short", [](std::string& pe) { Put16(pe, kPeHeaderAt + 20, 8); }},
      {"optional header past the file", [](std::string& pe) { Put16(pe, kPeHeaderAt + 20, 0xFFFF); }},
      {"unknown optional header", [](std::string& pe) { Put16(pe, kOptionalHeader, 0x107); }},
      {"no resource directory slot", [](std::string& pe) { Put32(pe, kOptionalHeader + 92, 2); }},
      {"resource address outside every section",
       [](std::string& pe) { Put32(pe, kOptionalHeader + 96 + 16, 0x9000); }},
      {"resource section past the file", [](std::string& pe) { Put32(pe, kResourceSection + 20, 0xFFFFFE00); }},
      {"resource section of no bytes", [](std::string& pe) { Put32(pe, kResourceSection + 16, 0); }},
      {"directory counts at their maximum", [](std::string& pe) { Put32(pe, kRootCounts, 0xFFFFFFFF); }},
      {"type entry without its directory flag",
       [](std::string& pe) { Put32(pe, kTypeEntry + 4, static_cast<uint32_t>(kDataEntry - kPeResourceFileAt)); }},
      {"type directory pointing at the root", [](std::string& pe) { Put32(pe, kTypeEntry + 4, 0x80000000u); }},
      {"language entry pointing at a fourth level", [](std::string& pe) { Put32(pe, kLangEntry + 4, 0x80000000u); }},
      {"language entry past the section", [](std::string& pe) { Put32(pe, kLangEntry + 4, 0x7FFFFFF0); }},
      {"data address past the file", [](std::string& pe) { Put32(pe, kDataEntry, 0xFFFFFFF0); }},
      {"data size past the file", [](std::string& pe) { Put32(pe, kDataEntry + 4, 0xFFFFFFFF); }},
      {"data before the section", [](std::string& pe) { Put32(pe, kDataEntry, 0x1FFC); }},
  };
  const std::string good = ExeWithVersion(VersionResource({}));
  // Guards the table below: were the base image unreadable, each case would pass without its
  // damage being tested.
  ASSERT_TRUE(FromBytes(good)) << "the undamaged image";
  for (const Case& c : cases) {
    // Damage goes into a copy, so that cases do not add up.
    std::string pe = good;
    c.damage(pe);
    std::string error;
    EXPECT_FALSE(FromBytes(pe, &error)) << c.name;
    EXPECT_EQ(error, "No Version Info Available.") << c.name;
  }
}

}  // namespace
}  // namespace stow::test
