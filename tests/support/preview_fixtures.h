#pragma once
// Writers of small files in the formats the preview readers take: Windows executables with
// resources, mp3 files with an ID3v1 trailer and WMA (ASF) headers. Tests and the fuzz seeds
// make their fixtures with them; nothing here reads a real program's files.
#include <cstdint>
#include <string>
#include <vector>

namespace stow::test {

void PutLe16(std::string& out, uint32_t v);
void PutLe32(std::string& out, uint32_t v);
void PutLe64(std::string& out, uint64_t v);
// UTF-16LE of a UTF-8 text (characters of the basic plane), without a terminating NUL.
std::string Utf16(const std::string& utf8);

// ---- Executables ----

// One block of a version resource. |Value| holds the raw bytes (UTF-16 with its NUL for
// text values); the value length is written in characters for text, in bytes otherwise,
// unless |ValueLength| is given; |Length|, when given, replaces the block's written length.
struct VersionBlock {
  std::string Key;
  std::string Value;
  bool IsText = false;
  int ValueLength = -1;
  int Length = -1;
  std::vector<VersionBlock> Children;
};
std::string WriteVersionBlock(const VersionBlock& block);

// A text value block (the value ends with its NUL).
VersionBlock VersionString(const std::string& key, const std::string& value);
// The 52-byte fixed file information.
std::string FixedFileInfo(uint32_t file_ms, uint32_t file_ls, uint32_t flags_mask, uint32_t flags, uint32_t os);

struct VersionSpec {
  uint32_t FileVersionMS = (2u << 16) | 3;
  uint32_t FileVersionLS = (4u << 16) | 5;
  uint32_t FlagsMask = 0x3F;
  uint32_t Flags = 0x0B;
  uint32_t FileOS = 0x40004;
  std::string Table = "040904b0";             // key of the string table
  uint32_t Translation = 0x04B00409;          // first translation entry
  bool HasTranslation = true;
  std::vector<std::pair<std::string, std::string>> Strings = {
      {"FileVersion", "2.3.4.5"}, {"FileDescription", "Stowhaven test tool"}, {"LegalCopyright", "© 2024 Test"}};
};
VersionBlock VersionRoot(const VersionSpec& spec);
std::string VersionResource(const VersionSpec& spec);

struct PeResource {
  uint16_t Type;
  uint16_t Name;
  uint16_t Lang;
  std::string Data;
};
// A PE32 (or PE32+) image with a code section and, when |resources| is not empty, a
// resource section holding them (directory of type, name and language, in id order).
std::string MakePe(const std::vector<PeResource>& resources, bool pe32plus = false);

// Where the parts of the image MakePe writes lie, for tests that damage them.
inline constexpr uint32_t kPeHeaderAt = 0x40;
inline constexpr uint32_t kPeResourceFileAt = 0x400;  // the resource directory's file offset
inline constexpr uint32_t kPeResourceRva = 0x2000;

// A size × size icon image (a 16-colour bitmap with its mask) and an icon group naming
// images by (size, resource id).
std::string IconImage(int size);
std::string IconGroup(const std::vector<std::pair<int, uint16_t>>& images);

// The executable of the tests: version 2.3.4.5 with description and copyright, and one icon
// group of a 16 × 16 (id 1) and a 32 × 32 (id 2) image.
std::string TestExe();
// An executable without any resources.
std::string TestExeWithoutResources();

// ---- Music ----

// |audio_bytes| of frame-like bytes, then (when |tag| is not null) an ID3v1 trailer with
// NUL-padded fields given in code page 1252.
struct Id3Fields {
  std::string Title, Artist, Album, Year, Comment;
};
std::string MakeMp3(size_t audio_bytes, const Id3Fields* tag);
// The mp3 of the tests: title "Blue Song", artist "Ann", album "Café Days" (1252), year
// "1999", comment "ok", each NUL-padded.
std::string TestMp3();
std::string TestMp3WithoutTag();

// ASF objects.
extern const char kAsfHeaderGuid[16];
extern const char kAsfContentDescriptionGuid[16];
extern const char kAsfExtendedContentDescriptionGuid[16];
extern const char kAsfFilePropertiesGuid[16];
extern const char kAsfDataGuid[16];
// GUID, 64-bit size (24 + body) and body; |size| overrides the written size.
std::string AsfObject(const char* guid, const std::string& body, int64_t size = -1);
// Five UTF-16 strings with their NULs: title, author, copyright, description, rating.
std::string AsfContentDescription(const std::vector<std::string>& texts);
struct AsfDescriptor {
  std::string Name;
  uint16_t Type;
  std::string Value;  // raw bytes
};
std::string AsfExtendedContentDescription(const std::vector<AsfDescriptor>& descriptors);
// A header object holding |objects|, then a data object with |data_bytes| bytes.
std::string AsfFile(const std::vector<std::string>& objects, size_t data_bytes = 256);
// The WMA of the tests: title "Night Drive", author "Kay", copyright "(c) Kay", description
// "demo"; album "Roads", year "2004", track number 7 stored as a 32-bit number, an unknown
// attribute, version "12.0.1".
std::string TestWma();

}  // namespace stow::test
