#pragma once
// The options of one backup item as the item dialogs chose them; the backup operations
// read them. Field names are the stored ones (misspellings included).
#include <cstdint>
#include <string>

#include "core/file_filter.h"

namespace stow::core {

struct TBackupConfigInfo {
  bool IsBackupupNow = false;  // start a backup as soon as the item is added
  bool IsAuctoSync = false;    // automatic backup on
  int32_t SyncTimeType = 0;    // unit of the interval: 0 minutes, 1 hours, 2 days, 3 weeks, 4 months
  int32_t SyncTimeValue = 0;
  bool IsEncrypt = false;
  std::string Password;
  std::string PasswordHint;
  bool IsKeepDeleted = false;  // keep deleted and replaced files as editions
  int32_t KeepEditionCount = 0;
  TFileFilterList IncludeFilterList;
  TFileFilterList ExcludeFilterList;

  void SetIsBackupNow(bool IsBackupNow);
  void SetSyncInfo(bool IsAutoSync, int32_t SyncTimeType, int32_t SyncTimeValue);
  void SetEncryptInfo(bool IsEncrypt, const std::string& Password, const std::string& PasswordHint);
  void SetDeleteInfo(bool IsKeepDeleted, int32_t KeepEditionCount);
  // The list setters take the list over.
  void SetIncludeFilterList(TFileFilterList list);
  void SetExcludeFilterList(TFileFilterList list);
};

}  // namespace stow::core
