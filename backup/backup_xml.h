#pragma once
// The backup part "mbif" of the state file: the XML changes that the backup operations queue
// on the XML writer queue (each runs once, under the XML lock, on the writer thread), and
// the two readers of the backup logs. The start-up reader is backup/backup_xml_read.h.
//
// Layout under the root: "mbif"/"dil"/item ("did" id, "dit" "Local"|"Network",
// "bil"/item: "bp" path and the options, "ifl"/"efl" filters, "bcl" resume list, "fel" file
// extensions, "bcdll" completed-file logs by day, "bicll" incompleted-file log), and
// "mbif"/"bs" the speed limit. Lists hold unkeyed items; every key compares as exact text
// (a log day as an exact number) and the first match in document order wins. A writer whose
// destination or item is missing changes nothing below it. The password ("pw") is stored
// enciphered with the string cipher, never in the clear.
//
// Fields are public so that what was queued can be read back; set them through the setters
// before AddChange.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "core/change_queue.h"
#include "core/date_time.h"
#include "core/state_xml_edit.h"
#include "transfer/scan_compare.h"

namespace stow::backup {

// ---- destinations ----

// Finds (creates) "mbif" and "dil".
class TDesItemChangeXml : public core::TXmlChangeInfo {
 public:
  pugi::xml_node MyBackupNode;
  pugi::xml_node DesItemNodeList;

 protected:
  // False when there is no document.
  bool FindDesItemNodeList();
};

// Finds the destination whose "did" equals DesItemID.
class TDesItemWriteXml : public TDesItemChangeXml {
 public:
  explicit TDesItemWriteXml(std::string DesItemID);

  std::string DesItemID;
  int32_t DesNodeIndex = -1;
  pugi::xml_node DesNode;

 protected:
  bool FindDesItemNode();
};

// Appends the destination ("did", then "dit") unless it exists.
class TDesItemAddXml : public TDesItemWriteXml {
 public:
  using TDesItemWriteXml::TDesItemWriteXml;
  void Update() override;

 protected:
  virtual void AddDesItemType() = 0;
};

class TDesItemAddLocalXml : public TDesItemAddXml {
 public:
  using TDesItemAddXml::TDesItemAddXml;

 protected:
  void AddDesItemType() override;
};

class TDesItemAddNetworkXml : public TDesItemAddXml {
 public:
  using TDesItemAddXml::TDesItemAddXml;

 protected:
  void AddDesItemType() override;
};

// Deletes the destination with everything under it.
class TDesItemRemoveXml : public TDesItemWriteXml {
 public:
  using TDesItemWriteXml::TDesItemWriteXml;
  void Update() override;
};

// Writes "dmr": where the destination root was mounted when first seen.
class TDesItemSetMountRootXml : public TDesItemWriteXml {
 public:
  using TDesItemWriteXml::TDesItemWriteXml;
  void SetMountRoot(const std::string& MountRoot) { this->MountRoot = MountRoot; }
  void Update() override;
  std::string MountRoot;
};

// ---- backup items ----

// Finds (creates, when the destination exists) its "bil".
class TBackupWriteXml : public TDesItemWriteXml {
 public:
  using TDesItemWriteXml::TDesItemWriteXml;
  pugi::xml_node BackupNodeList;

 protected:
  bool FindBackupNodeList();
};

// Finds the item whose "bp" equals BackupPath.
class TBackupItemWriteXml : public TBackupWriteXml {
 public:
  using TBackupWriteXml::TBackupWriteXml;
  void SetBackupPath(const std::string& BackupPath);

  std::string BackupPath;
  int32_t BackupNodeIndex = -1;
  pugi::xml_node BackupItemNode;

 protected:
  bool FindBackupItemNode();
};

// Writes a whole item: appends it (with "bp") when missing, then every option in order.
class TBackupItemAddXml : public TBackupItemWriteXml {
 public:
  using TBackupItemWriteXml::TBackupItemWriteXml;
  void SetIsFile(bool IsFile);
  void SetIsCompleted(bool IsCompleted);
  void SetIsBackupNow(bool IsBackupNow);
  void SetAutoSyncInfo(bool IsAutoSync, core::TDateTime LasSyncTime);
  void SetSyncTimeInfo(int32_t SyncTimeType, int32_t SyncTimeValue);
  void SetEncryptInfo(bool IsEncrypt, const std::string& Password, const std::string& PasswordHint);
  void SetDeleteInfo(bool IsKeepDeleted, int32_t KeepEditionCount);
  // Note the order: file count, completed size, item size.
  void SetSpaceInfo(int32_t FileCount, int64_t CompletedSize, int64_t ItemSize);
  void Update() override;

