/*
 * Pulls tag strings out of the header of an ASF file. ReadFromSource clears the object, checks the
 * leading GUID and steps from one header object to the next by their stored sizes, handing the
 * payload of the two description objects to a reader of its own. Each reader works through a
 * Cursor confined to that payload and writes straight into the fields, so whatever was read before
 * damage stays. ReadFromFile only wraps the path in a byte source and takes the same way.
 */
#include "restore/preview/wma_tag.h"

#include <cstring>

#include "restore/preview/text_codec.h"

namespace stow::restore::preview {
namespace {

// The GUIDs are held in the byte order of the file, so raw bytes can be compared with memcmp.
constexpr unsigned char kHeaderObject[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                             0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr unsigned char kContentDescription[16] = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                   0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr unsigned char kExtendedContentDescription[16] = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                                           0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};

constexpr uint64_t kObjectHeader = 24;  // GUID and 64-bit size
constexpr uint64_t kHeaderObjectSize = 30;
// Real headers hold about a dozen objects and a few dozen descriptors.
constexpr int kMaxObjects = 1024;
constexpr int kMaxDescriptors = 512;
// No attribute name of the table is longer; a longer name is skipped unread.
constexpr uint16_t kMaxNameBytes = 64;

enum ValueType : uint16_t { kUnicode = 0, kBytes = 1, kBool = 2, kDword = 3, kQword = 4, kWord = 5 };

// Reads little-endian numbers and strings from a range that must stay inside [.., End).
class Cursor {
 public:
  Cursor(const TByteSource& source, uint64_t at, uint64_t end) : source_(source), at_(at), end_(end) {}

  // The loop runs from the last byte down because the low byte is stored first: 34 12 gives 0x12,
  // then 0x1234. On failure the position does not move and out is not written.
  bool Number(size_t width, uint64_t* out) {
    unsigned char b[8];
    // Room is tested as end_ - at_, which cannot wrap because at_ never passes end_; a sum such as
    // at_ + width could overflow.
    if (width > sizeof b || end_ - at_ < width || !source_.ReadAt(at_, b, width)) return false;
    *out = 0;
    for (size_t i = width; i-- > 0;) *out = (*out << 8) | b[i];
    at_ += width;
    return true;
  }
  bool Bytes(size_t len, std::string* out) {
    if (end_ - at_ < len || !source_.ReadString(at_, len, out)) return false;
    at_ += len;
    return true;
  }
  bool Skip(uint64_t len) {
    if (end_ - at_ < len) return false;
    at_ += len;
    return true;
  }

