// Tags of mp3 (ID3v1 trailer) and WMA (ASF header) files.
#include <gtest/gtest.h>

#include "restore/preview/mp3_id3v1.h"
#include "restore/preview/wma_tag.h"
#include "support/preview_fixtures.h"
#include "support/test_support.h"

namespace stow::test {
namespace {

using namespace restore::preview;

// Feeds built mp3 and ASF bytes to the two tag readers and checks the field text, the return value
// and where reading stops. Inputs come from temporary files or from a memory source, and both
// routes must agree on the result. The mp3 cases vary what lies in the last 128 bytes. The ASF
// cases change stored types, lengths and object sizes by overwriting bytes at known offsets. No
// test depends on another; only the last one reads twice with the same tag object.
std::string Nul(const std::string& utf8) { return Utf16(utf8) + std::string(2, '\0'); }

// Low byte first, as ASF stores numbers: Le(7, 2) gives 07 00. The cast keeps the low 8 bits of
// each shift, and width must stay within 8 because shifting a 64-bit value by 64 is undefined.
std::string Le(uint64_t v, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out += static_cast<char>(v >> (8 * i));
  return out;
}

// The tag comes back even when the read fails, so a caller that passes no ok sees only the fields.
TWma_Tag WmaOf(const std::string& bytes, bool* ok = nullptr) {
  TWma_Tag tag;
  TMemoryByteSource source(bytes);
  const bool read = tag.ReadFromSource(source);
  if (ok) *ok = read;
  return tag;
}

// ---- mp3 ----

TEST(Mp3Tag, NulPaddedTrailerGivesTheFieldsUpToTheirNul) {
  TempDir dir;
  WriteFile(dir.Sub("song.mp3"), TestMp3());
  TMP3Info info(dir.Sub("song.mp3"));
  ASSERT_TRUE(info.GetMp3Info());
  EXPECT_TRUE(info.hasTag());
  EXPECT_EQ(info.title(), "Blue Song");
  EXPECT_EQ(info.Artist(), "Ann");
  EXPECT_EQ(info.Album(), "Café Days") << "code page 1252 into UTF-8";
  EXPECT_EQ(info.Year(), "1999");
  EXPECT_EQ(info.Comment(), "ok");
  EXPECT_EQ(info.Genre(), "");
}

TEST(Mp3Tag, FullFieldsAndTrailingBlanksAreKept) {
  // A 30-character title fills its field and leaves no room for a NUL, so the field width has to
  // end it. The first three album bytes lie in 0x80 to 0x9F, where code page 1252 differs from
  // Latin-1, so a plain Latin-1 conversion would fail here.
  Id3Fields tag{std::string(30, 'T'), "Artist   ", "\x80\x99\x9F\xFF", "20", "x"};
  const std::string mp3 = MakeMp3(500, &tag);
  TMemoryByteSource source(mp3);
  TMP3Info info("in memory");
  ASSERT_TRUE(info.GetMp3Info(source));
  EXPECT_EQ(info.title(), std::string(30, 'T'));
  EXPECT_EQ(info.Artist(), "Artist   ");
  EXPECT_EQ(info.Album(), "€™Ÿÿ");
  EXPECT_EQ(info.Year(), "20");
}

TEST(Mp3Tag, FileWithoutTrailerGivesEmptyFields) {
  TempDir dir;
  WriteFile(dir.Sub("plain.mp3"), TestMp3WithoutTag());
  TMP3Info info(dir.Sub("plain.mp3"));
  // A missing trailer is not a failure: the read succeeds and hasTag() alone tells the difference.
  // A file too short to hold a trailer makes the read itself fail.
  EXPECT_TRUE(info.GetMp3Info());
  EXPECT_FALSE(info.hasTag());
  EXPECT_EQ(info.title() + info.Artist() + info.Album() + info.Year(), "");
}

TEST(Mp3Tag, FileShorterThanATrailerOrMissingGivesEmptyFields) {
  TempDir dir;
  const std::string tagged = TestMp3();
  // The trailer alone reads; one byte less cannot hold it.
  for (size_t size : {size_t{0}, size_t{3}, size_t{127}}) {
    // Keeps the last bytes, where the trailer lies. Size 0 starts at the end of the string, which
    // substr allows, and gives an empty file.
    WriteFile(dir.Sub("short.mp3"), tagged.substr(tagged.size() - size));
    TMP3Info info(dir.Sub("short.mp3"));
    EXPECT_FALSE(info.GetMp3Info()) << size;
    EXPECT_FALSE(info.hasTag()) << size;
    EXPECT_EQ(info.title(), "") << size;
  }
  WriteFile(dir.Sub("tag.mp3"), tagged.substr(tagged.size() - 128));
  TMP3Info exact(dir.Sub("tag.mp3"));
  EXPECT_TRUE(exact.GetMp3Info());
  EXPECT_EQ(exact.title(), "Blue Song");

  TMP3Info missing(dir.Sub("missing.mp3"));
  EXPECT_FALSE(missing.GetMp3Info());
  TMP3Info folder(dir.path());
  EXPECT_FALSE(folder.GetMp3Info());
}

// ---- wma ----

TEST(WmaTag, TestWmaGivesItsTags) {
  TempDir dir;
  WriteFile(dir.Sub("song.wma"), TestWma());
  TWma_Tag tag;
  ASSERT_TRUE(tag.ReadFromFile(dir.Sub("song.wma")));
  EXPECT_EQ(tag.Title(), "Night Drive") << "without the stored NUL";
  EXPECT_EQ(tag.Artist(), "Kay");
  EXPECT_EQ(tag.Copyright(), "(c) Kay");
  EXPECT_EQ(tag.Description(), "demo");
  EXPECT_EQ(tag.AlbumTitle(), "Roads");
  EXPECT_EQ(tag.Year(), "2004");
  EXPECT_EQ(tag.TrackNumber(), "7") << "a 32-bit number";
  EXPECT_EQ(tag.Version(), "12.0.1");
  EXPECT_EQ(tag.Genre(), "") << "the unknown WM/Mood fills nothing";
  // Joined and compared once: the result is empty only if all five fields are.
  EXPECT_EQ(tag.Track() + tag.URL() + tag.UserWebURL() + tag.Lyrics() + tag.EncodedBy(), "");
}

TEST(WmaTag, TrackNumberOfEveryStoredType) {
  // The middle value is the stored type code, 0 to 5. Type 1 bytes are still read as UTF-16 text,
  // and numbers become decimal text.
  const std::pair<const char*, AsfDescriptor> cases[] = {
      {"text", {"WM/TrackNumber", 0, Nul("7")}},
      {"text without NUL", {"WM/TrackNumber", 0, Utf16("7")}},
      {"bytes", {"WM/TrackNumber", 1, Nul("7")}},
      {"bool", {"WM/TrackNumber", 2, Le(7, 4)}},
      {"32-bit", {"WM/TrackNumber", 3, Le(7, 4)}},
      {"64-bit", {"WM/TrackNumber", 4, Le(7, 8)}},
      {"16-bit", {"WM/TrackNumber", 5, Le(7, 2)}},
      {"32-bit in a 16-bit length", {"WM/TrackNumber", 3, Le(7, 2)}},
  };
  for (const auto& [name, d] : cases) {
    // A second descriptor after it shows the value was passed by its stored length.
    TWma_Tag tag = WmaOf(AsfFile({AsfExtendedContentDescription({d, {"WM/Year", 0, Nul("1987")}})}));
    EXPECT_EQ(tag.TrackNumber(), "7") << name;
    EXPECT_EQ(tag.Year(), "1987") << name;
  }
  // A number of a length no number has is passed over.
  TWma_Tag odd = WmaOf(AsfFile({AsfExtendedContentDescription(
      {{"WM/TrackNumber", 3, Le(7, 3)}, {"WM/Track", 3, Le(6, 4)}})}));
  EXPECT_EQ(odd.TrackNumber(), "");
  // Track is read from the next descriptor, so the odd value was stepped over by its three bytes.
  EXPECT_EQ(odd.Track(), "6");
}

TEST(WmaTag, NotAnAsfFileGivesFalse) {
  TempDir dir;
  bool ok = true;
  WmaOf(TestMp3(), &ok);
  EXPECT_FALSE(ok);
  // The ASF header object takes 30 bytes: a 16-byte GUID, an 8-byte size, a 4-byte count and 2
  // reserved bytes.
  std::string tiny = TestWma().substr(0, 29);
  WmaOf(tiny, &ok);
  EXPECT_FALSE(ok) << "shorter than the header object";
  std::string small_header = TestWma();
  // Bytes 16 to 23 hold the header's own size, low byte first. The loop clears the upper seven so
  // that the value is exactly 29.
  small_header[16] = 29;
  for (int i = 17; i < 24; ++i) small_header[i] = 0;
  WmaOf(small_header, &ok);
  EXPECT_FALSE(ok) << "a header object smaller than itself";
  TWma_Tag tag;
  EXPECT_FALSE(tag.ReadFromFile(dir.Sub("missing.wma")));
}

// Objects and strings whose sizes lie: the walk stops (or skips the object) without reading
// outside, and keeps what it found before.
TEST(WmaTag, DamagedSizesEndTheWalkAndKeepWhatWasFound) {
  const std::string title = AsfContentDescription({"Before", "", "", "", ""});
  const std::string album = AsfExtendedContentDescription({{"WM/AlbumTitle", 0, Nul("After")}});
  struct Case {
    const char* name;
    std::vector<std::string> objects;
    const char* title;
    const char* album;
  };
  std::string long_string = title;
  // Offset 24 is the first byte after an object's GUID and size. In this object the title length
  // stands there; in the extended one below, the descriptor count does.
  long_string[24] = static_cast<char>(0xF0);  // title length 0xFFF0... past the object
  long_string[25] = static_cast<char>(0xFF);
  std::string counted = album;
  counted[24] = static_cast<char>(0xFF);  // 65535 descriptors, one stored
  counted[25] = static_cast<char>(0xFF);
  std::string value_past = AsfExtendedContentDescription(
      {{"WM/Year", 0, Nul("1")}, {"WM/AlbumTitle", 0, Nul("After")}});
  // The first descriptor's value length (after count, name length, name, type) claims 200 bytes.
  const size_t value_len_at = 24 + 2 + 2 + Nul("WM/Year").size() + 2;
  // The offset works out as 24 + 2 + 2 + 16 + 2 = 46, since "WM/Year" with its NUL takes 16 bytes.
  // Only the low byte changes; the high one is already 0 for so short a value.
  value_past[value_len_at] = static_cast<char>(200);
  // A bad size in the middle object hides where the next one begins, so the album after it is
  // lost. A bad string inside an object of sound size costs only that object, and the album is
  // still found.
  const Case cases[] = {
      {"object of size zero", {title, AsfObject(kAsfFilePropertiesGuid, "", 0), album}, "Before", ""},
      {"object smaller than its header", {title, AsfObject(kAsfFilePropertiesGuid, "", 23), album}, "Before", ""},
      {"object past the header", {title, AsfObject(kAsfFilePropertiesGuid, "", 1 << 20), album}, "Before", ""},
      {"string past its object", {long_string, album}, "", "After"},
      {"descriptor count past the descriptors", {title, counted}, "Before", "After"},
      {"value past its object", {title, value_past}, "Before", ""},
  };
  for (const Case& c : cases) {
    bool ok = false;
    TWma_Tag tag = WmaOf(AsfFile(c.objects), &ok);
    // Once the header object is accepted, damage further in does not turn the result into a
    // failure.
    EXPECT_TRUE(ok) << c.name;
    EXPECT_EQ(tag.Title(), c.title) << c.name;
    EXPECT_EQ(tag.AlbumTitle(), c.album) << c.name;
  }
}

TEST(WmaTag, HeaderCutShortKeepsWhatWasRead) {
  const std::string kept = AsfContentDescription({"Kept", "", "", "", ""});
  const std::string wma = AsfFile({kept, AsfExtendedContentDescription({{"WM/AlbumTitle", 0, Nul("Lost")}})});
  // The file ends in the middle of the second object.
  bool ok = false;
  // Leaves the 30-byte header, the whole first object and 30 bytes of the second: its 24-byte
  // object header and six bytes of content.
  TWma_Tag tag = WmaOf(wma.substr(0, 30 + kept.size() + 30), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(tag.Title(), "Kept");
  EXPECT_EQ(tag.AlbumTitle(), "");
}

TEST(WmaTag, ReadingAgainStartsFromEmptyFields) {
  const std::string wma = TestWma();
  const std::string empty = AsfFile({});
  TWma_Tag tag;
  TMemoryByteSource first(wma);
  ASSERT_TRUE(tag.ReadFromSource(first));
  TMemoryByteSource second(empty);
  ASSERT_TRUE(tag.ReadFromSource(second));
  EXPECT_EQ(tag.Title(), "");
  // Both the title and the size must come from the second read; 30 is the header object with
  // nothing in it.
  EXPECT_EQ(tag.Allsize(), 30u);
}

}  // namespace
}  // namespace stow::test
