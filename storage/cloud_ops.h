#pragma once
// The operations that change the storage registry and the notices that keep the other
// computers informed about this computer's storage folders and what they hold.
//
// Every facade call builds one handle; the handle changes the registry (under its lock),
// queues the share-path face and the XML change, then raises the event that sends relay
// notices. Facades may be called from any thread and hold no state.
//
// Notices received from other computers are checked before anything changes: a stored item
// is registered ("nb_abi") only in a storage folder this computer has and only when the
// owner's folder already exists in it; nothing is ever created because of a notice. The
// owner is always the sending computer (the relay hands its id), so a computer can only
// register or withdraw its own items.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/date_time.h"
#include "core/msg_base.h"
#include "network/relay_msgs.h"

namespace stow::storage {

// Where the storage notices go. An empty field means the relay client (MyClient; nothing is
// sent while there is none). Tests install their own to watch what is sent.
struct CloudMsgSender {
  std::function<void(std::unique_ptr<core::TMsgBase> msg)> SendMsgToAll;
  std::function<void(const std::string& PcID, std::unique_ptr<core::TMsgBase> msg)> SendMsgToPc;
};
void SetCloudMsgSender(CloudMsgSender sender);

using network::TCloudAddBackupParams;

// What the add event announces.
struct TCloudAddEventParam {
  std::string CloudPath, PcID, BackupPath;
  std::string Account;  // the owner's account in a server's cloud; empty elsewhere
  bool IsFile = false;
  int32_t FileCount = 0;
  int64_t FileSpace = 0;
  core::TDateTime LastDateTime = 0;
  bool IsSaveDeleted = false, IsEncrypted = false;
  std::string Password, PasswordHint;
  int64_t ItemVersion = 0;  // the item's version here once the notice was taken
};

// ---- handles ----

class TCloudPathWriteHandle {
 public:
  explicit TCloudPathWriteHandle(std::string cloud_path) : CloudPath(std::move(cloud_path)) {}
  TCloudPathWriteHandle(const TCloudPathWriteHandle&) = delete;
  TCloudPathWriteHandle& operator=(const TCloudPathWriteHandle&) = delete;
  virtual ~TCloudPathWriteHandle() = default;

 protected:
  std::string CloudPath;
};

// Start-up form: model and share-path row.
class TCloudPathReadHandle : public TCloudPathWriteHandle {
 public:
  using TCloudPathWriteHandle::TCloudPathWriteHandle;
  virtual void Update();

 protected:
  void SetToInfo();
  void SetToFace();
};

// The user registers a folder: model, row, XML, then "nb_aci" to all.
class TCloudPathAddHandle : public TCloudPathReadHandle {
 public:
  using TCloudPathReadHandle::TCloudPathReadHandle;
  void Update() override;

 private:
  void SetToXml();
  void SetToEvent();
};

// The user withdraws a folder: model, row, XML, then "nb_rci" to all. The data stays on disk.
class TCloudPathRemoveHandle : public TCloudPathWriteHandle {
 public:
  using TCloudPathWriteHandle::TCloudPathWriteHandle;
  void Update();
};

class TCloudBackupPathWriteHandle : public TCloudPathWriteHandle {
 public:
  using TCloudPathWriteHandle::TCloudPathWriteHandle;
  void SetBackupInfo(const std::string& backup_path, const std::string& owner_id) {
    BackupPath = backup_path;
    OwnerID = owner_id;
  }

 protected:
  std::string BackupPath, OwnerID;
};

// Start-up form of a stored item: the model only.
class TCloudBackupPathReadHandle : public TCloudBackupPathWriteHandle {
 public:
  using TCloudBackupPathWriteHandle::TCloudBackupPathWriteHandle;
  void SetIsFile(bool is_file) { IsFile = is_file; }
  void SetSpaceInfo(int32_t file_count, int64_t item_size) { FileCount = file_count, ItemSize = item_size; }
  void SetLastBackupTime(core::TDateTime t) { LastBackupTime = t; }
  void SetIsSaveDeleted(bool v) { IsSaveDeleted = v; }
  void SetEncryptInfo(bool is_encrypted, const std::string& password, const std::string& hint) {
    IsEncrypted = is_encrypted, Password = password, PasswordHint = hint;
  }
  // The saved versions (start-up); a notice's handle leaves them 0, which changes nothing.
  void SetItemVersion(int64_t item_version, int64_t seen_version) {
    ItemVersion = item_version;
    SeenVersion = seen_version;
  }
  void SetUnsentVersion(int64_t unsent_version) { UnsentVersion = unsent_version; }
  virtual void Update();

 protected:
  void SetToInfo();

  bool IsFile = false;
  int32_t FileCount = 0;
  int64_t ItemSize = 0;
  core::TDateTime LastBackupTime = 0;
  bool IsSaveDeleted = false, IsEncrypted = false;
  std::string Password, PasswordHint;
  int64_t ItemVersion = 0, SeenVersion = 0;
  std::optional<int64_t> UnsentVersion;  // start-up only
};

// An owner completed a backup here: model, XML, the item's version, then "nb_ari" to all.
class TCloudBackupPathAddHandle : public TCloudBackupPathReadHandle {
 public:
  using TCloudBackupPathReadHandle::TCloudBackupPathReadHandle;
  // The owner's account, told on with the item (not stored).
  void SetAccount(const std::string& account) { Account = account; }
  // The version a server's copy carried (0: an owner's own notice; see
  // MyCloudPcBackupAppApi::AddItem).
  void SetNoticeVersion(int64_t version) { NoticeVersion = version; }
  // The computer the owner's run wrote to, as its notice names it (empty: not named).
  void SetNoticeDesPcID(const std::string& pc_id) { NoticeDesPcID = pc_id; }
  void Update() override;

