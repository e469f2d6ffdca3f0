/*
 * Loads text files as lines, hashes lines and compares two hash lists to produce rows for a
 * side-by-side view. Execute drives the comparison: Diff recursively emits matches, deletes and
 * adds in line order into raw_, then Execute pairs neighbouring deletes and adds into modified
 * rows and counts them. The comparison sees only hashes, so the ignore options take effect when
 * the hashes are made and must be the same for both lists. The remaining functions move between
 * changes and choose the scroll position.
 */
#include "faces/text_diff.h"

#include <algorithm>
#include <fstream>

namespace stow::ui {

uint32_t getLineHash(const std::string& Line, bool IgnoreCase, bool IgnoreWhiteSpace) {
  // FNV-1a: spreads short lines well enough, and equal lines must hash equal.
  uint32_t h = 2166136261u;
  for (char ch : Line) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Skipped bytes leave the hash untouched, so "a b" and "ab" hash equal under this option.
    if (IgnoreWhiteSpace && (c == ' ' || c == '\t')) continue;
    if (IgnoreCase && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

std::vector<std::string> LoadTextLines(const std::string& Path, bool* Ok) {
  // Stays false through each early return, so a caller can tell a failed load from an empty file,
  // which gives no lines and true.
  if (Ok) *Ok = false;
  std::vector<std::string> lines;
  // Opening at the end makes tellg return the size, so the limit is checked before memory is
  // allocated.
  std::ifstream in(Path, std::ios::binary | std::ios::ate);
  if (!in) return lines;
  const std::streamoff size = in.tellg();
  if (size < 0 || size > kMaxCompareFileSize) return lines;
  in.seekg(0);
  std::string text(static_cast<size_t>(size), '\0');
  if (size > 0 && !in.read(text.data(), size)) return lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
      // CR LF counts as one line end; a lone CR or LF also ends a line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  // Keeps a last line that has no line end. "a\n" gives one line, not a second empty one.
  if (!line.empty()) lines.push_back(std::move(line));
  if (Ok) *Ok = true;
  return lines;
}

void TLineDiff::Clear() {
  raw_.clear();
  rows_.clear();
  stats_ = TDiffStats{};
}

void TLineDiff::Emit(TChangeKind kind, int32_t i1, int32_t i2) { raw_.push_back(TDiffRow{kind, i1, i2}); }

// Splits the range at the middle of an optimal edit path (found from both ends at once) and
// recurses on both halves, so memory stays linear in the lines compared.
void TLineDiff::Diff(int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
  const std::vector<uint32_t>& A = *a_;
  const std::vector<uint32_t>& B = *b_;
  while (a0 < a1 && b0 < b1 && A[a0] == B[b0]) Emit(TChangeKind::ckNone, a0++, b0++);
  // Matching ends are trimmed first. The suffix is only counted here and emitted by tail after the
  // middle, which keeps raw_ in line order.
  int32_t suffix = 0;
  while (a1 > a0 && b1 > b0 && A[a1 - 1] == B[b1 - 1]) {
    --a1;
    --b1;
    ++suffix;
  }
  auto tail = [&] {
    for (int32_t i = 0; i < suffix; ++i) Emit(TChangeKind::ckNone, a1 + i, b1 + i);
  };
  const int32_t n = a1 - a0, m = b1 - b0;
  if (n == 0 || m == 0) {
    for (int32_t i = a0; i < a1; ++i) Emit(TChangeKind::ckDelete, i, -1);
    for (int32_t i = b0; i < b1; ++i) Emit(TChangeKind::ckAdd, -1, i);
    tail();
    return;
  }

  // A path has at most n + m edits and each end walks half, rounded up. For n = 3 and m = 2 that
  // is 3 rounds.
  const int32_t max_d = (n + m + 1) / 2;
  const int32_t v_offset = max_d;
  const int32_t v_length = 2 * max_d + 2;
  forward_.assign(v_length, -1);
  backward_.assign(v_length, -1);
  std::vector<int32_t>& v1 = forward_;
  std::vector<int32_t>& v2 = backward_;
  // On diagonal k = x - y, v1 holds the furthest x reached from the start and v2 the furthest from
  // the end; -1 means not reached. This seed makes round 0 begin at x = 0.
  v1[v_offset + 1] = 0;
  v2[v_offset + 1] = 0;
  const int32_t delta = n - m;
  // The edit count has the same parity as n - m, so an odd difference means the two searches meet
  // during the forward step, an even one during the backward step.
  const bool front = (delta % 2 != 0);
  int32_t k1start = 0, k1end = 0, k2start = 0, k2end = 0;
  int32_t split_x = -1, split_y = -1;
  for (int32_t d = 0; d < max_d && split_x < 0; ++d) {
    if (cancelled_) return;
    for (int32_t k1 = -d + k1start; k1 <= d - k1end && split_x < 0; k1 += 2) {
      const int32_t k1_offset = v_offset + k1;
      // Either steps down from diagonal k + 1, taking a line of B, or right from k - 1, taking a
      // line of A, whichever gets further. The outermost diagonals have only one neighbour to come
      // from.
      int32_t x1 = (k1 == -d || (k1 != d && v1[k1_offset - 1] < v1[k1_offset + 1])) ? v1[k1_offset + 1]
                                                                                      : v1[k1_offset - 1] + 1;
      int32_t y1 = x1 - k1;
      while (x1 < n && y1 < m && A[a0 + x1] == B[b0 + y1]) {
        ++x1;
        ++y1;
      }
      v1[k1_offset] = x1;
      // This diagonal has left the grid, so later rounds skip it and those beyond it.
      if (x1 > n) {
        k1end += 2;
      } else if (y1 > m) {
        k1start += 2;
      } else if (front) {
        const int32_t k2_offset = v_offset + delta - k1;
        // Backward diagonal delta - k1 is the same line through the grid. The searches have met
        // once x1 reaches n - x2: with n = 5 and x2 = 2, at x1 = 3.
        if (k2_offset >= 0 && k2_offset < v_length && v2[k2_offset] != -1 && x1 >= n - v2[k2_offset]) {
          split_x = x1;
          split_y = y1;
        }
      }
    }
    for (int32_t k2 = -d + k2start; k2 <= d - k2end && split_x < 0; k2 += 2) {
      const int32_t k2_offset = v_offset + k2;
      int32_t x2 = (k2 == -d || (k2 != d && v2[k2_offset - 1] < v2[k2_offset + 1])) ? v2[k2_offset + 1]
                                                                                      : v2[k2_offset - 1] + 1;
      int32_t y2 = x2 - k2;
      while (x2 < n && y2 < m && A[a0 + n - x2 - 1] == B[b0 + m - y2 - 1]) {
        ++x2;
        ++y2;
      }
      v2[k2_offset] = x2;
      if (x2 > n) {
        k2end += 2;
      } else if (y2 > m) {
        k2start += 2;
      } else if (!front) {
        const int32_t k1_offset = v_offset + delta - k2;
        if (k1_offset >= 0 && k1_offset < v_length && v1[k1_offset] != -1) {
          const int32_t x1 = v1[k1_offset];
          const int32_t y1 = v_offset + x1 - k1_offset;
          if (x1 >= n - x2) {
            split_x = x1;
            split_y = y1;
          }
        }
      }
    }
  }
  if (split_x < 0) {
    // Nothing in common.
    for (int32_t i = a0; i < a1; ++i) Emit(TChangeKind::ckDelete, i, -1);
    for (int32_t i = b0; i < b1; ++i) Emit(TChangeKind::ckAdd, -1, i);
  } else {
    // The recursive calls overwrite forward_ and backward_, so only the local split point may be
    // used from here on.
    Diff(a0, a0 + split_x, b0, b0 + split_y);
    if (cancelled_) return;
    Diff(a0 + split_x, a1, b0 + split_y, b1);
  }
  tail();
}

bool TLineDiff::Execute(const std::vector<uint32_t>& List1, const std::vector<uint32_t>& List2) {
  Clear();
  a_ = &List1;
  b_ = &List2;
  Diff(0, static_cast<int32_t>(List1.size()), 0, static_cast<int32_t>(List2.size()));
  forward_.clear();
  backward_.clear();
  forward_.shrink_to_fit();
  backward_.shrink_to_fit();
  // A cancelled Diff leaves raw_ incomplete, so everything is dropped rather than shown in part.
  if (cancelled_) {
    Clear();
    return false;
  }
  // Pair the deletes and adds of each run between matches as modified lines.
  for (size_t i = 0; i < raw_.size();) {
    if (raw_[i].Kind == TChangeKind::ckNone) {
      rows_.push_back(raw_[i++]);
      ++stats_.Matches;
      continue;
    }
    std::vector<int32_t> deleted, added;
    for (; i < raw_.size() && raw_[i].Kind != TChangeKind::ckNone; ++i)
      (raw_[i].Kind == TChangeKind::ckDelete ? deleted.push_back(raw_[i].Index1) : added.push_back(raw_[i].Index2));
    // Two deletes and one add give one modified row and one deleted row. Extra lines follow the
    // pairs.
    const size_t pairs = std::min(deleted.size(), added.size());
    for (size_t j = 0; j < pairs; ++j) rows_.push_back(TDiffRow{TChangeKind::ckModify, deleted[j], added[j]});
    for (size_t j = pairs; j < deleted.size(); ++j) rows_.push_back(TDiffRow{TChangeKind::ckDelete, deleted[j], -1});
    for (size_t j = pairs; j < added.size(); ++j) rows_.push_back(TDiffRow{TChangeKind::ckAdd, -1, added[j]});
    stats_.Modifies += static_cast<int32_t>(pairs);
    stats_.Deletes += static_cast<int32_t>(deleted.size() - pairs);
    stats_.Adds += static_cast<int32_t>(added.size() - pairs);
  }
  raw_.clear();
  return true;
}

int32_t getPreviousChange(const std::vector<TDiffRow>& Rows, int32_t Selected) {
  // Row 0 has nothing before it; an index outside the rows comes back unchanged.
  if (Selected <= 0 || Selected >= static_cast<int32_t>(Rows.size())) return Selected;
  const TChangeKind kind = Rows[Selected].Kind;
  // Leaves the current block, then skips matches, landing on the last row of the previous change.
  // Without one it ends at row 0, even if that row is a match.
  int32_t r = Selected - 1;
  while (r > 0 && Rows[r].Kind == kind) --r;
  while (r > 0 && Rows[r].Kind == TChangeKind::ckNone) --r;
  return r;
}

int32_t getNextChange(const std::vector<TDiffRow>& Rows, int32_t Selected) {
  const int32_t last = static_cast<int32_t>(Rows.size()) - 1;
  if (Selected < 0 || Selected >= last) return Selected;
  const TChangeKind kind = Rows[Selected].Kind;
  // Lands on the first row of the next change, or on the last row when no change follows.
  int32_t r = Selected + 1;
  while (r < last && Rows[r].Kind == kind) ++r;
  while (r < last && Rows[r].Kind == TChangeKind::ckNone) ++r;
  return r;
}

int32_t getTopRowForPrevious(int32_t Row, int32_t TopRow, int32_t VisibleRows) {
  if (Row >= TopRow) return TopRow;
  // Puts the row at the bottom of the view: row 10 with 5 visible rows gives top row 6.
  return std::max(0, Row - VisibleRows + 1);
}

int32_t getTopRowForNext(int32_t Row, int32_t TopRow, int32_t VisibleRows, int32_t RowCount) {
  if (Row < TopRow + VisibleRows) return TopRow;
  // Puts the row at the top, but not past the last full view: row 18 of 20 with 5 visible gives
  // 15. The outer max covers lists shorter than the view.
  return std::max(0, std::min(Row, RowCount - VisibleRows));
}

}  // namespace stow::ui
