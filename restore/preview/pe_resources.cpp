#include "restore/preview/pe_resources.h"

#include <algorithm>

namespace stow::restore::preview {
namespace {

// The system loader refuses more sections than this.
constexpr uint16_t kMaxSections = 96;
// No real executable comes near this many entries in one resource directory.
constexpr uint32_t kMaxDirEntries = 4096;
constexpr uint32_t kSubdirFlag = 0x80000000u;
constexpr uint32_t kResourceDirIndex = 2;

}  // namespace

TPeResources::TPeResources(const TByteSource& source) : source_(source) { Load(); }

void TPeResources::Load() {
  if (!source_.IsOpen()) return;
  unsigned char dos[64];
  if (!source_.ReadAt(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return;
  const uint64_t pe = ReadLe32(dos + 0x3C);

  // Signature and file header.
  unsigned char head[24];
  if (!source_.ReadAt(pe, head, sizeof head) || head[0] != 'P' || head[1] != 'E' || head[2] != 0 || head[3] != 0)
    return;
  const uint16_t section_count = ReadLe16(head + 6);
  const uint16_t optional_size = ReadLe16(head + 20);
  if (section_count == 0 || section_count > kMaxSections) return;

  // Optional header: the magic tells where the data directories begin.
  const uint64_t optional_at = pe + sizeof head;
  std::string opt;
  if (!source_.ReadString(optional_at, optional_size, &opt) || opt.size() < 2) return;
  uint32_t count_at = 0;
  switch (ReadLe16(opt, 0)) {
    case 0x10B: count_at = 92; break;   // PE32
    case 0x20B: count_at = 108; break;  // PE32+
    default: return;
  }
  const uint32_t dirs_at = count_at + 4;
  const uint32_t resource_entry = dirs_at + kResourceDirIndex * 8;
  if (opt.size() < resource_entry + 8 || ReadLe32(opt, count_at) <= kResourceDirIndex) return;
  resource_rva_ = ReadLe32(opt, resource_entry);
  if (resource_rva_ == 0) return;

  std::string table;
  if (!source_.ReadString(optional_at + optional_size, size_t{section_count} * 40, &table)) return;
  sections_.reserve(section_count);
  for (uint16_t i = 0; i < section_count; ++i) {
    const size_t at = size_t{i} * 40;
    sections_.push_back({ReadLe32(table, at + 12), ReadLe32(table, at + 16), ReadLe32(table, at + 20)});
  }
  valid_ = RvaToOffset(resource_rva_, 16).has_value();
}

std::optional<uint64_t> TPeResources::RvaToOffset(uint64_t rva, uint64_t len) const {
  for (const Section& s : sections_) {
    // Only what the file holds of a section counts: the rest is zeros in memory, never
    // resource data worth reading.
    if (rva < s.VirtualAddress) continue;
    const uint64_t within = rva - s.VirtualAddress;
    if (within >= s.RawSize || len > s.RawSize - within) continue;
    const uint64_t offset = uint64_t{s.RawPointer} + within;
    if (!source_.Contains(offset, len)) continue;
    return offset;
  }
  return std::nullopt;
}

std::optional<std::vector<TPeResources::DirEntry>> TPeResources::ReadDir(uint32_t rel) const {
  unsigned char head[16];
  auto at = RvaToOffset(uint64_t{resource_rva_} + rel, sizeof head);
  if (!at || !source_.ReadAt(*at, head, sizeof head)) return std::nullopt;
  const uint32_t count = std::min<uint32_t>(uint32_t{ReadLe16(head + 12)} + ReadLe16(head + 14), kMaxDirEntries);
  std::string table;
  auto table_at = RvaToOffset(uint64_t{resource_rva_} + rel + sizeof head, uint64_t{count} * 8);
  if (!table_at || !source_.ReadString(*table_at, size_t{count} * 8, &table)) return std::nullopt;
  std::vector<DirEntry> entries;
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) entries.push_back({ReadLe32(table, i * 8), ReadLe32(table, i * 8 + 4)});
  return entries;
}

std::optional<TPeResourceData> TPeResources::Find(uint16_t type, std::optional<uint16_t> name) const {
  if (!valid_) return std::nullopt;
  auto is_id = [](const DirEntry& e, uint16_t id) { return (e.Name & kSubdirFlag) == 0 && e.Name == id; };

  // Level 1: the type, given by its id; level 2: the name; level 3: the language, whose
  // entry must point at data. The walk never goes deeper, so a directory pointing back at
  // itself costs nothing.
  auto types = ReadDir(0);
  if (!types) return std::nullopt;
  auto type_entry = std::find_if(types->begin(), types->end(), [&](const DirEntry& e) { return is_id(e, type); });
  if (type_entry == types->end() || !(type_entry->Offset & kSubdirFlag)) return std::nullopt;

  auto names = ReadDir(type_entry->Offset & ~kSubdirFlag);
  if (!names) return std::nullopt;
  auto name_entry = names->begin();
  if (name) name_entry = std::find_if(names->begin(), names->end(), [&](const DirEntry& e) { return is_id(e, *name); });
  if (name_entry == names->end() || !(name_entry->Offset & kSubdirFlag)) return std::nullopt;

  auto langs = ReadDir(name_entry->Offset & ~kSubdirFlag);
  if (!langs || langs->empty() || (langs->front().Offset & kSubdirFlag)) return std::nullopt;

  unsigned char data[16];
  auto data_at = RvaToOffset(uint64_t{resource_rva_} + langs->front().Offset, sizeof data);
  if (!data_at || !source_.ReadAt(*data_at, data, sizeof data)) return std::nullopt;
  // The data entry holds an address of the image, not an offset in the directory.
  const uint32_t size = ReadLe32(data + 4);
  auto offset = RvaToOffset(ReadLe32(data), size);
  if (!offset) return std::nullopt;
  return TPeResourceData{*offset, size};
}

std::optional<std::string> TPeResources::Read(const TPeResourceData& data, uint32_t max_size) const {
  if (data.Size > max_size) return std::nullopt;
  std::string out;
  if (!source_.ReadString(data.FileOffset, data.Size, &out)) return std::nullopt;
  return out;
}

}  // namespace stow::restore::preview
