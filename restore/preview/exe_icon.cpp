#include "restore/preview/exe_icon.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "restore/preview/pe_resources.h"

namespace stow::restore::preview {
namespace {

constexpr size_t kGroupHeader = 6;
constexpr size_t kGroupEntry = 14;  // an icon file's entry with a resource id for the offset
constexpr size_t kFileEntry = 16;
// The group directory's count is 16 bits; this bounds its bytes well below that.
constexpr uint32_t kMaxGroupBytes = kGroupHeader + 256 * kGroupEntry;
constexpr int kLargeIcon = 32;

struct GroupEntry {
  std::string Head;  // width, height, colours, reserved, planes, bits: as the icon file has them
  uint16_t Id = 0;
  int Distance = 0;
  int Bits = 0;
};

void PutLe16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void PutLe32(std::string& out, uint32_t v) {
  PutLe16(out, v & 0xFFFF);
  PutLe16(out, v >> 16);
}

}  // namespace

std::optional<std::string> ReadFirstExeIcon(const std::string& FilePath) {
  TFileByteSource source(FilePath);
  return ReadFirstExeIcon(source);
}

std::optional<std::string> ReadFirstExeIcon(const TByteSource& Source) {
  TPeResources resources(Source);
  auto group_data = resources.Find(kRtGroupIcon, std::nullopt);
  if (!group_data) return std::nullopt;
  // A larger group is read only up to the entries kept.
  TPeResourceData head_part{group_data->FileOffset, std::min(group_data->Size, kMaxGroupBytes)};
  auto group = resources.Read(head_part, kMaxGroupBytes);
  if (!group || group->size() < kGroupHeader || ReadLe16(*group, 2) != 1) return std::nullopt;
  const size_t count = std::min<size_t>(ReadLe16(*group, 4), (group->size() - kGroupHeader) / kGroupEntry);

  std::vector<GroupEntry> entries;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = kGroupHeader + i * kGroupEntry;
    GroupEntry e;
    e.Head = group->substr(at, 8);
    e.Id = ReadLe16(*group, at + 12);
    const int width = static_cast<unsigned char>(e.Head[0]) == 0 ? 256 : static_cast<unsigned char>(e.Head[0]);
    const int height = static_cast<unsigned char>(e.Head[1]) == 0 ? 256 : static_cast<unsigned char>(e.Head[1]);
    e.Distance = std::abs(width - kLargeIcon) + std::abs(height - kLargeIcon);
    e.Bits = ReadLe16(*group, at + 6);
    entries.push_back(std::move(e));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const GroupEntry& a, const GroupEntry& b) {
    return a.Distance != b.Distance ? a.Distance < b.Distance : a.Bits > b.Bits;
  });

  // The best image the file really holds.
  for (const GroupEntry& e : entries) {
    auto data = resources.Find(kRtIcon, e.Id);
    if (!data || data->Size == 0) continue;
    auto image = resources.Read(*data, kMaxExeIconImage);
    if (!image) continue;
    std::string ico;
    ico.reserve(kGroupHeader + kFileEntry + image->size());
    PutLe16(ico, 0);
    PutLe16(ico, 1);  // icons
    PutLe16(ico, 1);  // one image
    ico += e.Head;
    PutLe32(ico, static_cast<uint32_t>(image->size()));
    PutLe32(ico, kGroupHeader + kFileEntry);
    ico += *image;
    return ico;
  }
  return std::nullopt;
}

}  // namespace stow::restore::preview
