/*
 * Fills the options of a backup item group by group, storing values unchecked: a password passed
 * with encryption off is kept as well.
 */
#include "core/backup_config.h"

namespace stow::core {

void TBackupConfigInfo::SetIsBackupNow(bool IsBackupNow) { IsBackupupNow = IsBackupNow; }

// The last two parameters are named unlike the header's, which match the fields and would hide
// them here.
void TBackupConfigInfo::SetSyncInfo(bool IsAutoSync, int32_t TimeType, int32_t TimeValue) {
  IsAuctoSync = IsAutoSync;
  SyncTimeType = TimeType;
  SyncTimeValue = TimeValue;
}

void TBackupConfigInfo::SetEncryptInfo(bool Encrypt, const std::string& Pass, const std::string& Hint) {
  IsEncrypt = Encrypt;
  Password = Pass;
  PasswordHint = Hint;
}

void TBackupConfigInfo::SetDeleteInfo(bool KeepDeleted, int32_t EditionCount) {
  IsKeepDeleted = KeepDeleted;
  KeepEditionCount = EditionCount;
}

void TBackupConfigInfo::SetIncludeFilterList(TFileFilterList list) { IncludeFilterList = std::move(list); }

void TBackupConfigInfo::SetExcludeFilterList(TFileFilterList list) { ExcludeFilterList = std::move(list); }

}  // namespace stow::core
