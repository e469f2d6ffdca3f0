#pragma once
// The storage registry: the storage folders this computer offers to others and, for each,
// the backup items that other computers (owners) keep in it. The storage service checks
// every item dialogue against it; the storage operations change it; it is saved in the
// subtree "mcif" of the state file and rebuilt from it at start-up.
//
// The model is read and written only through the access classes below; each holds the
// registry lock for its whole life, so it must be short-lived and must do no I/O. Readers
// use MyCloudInfoReadUtil, which returns copies. Keys compare as exact, case-sensitive
// text. When the registry does not exist (before CreateMyCloudInfo, after
// FreeMyCloudInfo) writes do nothing and reads answer as for an absent key.
//
// Storage layout (see core/my_file_path.h): owner folder <folder>/<owner id>; stored path
// <folder>/<owner id>/_Driver/<source path>; recycle path
// <folder>/<owner id>/Recycled/_Driver/<source path>. The path readers only compute text;
// whoever opens such a path built from a peer's input joins it with core::JoinBeneath.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "core/change_queue.h"
#include "core/data_info.h"
#include "core/date_time.h"

namespace stow::storage {

// ---------------------------------------------------------------------------------------------
// Model records

// One stored backup item; the key is (BackupPath, OwnerID).
class TCloudBackupPathInfo {
 public:
  TCloudBackupPathInfo(std::string backup_path, std::string owner_id)
      : BackupPath(std::move(backup_path)), OwnerID(std::move(owner_id)) {}
  void SetIsFile(bool is_file) { IsFile = is_file; }
  void SetSpaceInfo(int32_t file_count, int64_t item_size) {
    FileCount = file_count;
    ItemSize = item_size;
  }
  void SetLastBackupTime(core::TDateTime last_backup_time) { LastBackupTime = last_backup_time; }
  void SetIsSaveDeleted(bool is_save_deleted) { IsSaveDeleted = is_save_deleted; }
  void SetEncryptInfo(bool is_encrypted, const std::string& password, const std::string& password_hint) {
    IsEncrypted = is_encrypted;
    Password = password;
    PasswordHint = password_hint;
  }

  std::string BackupPath;  // the item's source path on the owner computer
  std::string OwnerID;     // the owner computer's id
  bool IsFile = false;
  int32_t FileCount = 0;   // at the last completed backup
  int64_t ItemSize = 0;    // bytes at the last completed backup
  core::TDateTime LastBackupTime = 0;
  bool IsSaveDeleted = false;
  bool IsEncrypted = false;
  std::string Password;  // as the owner sent it
  std::string PasswordHint;
  // Only grows; 0 is unknown (transfer/item_version.h).
  int64_t ItemVersion = 0;
  // The highest version another server was seen to hold of the item (a copy's header, a
  // copy's answer), taken or not: a landing here goes above it.
  int64_t SeenVersion = 0;
  // Writes of the owner's here reached no other server: its run here completed and no copy
  // of that version went through to another server yet, or its mark ended without a notice
  // (a bound passed, or the owner's later run completed elsewhere). What copies replace
  // here then is kept as editions. kUnsentPending until a copy comes in, then the version of
  // the copies that keep; 0 when nothing is unsent.
  static constexpr int64_t kUnsentPending = -1;
  int64_t UnsentVersion = 0;
};
using TCloudBackupPathList = std::vector<std::unique_ptr<TCloudBackupPathInfo>>;

// One storage folder, keyed by CloudPath; items in the order of first registration.
class TCloudPathInfo {
 public:
  explicit TCloudPathInfo(std::string cloud_path) : CloudPath(std::move(cloud_path)) {}
  std::string CloudPath;
  TCloudBackupPathList CloudBackupPathList;
};
using TCloudPathList = std::vector<std::unique_ptr<TCloudPathInfo>>;

// The registry (one instance, owned by the core through the steps of storage/cloud_steps.h).
class TMyCloudInfo : public core::TMyDataInfo {
 public:
  TCloudPathList CloudPathList;  // in the order of registration
  // Items ("<owner id>\n<backup path>") an owner's dialogue stored something in since
  // their version last rose here, each with whether its mark is in the saved state yet and
  // when the owner last wrote (wall clock, milliseconds; after a restart, when the mark was
  // made). The mark is saved before the write it stands for is answered, so an owner's
  // notice after a restart still raises the version.
  struct TLandedMark {
    bool Saved = false;
    int64_t LastWriteMs = 0;
  };
  std::map<std::string, TLandedMark> LandedItemMarks;
};

extern TMyCloudInfo* MyCloudInfo;
void CreateMyCloudInfo();
// Nobody may use the registry any more (the storage service has stopped).
void FreeMyCloudInfo();

// ---------------------------------------------------------------------------------------------
// Access classes

class TCloudPathListAccessInfo {
 public:
  TCloudPathListAccessInfo();
  TCloudPathListAccessInfo(const TCloudPathListAccessInfo&) = delete;
  TCloudPathListAccessInfo& operator=(const TCloudPathListAccessInfo&) = delete;
  virtual ~TCloudPathListAccessInfo();