 private:
  void SetToXml();
  void RaiseVersion();
  void SetToEvent();
  std::string Account;
  int64_t NoticeVersion = 0;
  std::string NoticeDesPcID;
};

// An owner removed its item: model, XML, "nb_rri" to all, then the stored copy and its
// recycle copy are queued on the storage service's removal queue.
class TCloudBackupPathRemoveHandle : public TCloudBackupPathWriteHandle {
 public:
  using TCloudBackupPathWriteHandle::TCloudBackupPathWriteHandle;
  void Update();

 private:
  void RemoveFiles();
};

// Tells a computer that came online every storage folder of this computer ("nb_aci") and,
// after each, every item stored in it ("nb_ari"), owner by owner.
class TPcOnlineHandle {
 public:
  explicit TPcOnlineHandle(std::string online_pc_id) : OnlinePcID(std::move(online_pc_id)) {}
  void Update();

 private:
  std::string OnlinePcID;
};

// ---- events ----

class TMyCloudChangeEvent {
 public:
  TMyCloudChangeEvent(std::string cloud_path, std::string pc_id, std::string backup_path)
      : CloudPath(std::move(cloud_path)), PcID(std::move(pc_id)), BackupPath(std::move(backup_path)) {}
  virtual ~TMyCloudChangeEvent() = default;
  virtual void Update() = 0;

 protected:
  std::string CloudPath, PcID, BackupPath;
};

class TMyCloudAddEvent : public TMyCloudChangeEvent {
 public:
  using TMyCloudChangeEvent::TMyCloudChangeEvent;
  void SetIsFile(bool v) { IsFile = v; }
  void SetSpaceInfo(int32_t file_count, int64_t file_space) { FileCount = file_count, FileSpace = file_space; }
  void SetLastDateTime(core::TDateTime t) { LastDateTime = t; }
  void SetIsSaveDeleted(bool v) { IsSaveDeleted = v; }
  void SetEncryptInfo(bool is_encrypted, const std::string& password, const std::string& hint) {
    IsEncrypted = is_encrypted, Password = password, PasswordHint = hint;
  }
  void SetAccount(const std::string& account) { Account = account; }
  void SetItemVersion(int64_t version) { ItemVersion = version; }
  // "nb_ari" to all.
  void Update() override;

 private:
  std::string Account;
  int64_t ItemVersion = 0;
  bool IsFile = false;
  int32_t FileCount = 0;
  int64_t FileSpace = 0;
  core::TDateTime LastDateTime = 0;
  bool IsSaveDeleted = false, IsEncrypted = false;
  std::string Password, PasswordHint;
};

class TMyCloudRemoveEvent : public TMyCloudChangeEvent {
 public:
  using TMyCloudChangeEvent::TMyCloudChangeEvent;
  // "nb_rri" to all.
  void Update() override;
};

namespace MyCloudPathEvent {
void AddItem(const std::string& CloudPath);
void RemoveItem(const std::string& CloudPath);
}  // namespace MyCloudPathEvent

namespace MyCloudPcBackupPathEvent {
// With |on|, an added item is announced only while its stored copy is on disk
// (MyCloudInfoReadUtil::ReadStoredPathExist). The server turns it on: it registers the
// items other servers tell it of before their copies have reached it.
void SetAnnounceStoredOnly(bool on);
// With |on|, "nb_ari" carries the item's version here, which clients read from servers
// only. The server turns it on.
void SetAnnounceVersions(bool on);
bool ReadAnnounceVersions();
void AddItem(const TCloudAddEventParam& Params);
void RemoveItem(const std::string& CloudPath, const std::string& OwnerID, const std::string& BackupPath);
}  // namespace MyCloudPcBackupPathEvent

// Answers to a computer that asked to be connected back.
namespace CloudBackConnEvent {
void BackupConnBusy(const std::string& PcID);
void BackupConnError(const std::string& PcID);
void RestoreConnBusy(const std::string& PcID);
void RestoreConnError(const std::string& PcID);
}  // namespace CloudBackConnEvent

// ---- facades ----

namespace MyCloudPathUserApi {
void AddItem(const std::string& CloudPath);
void RemoveItem(const std::string& CloudPath);
}  // namespace MyCloudPathUserApi

namespace MyCloudPcBackupAppApi {
// "nb_abi" from owner Params.OwnerID (the sender). False, and nothing changes or is sent,
// when the owner id is malformed, the folder is not one of this computer's storage
// folders, or the owner's folder does not exist in it. Then the item's version rises:
// to Params.ItemVersion when that is higher (a server's copy of it went through to
// here), else, when an owner's dialogue stored something of it here since the last rise,
// to that of a landing now. The rise is saved after the data it stands for was stored.
bool AddItem(const TCloudAddBackupParams& Params);
// "nb_rbi" from OwnerID (the sender). False, and nothing changes, is sent or deleted, when
// the owner id is malformed or the folder is not one of this computer's storage folders.
bool RemoveItem(const std::string& CloudPath, const std::string& OwnerID, const std::string& BackupPath);
}  // namespace MyCloudPcBackupAppApi

namespace MyCloudPcPathAppApi {
void PcOnline(const std::string& PcID);
}  // namespace MyCloudPcPathAppApi

namespace MyCloudPathAppApi {
void AddBackConnBackup(const std::string& PcID);
void AddBackConnRestore(const std::string& PcID);
}  // namespace MyCloudPathAppApi

}  // namespace stow::storage