  bool IsFile = false;
  bool IsCompleted = false;
  bool IsBackupNow = false;
  bool IsAutoSync = false;
  int32_t SyncTimeType = 0;
  int32_t SyncTimeValue = 0;
  core::TDateTime LasSyncTime = 0;
  bool IsEncrypt = false;
  std::string Password;
  std::string PasswordHint;
  bool IsKeepDeleted = false;
  int32_t KeepEditionCount = 0;
  int32_t FileCount = 0;
  int64_t ItemSize = 0;
  int64_t CompletedSize = 0;
};

class TBackupItemRemoveXml : public TBackupItemWriteXml {
 public:
  using TBackupItemWriteXml::TBackupItemWriteXml;
  void Update() override;
};

// Writes "smr": where the item's source root was mounted when first seen.
class TBackupItemSetMountRootXml : public TBackupItemWriteXml {
 public:
  using TBackupItemWriteXml::TBackupItemWriteXml;
  void SetMountRoot(const std::string& MountRoot) { this->MountRoot = MountRoot; }
  void Update() override;
  std::string MountRoot;
};

// Writes what the item's last completed run noted of recent writes: "srs" and "sru" the
// seconds it noted, "sro" whether it noted too many, and "srw" a list of "p" (source path)
// and "n" (nanoseconds).
class TBackupItemSetRecentWritesXml : public TBackupItemWriteXml {
 public:
  using TBackupItemWriteXml::TBackupItemWriteXml;
  void Update() override;
  transfer::TRecentWrites Writes;
};

class TBackupItemSetIsCompletedXml : public TBackupItemWriteXml {
 public:
  using TBackupItemWriteXml::TBackupItemWriteXml;
  void SetIsCompleted(bool IsCompleted);
  void Update() override;
  bool IsCompleted = false;
};

class TBackupItemSetIsBackupNowXml : public TBackupItemWriteXml {
 public:
  using TBackupItemWriteXml::TBackupItemWriteXml;
  void SetIsBackupNow(bool IsBackupNow);
  void Update() override;
  bool IsBackupNow = false;
};

class TBackupItemSetLastSyncTimeXml : public TBackupItemWriteXml {
 public:
  using TBackupItemWriteXml::TBackupItemWriteXml;
  void SetLastSyncTime(core::TDateTime LastSyncTime);
  void Update() override;
  core::TDateTime LastSyncTime = 0;
};

class TBackupItemSetAutoSyncXml : public TBackupItemWriteXml {
 public:
  using TBackupItemWriteXml::TBackupItemWriteXml;
  void SetIsAutoSync(bool IsAutoSync);
  void SetSyncInterval(int32_t SyncTimeType, int32_t SyncTimeValue);
  void Update() override;
  bool IsAutoSync = false;
  int32_t SyncTimeValue = 0;
  int32_t SyncTimeType = 0;
};

class TBackupItemSetEncryptInfoXml : public TBackupItemWriteXml {
 public:
  using TBackupItemWriteXml::TBackupItemWriteXml;
  void SetEncryptInfo(bool IsEncrypt, const std::string& Password, const std::string& PasswordHint);
  void Update() override;
  bool IsEncrypt = false;
  std::string Password;
  std::string PasswordHint;
};

class TBackupItemSetDeletedInfoXml : public TBackupItemWriteXml {
 public:
  using TBackupItemWriteXml::TBackupItemWriteXml;
  void SetDeleteInfo(bool IsKeepDeleted, int32_t KeepEditionCount);
  void Update() override;
  bool IsKeepDeleted = false;
  int32_t KeepEditionCount = 0;
};

class TBackupItemSetSpaceInfoXml : public TBackupItemWriteXml {
 public:
  using TBackupItemWriteXml::TBackupItemWriteXml;
  void SetSpaceInfo(int32_t FileCount, int64_t ItemSize, int64_t CompletedSize);
  void Update() override;
  int32_t FileCount = 0;
  int64_t ItemSize = 0;
  int64_t CompletedSize = 0;
};

// "cs" grows by the amount (0 when missing).
class TBackupItemSetAddCompletedSpaceXml : public TBackupItemWriteXml {
 public:
  using TBackupItemWriteXml::TBackupItemWriteXml;
  void SetAddCompletedSpace(int64_t AddCompletedSpace);
  void Update() override;
  int64_t AddCompletedSpace = 0;
};

// ---- filters ----

// Finds (creates) the item's "ifl" and "efl".
class TBackupItemFilterWriteXml : public TBackupItemWriteXml {
 public:
  using TBackupItemWriteXml::TBackupItemWriteXml;
  pugi::xml_node IncludeFilterListNode;
  pugi::xml_node ExcludeFilterListNode;