 protected:
  TMyCloudInfo* CloudModel = nullptr;      // the locked model; null when none exists
  TCloudPathList* CloudPathList = nullptr;  // null when no model exists
};

class TCloudPathAccessInfo : public TCloudPathListAccessInfo {
 public:
  explicit TCloudPathAccessInfo(std::string cloud_path);

 protected:
  // The first folder whose CloudPath equals.
  bool FindCloudPathInfo();

  std::string CloudPath;
  int32_t CloudPathIndex = -1;
  TCloudPathInfo* CloudPathInfo = nullptr;
};

class TCloudBackupPathListAccessInfo : public TCloudPathAccessInfo {
 public:
  using TCloudPathAccessInfo::TCloudPathAccessInfo;

 protected:
  // The found folder's item list; false when the folder is not registered.
  bool FindCloudBackupPathList();

  TCloudBackupPathList* CloudBackupPathList = nullptr;
};

class TCloudBackupPathAccessInfo : public TCloudBackupPathListAccessInfo {
 public:
  using TCloudBackupPathListAccessInfo::TCloudBackupPathListAccessInfo;
  void SetBackupPath(const std::string& backup_path, const std::string& owner_id) {
    BackupPath = backup_path;
    OwnerID = owner_id;
  }

 protected:
  // The first item of the found folder whose BackupPath and OwnerID both equal.
  bool FindCloudBackupPathInfo();

  std::string BackupPath;
  std::string OwnerID;
  int32_t CloudBackupPathIndex = -1;
  TCloudBackupPathInfo* CloudBackupPathInfo = nullptr;
};

class TCloudPathWriteInfo : public TCloudPathAccessInfo {
 public:
  using TCloudPathAccessInfo::TCloudPathAccessInfo;
};

// Appends the folder with no items unless it is registered.
class TCloudPathAddInfo : public TCloudPathWriteInfo {
 public:
  using TCloudPathWriteInfo::TCloudPathWriteInfo;
  void Update();
};

// Deletes the folder with all its items (the data on disk stays).
class TCloudPathRemoveInfo : public TCloudPathWriteInfo {
 public:
  using TCloudPathWriteInfo::TCloudPathWriteInfo;
  void Update();
};

class TCloudBackupPathWriteInfo : public TCloudBackupPathAccessInfo {
 public:
  using TCloudBackupPathAccessInfo::TCloudBackupPathAccessInfo;
};

// Adds (at the end) or overwrites the item in place; nothing when the folder is not
// registered. The version only grows: a lower one given here leaves it as it is.
class TCloudBackupPathAddInfo : public TCloudBackupPathWriteInfo {
 public:
  using TCloudBackupPathWriteInfo::TCloudBackupPathWriteInfo;
  void SetIsFile(bool is_file) { IsFile = is_file; }
  void SetSpaceInfo(int32_t file_count, int64_t item_size) {
    FileCount = file_count;
    ItemSize = item_size;
  }
  void SetLastBackupTime(core::TDateTime last_backup_time) { LastBackupTime = last_backup_time; }
  void SetIsSaveDeleted(bool is_save_deleted) { IsSaveDeleted = is_save_deleted; }
  void SetEncryptInfo(bool is_encrypted, const std::string& password, const std::string& password_hint) {
    IsEncrypted = is_encrypted;
    Password = password;
    PasswordHint = password_hint;
  }
  void SetItemVersion(int64_t item_version) { ItemVersion = item_version; }
  void SetSeenVersion(int64_t seen_version) { SeenVersion = seen_version; }
  // Read from the saved state only; a notice's values never change it.
  void SetUnsentVersion(int64_t unsent_version) { UnsentVersion = unsent_version; }
  void Update();

