#pragma once
// The rows of the debug window's thread list: each registered thread inserted before the
// first row with a greater id, so the list reads in ascending id order and threads of one
// id keep their registry order.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace stow::ui {

struct TDebugThreadRow {
  uint32_t ThreadId = 0;
  std::string ThreadName;
};

// Index of the first row whose id is greater than ThreadId; the row count when none is.
size_t getNewItem(const std::vector<TDebugThreadRow>& Rows, uint32_t ThreadId);
// The list for the threads in registry order.
std::vector<TDebugThreadRow> getDebugThreadRows(const std::vector<std::pair<uint32_t, std::string>>& Threads);

}  // namespace stow::ui
