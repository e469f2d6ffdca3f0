/*
 * Carries out changes to the storage folders and stored items this computer keeps, and turns them
 * into messages for other computers. A handle changes the info objects first, then queues the
 * display and XML changes, and last calls an event function, which builds a message and passes it
 * to SendToAll or SendToPc. Adding an item has one more step, RaiseVersion, which has to run
 * before the event because the event announces the version read back from the registry.
 * TPcOnlineHandle replays the same kinds of message to a single computer from what the registry
 * holds. The state shared between threads here is the pair of send callbacks, behind a mutex, and
 * two atomic switches that shape the item announcements.
 */
#include "storage/cloud_ops.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/my_file_path.h"
#include "core/my_hard_disk.h"
#include "core/safe_path.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "network/relay_client.h"
#include "storage/cloud_file_handler.h"
#include "storage/cloud_registry.h"
#include "faces/share_path_faces.h"

namespace stow::storage {

namespace {

// Guards g_sender, which SetCloudMsgSender can replace while other threads are sending.
std::mutex g_sender_mu;
CloudMsgSender g_sender;

// Hands out a copy, so the lock is released before a callback runs. With the lock held during the
// call, a callback that installs another sender would deadlock on this non-recursive mutex.
CloudMsgSender Sender() {
  std::lock_guard<std::mutex> lock(g_sender_mu);
  return g_sender;
}

// Empty while there is no PcInfo. RaiseVersion compares this id with the one a notice names.
std::string MyPcID() { return network::PcInfo ? network::PcInfo->PcID.get() : std::string(); }

// Each message built in these functions starts here, so the sending computer's id is stamped in
// one place.
template <class T>
std::unique_ptr<T> NewMsg() {
  auto msg = std::make_unique<T>();
  msg->SetPcID(MyPcID());
  return msg;
}

// The two callbacks are looked at separately: a sender that installs only SendMsgToPc still leaves
// broadcasts to the relay client. With neither a callback nor a client the message is destroyed on
// return.
void SendToAll(std::unique_ptr<core::TMsgBase> msg) {
  CloudMsgSender sender = Sender();
  if (sender.SendMsgToAll)
    sender.SendMsgToAll(std::move(msg));
  else if (network::MyClient)
    network::MyClient->SendMsgToAll(std::move(msg));
}

void SendToPc(const std::string& pc_id, std::unique_ptr<core::TMsgBase> msg) {
  CloudMsgSender sender = Sender();
  if (sender.SendMsgToPc)
    sender.SendMsgToPc(pc_id, std::move(msg));
  else if (network::MyClient)
    network::MyClient->SendMsgToPc(pc_id, std::move(msg));
}

// Free space is measured when the message is built, so a computer that comes online later gets the
// figure of that moment and not the one from registration.
std::unique_ptr<network::TCloudPathAddMsg> NewCloudPathAddMsg(const std::string& cloud_path) {
  auto msg = NewMsg<network::TCloudPathAddMsg>();
  msg->SetCloudPath(cloud_path);
  msg->SetAvailableSpace(core::MyHardDisk::getHardDiskFreeSize(cloud_path));
  return msg;
}

// Leaves the account unset, because it comes from different places: TMyCloudAddEvent passes on the
// one from the notice, TPcOnlineHandle looks it up with OwnerAccount. The version is filled in
// only while the announce-versions switch is on.
std::unique_ptr<network::TCloudBackupAddRestoreMsg> NewAddRestoreMsg(const std::string& cloud_path,
                                                                     const std::string& owner_id,
                                                                     const std::string& owner_name,
                                                                     const TCloudBackupPathInfo& item) {
  auto msg = NewMsg<network::TCloudBackupAddRestoreMsg>();
  msg->SetCloudPath(cloud_path);
  msg->SetBackupPath(item.BackupPath);
  msg->SetIsFile(item.IsFile);
  msg->SetOwnerInfo(owner_id, owner_name);
  msg->SetSpaceInfo(item.FileCount, item.ItemSize);
  msg->SetLastBackupTime(item.LastBackupTime);
  msg->SetIsSaveDeleted(item.IsSaveDeleted);
  msg->SetEncryptInfo(item.IsEncrypted, item.Password, item.PasswordHint);
  if (MyCloudPcBackupPathEvent::ReadAnnounceVersions()) msg->ItemVersion = item.ItemVersion;
  return msg;
}

// The owner's stored (or recycle) path of a source path, kept beneath the owner's folder;
// nothing when the source path would leave it.
std::optional<std::string> OwnerPath(const std::string& cloud_path, const std::string& owner_id,
                                     const std::string& source_path, bool recycle) {
  std::string rel = core::MyFilePath::getDownloadPath(source_path);
  // The recycle folder goes in front before the join, so both forms of the path pass the same
  // check against leaving the owner's folder.
  if (recycle) rel = std::string(core::MyFilePath::kRecycledFolder) + "/" + rel;
  return core::JoinBeneath(core::MyFilePath::getCloudPcPath(cloud_path, owner_id), rel);
}

// The account an owner's items are announced under: a logged-in receiver keeps only the
// items of its own account. Only while this computer is logged in, where the peer table
// holds the account each computer announced and its master checked; empty otherwise, as
// computers without an account expect.
std::string OwnerAccount(const std::string& owner_id) {
  const network::TPcInfo* own = network::PcInfo;
  if (!own || !own->IsLogin) return {};
  // This computer's own items take the account from its own info; those of other owners take it
  // from the peer table.
  if (owner_id == own->PcID.get()) return own->Account.get();
  return network::MyNetPcInfoReadUtil::ReadAccount(owner_id);
}

// A real folder (not a link to one).
bool IsRealFolder(const std::string& path) {
  // The error_code form does not throw: a missing or unreadable path gives another type than
  // directory, and the answer is false.
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::directory;
}

}  // namespace

// A send that already took its copy finishes with the old callbacks; later ones see the new pair.
void SetCloudMsgSender(CloudMsgSender sender) {
  std::lock_guard<std::mutex> lock(g_sender_mu);
  g_sender = std::move(sender);
}

// ---- storage folders ----

void TCloudPathReadHandle::Update() {
  SetToInfo();
  SetToFace();
}

void TCloudPathReadHandle::SetToInfo() { TCloudPathAddInfo(CloudPath).Update(); }

// The face object is neither kept nor deleted here, since AddChange queues it for later. The XML
// changes below are handed over in the same way.
void TCloudPathReadHandle::SetToFace() { (new ui::TCloudPathAddFace(CloudPath))->AddChange(); }

// The event goes last, so other computers hear of the folder only after the registry has been
// updated. MyCloudPcBackupAppApi::AddItem refuses notices for a folder the registry does not know.
void TCloudPathAddHandle::Update() {
  TCloudPathReadHandle::Update();
  SetToXml();
  SetToEvent();
}

void TCloudPathAddHandle::SetToXml() { (new TCloudPathAddXml(CloudPath))->AddChange(); }

void TCloudPathAddHandle::SetToEvent() { MyCloudPathEvent::AddItem(CloudPath); }

// The folder leaves the registry before the others are told, so notices that still arrive for it
// are refused by the facade's check instead of changing a withdrawn folder.
void TCloudPathRemoveHandle::Update() {
  TCloudPathRemoveInfo(CloudPath).Update();
  (new ui::TCloudPathRemoveFace(CloudPath))->AddChange();
  (new TCloudPathRemoveXml(CloudPath))->AddChange();
  MyCloudPathEvent::RemoveItem(CloudPath);
}

// ---- stored items ----

void TCloudBackupPathReadHandle::Update() { SetToInfo(); }

// Gathers all fields in one info object and applies them with a single Update. The add handle
// reuses this for notices, where both versions are still 0.
void TCloudBackupPathReadHandle::SetToInfo() {
  TCloudBackupPathAddInfo info(CloudPath);
  info.SetBackupPath(BackupPath, OwnerID);
  info.SetIsFile(IsFile);
  info.SetSpaceInfo(FileCount, ItemSize);
  info.SetLastBackupTime(LastBackupTime);
  info.SetIsSaveDeleted(IsSaveDeleted);
  info.SetEncryptInfo(IsEncrypted, Password, PasswordHint);
  info.SetItemVersion(ItemVersion);
  info.SetSeenVersion(SeenVersion);
  // An unset value makes no call at all, so a notice leaves the registry's unsent mark alone,
  // while start-up can pass on any saved value, 0 included.
  if (UnsentVersion) info.SetUnsentVersion(*UnsentVersion);
  info.Update();
}

// SetToEvent reads the item's version back from the registry. Moved ahead of RaiseVersion, it
// would announce the number from before the rise.
void TCloudBackupPathAddHandle::Update() {
  SetToInfo();
  SetToXml();
  RaiseVersion();
  SetToEvent();
}

// Every storage computer hears an owner's notice; only the one its dialogues wrote to
// holds the newer data, so only there does the version rise for it. After the item's XML:
// the version is written into its entry.
void TCloudBackupPathAddHandle::RaiseVersion() {
  // The owner's run wrote to another computer: a write of the owner's here that is still
  // marked came before it and will never be told.
  if (NoticeVersion <= 0 && !NoticeDesPcID.empty() && NoticeDesPcID != MyPcID()) {
    // For example, on computer A a notice with version 0 that names B ends A's mark and leaves A's
    // version as it is. A notice that names no computer skips this branch and reaches RaiseLanded
    // with false.
    MyCloudItemVersionApi::EndMark(CloudPath, OwnerID, BackupPath, "the owner's later run completed at " + NoticeDesPcID);
    return;
  }
  int64_t version = 0;
  bool settled = false;
  {
    // The info object lives only inside this block, so whatever it holds is released before the
    // XML change is created.
    TCloudBackupPathVersionInfo info(CloudPath);
    info.SetBackupPath(BackupPath, OwnerID);
    // Read before Take, because settled compares the mark before and after. A mark of 5 that is 0
    // afterwards counts as settled; one that was 0 from the start does not.
    const int64_t unsent = info.UnsentVersionNow();
    // A positive notice version comes with a server's copy and is offered to Take. Otherwise the
    // item rises for data that landed here, and RaiseLanded is told whether the notice names this
    // computer.
    version = NoticeVersion > 0 ? info.Take(NoticeVersion) : info.RaiseLanded(NoticeDesPcID == MyPcID());
    settled = NoticeVersion > 0 && unsent != 0 && info.UnsentVersionNow() == 0;
  }
  // With no new version and no mark cleared there is nothing to save. A cleared mark alone still
  // has to be written, or the old one would come back from the XML at the next start.
  if (version <= 0 && !settled) return;
  auto* xml = new TCloudBackupPathVersionXml(CloudPath);
  xml->SetBackupPath(BackupPath, OwnerID);
  xml->SetItemVersion(version);
  if (settled) xml->SetUnsentVersion(0);
  // Reached without a server's version only after RaiseLanded gave a new one, since settled needs
  // a positive NoticeVersion. The landed note is cleared and the pending mark set in the same
  // change as the version, so the saved entry does not show one without the other.
  if (NoticeVersion <= 0) {
    xml->SetClearLanded();
    xml->SetUnsentVersion(TCloudBackupPathInfo::kUnsentPending);
  }
  xml->AddChange();
}

// Writes neither the version, which RaiseVersion saves in a change of its own, nor the account,
// which is only passed on in the announcement.
void TCloudBackupPathAddHandle::SetToXml() {
  auto* xml = new TCloudBackupPathAddXml(CloudPath);
  xml->SetBackupPath(BackupPath, OwnerID);
  xml->SetIsFile(IsFile);
  xml->SetSpaceInfo(FileCount, ItemSize);
  xml->SetLastBackupTime(LastBackupTime);
  xml->SetIsSaveDeleted(IsSaveDeleted);
  xml->SetEncryptInfo(IsEncrypted, Password, PasswordHint);
  xml->AddChange();
}

void TCloudBackupPathAddHandle::SetToEvent() {
  TCloudAddEventParam p;
  p.CloudPath = CloudPath;
  p.PcID = OwnerID;
  p.BackupPath = BackupPath;
  p.IsFile = IsFile;
  p.FileCount = FileCount;
  p.FileSpace = ItemSize;
  p.LastDateTime = LastBackupTime;
  p.IsSaveDeleted = IsSaveDeleted;
  p.IsEncrypted = IsEncrypted;
  p.Password = Password;
  p.PasswordHint = PasswordHint;
  p.Account = Account;
  // Taken from the registry and not from this handle, whose own ItemVersion stays 0 for a notice.
  // It therefore gives the current version even when this notice raised nothing.
  p.ItemVersion = MyCloudInfoReadUtil::ReadItemVersion(CloudPath, OwnerID, BackupPath);
  MyCloudPcBackupPathEvent::AddItem(p);
}

// The registry, the XML and the other computers are dealt with before the files are queued, so the
// item is no longer registered when its data starts to disappear.
void TCloudBackupPathRemoveHandle::Update() {
  {
    TCloudBackupPathRemoveInfo info(CloudPath);
    info.SetBackupPath(BackupPath, OwnerID);
    info.Update();
  }
  auto* xml = new TCloudBackupPathRemoveXml(CloudPath);
  xml->SetBackupPath(BackupPath, OwnerID);
  xml->AddChange();
  MyCloudPcBackupPathEvent::RemoveItem(CloudPath, OwnerID, BackupPath);
  RemoveFiles();
}

void TCloudBackupPathRemoveHandle::RemoveFiles() {
  // Without a storage service the item is still withdrawn, but its files stay on disk.
  if (!MyCloudFileHandler) return;
  // First the stored copy, then the recycled one. OwnerPath gives nothing for a source path that
  // would leave the owner's folder, and then nothing is queued for it.
  for (bool recycle : {false, true})
    if (auto path = OwnerPath(CloudPath, OwnerID, BackupPath, recycle)) MyCloudFileHandler->AddRemovePath(*path);
}

// ---- a computer came online ----

void TPcOnlineHandle::Update() {
  for (const std::string& cloud_path : MyCloudInfoReadUtil::ReadCloudPathList()) {
    SendToPc(OnlinePcID, NewCloudPathAddMsg(cloud_path));
    for (const std::string& owner : MyCloudInfoReadUtil::ReadCloudOwnerList(cloud_path)) {
      // Name and account are the same for all items of an owner, so they are looked up once,
      // outside the item loop.
      const std::string owner_name = network::MyNetPcInfoReadUtil::ReadName(owner);
      const std::string owner_account = OwnerAccount(owner);
      for (const auto& item : MyCloudInfoReadUtil::ReadCloudOwnerBackupPathList(cloud_path, owner)) {
        auto msg = NewAddRestoreMsg(cloud_path, owner, owner_name, *item);
        msg->SetAccount(owner_account);
        SendToPc(OnlinePcID, std::move(msg));
      }
    }
  }
}

// ---- events ----

void TMyCloudAddEvent::Update() {
  // Rebuilds an item info from the event's fields so that a live announcement and the replay in
  // TPcOnlineHandle go through the same builder and carry the same data.
  TCloudBackupPathInfo item(BackupPath, PcID);
  item.SetIsFile(IsFile);
  item.SetSpaceInfo(FileCount, FileSpace);
  item.SetLastBackupTime(LastDateTime);
  item.SetIsSaveDeleted(IsSaveDeleted);
  item.SetEncryptInfo(IsEncrypted, Password, PasswordHint);
  item.ItemVersion = ItemVersion;
  auto msg = NewAddRestoreMsg(CloudPath, PcID, network::MyNetPcInfoReadUtil::ReadName(PcID), item);
  // A server's master passes the notice only to the computers of this account.
  msg->SetAccount(Account);
  SendToAll(std::move(msg));
}

// Folder, owner and source path together identify the item; the message describes nothing else of
// it.
void TMyCloudRemoveEvent::Update() {
  auto msg = NewMsg<network::TCloudBackupRemoveRestoreMsg>();
  msg->SetCloudPath(CloudPath);
  msg->SetOwnerID(PcID);
  msg->SetBackupPath(BackupPath);
  SendToAll(std::move(msg));
}

namespace MyCloudPathEvent {
void AddItem(const std::string& CloudPath) { SendToAll(NewCloudPathAddMsg(CloudPath)); }

void RemoveItem(const std::string& CloudPath) {
  auto msg = NewMsg<network::TCloudPathRemoveMsg>();
  msg->SetCloudPath(CloudPath);
  SendToAll(std::move(msg));
}
}  // namespace MyCloudPathEvent

namespace MyCloudPcBackupPathEvent {
namespace {
// Atomic because facades may run on any thread while a switch is set. Both start off: items are
// then announced without a look at the disk and without a version.
std::atomic<bool> g_announce_stored_only{false};
std::atomic<bool> g_announce_versions{false};
}  // namespace

void SetAnnounceStoredOnly(bool on) { g_announce_stored_only.store(on); }
void SetAnnounceVersions(bool on) { g_announce_versions.store(on); }
bool ReadAnnounceVersions() { return g_announce_versions.load(); }

void AddItem(const TCloudAddEventParam& Params) {
  if (g_announce_stored_only.load()) {
    TCloudBackupPathInfo item(Params.BackupPath, Params.PcID);
    item.SetIsFile(Params.IsFile);
    item.SetEncryptInfo(Params.IsEncrypted, Params.Password, Params.PasswordHint);
    // The handle has already registered the item and queued its XML by now, so only the
    // announcement is held back. The file flag and the encryption data go into the lookup along
    // with the path.
    if (!MyCloudInfoReadUtil::ReadStoredPathExist(Params.CloudPath, item)) return;
  }
  TMyCloudAddEvent event(Params.CloudPath, Params.PcID, Params.BackupPath);
  event.SetIsFile(Params.IsFile);
  event.SetSpaceInfo(Params.FileCount, Params.FileSpace);
  event.SetLastDateTime(Params.LastDateTime);
  event.SetIsSaveDeleted(Params.IsSaveDeleted);
  event.SetEncryptInfo(Params.IsEncrypted, Params.Password, Params.PasswordHint);
  event.SetAccount(Params.Account);
  event.SetItemVersion(Params.ItemVersion);
  event.Update();
}

void RemoveItem(const std::string& CloudPath, const std::string& OwnerID, const std::string& BackupPath) {
  TMyCloudRemoveEvent(CloudPath, OwnerID, BackupPath).Update();
}
}  // namespace MyCloudPcBackupPathEvent

namespace CloudBackConnEvent {
// These four answers carry nothing but the sender's id; the message type alone says what happened.
void BackupConnBusy(const std::string& PcID) { SendToPc(PcID, NewMsg<network::TBackupItemBackConnBusyMsg>()); }
void BackupConnError(const std::string& PcID) { SendToPc(PcID, NewMsg<network::TBackupItemBackConnErrorMsg>()); }
void RestoreConnBusy(const std::string& PcID) { SendToPc(PcID, NewMsg<network::TRestoreItemBackConnBusyMsg>()); }
void RestoreConnError(const std::string& PcID) { SendToPc(PcID, NewMsg<network::TRestoreItemBackConnErrorMsg>()); }
}  // namespace CloudBackConnEvent

// ---- facades ----

namespace MyCloudPathUserApi {
void AddItem(const std::string& CloudPath) { TCloudPathAddHandle(CloudPath).Update(); }
void RemoveItem(const std::string& CloudPath) { TCloudPathRemoveHandle(CloudPath).Update(); }
}  // namespace MyCloudPathUserApi

namespace MyCloudPcBackupAppApi {

// True means the notice was taken, even if the version did not rise or the announcement was held
// back. The owner id is checked first, before it is used to look up the owner's folder.
bool AddItem(const TCloudAddBackupParams& Params) {
  // The notice goes to every computer: only the one that holds this folder, and already
  // stores data of this owner in it, takes it.
  if (!core::IsValidPcId(Params.OwnerID) || !MyCloudInfoReadUtil::ReadCloudPathExist(Params.CloudPath) ||
      !IsRealFolder(MyCloudInfoReadUtil::ReadCloudPcPath(Params.CloudPath, Params.OwnerID)))
    return false;
  TCloudBackupPathAddHandle handle(Params.CloudPath);
  handle.SetBackupInfo(Params.BackupPath, Params.OwnerID);
  handle.SetIsFile(Params.IsFile);
  handle.SetSpaceInfo(Params.FileCount, Params.FileSpace);
  handle.SetLastBackupTime(Params.LastDateTime);
  handle.SetIsSaveDeleted(Params.IsSaveDeleted);
  handle.SetEncryptInfo(Params.IsEncrypted, Params.Password, Params.PasswordHint);
  handle.SetAccount(Params.Account);
  handle.SetNoticeVersion(Params.ItemVersion);
  handle.SetNoticeDesPcID(Params.DesPcID);
  handle.Update();
  return true;
}

// Unlike AddItem, this does not ask for the owner's folder to exist, so an item can still be
// withdrawn after its data is gone.
bool RemoveItem(const std::string& CloudPath, const std::string& OwnerID, const std::string& BackupPath) {
  // Only a registered storage folder: the removal deletes files beneath it.
  if (!core::IsValidPcId(OwnerID) || !MyCloudInfoReadUtil::ReadCloudPathExist(CloudPath)) return false;
  TCloudBackupPathRemoveHandle handle(CloudPath);
  handle.SetBackupInfo(BackupPath, OwnerID);
  handle.Update();
  return true;
}

}  // namespace MyCloudPcBackupAppApi

namespace MyCloudPcPathAppApi {
void PcOnline(const std::string& PcID) { TPcOnlineHandle(PcID).Update(); }
}  // namespace MyCloudPcPathAppApi

namespace MyCloudPathAppApi {
void AddBackConnBackup(const std::string& PcID) {
  // While there is no storage service the request is dropped here without an answer; the restore
  // form below does the same.
  if (MyCloudFileHandler) MyCloudFileHandler->ReceiveBackConnBackup(PcID);
}
void AddBackConnRestore(const std::string& PcID) {
  if (MyCloudFileHandler) MyCloudFileHandler->ReceiveBackConnRestore(PcID);
}
}  // namespace MyCloudPathAppApi

}  // namespace stow::storage