 private:
  bool IsFile = false;
  int32_t FileCount = 0;
  int64_t ItemSize = 0;
  core::TDateTime LastBackupTime = 0;
  bool IsSaveDeleted = false;
  bool IsEncrypted = false;
  std::string Password;
  std::string PasswordHint;
  int64_t ItemVersion = 0;
  int64_t SeenVersion = 0;
  std::optional<int64_t> UnsentVersion;
};

// An owner's dialogue stored something of the item (keyed by owner and backup path, in
// any folder): the next raise of its version may count it (TCloudBackupPathVersionInfo).
class TCloudItemLandedInfo : public TCloudPathListAccessInfo {
 public:
  TCloudItemLandedInfo(std::string owner_id, std::string backup_path)
      : OwnerID(std::move(owner_id)), BackupPath(std::move(backup_path)) {}
  // Marks the item, as written now; true when its mark is in the saved state already.
  bool Update();
  // The mark's save ended: later writes need not wait for one.
  void SetSaved();
  // A mark read from the saved state, made at |made_ms|.
  void SetLoaded(int64_t made_ms);
  // Whether the item is marked (saved or not).
  bool IsMarked();
  // When the owner last wrote to the marked item; nothing when it is not marked.
  std::optional<int64_t> LastWriteMs();

 private:
  std::string OwnerID, BackupPath;
};

// Moves a registered item's version up; the answer is the new version, or 0 when nothing
// changed (no such item, or nothing to raise).
class TCloudBackupPathVersionInfo : public TCloudBackupPathWriteInfo {
 public:
  using TCloudBackupPathWriteInfo::TCloudBackupPathWriteInfo;
  // An owner's backup landed here since the last raise (TCloudItemLandedInfo): the
  // version becomes that of a landing now, above every version held or seen, and the
  // mark is used up. |NamedHere|: the owner's notice named this computer as the one its run
  // wrote to, which counts as the mark while writes here are unsent and no copy came in.
  int64_t RaiseLanded(bool NamedHere = false);
  // A copy of |item_version| went through to here: the version becomes it when higher, and
  // unsent writes it kept are settled. Both count another server's version as
  // ItemVersionUtil::getOtherVersion does.
  int64_t Take(int64_t item_version);
  // Another server was seen to hold |item_version|: kept when above what was held or
  // seen; the answer is the new seen version, or 0 when nothing changed.
  int64_t See(int64_t item_version);
  // The item's landed mark ends without its notice: what was written here is unsent
  // (UnsentVersion pending). False when the item was not marked.
  bool EndMark();
  // A copy of |item_version| from here went through to another server: when that is the
  // version held, what was unsent is sent. True when that changed UnsentVersion.
  bool CopiedOut(int64_t item_version);
  // A copy of |copy_version| comes while writes here are unsent: the state takes the
  // highest such version, and ends only once a copy of it went through to its end here
  // (Take). The answer is the UnsentVersion after it, or nothing when it did not change.
  std::optional<int64_t> MeetCopy(int64_t copy_version);
  // The item's UnsentVersion (0 when it is not registered).
  int64_t UnsentVersionNow() { return FindCloudBackupPathInfo() ? CloudBackupPathInfo->UnsentVersion : 0; }
};

class TCloudBackupPathRemoveInfo : public TCloudBackupPathWriteInfo {
 public:
  using TCloudBackupPathWriteInfo::TCloudBackupPathWriteInfo;
  void Update();
};

// Readers behind MyCloudInfoReadUtil.
class TCloudPathReadList : public TCloudPathListAccessInfo {
 public:
  std::vector<std::string> get();
};
class TCloudPathReadExist : public TCloudPathAccessInfo {
 public:
  using TCloudPathAccessInfo::TCloudPathAccessInfo;
  bool get();
};
class TCloudOnwerReadList : public TCloudBackupPathListAccessInfo {
 public:
  using TCloudBackupPathListAccessInfo::TCloudBackupPathListAccessInfo;
  std::vector<std::string> get();
};
class TCloudBackupPathReadList : public TCloudBackupPathListAccessInfo {
 public:
  using TCloudBackupPathListAccessInfo::TCloudBackupPathListAccessInfo;
  void SetOwnerID(const std::string& owner_id) { OwnerID = owner_id; }
  TCloudBackupPathList get();