 private:
  const TByteSource& source_;
  uint64_t at_;
  uint64_t end_;
};

std::string Text(const std::string& utf16) { return TrimTrailingNuls(Utf16LeToUtf8(utf16)); }

}  // namespace

void TWma_Tag::ResetData() { *this = TWma_Tag(); }

bool TWma_Tag::ReadFromFile(const std::string& FileName) {
  TFileByteSource source(FileName);
  return ReadFromSource(source);
}

bool TWma_Tag::ReadFromSource(const TByteSource& Source) {
  ResetData();
  unsigned char head[kHeaderObjectSize];
  if (!Source.IsOpen() || !Source.ReadAt(0, head, sizeof head)) return false;
  if (std::memcmp(head, kHeaderObject, 16) != 0) return false;
  // The stored size of the header object, not the length of the file. It bounds the walk below; a
  // source that is shorter ends the walk at the first object header that cannot be read.
  FAllsize = ReadLe64(head + 16);
  if (FAllsize < kHeaderObjectSize) return false;

  uint64_t at = kHeaderObjectSize;
  for (int i = 0; i < kMaxObjects && at < FAllsize; ++i) {
    unsigned char object[kObjectHeader];
    if (!Source.ReadAt(at, object, sizeof object)) break;
    const uint64_t size = ReadLe64(object + 16);
    // A size below its own header (zero above all) would never move on; one past the header
    // object is damage.
    if (size < kObjectHeader || size > FAllsize - at) break;
    // The readers get the payload without its 24-byte header: an object at 30 with size 100 is
    // read from 54 to 130, and the next one starts at 130.
    if (std::memcmp(object, kContentDescription, 16) == 0)
      ReadContentDescription(Source, at + kObjectHeader, at + size);
    else if (std::memcmp(object, kExtendedContentDescription, 16) == 0)
      ReadExtendedContentDescription(Source, at + kObjectHeader, at + size);
    // Moves by the stored size, however much a reader consumed, so a reader that gave up early
    // does not disturb the objects after it.
    at += size;
  }
  return true;
}

void TWma_Tag::ReadContentDescription(const TByteSource& Source, uint64_t At, uint64_t End) {
  Cursor c(Source, At, End);
  // The five lengths stand together before the first string, so all are read before any text.
  uint64_t lengths[5];
  for (uint64_t& len : lengths)
    if (!c.Number(2, &len)) return;
  std::string* fields[5] = {&FTitle, &FArtist, &FCopyright, &FDescription, nullptr};  // the rating is dropped
  for (int i = 0; i < 5; ++i) {
    std::string bytes;
    if (!c.Bytes(lengths[i], &bytes)) return;
    if (fields[i]) *fields[i] = Text(bytes);
  }
}

// Matches the whole name, case included, and returns a pointer into this object, or nullptr for a
// name not in the table. Member pointers let one static table serve every instance.
std::string* TWma_Tag::FieldOf(const std::string& Name) {
  struct Entry {
    const char* Name;
    std::string TWma_Tag::*Field;
  };
  static const Entry kTable[] = {
      {"WM/AlbumTitle", &TWma_Tag::FAlbumTitle}, {"WM/EncodedBy", &TWma_Tag::FEncodedBy},
      {"WM/Genre", &TWma_Tag::FGenre},           {"WM/Lyrics", &TWma_Tag::FLyrics},
      {"WM/Track", &TWma_Tag::FTrack},           {"WM/Year", &TWma_Tag::FYear},
      {"WM/URL", &TWma_Tag::FURL},               {"WM/UserWebURL", &TWma_Tag::FUserWebURL},
      {"WMFSDKVersion", &TWma_Tag::FVersion},    {"WM/TrackNumber", &TWma_Tag::FTrackNumber},
  };
  for (const Entry& e : kTable)
    if (Name == e.Name) return &(this->*e.Field);
  return nullptr;
}

void TWma_Tag::ReadExtendedContentDescription(const TByteSource& Source, uint64_t At, uint64_t End) {
  Cursor c(Source, At, End);
  uint64_t count = 0;
  if (!c.Number(2, &count)) return;
  for (uint64_t i = 0; i < count && i < kMaxDescriptors; ++i) {
    uint64_t name_len = 0, type = 0, value_len = 0;
    std::string name_bytes;
    if (!c.Number(2, &name_len)) return;
    // The limit counts UTF-16 bytes: "WM/TrackNumber" with its terminator takes 30. A longer name
    // must still be skipped, or the type and value length would be read from the middle of it.
    if (name_len > kMaxNameBytes) {
      if (!c.Skip(name_len)) return;
    } else if (!c.Bytes(name_len, &name_bytes)) {
      return;
    }
    if (!c.Number(2, &type) || !c.Number(2, &value_len)) return;
    std::string* field = name_len > kMaxNameBytes ? nullptr : FieldOf(Text(name_bytes));
    if (!field) {
      if (!c.Skip(value_len)) return;
      continue;
    }
    if (type == kBool || type == kDword || type == kQword || type == kWord) {
      // Numbers are read by the length stored, so a track number kept in any width reads.
      uint64_t number = 0;
      // Other widths leave the field as it was, but their bytes are still skipped so that the next
      // descriptor starts in the right place. A 4-byte 07 00 00 00 gives "7".
      if (value_len == 2 || value_len == 4 || value_len == 8) {
        if (!c.Number(value_len, &number)) return;
        *field = std::to_string(number);
      } else if (!c.Skip(value_len)) {
        return;
      }
      continue;
    }
    std::string value;
    if (!c.Bytes(value_len, &value)) return;
    *field = Text(value);
  }
}

}  // namespace stow::restore::preview
