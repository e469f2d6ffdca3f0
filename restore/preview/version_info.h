#pragma once
// The version resource of an executable: the string table of its first translation and the
// fixed file information, read by the bounds-checked resource walk of pe_resources.h.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "restore/preview/byte_source.h"

namespace stow::restore::preview {

// The predefined strings; their keys in the resource are the names without "vi".
enum class TVerInfoType {
  viCompanyName,
  viFileDescription,
  viFileVersion,
  viInternalName,
  viLegalCopyright,
  viLegalTrademarks,
  viOriginalFilename,
  viProductName,
  viProductVersion,
  viComments,
};

class TVerInfoRes {
 public:
  // The reader of |FileName|, or none when the file has no usable version resource; then
  // |Error| (when given) receives why: "No Version Info Available.", "Cannot obtain version
  // info.", "No language info." or "No fixed file info". Never throws.
  static std::optional<TVerInfoRes> Create(const std::string& FileName, std::string* Error = nullptr);
  // The same over bytes already at hand (|Source| is read only during the call).
  static std::optional<TVerInfoRes> Create(const TByteSource& Source, std::string* Error = nullptr);

  // The value of a string of the first translation's table; empty when it has none.
  std::string GetPreDefKeyString(TVerInfoType Kind) const;
  std::string GetUserDefKeyString(const std::string& KeyName) const;
  // "a.b.c.d" of the fixed information's versions.
  std::string GetFileVersion() const;
  std::string GetProductVersion() const;
  // What the fixed information names as target system ("Unknown" for other values).
  std::string GetFileOS() const;
  // "Pre-release", "Private build", "Special build", "Debug": those set, in this order.
  const std::vector<std::string>& FileFlags() const { return FFileFlags; }
  const std::string& FileName() const { return FFileName; }
  // Bytes of the version resource.
  uint32_t Size() const { return static_cast<uint32_t>(RezBuffer.size()); }

 private:
  TVerInfoRes() = default;
  bool ReadVersionInfo(const TByteSource& Source, std::string* Error);
  bool ReadFixedFileInfo(std::string* Error);
  void ReadFileFlags();
  uint32_t FixedField(size_t offset) const;
  std::string FormatVersion(uint32_t High, uint32_t Low) const;

  std::string RezBuffer;
  uint32_t TransTable = 0;         // first translation entry: language id low, code page high
  size_t FixedFileInfoBuf = 0;     // offset in RezBuffer of the 52-byte fixed information
  std::vector<std::string> FFileFlags;
  std::string FFileName;
};

}  // namespace stow::restore::preview