 private:
  std::string OwnerID;
};

namespace MyCloudInfoReadUtil {
// Every registered storage folder, in registration order.
std::vector<std::string> ReadCloudPathList();
bool ReadCloudPathExist(const std::string& CloudPath);
// The distinct owner ids of the folder's items (letter case ignored), first-seen order.
std::vector<std::string> ReadCloudOwnerList(const std::string& CloudPath);
// Adds the id of every owner with data in a storage folder here: its registered items, and
// its folder on disk (where an owner's first backup lands before its item is registered).
// False when a storage folder could not be read: then who else has data is not known.
bool ReadStoredOwnerIDs(std::set<std::string>& OwnerIDs);
// Copies of the folder's items of that owner, in list order.
TCloudBackupPathList ReadCloudOwnerBackupPathList(const std::string& CloudPath, const std::string& OwnerID);
// Text only; no lock, no disk.
std::string ReadCloudPcPath(const std::string& CloudPath, const std::string& OwnerID);
std::string ReadCloudFilePath(const std::string& CloudPath, const std::string& OwnerID,
                              const std::string& SourcePath);
std::string ReadCloudRecyclePath(const std::string& CloudPath, const std::string& OwnerID,
                                 const std::string& SourcePath);
// Whether the stored copy of |Item| is on disk: its folder, or its file (for an encrypted
// file item also under its encrypted name). A path that would leave the owner's folder
// or pass a link counts as missing.
bool ReadStoredPathExist(const std::string& CloudPath, const TCloudBackupPathInfo& Item);
// The same lookup, giving the stored copy's path (confined beneath the owner's folder).
std::optional<std::string> ReadStoredPath(const std::string& CloudPath, const TCloudBackupPathInfo& Item);
// The item's version; 0 when it is unknown or the item is not registered.
int64_t ReadItemVersion(const std::string& CloudPath, const std::string& OwnerID, const std::string& BackupPath);
// The item's UnsentVersion; 0 when none or the item is not registered.
int64_t ReadUnsentVersion(const std::string& CloudPath, const std::string& OwnerID, const std::string& BackupPath);
}  // namespace MyCloudInfoReadUtil

namespace MyCloudItemVersionApi {
// An owner's dialogue is about to write to its item: marks it landed (for the next rise
// of its version) and returns once the mark is saved, so that the notice of a run finds
// it even after a restart. Concurrent writers of one item all wait for that save.
void MarkLanded(const std::string& OwnerID, const std::string& BackupPath);
// How long a landed mark waits for its notice after the owner's last write here (divided
// by the time scale): past it, copies go on and keep what they replace.
int64_t MarkBoundMs();
// Ends the landed mark of the item in CloudPath without its notice (|why| goes to the daily
// log): its writes are unsent, and what copies replace is kept. False when not marked.
bool EndMark(const std::string& CloudPath, const std::string& OwnerID, const std::string& BackupPath,
             const std::string& why);
// A copy of |ItemVersion| from CloudPath went through to another server (CopiedOut); saved
// soon when it changed.
void CopiedOut(const std::string& CloudPath, const std::string& OwnerID, const std::string& BackupPath,
               int64_t ItemVersion);
// A copy of |CopyVersion| comes to the item in CloudPath (MeetCopy); saved soon when it
// changed. The UnsentVersion after it.
int64_t MeetCopy(const std::string& CloudPath, const std::string& OwnerID, const std::string& BackupPath,
                 int64_t CopyVersion);
// Another server was seen to hold |ItemVersion| of the item stored in CloudPath (a
// copy's header or answer): a later landing here goes above it. Saved soon.
void SeeItemVersion(const std::string& CloudPath, const std::string& OwnerID, const std::string& BackupPath,
                    int64_t ItemVersion);
}  // namespace MyCloudItemVersionApi

// ---------------------------------------------------------------------------------------------
// The XML subtree "mcif": "mcif"/"cpl"/lc("cp", "cbl"/lc("bp", "oi", "if", "fc", "is",
// "lbt", "isd", "ie", "pd", "pdh", "iv", "hv", "un")) and "mcif"/"lml"/lc("oi", "bp", "mt");
// "iv", the item's version, is absent (0) for items stored before versions were kept, "hv"
// is the highest version seen at another server, "un" the UnsentVersion (absent: 0), and
// "lml" lists the items marked landed ("mt": when, milliseconds; absent in marks of earlier
// builds, which count from the start). Items
// are unkeyed, found by their child values (first match in document order). "pd" holds the
// password enciphered with the string cipher.
// Each change runs once on the XML writer queue; set its fields before AddChange.

class TCloudPathChangeXml : public core::TXmlChangeInfo {
 public:
  pugi::xml_node MyCloudNode;
  pugi::xml_node CloudPathNodeList;

