#pragma once
// The restore part "mrdi" of the state file: the XML changes that the restore operations
// queue on the XML writer queue (each runs once, under the XML lock, on the writer thread),
// and the start-up readers.
//
// Layout under the root: "mrdi"/"rdl"/"lc" one restore job ("rp", "ro", "rf" key, values,
// "rdt" "l"|"n", "sdcl" resume records, "fei" chosen editions); "mrdi"/"rsl"/"lc" one local
// restore source ("diid", "rsil" its restorable items); "mrdi"/"rs" the speed limit. Keys
// compare as exact text, the first match in document order wins, and a writer whose entry
// is missing writes nothing (the job and source adds create theirs). A job's password ("pd")
// is stored enciphered with the string cipher; an item's "pd" is the MD5 text it was given.
//
// Fields are public so that what was queued can be read back; set them through the setters
// before AddChange.
#include <cstdint>
#include <functional>
#include <string>

#include <pugixml.hpp>

#include "core/change_queue.h"
#include "core/date_time.h"
#include "core/state_xml_edit.h"
#include "network/relay_msgs.h"

namespace stow::restore {

// ---- restore jobs ----

// Finds (creates) "mrdi" and "rdl".
class TRestoreDownChangeXml : public core::TXmlChangeInfo {
 public:
  pugi::xml_node MyRestoreDownNode;
  pugi::xml_node RestoreDownNodeList;

 protected:
  bool FindRestoreDownNodeList();  // false when there is no document
};

// Finds the job entry by its three key texts.
class TRestoreDownWriteXml : public TRestoreDownChangeXml {
 public:
  TRestoreDownWriteXml(std::string RestorePath, std::string RestoreOwner, std::string RestoreFrom);
  std::string RestorePath;
  std::string RestoreOwner;
  std::string RestoreFrom;
  pugi::xml_node RestoreDownNode;

 protected:
  bool FindRestoreDownNode();
};

// Appends the entry with its key when missing, then writes every value and the kind. An
// existing entry keeps its resume and edition lists.
class TRestoreDownAddXml : public TRestoreDownWriteXml {
 public:
  using TRestoreDownWriteXml::TRestoreDownWriteXml;
  void SetIsFile(bool IsFile) { this->IsFile = IsFile; }
  void SetIsCompleted(bool IsCompleted) { this->IsCompleted = IsCompleted; }
  void SetOwnerName(const std::string& OwnerName) { this->OwnerName = OwnerName; }
  void SetSpaceInfo(int32_t FileCount, int64_t FileSize, int64_t CompletedSize);
  void SetDeletedInfo(bool IsDeleted, int32_t EditionNum);
  void SetEncryptInfo(bool IsEncrypt, const std::string& Password);
  void SetSavePath(const std::string& SavePath) { this->SavePath = SavePath; }
  void Update() override;

  bool IsFile = false;
  bool IsCompleted = false;
  std::string OwnerName;
  int32_t FileCount = 0;
  int64_t FileSize = 0;
  int64_t CompletedSize = 0;
  bool IsDeleted = false;
  int32_t EditionNum = 0;
  bool IsEncrypt = false;
  std::string Password;  // as typed; enciphered when written
  std::string SavePath;

 protected:
  virtual void AddRestoreDownType() = 0;
};

class TRestoreDownAddLocalXml : public TRestoreDownAddXml {
 public:
  using TRestoreDownAddXml::TRestoreDownAddXml;

 protected:
  void AddRestoreDownType() override;
};

class TRestoreDownAddNetworkXml : public TRestoreDownAddXml {
 public:
  using TRestoreDownAddXml::TRestoreDownAddXml;

 protected:
  void AddRestoreDownType() override;
};

class TRestoreDownRemoveXml : public TRestoreDownWriteXml {
 public:
  using TRestoreDownWriteXml::TRestoreDownWriteXml;
  void Update() override;
};

class TRestoreDownSetIsCompletedXml : public TRestoreDownWriteXml {
 public:
  using TRestoreDownWriteXml::TRestoreDownWriteXml;
  void SetIsCompleted(bool IsCompleted) { this->IsCompleted = IsCompleted; }
  void Update() override;
  bool IsCompleted = false;
};

class TRestoreDownSetSpaceInfoXml : public TRestoreDownWriteXml {
 public:
  using TRestoreDownWriteXml::TRestoreDownWriteXml;
  void SetSpaceInfo(int32_t FileCount, int64_t FileSize, int64_t CompletedSize);
  void Update() override;
  int32_t FileCount = 0;
  int64_t FileSize = 0;
  int64_t CompletedSize = 0;
};

// "cs" grows by the amount (counted from 0 when missing or not a number).
class TRestoreDownSetAddCompletedSpaceXml : public TRestoreDownWriteXml {
 public:
  using TRestoreDownWriteXml::TRestoreDownWriteXml;
  void SetAddCompletedSpace(int64_t AddCompletedSpace) { this->AddCompletedSpace = AddCompletedSpace; }
  void Update() override;
  int64_t AddCompletedSpace = 0;
};

// ---- resume records ----

// Finds (creates, when the job entry exists) its "sdcl".
class TRestoreDownContinusChangeXml : public TRestoreDownWriteXml {
 public:
  using TRestoreDownWriteXml::TRestoreDownWriteXml;
  pugi::xml_node RestoreDownContinusNodeList;

