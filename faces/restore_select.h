#pragma once
// What the restore explorer is opened with for one item and what it hands back: the rows
// the user ticked and the editions chosen for files inside deleted folders. Shared by the
// explorer's rules and the restore commands.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/file_edition.h"

namespace stow::ui {

// The input of the explorer for one backed-up item.
struct TRestoreSelectParams {
  std::string RestorePath;  // the item's backed-up path
  bool IsFile = false;
  std::string OwnerID, OwnerName;
  std::string RestoreFrom, RestoreFromName;
  bool IsLocal = false;     // the source is a local destination folder
  bool HasDeleted = false;  // the item keeps deleted editions
  bool IsEncrypted = false;
  std::string PasswordExt;  // ".e_" and three digest characters for an encrypted item
  std::string Password;
  int64_t FileSize = 0;  // a file's size
};

// One chosen row.
struct TRestoreSelectInfo {
  TRestoreSelectInfo(std::string FilePath, bool IsFile, bool IsDeleted = false, int32_t EditionNum = 0)
      : FilePath(std::move(FilePath)), IsFile(IsFile), IsDeleted(IsDeleted), EditionNum(EditionNum) {}
  void SetFileInfo(int32_t FileCount, int64_t FileSize) {
    this->FileCount = FileCount;
    this->FileSize = FileSize;
  }
  void SetDeletedInfo(bool IsDeleted, int32_t EditionNum) {
    this->IsDeleted = IsDeleted;
    this->EditionNum = EditionNum;
  }
  std::string FilePath;
  bool IsFile = false;
  bool IsDeleted = false;
  int32_t EditionNum = 0;
  int32_t FileCount = -1;
  int64_t FileSize = 0;
};
using TRestoreSelectList = std::vector<TRestoreSelectInfo>;
using TFileEditionList = std::vector<core::TFileEditionInfo>;

// What the explorer gives back when the user restores.
struct TRestoreExplorerChoice {
  TRestoreSelectList SelectList;
  TFileEditionList FileEditionList;  // getFileEditionList
};

}  // namespace stow::ui
