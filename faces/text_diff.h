#pragma once
// The text compare window's engine: line hashes and a line difference over them (Myers'
// algorithm in linear space), the result as rows of the side-by-side grid, and the moves
// between changes. Plain C++; the window runs it on the main thread, Cancel may come from
// any thread.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace stow::ui {

// The hash of one line; with IgnoreWhiteSpace blanks and tabs do not count, with IgnoreCase
// ASCII letters compare in either case.
uint32_t getLineHash(const std::string& Line, bool IgnoreCase, bool IgnoreWhiteSpace);

// The lines of a text file ("\n", "\r\n" or "\r" ends a line); none for a missing file or
// one larger than kMaxCompareFileSize.
inline constexpr int64_t kMaxCompareFileSize = 64LL << 20;
std::vector<std::string> LoadTextLines(const std::string& Path, bool* Ok = nullptr);

enum class TChangeKind { ckNone, ckAdd, ckDelete, ckModify };

// One row of the result: Index1 / Index2 are line indexes in file 1 / 2, -1 on the side
// that has none (an add has no file-1 line, a delete no file-2 line).
struct TDiffRow {
  TChangeKind Kind = TChangeKind::ckNone;
  int32_t Index1 = -1;
  int32_t Index2 = -1;
};

struct TDiffStats {
  int32_t Matches = 0;
  int32_t Modifies = 0;
  int32_t Adds = 0;
  int32_t Deletes = 0;
};

// Deleted lines followed by added lines between two matches pair up as modified lines.
class TLineDiff {
 public:
  // False when cancelled (the result is then empty). A cancel stays until ResetCancel, so
  // one that comes before a run on another thread has begun still stops it.
  bool Execute(const std::vector<uint32_t>& List1, const std::vector<uint32_t>& List2);
  void Cancel() { cancelled_ = true; }
  void ResetCancel() { cancelled_ = false; }
  bool Cancelled() const { return cancelled_; }
  void Clear();
  size_t Count() const { return rows_.size(); }
  const TDiffRow& Row(size_t i) const { return rows_[i]; }
  const std::vector<TDiffRow>& Rows() const { return rows_; }
  const TDiffStats& Stats() const { return stats_; }

 private:
  void Diff(int32_t a0, int32_t a1, int32_t b0, int32_t b1);
  void Emit(TChangeKind kind, int32_t i1, int32_t i2);

  const std::vector<uint32_t>* a_ = nullptr;
  const std::vector<uint32_t>* b_ = nullptr;
  std::vector<int32_t> forward_, backward_;
  std::vector<TDiffRow> raw_;  // matches, deletes and adds in order
  std::vector<TDiffRow> rows_;
  TDiffStats stats_;
  std::atomic<bool> cancelled_{false};
};

// The row "&Previous Changes" selects from |Selected|: up past rows of its kind, then past
// unchanged rows, at most to row 0.
int32_t getPreviousChange(const std::vector<TDiffRow>& Rows, int32_t Selected);
// The row "&Next Changes" selects: down past rows of its kind, then on to the next changed
// row, at most to the last row.
int32_t getNextChange(const std::vector<TDiffRow>& Rows, int32_t Selected);
// The grid's top row after moving to |Row|: a row above the view becomes its last visible
// row; a row below the view becomes its top row.
int32_t getTopRowForPrevious(int32_t Row, int32_t TopRow, int32_t VisibleRows);
int32_t getTopRowForNext(int32_t Row, int32_t TopRow, int32_t VisibleRows, int32_t RowCount);

}  // namespace stow::ui