 protected:
  // Finds or creates "mcif" and "cpl"; false when there is no document.
  bool FindCloudPathNodeList();
};

class TCloudPathWriteXml : public TCloudPathChangeXml {
 public:
  explicit TCloudPathWriteXml(std::string cloud_path) : CloudPath(std::move(cloud_path)) {}

  std::string CloudPath;
  int32_t CloudPathIndex = -1;
  pugi::xml_node CloudPathNode;

 protected:
  bool FindCloudPathNode();
};

class TCloudPathAddXml : public TCloudPathWriteXml {
 public:
  using TCloudPathWriteXml::TCloudPathWriteXml;
  void Update() override;
};

class TCloudPathRemoveXml : public TCloudPathWriteXml {
 public:
  using TCloudPathWriteXml::TCloudPathWriteXml;
  void Update() override;
};

class TCloudBackupPathChangeXml : public TCloudPathWriteXml {
 public:
  using TCloudPathWriteXml::TCloudPathWriteXml;
  pugi::xml_node CloudBackupPathNodeList;

 protected:
  // The folder item, then its "cbl" (created when missing); false without the folder.
  bool FindCloudBackupPathNodeList();
};

class TCloudBackupPathWriteXml : public TCloudBackupPathChangeXml {
 public:
  using TCloudBackupPathChangeXml::TCloudBackupPathChangeXml;
  void SetBackupPath(const std::string& backup_path, const std::string& owner_id) {
    BackupPath = backup_path;
    OwnerID = owner_id;
  }

  std::string BackupPath;
  std::string OwnerID;
  int32_t CloudBackupPathIndex = -1;
  pugi::xml_node CloudBackupPathNode;

 protected:
  bool FindCloudBackupPathNode();
};

class TCloudBackupPathAddXml : public TCloudBackupPathWriteXml {
 public:
  using TCloudBackupPathWriteXml::TCloudBackupPathWriteXml;
  void SetIsFile(bool is_file) { IsFile = is_file; }
  void SetSpaceInfo(int32_t file_count, int64_t item_size) {
    FileCount = file_count;
    ItemSize = item_size;
  }
  void SetLastBackupTime(core::TDateTime last_backup_time) { LastBackupTime = last_backup_time; }
  void SetIsSaveDeleted(bool is_save_deleted) { IsSaveDeleted = is_save_deleted; }
  void SetEncryptInfo(bool is_encrypted, const std::string& password, const std::string& password_hint) {
    IsEncrypted = is_encrypted;
    Password = password;
    PasswordHint = password_hint;
  }
  void Update() override;