 protected:
  bool FindRestoreDownContinusNodeList();
};

// Finds the record whose "fp" equals FilePath.
class TRestoreDownContinusWriteXml : public TRestoreDownContinusChangeXml {
 public:
  using TRestoreDownContinusChangeXml::TRestoreDownContinusChangeXml;
  void SetFilePath(const std::string& FilePath) { this->FilePath = FilePath; }
  std::string FilePath;
  pugi::xml_node RestoreDownContinusNode;

 protected:
  bool FindRestoreDownContinusNode();
};

// Appends the record unless one has that path (the first size and time stay).
class TRestoreDownContinusAddXml : public TRestoreDownContinusWriteXml {
 public:
  using TRestoreDownContinusWriteXml::TRestoreDownContinusWriteXml;
  void SetFileInfo(int64_t FileSize, core::TDateTime FileTime);
  void Update() override;
  int64_t FileSize = 0;
  core::TDateTime FileTime = 0;
};

class TRestoreDownContinusRemoveXml : public TRestoreDownContinusWriteXml {
 public:
  using TRestoreDownContinusWriteXml::TRestoreDownContinusWriteXml;
  void Update() override;
};

// ---- chosen editions ----

// Finds (creates, when the job entry exists) its "fei".
class TRestoreFileEditionWriteXml : public TRestoreDownWriteXml {
 public:
  using TRestoreDownWriteXml::TRestoreDownWriteXml;
  pugi::xml_node FileEditionNodeList;

 protected:
  bool FindFileEditionNodeList();
};

// Appends, also when the path has a record already.
class TRestoreFileEditionAddXml : public TRestoreFileEditionWriteXml {
 public:
  using TRestoreFileEditionWriteXml::TRestoreFileEditionWriteXml;
  void SetFilePath(const std::string& FilePath) { this->FilePath = FilePath; }
  void SetEditionNum(int32_t EditionNum) { this->EditionNum = EditionNum; }
  void Update() override;
  std::string FilePath;
  int32_t EditionNum = 0;
};

class TRestoreFileEditonClearXml : public TRestoreFileEditionWriteXml {
 public:
  using TRestoreFileEditionWriteXml::TRestoreFileEditionWriteXml;
  void Update() override;
};

// ---- local restore sources and their restorable items ----

// Finds (creates) "mrdi" and "rsl".
class TRestoreShowChangeXml : public core::TXmlChangeInfo {
 public:
  pugi::xml_node MyRestoreDownNode;
  pugi::xml_node RestoreShowNodeList;

 protected:
  bool FindRestoreShowNodeList();
};

// Finds the source entry whose "diid" equals DesItemID.
class TRestoreShowWriteXml : public TRestoreShowChangeXml {
 public:
  explicit TRestoreShowWriteXml(std::string DesItemID);
  std::string DesItemID;
  pugi::xml_node RestoreShowNode;

 protected:
  bool FindRestoreShowNode();
};

class TRestoreShowAddXml : public TRestoreShowWriteXml {
 public:
  using TRestoreShowWriteXml::TRestoreShowWriteXml;
  void Update() override;
};

class TRestoreShowRemoveXml : public TRestoreShowWriteXml {
 public:
  using TRestoreShowWriteXml::TRestoreShowWriteXml;
  void Update() override;
};

// Finds (creates, when the source entry exists) its "rsil".
class TRestoreShowItemChangeXml : public TRestoreShowWriteXml {
 public:
  using TRestoreShowWriteXml::TRestoreShowWriteXml;
  pugi::xml_node RestoreShowItemNodeList;

 protected:
  bool FindRestoreShowItemNodeList();
};

// Finds the item whose "bp" and "oid" both equal the key.
class TRestoreShowItemWriteXml : public TRestoreShowItemChangeXml {
 public:
  using TRestoreShowItemChangeXml::TRestoreShowItemChangeXml;
  void SetBackupPath(const std::string& BackupPath, const std::string& OwnerID);
  std::string BackupPath;
  std::string OwnerID;
  pugi::xml_node RestoreShowItemNode;

 protected:
  bool FindRestoreShowItemNode();
};

// Creates the item (when its source entry exists) or updates it.
class TRestoreShowItemAddXml : public TRestoreShowItemWriteXml {
 public:
  using TRestoreShowItemWriteXml::TRestoreShowItemWriteXml;
  void SetIsFile(bool IsFile) { this->IsFile = IsFile; }
  void SetOwnerName(const std::string& OwnerName) { this->OwnerName = OwnerName; }
  void SetSpaceInfo(int32_t FileCount, int64_t ItemSize);
  void SetLastBackupTime(core::TDateTime LastBackupTime) { this->LastBackupTime = LastBackupTime; }
  void SetIsSaveDeleted(bool IsSaveDeleted) { this->IsSaveDeleted = IsSaveDeleted; }
  // Password is the MD5 text of the item's password, stored as given.
  void SetEncryptedInfo(bool IsEncrypted, const std::string& Password, const std::string& PasswordHint);
  void Update() override;

