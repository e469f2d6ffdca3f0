#pragma once
// A file whose transfer was cut off and is to be resumed, as the backup and restore models
// keep it; FilePath is the key within its item or job.
#include <cstdint>
#include <string>
#include <utility>

#include "core/date_time.h"

namespace stow::core {

struct TContinusInfo {
  TContinusInfo(std::string file_path, int64_t file_size, TDateTime file_time)
      : FilePath(std::move(file_path)), FileSize(file_size), FileTime(file_time) {}
  std::string FilePath;
  int64_t FileSize = 0;    // size when the transfer was cut off
  TDateTime FileTime = 0;  // modification time then
};

}  // namespace stow::core
