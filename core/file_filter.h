#pragma once
// The include and exclude rules of a backup item and the tests that decide whether a file
// or folder takes part in a backup.
//
// Rule types (FilterType) and their argument (FilterStr):
//   "Path"        a file or folder path: equal to it or below it
//   "Mask"        a file-name mask such as "*.doc" (letter case ignored)
//   "LargerThan"  a size in bytes: include keeps size >= value, exclude drops size > value
//   "Smallthan"   a size in bytes: include keeps size <= value, exclude drops size < value
//   "HiddenFile"  exclude only: hidden files
//   "SystemFile"  exclude only: system files
// Other types take part in no test; sizes that are not numbers count as 0.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace stow::core {

namespace FilterTypes {
inline constexpr const char* kPath = "Path";
inline constexpr const char* kMask = "Mask";
inline constexpr const char* kLargerThan = "LargerThan";
inline constexpr const char* kSmallthan = "Smallthan";
inline constexpr const char* kHiddenFile = "HiddenFile";
inline constexpr const char* kSystemFile = "SystemFile";
}  // namespace FilterTypes

struct TFileFilterInfo {
  TFileFilterInfo(std::string filter_type, std::string filter_str)
      : FilterType(std::move(filter_type)), FilterStr(std::move(filter_str)) {}
  std::string FilterType;
  std::string FilterStr;
};

// Owns its rules, in order.
using TFileFilterList = std::vector<std::unique_ptr<TFileFilterInfo>>;

// What the filters know of a file found by a folder scan.
struct TFileSearchRec {
  int64_t Size = 0;
  bool IsHidden = false;
  bool IsSystem = false;
};

namespace FileFilterUtil {
// The record of a scanned file on Linux: hidden = the name starts with "."; system = the
// entry is neither a regular file nor a folder (device, socket, pipe...).
TFileSearchRec getSearchRec(const std::string& FileName, int64_t Size, bool IsRegularOrFolder);

// True when the file passes every include rule; an empty list includes everything.
bool IsFileInclude(const std::string& FilePath, const TFileSearchRec& rec, const TFileFilterList& list);
// True when any exclude rule matches; an empty list excludes nothing.
bool IsFileExclude(const std::string& FilePath, const TFileSearchRec& rec, const TFileFilterList& list);
// True when the list has no "Path" rule, or the folder equals or lies below one of them.
bool IsFolderInclude(const std::string& FolderPath, const TFileFilterList& list);
// True when the folder equals or lies below any "Path" rule.
bool IsFolderExclude(const std::string& FolderPath, const TFileFilterList& list);

TFileFilterList getCloneFilter(const TFileFilterList& list);
// Same length, and every rule of list1 has an equal rule (type and text) in list2.
bool getIsEquals(const TFileFilterList& list1, const TFileFilterList& list2);
// One display line per rule, in rule order.
std::vector<std::string> getStringList(const TFileFilterList& list);
// The display lines as a formatted hint text.
std::string getFilterStr(const TFileFilterList& list);
}  // namespace FileFilterUtil

}  // namespace stow::core
