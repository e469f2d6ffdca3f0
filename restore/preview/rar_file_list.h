#pragma once
// The top level of a rar archive as preview text, in the form of the zip listing: entries
// in archive order joined by "<FileList>", each name "<FileInfo>" unpacked size
// "<FileInfo>" date "<FileInfo>" folder flag ("-1" for a directory entry of size 0, else
// "0"). Entries whose name holds "/" or "\" lie deeper and leave no trace. The archive is
// listed through the archive library (rar.h): a missing library or a broken archive lists
// what could be read, possibly nothing. The text stays within kMaxListText bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "core/date_time.h"

namespace stow::restore::preview {

struct TRARFileItem;

// One top-level entry.
struct TRarFileInfo {
  explicit TRarFileInfo(std::string Name) : FileName(std::move(Name)) {}
  void SetFileInfo(uint64_t Size, core::TDateTime Time) {
    FileSize = Size;
    FileTime = Time;
  }
  void SetIsFolder(bool Folder) { IsFolder = Folder; }

  std::string FileName;
  uint64_t FileSize = 0;
  core::TDateTime FileTime = 0;
  bool IsFolder = false;
};

using TRarFileList = std::vector<TRarFileInfo>;

class TRarFileReadList {
 public:
  explicit TRarFileReadList(std::string Path) : FilePath(std::move(Path)) {}

  // Lists the archive through the program's own library and builds the text. Never throws.
  std::string get();
  // The same through the library at LibraryPath.
  std::string get(const std::string& LibraryPath);
  // Keeps one listed entry when it lies at the top level.
  void AddRarFile(const TRARFileItem& Item);

  const TRarFileList& RarFileList() const { return FRarFileList; }

 private:
  std::string FilePath;
  TRarFileList FRarFileList;
};

}  // namespace stow::restore::preview
