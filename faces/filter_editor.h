#pragma once
// The rows of one filter list of a backup item (include or exclude) as the filter frame
// shows them, kept sorted by rule type, and the values its small dialogs hand back.
#include <cstdint>
#include <string>
#include <vector>

#include "core/file_filter.h"

namespace stow::ui {

struct TLvMaskData {
  std::string MaskType;
  std::string MaskStr;
};

namespace LvMaskUtil {
// Position of a rule type in the list: sizes, system, hidden, masks, paths; -1 for others.
int32_t getMaskTypeOrder(const std::string& MaskType);
// Caption of a row; |IsFolder| only matters for "Path" rows.
std::string getCaption(const TLvMaskData& row, bool IsFolder);
}  // namespace LvMaskUtil

class TFilterRows {
 public:
  const std::vector<TLvMaskData>& Rows() const { return rows_; }
  // Places the row before the first row of a later type ("Path" rows go last); returns
  // its index. Rows of unknown types are not added (-1).
  int AddRow(const TLvMaskData& row);
  void RemoveMaskType(const std::string& MaskType);
  void RemoveMask(const std::string& MaskStr);
  // The one row of a size, system or hidden type.
  void ReplaceType(const std::string& MaskType, const std::string& MaskStr);
  // Each mask once, replacing an equal "Mask" row.
  void AddMasks(const std::vector<std::string>& Masks);
  // The "Path" rows become |Paths|.
  void SetPaths(const std::vector<std::string>& Paths);
  std::vector<std::string> getSelectPathList() const;
  void DeleteRows(std::vector<int> indexes);
  void Clear() { rows_.clear(); }

  // Appends the rules (sizes as 64-bit numbers, 0 when not a number); unknown types dropped.
  void SetFilterList(const core::TFileFilterList& list);
  core::TFileFilterList getFilterList() const;

 private:
  std::vector<TLvMaskData> rows_;
};

// Bytes of |Value| in |SpaceType| ("B", "KB", "MB", "GB"; any other text counts as bytes).
int64_t getSpaceLimitValue(int64_t Value, const std::string& SpaceType);
// The lines of the mask memo, blanks trimmed from both ends, empty lines kept (a final line
// break adds no line).
std::vector<std::string> getMaskList(const std::string& MemoText);

}  // namespace stow::ui