 protected:
  bool FindFilterListNode();
};

class TBackupItemFilterAddXml : public TBackupItemFilterWriteXml {
 public:
  using TBackupItemFilterWriteXml::TBackupItemFilterWriteXml;
  void SetFilterXml(const std::string& FilterType, const std::string& FilterValue);
  std::string FilterType;
  std::string FilterValue;

 protected:
  void AddTo(pugi::xml_node list);
};

class TBackupItemIncludeFilterClearXml : public TBackupItemFilterWriteXml {
 public:
  using TBackupItemFilterWriteXml::TBackupItemFilterWriteXml;
  void Update() override;
};

class TBackupItemExcludeFilterClearXml : public TBackupItemFilterWriteXml {
 public:
  using TBackupItemFilterWriteXml::TBackupItemFilterWriteXml;
  void Update() override;
};

class TBackupItemIncludeFilterAddXml : public TBackupItemFilterAddXml {
 public:
  using TBackupItemFilterAddXml::TBackupItemFilterAddXml;
  void Update() override;
};

class TBackupItemExcludeFilterAddXml : public TBackupItemFilterAddXml {
 public:
  using TBackupItemFilterAddXml::TBackupItemFilterAddXml;
  void Update() override;
};

// ---- file extensions ----

// Replaces the item's "fel" with one entry per extension, in order.
class TBackupItemFileExtSetXml : public TBackupItemWriteXml {
 public:
  using TBackupItemWriteXml::TBackupItemWriteXml;
  // Keeps its own copy.
  void SetNewFileExtList(const std::vector<std::string>& FileExtList);
  void Update() override;
  std::vector<std::string> FileExtList;
};

// ---- resume list ----

// Finds (creates) the item's "bcl".
class TBackupContinusChangeXml : public TBackupItemWriteXml {
 public:
  using TBackupItemWriteXml::TBackupItemWriteXml;
  pugi::xml_node BackupContinusNodeList;

 protected:
  bool FindBackupContinusNodeList();
};

// Finds the entry whose "fp" equals FilePath.
class TBackupContinusWriteXml : public TBackupContinusChangeXml {
 public:
  using TBackupContinusChangeXml::TBackupContinusChangeXml;
  void SetFilePath(const std::string& FilePath);
  std::string FilePath;
  int32_t BackupContinusIndex = -1;
  pugi::xml_node BackupContinusNode;

 protected:
  bool FindBackupContinusNode();
};

// Appends the entry unless one has that path (the first size and time stay).
class TBackupContinusAddXml : public TBackupContinusWriteXml {
 public:
  using TBackupContinusWriteXml::TBackupContinusWriteXml;
  void SetFileInfo(int64_t FileSize, core::TDateTime FileTime);
  void Update() override;
  int64_t FileSize = 0;
  core::TDateTime FileTime = 0;
};

class TBackupContinusRemoveXml : public TBackupContinusWriteXml {
 public:
  using TBackupContinusWriteXml::TBackupContinusWriteXml;
  void Update() override;
};

// ---- backup logs ----

// Finds (creates) the item's "bcdll".
class TBackupCompletedDateLogChangeXml : public TBackupItemWriteXml {
 public:
  using TBackupItemWriteXml::TBackupItemWriteXml;
  pugi::xml_node BackupDateLogNodeList;

 protected:
  bool FindBackupDateLogNodeList();
};

// Finds the day entry whose "bd" equals BackupDate.
class TBackupCompletedDateLogWriteXml : public TBackupCompletedDateLogChangeXml {
 public:
  using TBackupCompletedDateLogChangeXml::TBackupCompletedDateLogChangeXml;
  void SetBackupDate(core::TDateTime BackupDate);
  core::TDateTime BackupDate = 0;
  pugi::xml_node BackupDateLogNode;

