#include "restore/preview/version_info.h"

#include <cstdio>
#include <string_view>

#include "restore/preview/pe_resources.h"
#include "restore/preview/text_codec.h"

namespace stow::restore::preview {
namespace {

constexpr uint16_t kVersionInfoId = 1;
// A block's length is 16 bits, so the whole resource never exceeds this.
constexpr uint32_t kMaxVersionResource = 0xFFFF;
// Children looked at below one block; real tables hold a few dozen strings.
constexpr int kMaxChildren = 1024;
constexpr size_t kFixedInfoSize = 52;
constexpr size_t kBlockHeader = 6;  // wLength, wValueLength, wType

const char* const kPreDefKeys[] = {
    "CompanyName",      "FileDescription", "FileVersion", "InternalName",   "LegalCopyright",
    "LegalTrademarks", "OriginalFilename", "ProductName", "ProductVersion", "Comments",
};

size_t Align4(size_t n) { return (n + 3) & ~size_t{3}; }

// One block of the resource: a length, a value and children, each child inside its parent.
struct Block {
  size_t End = 0;
  std::string Key;  // UTF-8
  size_t ValueAt = 0;
  size_t ValueBytes = 0;  // clamped to the block
  bool IsText = false;
  size_t ChildrenAt = 0;
};

// The block at |at|, which must lie within [at, limit) of |buf|.
std::optional<Block> ParseBlock(std::string_view buf, size_t at, size_t limit) {
  if (at > limit || limit - at < kBlockHeader) return std::nullopt;
  const size_t length = ReadLe16(buf, at);
  if (length < kBlockHeader || length > limit - at) return std::nullopt;
  Block b;
  b.End = at + length;
  const uint16_t value_length = ReadLe16(buf, at + 2);
  b.IsText = ReadLe16(buf, at + 4) == 1;

  size_t p = at + kBlockHeader;
  while (true) {
    if (b.End - p < 2) return std::nullopt;  // a key without its NUL
    if (ReadLe16(buf, p) == 0) break;
    p += 2;
  }
  b.Key = Utf16LeToUtf8(buf.substr(at + kBlockHeader, p - at - kBlockHeader));
  b.ValueAt = std::min(Align4(p + 2), b.End);
  // Text values count characters, binary ones bytes.
  const size_t value_bytes = b.IsText ? size_t{value_length} * 2 : value_length;
  b.ValueBytes = std::min(value_bytes, b.End - b.ValueAt);
  b.ChildrenAt = std::min(Align4(b.ValueAt + b.ValueBytes), b.End);
  return b;
}

bool KeyEquals(const std::string& a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<Block> FindChild(std::string_view buf, const Block& parent, std::string_view key) {
  size_t at = parent.ChildrenAt;
  for (int i = 0; i < kMaxChildren; ++i) {
    auto child = ParseBlock(buf, at, parent.End);
    if (!child) return std::nullopt;
    if (KeyEquals(child->Key, key)) return child;
    at = Align4(child->End);  // every block is at least 6 bytes long, so this moves on
  }
  return std::nullopt;
}

// The block at a path of keys below the root, like a query of the system's version API.
std::optional<Block> Query(std::string_view buf, const std::vector<std::string_view>& path) {
  auto block = ParseBlock(buf, 0, buf.size());
  for (std::string_view key : path) {
    if (!block) return std::nullopt;
    block = FindChild(buf, *block, key);
  }
  return block;
}

}  // namespace

std::optional<TVerInfoRes> TVerInfoRes::Create(const std::string& FileName, std::string* Error) {
  TFileByteSource source(FileName);
  auto res = Create(source, Error);
  if (res) res->FFileName = FileName;
  return res;
}

std::optional<TVerInfoRes> TVerInfoRes::Create(const TByteSource& Source, std::string* Error) {
  TVerInfoRes res;
  if (!res.ReadVersionInfo(Source, Error) || !res.ReadFixedFileInfo(Error)) return std::nullopt;
  res.ReadFileFlags();
  return res;
}

bool TVerInfoRes::ReadVersionInfo(const TByteSource& Source, std::string* Error) {
  auto fail = [&](const char* message) {
    if (Error) *Error = message;
    return false;
  };
  TPeResources resources(Source);
  // The resource the system reads is the one with id 1; a file naming it otherwise still
  // has its first version resource read.
  auto data = resources.Find(kRtVersion, kVersionInfoId);
  if (!data) data = resources.Find(kRtVersion, std::nullopt);
  if (!data || data->Size < kBlockHeader) return fail("No Version Info Available.");

  std::string head;
  if (!Source.ReadString(data->FileOffset, kBlockHeader, &head)) return fail("Cannot obtain version info.");
  const uint32_t length = ReadLe16(head, 0);
  if (length < kBlockHeader || length > data->Size || length > kMaxVersionResource)
    return fail("Cannot obtain version info.");
  if (!Source.ReadString(data->FileOffset, length, &RezBuffer)) return fail("Cannot obtain version info.");

  auto translation = Query(RezBuffer, {"VarFileInfo", "Translation"});
  if (!translation || translation->ValueBytes < 4) return fail("No language info.");
  TransTable = ReadLe32(RezBuffer, translation->ValueAt);
  return true;
}

bool TVerInfoRes::ReadFixedFileInfo(std::string* Error) {
  auto root = ParseBlock(RezBuffer, 0, RezBuffer.size());
  if (!root || root->ValueBytes < kFixedInfoSize) {
    if (Error) *Error = "No fixed file info";
    return false;
  }
  FixedFileInfoBuf = root->ValueAt;
  return true;
}

uint32_t TVerInfoRes::FixedField(size_t offset) const { return ReadLe32(RezBuffer, FixedFileInfoBuf + offset); }

void TVerInfoRes::ReadFileFlags() {
  const uint32_t flags = FixedField(28) & FixedField(24);  // dwFileFlags & dwFileFlagsMask
  if (flags & 0x2) FFileFlags.push_back("Pre-release");
  if (flags & 0x8) FFileFlags.push_back("Private build");
  if (flags & 0x20) FFileFlags.push_back("Special build");
  if (flags & 0x1) FFileFlags.push_back("Debug");
}

std::string TVerInfoRes::GetPreDefKeyString(TVerInfoType Kind) const {
  const auto index = static_cast<size_t>(Kind);
  if (index >= std::size(kPreDefKeys)) return {};
  return GetUserDefKeyString(kPreDefKeys[index]);
}

std::string TVerInfoRes::GetUserDefKeyString(const std::string& KeyName) const {
  char table[9];
  std::snprintf(table, sizeof table, "%04x%04x", static_cast<unsigned>(TransTable & 0xFFFF),
                static_cast<unsigned>(TransTable >> 16));
  auto value = Query(RezBuffer, {"StringFileInfo", table, KeyName});
  if (!value) return {};
  // The text ends at its NUL; a value whose count includes it or not reads the same.
  std::string text = Utf16LeToUtf8(std::string_view(RezBuffer).substr(value->ValueAt, value->ValueBytes));
  return text.substr(0, text.find('\0'));
}

std::string TVerInfoRes::FormatVersion(uint32_t High, uint32_t Low) const {
  return std::to_string(High >> 16) + "." + std::to_string(High & 0xFFFF) + "." + std::to_string(Low >> 16) + "." +
         std::to_string(Low & 0xFFFF);
}

std::string TVerInfoRes::GetFileVersion() const { return FormatVersion(FixedField(8), FixedField(12)); }

std::string TVerInfoRes::GetProductVersion() const { return FormatVersion(FixedField(16), FixedField(20)); }

std::string TVerInfoRes::GetFileOS() const {
  switch (FixedField(32)) {
    case 0x1: return "Designed for 16-bit Windows";
    case 0x2: return "Designed for 16-bit PM";
    case 0x3: return "Designed for 32-bit PM";
    case 0x4: return "Designed for 32-bit Windows";
    case 0x10000: return "Designed for MS-DOS";
    case 0x10001: return "Designed for 16-bit Windows, running on MS-DOS";
    case 0x10004: return "Designed for Win32 API, running on MS-DOS";
    case 0x20000: return "Designed for 16-bit OS/2";
    case 0x20002: return "Designed for 16-bit PM, running on 16-bit OS/2";
    case 0x30000: return "Designed for 32-bit OS/2";
    case 0x30003: return "Designed for 32-bit PM, running on 32-bit OS/2";
    case 0x40000: return "Designed for Windows NT";
    case 0x40004: return "Designed for Win32 API, running on Windows/NT";
    default: return "Unknown";
  }
}

}  // namespace stow::restore::preview