  bool IsFile = false;
  int32_t FileCount = 0;
  int64_t ItemSize = 0;
  core::TDateTime LastBackupTime = 0;
  bool IsSaveDeleted = false;
  bool IsEncrypted = false;
  std::string Password;
  std::string PasswordHint;
};

class TCloudBackupPathRemoveXml : public TCloudBackupPathWriteXml {
 public:
  using TCloudBackupPathWriteXml::TCloudBackupPathWriteXml;
  void Update() override;
};

// Writes the item's new version ("iv") and seen version ("hv") where higher than the saved
// ones, and asks for a save soon; nothing when the item is not saved. A raise for a landing
// also drops the item's landed mark, unless a later write marked it again meanwhile.
class TCloudBackupPathVersionXml : public TCloudBackupPathWriteXml {
 public:
  using TCloudBackupPathWriteXml::TCloudBackupPathWriteXml;
  void SetItemVersion(int64_t item_version) { ItemVersion = item_version; }
  void SetSeenVersion(int64_t seen_version) { SeenVersion = seen_version; }
  void SetClearLanded() { ClearLanded = true; }
  void SetUnsentVersion(int64_t unsent_version) { UnsentVersion = unsent_version; }
  void Update() override;

  int64_t ItemVersion = 0;
  int64_t SeenVersion = 0;
  bool ClearLanded = false;
  std::optional<int64_t> UnsentVersion;  // written as it stands ("un"; 0 removes it)
};

// Adds the item's landed mark ("lml", with "mt", when it was made) when missing; the caller
// waits for its save.
class TCloudItemLandedXml : public TCloudPathChangeXml {
 public:
  TCloudItemLandedXml(std::string owner_id, std::string backup_path, int64_t made_ms)
      : OwnerID(std::move(owner_id)), BackupPath(std::move(backup_path)), MadeMs(made_ms) {}
  void Update() override;

  std::string OwnerID, BackupPath;
  int64_t MadeMs = 0;
};

// Drops the item's saved landed mark, unless a write marked it again meanwhile.
class TCloudItemUnmarkXml : public TCloudPathChangeXml {
 public:
  TCloudItemUnmarkXml(std::string owner_id, std::string backup_path)
      : OwnerID(std::move(owner_id)), BackupPath(std::move(backup_path)) {}
  void Update() override;

  std::string OwnerID, BackupPath;
};

// What the start-up reader does with each folder and item it reads. The storage
// operations install their read handles (model and share-path face); when none is set
// (or a field is empty) the reader writes the model only.
struct CloudReadHooks {
  std::function<void(const std::string& CloudPath)> ReadCloudPath;
  std::function<void(const std::string& CloudPath, const TCloudBackupPathInfo& Item)> ReadCloudBackupPath;
};
void SetCloudReadHooks(CloudReadHooks hooks);

// The start-up reader: called once while the saved state is loaded, under the XML lock
// when a writer queue exists. Errors are dropped.
class TMyCloudInfoReadXml {
 public:
  void Update();
};

// Reads one folder item and registers the folder.
class TCloudPathReadXml {
 public:
  explicit TCloudPathReadXml(pugi::xml_node cloud_path_node) : CloudPathNode(cloud_path_node) {}
  void Update();

  pugi::xml_node CloudPathNode;
  std::string CloudPath;
};

// Reads one stored-item entry of a folder and adds it (nothing when the folder did not
// register).
class TCloudBackupPathReadXml {
 public:
  TCloudBackupPathReadXml(pugi::xml_node node, std::string cloud_path)
      : CloudBackupPathNode(node), CloudPath(std::move(cloud_path)) {}
  void Update();

  pugi::xml_node CloudBackupPathNode;
  std::string CloudPath;
};

}  // namespace stow::storage
