/*
 * Turns a dictionary of file editions into one line of text and back. getStr writes entries in key
 * order; SetStr adds to what the dictionary already holds, and the last of several equal paths
 * wins.
 */
#include "core/file_edition.h"

#include <charconv>
#include <vector>

#include "core/list_name.h"
#include "core/my_file_path.h"

namespace stow::core {
namespace {

constexpr char kFileSplit[] = "<f>";
constexpr char kEditionSplit[] = "<i>";

int32_t EditionNumber(const std::string& s) {
  int32_t value = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), value, 10);
  // The whole text must convert: "12" gives 12, while "12x", an empty text or a number too large
  // for int32_t gives 0.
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
    if (!out.empty()) out += kFileSplit;
    // Escaped, a path holds no mark and no line break: the text stays one line of entries.
    out += ListNameUtil::ToName(info->FilePath) + kEditionSplit + std::to_string(info->EditionNum);
  }
  return out;
}

void SetStr(const std::string& text, TFileEditionHash& hash) {
  for (const std::string& piece : MySplitStr::getList(text, kFileSplit)) {
    std::vector<std::string> parts = MySplitStr::getList(piece, kEditionSplit);
    if (parts.size() != 2) continue;
    // Unescaped only after both splits, so a mark inside a path cannot cut its entry.
    const std::string path = ListNameUtil::FromName(parts[0]);
    hash.AddOrSetValue(path, std::make_unique<TFileEditionInfo>(path, EditionNumber(parts[1])));
  }
}

}  // namespace FileEditionUtil
}  // namespace stow::core
