/*
 * Keeps filter rules ordered by type and converts them from and to core::TFileFilterList. Every
 * insertion goes through AddRow, which applies the ranks of getMaskTypeOrder; the removing methods
 * only erase, so they cannot disturb the order. ReplaceType and AddMasks remove before they add,
 * which prevents duplicates, whereas SetFilterList appends to whatever rows exist. The free
 * functions at the end turn typed text and numbers into values: a size with its unit into bytes, a
 * memo into lines.
 */
#include "faces/filter_editor.h"

#include <algorithm>
#include <charconv>

#include "core/my_size.h"

namespace stow::ui {

namespace ft = core::FilterTypes;

namespace LvMaskUtil {

int32_t getMaskTypeOrder(const std::string& MaskType) {
  // The array position is the rank, so moving an entry changes where AddRow places rows. The loop
  // bound must match the number of entries.
  static const char* const kOrder[] = {ft::kSmallthan, ft::kLargerThan, ft::kSystemFile,
                                       ft::kHiddenFile, ft::kMask,      ft::kPath};
  for (int32_t i = 0; i < 6; ++i)
    if (MaskType == kOrder[i]) return i;
  return -1;
}

namespace {
int64_t ToInt64(const std::string& s) {
  int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text has to be one number in range: "12x" stops at the x and gives 0, as does empty
  // text.
  return r.ec == std::errc() && r.ptr == s.data() + s.size() ? v : 0;
}
}  // namespace

std::string getCaption(const TLvMaskData& row, bool IsFolder) {
  if (row.MaskType == ft::kSmallthan) return "Smaller Than " + core::MySize::getFileSizeStr(ToInt64(row.MaskStr));
  if (row.MaskType == ft::kLargerThan) return "Larger Than " + core::MySize::getFileSizeStr(ToInt64(row.MaskStr));
  if (row.MaskType == ft::kSystemFile) return "System Files";
  if (row.MaskType == ft::kHiddenFile) return "Hidden Files";
  if (row.MaskType == ft::kPath && IsFolder) {
    std::string s = row.MaskStr;
    if (s.empty() || s.back() != '/') s += '/';
    return s + "*.*";
  }
  return row.MaskStr;
}

}  // namespace LvMaskUtil

int TFilterRows::AddRow(const TLvMaskData& row) {
  int32_t order = LvMaskUtil::getMaskTypeOrder(row.MaskType);
  if (order < 0) return -1;
  size_t at = rows_.size();
  // Paths have the highest rank, so no row can come after them and the search is skipped.
  if (row.MaskType != ft::kPath) {
    for (size_t i = 0; i < rows_.size(); ++i) {
      // The strict comparison puts a row behind those of its own type: with ranks 0, 4, 5 a new
      // mask (4) gets index 2.
      if (LvMaskUtil::getMaskTypeOrder(rows_[i].MaskType) > order) {
        at = i;
        break;
      }
    }
  }
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), row);
  return static_cast<int>(at);
}

void TFilterRows::RemoveMaskType(const std::string& MaskType) {
  rows_.erase(std::remove_if(rows_.begin(), rows_.end(), [&](const TLvMaskData& r) { return r.MaskType == MaskType; }),
              rows_.end());
}

void TFilterRows::RemoveMask(const std::string& MaskStr) {
  rows_.erase(std::remove_if(rows_.begin(), rows_.end(),
                             [&](const TLvMaskData& r) { return r.MaskType == ft::kMask && r.MaskStr == MaskStr; }),
              rows_.end());
}

void TFilterRows::ReplaceType(const std::string& MaskType, const std::string& MaskStr) {
  RemoveMaskType(MaskType);
  AddRow({MaskType, MaskStr});
}

void TFilterRows::AddMasks(const std::vector<std::string>& Masks) {
  for (const auto& m : Masks) {
    // Removing inside the loop also handles repeats within Masks: "a", "b", "a" ends as "b", "a".
    RemoveMask(m);
    AddRow({ft::kMask, m});
  }
}

void TFilterRows::SetPaths(const std::vector<std::string>& Paths) {
  RemoveMaskType(ft::kPath);
  for (const auto& p : Paths) AddRow({ft::kPath, p});
}

std::vector<std::string> TFilterRows::getSelectPathList() const {
  std::vector<std::string> out;
  for (const auto& r : rows_)
    if (r.MaskType == ft::kPath) out.push_back(r.MaskStr);
  return out;
}

void TFilterRows::DeleteRows(std::vector<int> indexes) {
  // Sorting and dropping repeats matters because a repeated index would erase the neighbour that
  // moved into its place. Erasing from the highest index down keeps the smaller ones valid.
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  for (auto it = indexes.rbegin(); it != indexes.rend(); ++it)
    if (*it >= 0 && static_cast<size_t>(*it) < rows_.size()) rows_.erase(rows_.begin() + *it);
}

void TFilterRows::SetFilterList(const core::TFileFilterList& list) {
  for (const auto& f : list) {
    if (!f) continue;
    std::string value = f->FilterStr;
    // The row stores the normalised number, so getFilterList later returns "0" for a size that was
    // not a number.
    if (f->FilterType == ft::kSmallthan || f->FilterType == ft::kLargerThan)
      value = std::to_string(LvMaskUtil::ToInt64(value));
    AddRow({f->FilterType, value});
  }
}

core::TFileFilterList TFilterRows::getFilterList() const {
  core::TFileFilterList out;
  for (const auto& r : rows_) out.push_back(std::make_unique<core::TFileFilterInfo>(r.MaskType, r.MaskStr));
  return out;
}

// The limit is tested by division because the product itself could overflow. For "GB" the largest
// Value multiplied exactly is 8589934591; one more gives INT64_MAX.
int64_t getSpaceLimitValue(int64_t Value, const std::string& SpaceType) {
  int64_t unit = 1;
  if (SpaceType == "KB")
    unit = 1024;
  else if (SpaceType == "MB")
    unit = 1048576;
  else if (SpaceType == "GB")
    unit = 1073741824;
  if (Value < 0) return 0;
  // Saturate instead of wrapping for an absurd value typed by hand.
  if (Value > INT64_MAX / unit) return INT64_MAX;
  return Value * unit;
}

std::vector<std::string> getMaskList(const std::string& MemoText) {
  std::vector<std::string> out;
  if (MemoText.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t nl = MemoText.find('\n', start);
    std::string line = MemoText.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // Trimming "\r" lets CRLF text work: "a\r\n\r\nb\n" gives "a", "" and "b".
    size_t b = line.find_first_not_of(" \t\r");
    size_t e = line.find_last_not_of(" \t\r");
    out.push_back(b == std::string::npos ? std::string() : line.substr(b, e - b + 1));
    // A final line break ends the last line; it does not start another one.
    if (nl == std::string::npos || nl + 1 == MemoText.size()) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace stow::ui
