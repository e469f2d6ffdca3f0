/*
 * Decides whether files and folders pass a list of filter rules, and copies, compares and
 * describes such lists. In an include list every size rule must hold, while masks and paths each
 * need one match among their own kind; in an exclude list one hit is enough. Folders are judged by
 * path rules alone. A rule of an unknown type changes no decision and gives no line of text. List
 * entries must not be null, as they are dereferenced without a test.
 */
#include "core/file_filter.h"

#include <charconv>
#include <filesystem>

#include "core/my_file_path.h"
#include "core/my_size.h"
#include "core/shared_helpers.h"

namespace stow::core {
namespace {

bool Is(const TFileFilterInfo& rule, const char* type) { return rule.FilterType == type; }

// A rule's size; text that is not a decimal number counts as 0.
int64_t RuleSize(const TFileFilterInfo& rule) {
  const std::string& s = rule.FilterStr;
  int64_t value = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), value, 10);
  // Text left over after the digits also counts as no number: "10" gives 10, "10 KB" gives 0.
  return (r.ec == std::errc() && r.ptr == s.data() + s.size()) ? value : 0;
}

bool MaskMatches(const std::string& FilePath, const TFileFilterInfo& rule) {
  // The mask is checked against the result of getFileName, whereas path rules get the whole path.
  return MyMatchMask::Check(MyFileInfo::getFileName(FilePath), rule.FilterStr);
}

bool PathMatches(const std::string& Path, const TFileFilterInfo& rule) {
  return MyMatchMask::CheckEqualsOrChild(Path, rule.FilterStr);
}

}  // namespace

namespace FileFilterUtil {

TFileSearchRec getSearchRec(const std::string& FileName, int64_t Size, bool IsRegularOrFolder) {
  TFileSearchRec rec;
  rec.Size = Size;
  // Expects the bare name: ".a" is hidden, but "/x/.a" starts with a slash and is not.
  rec.IsHidden = !FileName.empty() && FileName[0] == '.';
  rec.IsSystem = !IsRegularOrFolder;
  return rec;
}

bool IsFileInclude(const std::string& FilePath, const TFileSearchRec& rec, const TFileFilterList& list) {
  bool has_mask = false, mask_match = false;
  bool has_path = false, path_match = false;
  for (const auto& rule : list) {
    if (Is(*rule, FilterTypes::kLargerThan)) {
      // The limit itself passes: with larger-than 100 and smaller-than 200, sizes 100 to 200 are
      // kept. A failed size rule decides at once, whatever the masks and paths say.
      if (rec.Size < RuleSize(*rule)) return false;
    } else if (Is(*rule, FilterTypes::kSmallthan)) {
      if (rec.Size > RuleSize(*rule)) return false;
    } else if (Is(*rule, FilterTypes::kMask)) {
      has_mask = true;
      if (!mask_match) mask_match = MaskMatches(FilePath, *rule);
    } else if (Is(*rule, FilterTypes::kPath)) {
      has_path = true;
      if (!path_match) path_match = PathMatches(FilePath, *rule);
    }
  }
  // A kind without rules sets no limit, so an empty list includes every file. With two masks and
  // one path, a file needs either mask and also the path.
  return (!has_mask || mask_match) && (!has_path || path_match);
}

bool IsFileExclude(const std::string& FilePath, const TFileSearchRec& rec, const TFileFilterList& list) {
  for (const auto& rule : list) {
    bool hit = false;
    if (Is(*rule, FilterTypes::kPath)) {
      hit = PathMatches(FilePath, *rule);
    } else if (Is(*rule, FilterTypes::kMask)) {
      hit = MaskMatches(FilePath, *rule);
    } else if (Is(*rule, FilterTypes::kLargerThan)) {
      // Strict, so a file of exactly the limit is not excluded by either size rule.
      hit = rec.Size > RuleSize(*rule);
    } else if (Is(*rule, FilterTypes::kSmallthan)) {
      hit = rec.Size < RuleSize(*rule);
    } else if (Is(*rule, FilterTypes::kHiddenFile)) {
      hit = rec.IsHidden;
    } else if (Is(*rule, FilterTypes::kSystemFile)) {
      hit = rec.IsSystem;
    }
    if (hit) return true;
  }
  return false;
}

bool IsFolderInclude(const std::string& FolderPath, const TFileFilterList& list) {
  bool has_path = false;
  for (const auto& rule : list) {
    if (!Is(*rule, FilterTypes::kPath)) continue;
    if (PathMatches(FolderPath, *rule)) return true;
    has_path = true;
  }
  // Reached when no path rule matched: true only if the list has none, so masks and sizes alone
  // never keep a folder out.
  return !has_path;
}

bool IsFolderExclude(const std::string& FolderPath, const TFileFilterList& list) {
  for (const auto& rule : list) {
    if (Is(*rule, FilterTypes::kPath) && PathMatches(FolderPath, *rule)) return true;
  }
  return false;
}

TFileFilterList getCloneFilter(const TFileFilterList& list) {
  TFileFilterList out;
  out.reserve(list.size());
  // The list owns its rules through unique_ptr, so each rule is copied into a new object and the
  // two lists can be changed or freed independently.
  for (const auto& rule : list) out.push_back(std::make_unique<TFileFilterInfo>(*rule));
  return out;
}

bool getIsEquals(const TFileFilterList& list1, const TFileFilterList& list2) {
  if (list1.size() != list2.size()) return false;
  for (const auto& a : list1) {
    bool found = false;
    for (const auto& b : list2) {
      // Order does not matter, but the texts must be identical: sizes "100" and "0100" differ here
      // although RuleSize reads both as 100.
      if (a->FilterType == b->FilterType && a->FilterStr == b->FilterStr) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

std::vector<std::string> getStringList(const TFileFilterList& list) {
  std::vector<std::string> lines;
  for (const auto& rule : list) {
    if (Is(*rule, FilterTypes::kSmallthan)) {
      lines.push_back("Smaller Than  " + MySize::getFileSizeStr(RuleSize(*rule)));
    } else if (Is(*rule, FilterTypes::kLargerThan)) {
      lines.push_back("Larger Than  " + MySize::getFileSizeStr(RuleSize(*rule)));
    } else if (Is(*rule, FilterTypes::kSystemFile)) {
      lines.push_back("System Files");
    } else if (Is(*rule, FilterTypes::kHiddenFile)) {
      lines.push_back("Hidden Files");
    } else if (Is(*rule, FilterTypes::kMask)) {
      lines.push_back(rule->FilterStr);
    } else if (Is(*rule, FilterTypes::kPath)) {
      std::error_code ec;
      // With the error code, a path that is missing or cannot be read gives false instead of
      // throwing, and the rule's text is then shown unchanged. The line therefore depends on what
      // is on disk at the time of the call.
      bool folder = !rule->FilterStr.empty() && std::filesystem::is_directory(rule->FilterStr, ec);
      lines.push_back(folder ? MyFilePath::getPath(rule->FilterStr) + "*.*" : rule->FilterStr);
    }
  }
  return lines;
}

std::string getFilterStr(const TFileFilterList& list) {
  return MyHtmlHintShowStr::getStrListHint(getStringList(list));
}

}  // namespace FileFilterUtil
}  // namespace stow::core
