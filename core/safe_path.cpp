#include "core/safe_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace stow::core {

std::optional<std::string> JoinBeneath(const std::string& root, const std::string& relative,
                                       TJoinFolderCache* cache) {
  if (root.empty() || relative.empty()) return std::nullopt;
  if (relative.find('\0') != std::string::npos) return std::nullopt;
  auto is_sep = [](char c) { return c == '/'; };
  if (is_sep(relative[0])) return std::nullopt;  // absolute
  std::string rel = relative;
  if (is_sep(rel.back())) rel.pop_back();  // one trailing separator names a folder
  std::vector<std::string> parts(1);
  for (char c : rel) {
    if (is_sep(c))
      parts.emplace_back();
    else
      parts.back() += c;
  }
  for (const auto& p : parts)
    if (p.empty() || p == "." || p == "..") return std::nullopt;

  std::string path = root;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  bool probing = true;  // once a prefix is missing, nothing below it can exist
  for (size_t i = 0; i < parts.size(); ++i) {
    if (path.back() != '/') path += '/';
    path += parts[i];
    if (!probing) continue;
    const bool folder = i + 1 < parts.size();
    if (folder && cache && cache->Folders.count(path)) continue;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
      probing = false;
      continue;
    }
    if (S_ISLNK(st.st_mode)) return std::nullopt;
    if (folder && cache && S_ISDIR(st.st_mode)) cache->Folders.insert(path);
  }
  return path;
}

bool IsValidPcId(const std::string& id) {
  if (id.size() != 8) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

}  // namespace stow::core
