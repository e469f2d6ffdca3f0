#include "core/file_edition.h"

#include <charconv>
#include <vector>

namespace stow::core {
namespace {

constexpr char kFileSplit[] = "<f>";
constexpr char kEditionSplit[] = "<i>";

std::vector<std::string> SplitNonEmpty(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t pos = s.find(sep, start);
    if (pos == std::string::npos) pos = s.size();
    if (pos > start) out.push_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
  return out;
}

int32_t EditionNumber(const std::string& s) {
  int32_t value = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), value, 10);
  return (r.ec == std::errc() && r.ptr == s.data() + s.size()) ? value : 0;
}

}  // namespace

namespace FileEditionUtil {

std::string getStr(const TFileEditionHash* hash) {
  std::string out;
  if (!hash) return out;
  for (const auto& entry : *hash) {
    const TFileEditionInfo* info = entry.second.get();
    if (!info) continue;
    const std::string& path = info->FilePath;
    // Such a path would be read back as other files, so it must not be sent at all.
    if (path.find(kFileSplit) != std::string::npos || path.find(kEditionSplit) != std::string::npos) continue;
    if (!out.empty()) out += kFileSplit;
    out += path + kEditionSplit + std::to_string(info->EditionNum);
  }
  return out;
}

void SetStr(const std::string& text, TFileEditionHash& hash) {
  for (const std::string& piece : SplitNonEmpty(text, kFileSplit)) {
    std::vector<std::string> parts = SplitNonEmpty(piece, kEditionSplit);
    if (parts.size() != 2) continue;
    hash.AddOrSetValue(parts[0], std::make_unique<TFileEditionInfo>(parts[0], EditionNumber(parts[1])));
  }
}

}  // namespace FileEditionUtil
}  // namespace stow::core
