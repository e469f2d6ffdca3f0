/*
 * Sorts threads by insertion: getDebugThreadRows puts each one at the index getNewItem finds in
 * the rows built so far.
 */
#include "faces/debug_view.h"

namespace stow::ui {

size_t getNewItem(const std::vector<TDebugThreadRow>& Rows, uint32_t ThreadId) {
  // With ids 5 and 9, a new 5 gets index 1.
  for (size_t i = 0; i < Rows.size(); ++i)
    if (Rows[i].ThreadId > ThreadId) return i;
  return Rows.size();
}

std::vector<TDebugThreadRow> getDebugThreadRows(const std::vector<std::pair<uint32_t, std::string>>& Threads) {
  std::vector<TDebugThreadRow> rows;
  rows.reserve(Threads.size());
  for (const auto& [id, name] : Threads) rows.insert(rows.begin() + getNewItem(rows, id), TDebugThreadRow{id, name});
  return rows;
}

}  // namespace stow::ui