 protected:
  bool FindBackupDateLogNode();
};

class TBackupLogChangeCompletedXml : public TBackupCompletedDateLogWriteXml {
 public:
  using TBackupCompletedDateLogWriteXml::TBackupCompletedDateLogWriteXml;
  pugi::xml_node BackupFileLogNodeList;

 protected:
  // Finds (creates) the day's "bcfll"; a new day first drops the oldest beyond 10. False
  // when the item is missing.
  bool FindDayFileList();
  void AppendFile(const std::string& FilePath, core::TDateTime FileTime, core::TDateTime BackupTime);
};

// Appends one completed file under its day: at most 10 days (the oldest goes first) and,
// before an append, a day holding 100 entries loses its oldest 20. The day's "fc" counts
// every file logged that day.
class TBackupLogAddCompletedXml : public TBackupLogChangeCompletedXml {
 public:
  using TBackupLogChangeCompletedXml::TBackupLogChangeCompletedXml;
  void SetFilePath(const std::string& FilePath);
  void SetBackupTime(core::TDateTime FileTime, core::TDateTime BackupTime);
  void Update() override;
  std::string FilePath;
  core::TDateTime FileTime = 0;
  core::TDateTime BackupTime = 0;
};

// Appends the completed files of one pack under one day, leaving the day exactly as one
// TBackupLogAddCompletedXml per file in the same order would. Of a long list only the
// newest entries can stay in the day, so only those are held; the others are counted.
class TBackupLogAddCompletedListXml : public TBackupLogChangeCompletedXml {
 public:
  using TBackupLogChangeCompletedXml::TBackupLogChangeCompletedXml;
  struct TEntry {
    std::string FilePath;
    core::TDateTime FileTime = 0;
    core::TDateTime BackupTime = 0;
  };
  // Files are added oldest first.
  void AddFile(const std::string& FilePath, core::TDateTime FileTime, core::TDateTime BackupTime);
  void Update() override;
  int32_t FileCount = 0;       // every file added
  std::deque<TEntry> FileList;  // the newest of them, as many as a day keeps
};

class TBackupLogClearCompletedXml : public TBackupCompletedDateLogChangeXml {
 public:
  using TBackupCompletedDateLogChangeXml::TBackupCompletedDateLogChangeXml;
  void Update() override;
};

// Finds (creates) the item's "bicll".
class TBackupIncompletedLogChangeXml : public TBackupItemWriteXml {
 public:
  using TBackupItemWriteXml::TBackupItemWriteXml;
  pugi::xml_node BackupIncompletedLogNodeList;

 protected:
  bool FindBackupIncompletedLogNodeList();
};

class TBackupLogAddIncompletedXml : public TBackupIncompletedLogChangeXml {
 public:
  using TBackupIncompletedLogChangeXml::TBackupIncompletedLogChangeXml;
  void SetFilePath(const std::string& FilePath);
  // Why the file was not backed up ("er", only when known; readers of "fp" alone skip it).
  void SetReason(const std::string& Reason) { this->Reason = Reason; }
  void Update() override;
  std::string FilePath;
  std::string Reason;
};

class TBackupLogClearIncompletedXml : public TBackupIncompletedLogChangeXml {
 public:
  using TBackupIncompletedLogChangeXml::TBackupIncompletedLogChangeXml;
  void Update() override;
};

// ---- speed limit ----

// Finds (creates) "mbif" and "bs".
class TBackupSpeedChangeXml : public core::TXmlChangeInfo {
 public:
  pugi::xml_node MyBackupNode;
  pugi::xml_node BackupSpeedNode;

 protected:
  bool FindBackupSpeedNode();
};

// Writes "il", "lt", "lv".
class TBackupSpeedLimitXml : public TBackupSpeedChangeXml, public core::StateXmlEdit::TSpeedLimitValues {
 public:
  void Update() override;
};

// The backup logs are read on demand. Both work on the live document: call with the XML
// lock held and walk the result before releasing it.
namespace MyBackupLogXmlReadUtil {
// The item's "bcdll" (created when the item exists and it is missing); a null node when the
// destination or the item is missing. Makes sure "mbif" and "dil" exist.
pugi::xml_node ReadCompletedDateLogList(const std::string& DesItemID, const std::string& SourcePath);
// The same for "bicll".
pugi::xml_node ReadIncompletedLogList(const std::string& DesItemID, const std::string& SourcePath);
}  // namespace MyBackupLogXmlReadUtil

}  // namespace stow::backup