  bool IsFile = false;
  std::string OwnerName;
  int32_t FileCount = 0;
  int64_t ItemSize = 0;
  core::TDateTime LastBackupTime = 0;
  bool IsSaveDeleted = false;
  bool IsEncrypted = false;
  std::string Password;
  std::string PasswordHint;
};

class TRestoreShowItemRemoveXml : public TRestoreShowItemWriteXml {
 public:
  using TRestoreShowItemWriteXml::TRestoreShowItemWriteXml;
  void Update() override;
};

// ---- speed limit ----

// Finds (creates) "mrdi" and "rs".
class TRestoreSpeedChangeXml : public core::TXmlChangeInfo {
 public:
  pugi::xml_node MyRestoreDownNode;
  pugi::xml_node RestoreSpeedNode;

 protected:
  bool FindRestoreSpeedNode();
};

// Writes "il", "lt", "lv".
class TRestoreSpeedLimitXml : public TRestoreSpeedChangeXml, public core::StateXmlEdit::TSpeedLimitValues {
 public:
  void Update() override;
};

// ---- start-up readers ----
// Run once on the loading thread, each holding the XML lock while it reads. Missing or
// unreadable values read as empty / 0 / false, a date-time as the moment of reading, a job
// password that does not decipher as empty, and a kind other than "l" as a network job.
// Jobs, resume records, editions and the speed limit go into the restore model; what the
// restore page shows is handed to the hooks below.

// What one job entry held ("pd" already deciphered).
struct TRestoreDownReadParams {
  std::string RestorePath;
  std::string OwnerPcID;
  std::string RestoreFrom;
  bool IsLocal = false;
  bool IsFile = false;
  bool IsCompleted = false;
  std::string OwnerName;
  int32_t FileCount = 0;
  int64_t FileSize = 0;
  int64_t CompletedSize = 0;
  bool IsDeleted = false;
  int32_t EditionNum = 0;
  bool IsEncrypt = false;
  std::string Password;
  std::string SavePath;
};

// What one restorable item of a local source held (its Password is the MD5 text); one record
// for the peer message, the backup events and the restore page.
using TRestoreAddParams = network::TRestoreAddParams;

// Called on the loading thread, without the model lock; unset hooks are skipped.
struct RestoreXmlReadHooks {
  std::function<void(const TRestoreDownReadParams&)> RestoreDownRead;  // after the job is in the model
  std::function<void(const std::string& DesItemID)> RestoreDesRead;
  std::function<void(const TRestoreAddParams&)> RestoreItemRead;
  std::function<void()> RestoreSpeedRead;  // after the speed limit is in the model
};
void SetRestoreXmlReadHooks(RestoreXmlReadHooks hooks);

// "mrdi": every job of "rdl", then "rs". A job that fails to load is logged and skipped.
class TMyRestoreDownReadXml {
 public:
  void Update();
};

class TRestoreDownReadXml {
 public:
  explicit TRestoreDownReadXml(pugi::xml_node RestoreDownNode) : RestoreDownNode(RestoreDownNode) {}
  void Update();
  pugi::xml_node RestoreDownNode;
};

class TRestoreDownContinusReadXml {
 public:
  TRestoreDownContinusReadXml(pugi::xml_node RestoreDownContinusNode, const TRestoreDownReadParams& Job);
  void Update();
  pugi::xml_node RestoreDownContinusNode;
  const TRestoreDownReadParams& Job;
};

class TRestoreFileEditonReadXml {
 public:
  TRestoreFileEditonReadXml(pugi::xml_node FileEditionNode, const TRestoreDownReadParams& Job);
  void Update();
  pugi::xml_node FileEditionNode;
  const TRestoreDownReadParams& Job;
};

class TRestoreSpeedReadXml {
 public:
  explicit TRestoreSpeedReadXml(pugi::xml_node RestoreSpeedNode) : RestoreSpeedNode(RestoreSpeedNode) {}
  void Update();
  pugi::xml_node RestoreSpeedNode;
};

// "mrdi"/"rsl": every local source with its items.
class TRestoreShowXmlReadHandle {
 public:
  void Update();
};

class TRestoreShowReadXml {
 public:
  explicit TRestoreShowReadXml(pugi::xml_node RestoreShowNode) : RestoreShowNode(RestoreShowNode) {}
  void Update();
  pugi::xml_node RestoreShowNode;
};

class TRestoreShowItemReadXml {
 public:
  TRestoreShowItemReadXml(std::string DesItemID, pugi::xml_node RestoreShowItemNode);
  void Update();
  std::string DesItemID;
  pugi::xml_node RestoreShowItemNode;
};

}  // namespace stow::restore
