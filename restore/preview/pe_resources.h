#pragma once
// The resources of a Windows executable (PE32 or PE32+), found by reading the headers,
// the section table and the resource directory piece by piece. Every offset and address
// is checked against the file and the sections before it is used, the directory is walked
// to its fixed depth of three (type, name, language) only, and every count is capped, so
// no input makes it crash, loop or allocate much.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "restore/preview/byte_source.h"

namespace stow::restore::preview {

// Where the bytes of one resource lie in the file.
struct TPeResourceData {
  uint64_t FileOffset = 0;
  uint32_t Size = 0;
};

// Resource type ids used by the previews.
inline constexpr uint16_t kRtIcon = 3;
inline constexpr uint16_t kRtGroupIcon = 14;
inline constexpr uint16_t kRtVersion = 16;

// Reads from |source|, which must outlive it.
class TPeResources {
 public:
  explicit TPeResources(const TByteSource& source);

  // True for a PE image whose resource directory could be located.
  bool IsValid() const { return valid_; }

  // The first language of the resource of type |type| named by the id |name|; without
  // |name|, of the first resource of that type in directory order (names before ids).
  std::optional<TPeResourceData> Find(uint16_t type, std::optional<uint16_t> name) const;

  // The bytes of |data| when it holds at most |max_size| bytes.
  std::optional<std::string> Read(const TPeResourceData& data, uint32_t max_size) const;

 private:
  struct Section {
    uint32_t VirtualAddress;
    uint32_t RawSize;
    uint32_t RawPointer;
  };
  struct DirEntry {
    uint32_t Name;
    uint32_t Offset;
  };

  void Load();
  // The file offset of [rva, rva + len), which must lie inside one section's file data.
  std::optional<uint64_t> RvaToOffset(uint64_t rva, uint64_t len) const;
  // The entries of the directory at |rel| bytes from the directory root (capped).
  std::optional<std::vector<DirEntry>> ReadDir(uint32_t rel) const;

  const TByteSource& source_;
  bool valid_ = false;
  std::vector<Section> sections_;
  uint32_t resource_rva_ = 0;
};

}  // namespace stow::restore::preview
