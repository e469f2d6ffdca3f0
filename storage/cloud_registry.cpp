/*
 * Keeps the registry of storage folders and of the backup items stored in them, in memory and in
 * the settings document. The access classes hold the registry's lock from construction to
 * destruction, so the pointers and indexes a lookup leaves in them are good only while the object
 * lives. The read functions hand out copies, which outlive that lock. The XML classes make the
 * matching changes in the document, and TMyCloudInfoReadXml fills the registry from it, folders
 * first, then their items, then the landed marks. The version functions at the end change memory
 * first, let the lock go, and hand a change to the document only when memory changed or a mark
 * still has to be saved.
 */
#include "storage/cloud_registry.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/daily_log.h"
#include "core/my_file_path.h"
#include "core/password_suffix.h"
#include "core/settings.h"
#include "core/safe_path.h"
#include "core/string_cipher.h"
#include "core/xml_state.h"
#include "network/relay_dialogue.h"
#include "transfer/item_version.h"

namespace stow::storage {

// Null before CreateMyCloudInfo and after FreeMyCloudInfo. The access classes copy the pointer
// once, when constructed, and treat null as an empty registry.
TMyCloudInfo* MyCloudInfo = nullptr;

void CreateMyCloudInfo() {
  // A second call keeps the existing registry and what it holds.
  if (!MyCloudInfo) MyCloudInfo = new TMyCloudInfo;
}

void FreeMyCloudInfo() {
  // No access object may be alive here: it holds its own copy of the pointer and calls LeaveData
  // through it when destroyed.
  delete MyCloudInfo;
  MyCloudInfo = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Access classes

TCloudPathListAccessInfo::TCloudPathListAccessInfo() : CloudModel(MyCloudInfo) {
  // The lock is taken before the list's address is handed out. Without a registry no lock is
  // taken, and the lookups test CloudPathList for null.
  if (CloudModel) {
    CloudModel->EnterData();
    CloudPathList = &CloudModel->CloudPathList;
  }
}

TCloudPathListAccessInfo::~TCloudPathListAccessInfo() {
  // Goes through the pointer copied at construction, so the object that was entered is the one
  // that is left.
  if (CloudModel) CloudModel->LeaveData();
}

TCloudPathAccessInfo::TCloudPathAccessInfo(std::string cloud_path) : CloudPath(std::move(cloud_path)) {}

// Clears the last result first, so a failed lookup leaves -1 and null rather than a stale match.
// Paths are compared byte for byte. The index and pointer found hold until the list is changed.
bool TCloudPathAccessInfo::FindCloudPathInfo() {
  CloudPathIndex = -1;
  CloudPathInfo = nullptr;
  if (!CloudPathList) return false;
  for (size_t i = 0; i < CloudPathList->size(); ++i) {
    if ((*CloudPathList)[i]->CloudPath == CloudPath) {
      CloudPathIndex = static_cast<int32_t>(i);
      CloudPathInfo = (*CloudPathList)[i].get();
      return true;
    }
  }
  return false;
}

// A null CloudBackupPathList afterwards means that the folder itself is not registered, which lets
// the add below tell a missing folder from a missing item.
bool TCloudBackupPathListAccessInfo::FindCloudBackupPathList() {
  CloudBackupPathList = nullptr;
  if (!FindCloudPathInfo()) return false;
  CloudBackupPathList = &CloudPathInfo->CloudBackupPathList;
  return true;
}

// An item is identified by its source path and owner together: two owners may back up the same
// path into one folder, and each has its own record.
bool TCloudBackupPathAccessInfo::FindCloudBackupPathInfo() {
  CloudBackupPathIndex = -1;
  CloudBackupPathInfo = nullptr;
  if (!FindCloudBackupPathList()) return false;
  for (size_t i = 0; i < CloudBackupPathList->size(); ++i) {
    TCloudBackupPathInfo* item = (*CloudBackupPathList)[i].get();
    if (item->BackupPath == BackupPath && item->OwnerID == OwnerID) {
      CloudBackupPathIndex = static_cast<int32_t>(i);
      CloudBackupPathInfo = item;
      return true;
    }
  }
  return false;
}

void TCloudPathAddInfo::Update() {
  // A folder already registered is left as it is, with its items, so adding it twice does no harm.
  if (!CloudPathList || FindCloudPathInfo()) return;
  CloudPathList->push_back(std::make_unique<TCloudPathInfo>(CloudPath));
}

void TCloudPathRemoveInfo::Update() {
  if (!FindCloudPathInfo()) return;
  // The folder's item records go with it. Landed marks are kept beside the folders, keyed by owner
  // and path, and are not touched here.
  CloudPathList->erase(CloudPathList->begin() + CloudPathIndex);
}

// Adds the item or updates the one already there. The descriptive fields are overwritten on every
// call, so the caller must set them all; the version fields follow rules of their own below.
void TCloudBackupPathAddInfo::Update() {
  if (!FindCloudBackupPathInfo()) {
    if (!CloudBackupPathList) return;  // the folder is not registered
    CloudBackupPathList->push_back(std::make_unique<TCloudBackupPathInfo>(BackupPath, OwnerID));
    CloudBackupPathInfo = CloudBackupPathList->back().get();
  }
  CloudBackupPathInfo->SetIsFile(IsFile);
  CloudBackupPathInfo->SetSpaceInfo(FileCount, ItemSize);
  CloudBackupPathInfo->SetLastBackupTime(LastBackupTime);
  CloudBackupPathInfo->SetIsSaveDeleted(IsSaveDeleted);
  CloudBackupPathInfo->SetEncryptInfo(IsEncrypted, Password, PasswordHint);
  // Both versions can only rise here: with 5 registered, a caller that passes 0 or 3 leaves 5, and
  // one that passes 6 makes it 6.
  if (ItemVersion > CloudBackupPathInfo->ItemVersion) CloudBackupPathInfo->ItemVersion = ItemVersion;
  if (SeenVersion > CloudBackupPathInfo->SeenVersion) CloudBackupPathInfo->SeenVersion = SeenVersion;
  // An unset value keeps the registered state. It is optional because 0 is itself a state, that of
  // nothing unsent, and has to be distinguishable from no change.
  if (UnsentVersion) CloudBackupPathInfo->UnsentVersion = *UnsentVersion;
}

namespace {
// The line break keeps the two parts apart, so that "a" with "bc" and "ab" with "c" give different
// keys. The storage folder is not part of the key: one mark serves the owner's item whichever
// folder it lies in.
std::string LandedKey(const std::string& owner_id, const std::string& backup_path) {
  return owner_id + "\n" + backup_path;
}


// Wall-clock time, because mark times are saved in the document and read back after a restart,
// where a steady clock's values would mean nothing.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// Creates the mark if there is none and renews its write time in either case. The result tells
// MarkLanded whether the mark already reached the document, so that later writes need not wait for
// a save.
bool TCloudItemLandedInfo::Update() {
  if (!CloudModel) return false;
  TMyCloudInfo::TLandedMark& mark = CloudModel->LandedItemMarks[LandedKey(OwnerID, BackupPath)];
  mark.LastWriteMs = NowMs();
  return mark.Saved;
}

void TCloudItemLandedInfo::SetSaved() {
  if (!CloudModel) return;
  // Looks the mark up rather than using the index operator, which would create it: the mark may
  // have been ended while the save was waited for and must not come back.
  auto it = CloudModel->LandedItemMarks.find(LandedKey(OwnerID, BackupPath));
  if (it != CloudModel->LandedItemMarks.end()) it->second.Saved = true;
}

// A mark read from the document is by definition saved. Without a usable time its age counts from
// now; taken as 0 it would seem to date from 1970.
void TCloudItemLandedInfo::SetLoaded(int64_t made_ms) {
  if (!CloudModel) return;
  CloudModel->LandedItemMarks[LandedKey(OwnerID, BackupPath)] = {true, made_ms > 0 ? made_ms : NowMs()};
}

bool TCloudItemLandedInfo::IsMarked() {
  return CloudModel && CloudModel->LandedItemMarks.count(LandedKey(OwnerID, BackupPath)) > 0;
}

std::optional<int64_t> TCloudItemLandedInfo::LastWriteMs() {
  if (!CloudModel) return std::nullopt;
  auto it = CloudModel->LandedItemMarks.find(LandedKey(OwnerID, BackupPath));
  if (it == CloudModel->LandedItemMarks.end()) return std::nullopt;
  return it->second.LastWriteMs;
}

// Ends the item's mark and gives the item a new version, computed from its own version and the
// highest one seen elsewhere. Returns the new version, or 0 when there was nothing to raise. For
// an item not registered in this folder it returns before the erase, so the mark stays.
int64_t TCloudBackupPathVersionInfo::RaiseLanded(bool NamedHere) {
  if (!FindCloudBackupPathInfo()) return 0;
  // A mark ended early (another run's notice overtook this run's writes on the way, or
  // its bound passed before it came) still counts while no copy came in since.
  const bool unsent = NamedHere && CloudBackupPathInfo->UnsentVersion == TCloudBackupPathInfo::kUnsentPending;
  // The erase stands first in the condition so that the mark is used up even when the pending
  // state alone would be enough to go on.
  if (CloudModel->LandedItemMarks.erase(LandedKey(OwnerID, BackupPath)) == 0 && !unsent) return 0;
  CloudBackupPathInfo->ItemVersion = transfer::ItemVersionUtil::getLandedVersion(CloudBackupPathInfo->ItemVersion,
                                                                                CloudBackupPathInfo->SeenVersion);
  // The owner's run completed here, and has reached no other server yet.
  CloudBackupPathInfo->UnsentVersion = TCloudBackupPathInfo::kUnsentPending;
  return CloudBackupPathInfo->ItemVersion;
}

// Ends the mark without raising the version and leaves the item pending instead, the state that
// RaiseLanded accepts in place of a mark. True means that a mark was removed, even if this folder
// has no such item.
bool TCloudBackupPathVersionInfo::EndMark() {
  if (!CloudModel || CloudModel->LandedItemMarks.erase(LandedKey(OwnerID, BackupPath)) == 0) return false;
  if (FindCloudBackupPathInfo()) CloudBackupPathInfo->UnsentVersion = TCloudBackupPathInfo::kUnsentPending;
  return true;
}

// Clears the pending state only if the version that was copied is still the current one. If a copy
// of version 7 ends after the item was raised to 8, the item stays pending, since 8 has not been
// copied out. A state that names a version is ended by Take instead.
bool TCloudBackupPathVersionInfo::CopiedOut(int64_t item_version) {
  if (!FindCloudBackupPathInfo() || CloudBackupPathInfo->ItemVersion != item_version ||
      CloudBackupPathInfo->UnsentVersion != TCloudBackupPathInfo::kUnsentPending)
    return false;
  CloudBackupPathInfo->UnsentVersion = 0;
  return true;
}

// Records the version of an incoming copy while something here is unsent. With the state at 4, a
// copy of version 6 makes it 6 and returns 6, while a copy of version 3 changes nothing and
// returns no value. A copy version below 1 counts as 1, because storing 0 would say that nothing
// is unsent.
std::optional<int64_t> TCloudBackupPathVersionInfo::MeetCopy(int64_t copy_version) {
  if (!FindCloudBackupPathInfo()) return std::nullopt;
  int64_t& unsent = CloudBackupPathInfo->UnsentVersion;
  if (unsent == 0 || std::max<int64_t>(1, copy_version) <= unsent) return std::nullopt;
  unsent = std::max<int64_t>(1, copy_version);
  return unsent;
}

// Remembers a version met elsewhere if it is above both the item's own and the highest seen so
// far, and returns it for saving; otherwise returns 0. With own version 5 and seen version 7, a 6
// gives 0 and an 8 gives 8.
int64_t TCloudBackupPathVersionInfo::See(int64_t item_version) {
  item_version = transfer::ItemVersionUtil::getOtherVersion(item_version);
  if (!FindCloudBackupPathInfo() || item_version <= CloudBackupPathInfo->SeenVersion ||
      item_version <= CloudBackupPathInfo->ItemVersion)
    return 0;
  CloudBackupPathInfo->SeenVersion = item_version;
  return item_version;
}

// Takes over the version of a finished copy and returns it, or 0 when the item's version did not
// rise.
int64_t TCloudBackupPathVersionInfo::Take(int64_t item_version) {
  item_version = transfer::ItemVersionUtil::getOtherVersion(item_version);
  if (!FindCloudBackupPathInfo()) return 0;
  // The copy that kept what was unsent here went through to its end.
  if (CloudBackupPathInfo->UnsentVersion > 0 && item_version >= CloudBackupPathInfo->UnsentVersion)
    CloudBackupPathInfo->UnsentVersion = 0;
  // Stands after the unsent state is cleared, because a finished copy ends that state even when
  // its version is no news: with item and unsent version both 6, taking 6 clears the state and
  // returns 0.
  if (item_version <= CloudBackupPathInfo->ItemVersion) return 0;
  CloudBackupPathInfo->ItemVersion = item_version;
  return item_version;
}

void TCloudBackupPathRemoveInfo::Update() {
  if (!FindCloudBackupPathInfo()) return;
  CloudBackupPathList->erase(CloudBackupPathList->begin() + CloudBackupPathIndex);
  // A write to the withdrawn item must not raise the version of one registered later.
  CloudModel->LandedItemMarks.erase(LandedKey(OwnerID, BackupPath));
}

std::vector<std::string> TCloudPathReadList::get() {
  std::vector<std::string> out;
  if (!CloudPathList) return out;
  for (const auto& p : *CloudPathList) out.push_back(p->CloudPath);
  return out;
}

bool TCloudPathReadExist::get() { return FindCloudPathInfo(); }

namespace {
bool SameTextNoCase(const std::string& a, const std::string& b) {
  // The size test comes first because this form of std::equal reads as many characters of b as a
  // has. The casts are needed because std::tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

// Owner IDs that differ only in case are listed once, in the spelling met first.
std::vector<std::string> TCloudOnwerReadList::get() {
  std::vector<std::string> out;
  if (!FindCloudBackupPathList()) return out;
  for (const auto& item : *CloudBackupPathList) {
    bool seen = std::any_of(out.begin(), out.end(),
                            [&](const std::string& id) { return SameTextNoCase(id, item->OwnerID); });
    if (!seen) out.push_back(item->OwnerID);
  }
  return out;
}

// Copies each matching record, so the caller owns the result and may read it after the lock is
// gone.
TCloudBackupPathList TCloudBackupPathReadList::get() {
  TCloudBackupPathList out;
  if (!FindCloudBackupPathList()) return out;
  for (const auto& item : *CloudBackupPathList)
    if (item->OwnerID == OwnerID) out.push_back(std::make_unique<TCloudBackupPathInfo>(*item));
  return out;
}

namespace MyCloudInfoReadUtil {

std::vector<std::string> ReadCloudPathList() { return TCloudPathReadList().get(); }

bool ReadCloudPathExist(const std::string& CloudPath) { return TCloudPathReadExist(CloudPath).get(); }

std::vector<std::string> ReadCloudOwnerList(const std::string& CloudPath) {
  return TCloudOnwerReadList(CloudPath).get();
}

// Adds to OwnerIDs without clearing it. False means that some folder could not be listed to its
// end, so an ID missing from the set is then no proof that the owner stores nothing.
bool ReadStoredOwnerIDs(std::set<std::string>& OwnerIDs) {
  bool known = true;
  // Works from a copy of the folder list, so the registry is not locked while the disk is read. A
  // folder removed meanwhile gives an empty owner list.
  for (const std::string& folder : ReadCloudPathList()) {
    for (const std::string& owner : ReadCloudOwnerList(folder)) OwnerIDs.insert(owner);
    // An owner's first backup is on disk before its item is registered.
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    if (ec) known = false;
    for (; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // Other entries of a storage folder are passed over: a name counts only if it has the form
      // of an owner ID.
      if (core::IsValidPcId(name)) OwnerIDs.insert(name);
    }
    // A failing increment ends the loop with the error set, so this catches a listing that broke
    // off halfway.
    if (ec) known = false;
  }
  return known;
}

TCloudBackupPathList ReadCloudOwnerBackupPathList(const std::string& CloudPath, const std::string& OwnerID) {
  TCloudBackupPathReadList reader(CloudPath);
  reader.SetOwnerID(OwnerID);
  return reader.get();
}

std::string ReadCloudPcPath(const std::string& CloudPath, const std::string& OwnerID) {
  return core::MyFilePath::getCloudPcPath(CloudPath, OwnerID);
}

std::string ReadCloudFilePath(const std::string& CloudPath, const std::string& OwnerID,
                              const std::string& SourcePath) {
  return core::MyFilePath::getCloudFilePath(CloudPath, OwnerID, SourcePath);
}

std::string ReadCloudRecyclePath(const std::string& CloudPath, const std::string& OwnerID,
                                 const std::string& SourcePath) {
  return core::MyFilePath::getCloudRecyclePath(CloudPath, OwnerID, SourcePath);
}

// Finds where an item lies on disk: first under its plain path, then, for an encrypted file, under
// that path with the suffix derived from its password. The owner ID is checked before it becomes
// part of a path.
std::optional<std::string> ReadStoredPath(const std::string& CloudPath, const TCloudBackupPathInfo& Item) {
  if (CloudPath.empty() || !core::IsValidPcId(Item.OwnerID)) return std::nullopt;
  const std::string owner_path = core::MyFilePath::getCloudPcPath(CloudPath, Item.OwnerID);
  const std::string rel = core::MyFilePath::getDownloadPath(Item.BackupPath);
  auto present = [&](const std::string& relative) -> std::optional<std::string> {
    std::optional<std::string> path = core::JoinBeneath(owner_path, relative);
    std::error_code ec;
    // The status is that of the entry itself, so a link counts as present even if its target is
    // gone. A path that JoinBeneath refuses and a status that cannot be read both count as absent.
    if (path && std::filesystem::exists(std::filesystem::symlink_status(*path, ec))) return path;
    return std::nullopt;
  };
  if (std::optional<std::string> path = present(rel)) return path;
  // The suffix is tried for files only; an encrypted folder is looked for under its plain name
  // alone.
  if (Item.IsFile && Item.IsEncrypted) return present(rel + core::MyEncrypt::getPasswordExt(Item.Password));
  return std::nullopt;
}

bool ReadStoredPathExist(const std::string& CloudPath, const TCloudBackupPathInfo& Item) {
  return ReadStoredPath(CloudPath, Item).has_value();
}

// Returns 0 both for an item that is not registered and for one that has no version yet.
int64_t ReadItemVersion(const std::string& CloudPath, const std::string& OwnerID, const std::string& BackupPath) {
  for (const auto& item : ReadCloudOwnerBackupPathList(CloudPath, OwnerID))
    if (item->BackupPath == BackupPath) return item->ItemVersion;
  return 0;
}

// Returns 0 when nothing is unsent and also when the item is not registered.
int64_t ReadUnsentVersion(const std::string& CloudPath, const std::string& OwnerID, const std::string& BackupPath) {
  for (const auto& item : ReadCloudOwnerBackupPathList(CloudPath, OwnerID))
    if (item->BackupPath == BackupPath) return item->UnsentVersion;
  return 0;
}

}  // namespace MyCloudInfoReadUtil

// ---------------------------------------------------------------------------------------------
// XML

namespace {

using core::MyXmlUtil::AddChild;
using core::MyXmlUtil::GetChildValue;

// These names are the saved format: after a change to one, values saved under the old name are no
// longer found.
constexpr char kMyCloudNode[] = "mcif";
constexpr char kCloudPathList[] = "cpl";
constexpr char kCloudPath[] = "cp";
constexpr char kCloudBackupPathList[] = "cbl";
constexpr char kItemVersion[] = "iv";
constexpr char kSeenVersion[] = "hv";
constexpr char kLandedList[] = "lml";
constexpr char kUnsentVersion[] = "un";
constexpr char kMarkMade[] = "mt";

// A password the cipher refuses (one ending in a 0 byte) is stored empty, never in the clear.
std::string EncodePassword(const std::string& password) {
  try {
    return core::MyEncrypt::EncodeStr(password);
  } catch (const std::exception&) {
    core::WriteLog("Stored item password could not be enciphered; stored empty");
    return {};
  }
}

// Counts elements only, as the lookup loops below do, so that comments or text between the nodes
// do not shift an index. Gives -1 if child is not directly under parent.
int32_t IndexOf(pugi::xml_node parent, pugi::xml_node child) {
  int32_t i = 0;
  for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    if (n == child) return i;
    ++i;
  }
  return -1;
}

std::mutex ReadHooksLock;
CloudReadHooks ReadHooks;

// Returns a copy so that the hooks run without this lock held, and replacing them meanwhile does
// not disturb a call under way.
CloudReadHooks GetReadHooks() {
  std::lock_guard<std::mutex> lock(ReadHooksLock);
  return ReadHooks;
}

}  // namespace

bool TCloudPathChangeXml::FindCloudPathNodeList() {
  pugi::xml_node root = core::MyXmlUtil::getRoot();
  if (!root) return false;
  MyCloudNode = AddChild(root, kMyCloudNode);
  CloudPathNodeList = AddChild(MyCloudNode, kCloudPathList);
  return static_cast<bool>(CloudPathNodeList);
}

// When the folder is not found but the document has a root, CloudPathNodeList is still set;
// TCloudPathAddXml relies on that to append the new node.
bool TCloudPathWriteXml::FindCloudPathNode() {
  CloudPathIndex = -1;
  CloudPathNode = pugi::xml_node();
  if (!FindCloudPathNodeList()) return false;
  int32_t i = 0;
  for (pugi::xml_node n = CloudPathNodeList.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    if (GetChildValue(n, kCloudPath) == CloudPath) {
      CloudPathIndex = i;
      CloudPathNode = n;
      return true;
    }
    ++i;
  }
  return false;
}

void TCloudPathAddXml::Update() {
  if (FindCloudPathNode() || !CloudPathNodeList) return;
  CloudPathNode = core::MyXmlUtil::AddListChild(CloudPathNodeList);
  AddChild(CloudPathNode, kCloudPath, CloudPath);
  CloudPathIndex = IndexOf(CloudPathNodeList, CloudPathNode);
  core::MyXmlSaveAutoApi::SaveSoon();
}

void TCloudPathRemoveXml::Update() {
  if (FindCloudPathNode()) CloudPathNodeList.remove_child(CloudPathNode);
  core::MyXmlSaveAutoApi::SaveSoon();
}

bool TCloudBackupPathChangeXml::FindCloudBackupPathNodeList() {
  CloudBackupPathNodeList = pugi::xml_node();
  if (!FindCloudPathNode()) return false;
  CloudBackupPathNodeList = AddChild(CloudPathNode, kCloudBackupPathList);
  return static_cast<bool>(CloudBackupPathNodeList);
}

// Matches path and owner together, like the lookup in memory. A null CloudBackupPathNodeList after
// a failure means that the folder's node is missing, not just the item's.
bool TCloudBackupPathWriteXml::FindCloudBackupPathNode() {
  CloudBackupPathIndex = -1;
  CloudBackupPathNode = pugi::xml_node();
  if (!FindCloudBackupPathNodeList()) return false;
  int32_t i = 0;
  for (pugi::xml_node n = CloudBackupPathNodeList.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    if (GetChildValue(n, "bp") == BackupPath && GetChildValue(n, "oi") == OwnerID) {
      CloudBackupPathIndex = i;
      CloudBackupPathNode = n;
      return true;
    }
    ++i;
  }
  return false;
}

void TCloudBackupPathAddXml::Update() {
  if (!FindCloudBackupPathNode()) {
    if (!CloudBackupPathNodeList) return;  // the folder item is missing
    CloudBackupPathNode = core::MyXmlUtil::AddListChild(CloudBackupPathNodeList);
    AddChild(CloudBackupPathNode, "bp", BackupPath);
    AddChild(CloudBackupPathNode, "oi", OwnerID);
    CloudBackupPathIndex = IndexOf(CloudBackupPathNodeList, CloudBackupPathNode);
  }
  // From here new and existing nodes are treated alike. The item, seen and unsent versions are not
  // written here; they reach the document through TCloudBackupPathVersionXml.
  pugi::xml_node n = CloudBackupPathNode;
  AddChild(n, "if", IsFile);
  AddChild(n, "fc", FileCount);
  AddChild(n, "is", ItemSize);
  AddChild(n, "lbt", static_cast<double>(LastBackupTime));
  AddChild(n, "isd", IsSaveDeleted);
  AddChild(n, "ie", IsEncrypted);
  AddChild(n, "pd", EncodePassword(Password));
  AddChild(n, "pdh", PasswordHint);
  // What a storage folder holds must outlive a crash, or its restore rows go with it.
  core::MyXmlSaveAutoApi::SaveSoon();
}

namespace {
// Returns an empty node when there is no match. An empty list is allowed: it has no children, so
// the loop does not run.
pugi::xml_node FindLandedNode(pugi::xml_node list, const std::string& owner_id, const std::string& backup_path) {
  for (pugi::xml_node n = list.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element && GetChildValue(n, "oi") == owner_id && GetChildValue(n, "bp") == backup_path)
      return n;
  }
  return {};
}

// Drops the saved landed mark of the item, unless a write marked it again since.
void ClearLandedNode(pugi::xml_node cloud_node, const std::string& owner_id, const std::string& backup_path) {
  if (TCloudItemLandedInfo(owner_id, backup_path).IsMarked()) return;
  // Uses child, which creates nothing, so clearing a mark in a document without a mark list leaves
  // it unchanged.
  pugi::xml_node list = cloud_node.child(kLandedList);
  if (pugi::xml_node mark = FindLandedNode(list, owner_id, backup_path)) list.remove_child(mark);
}
}  // namespace

void TCloudBackupPathRemoveXml::Update() {
  if (FindCloudBackupPathNode()) CloudBackupPathNodeList.remove_child(CloudBackupPathNode);
  // The lookup above sets MyCloudNode even when it does not find the item, so a mark left behind
  // by an item already gone is cleared too.
  if (MyCloudNode) ClearLandedNode(MyCloudNode, OwnerID, BackupPath);
  core::MyXmlSaveAutoApi::SaveSoon();
}

void TCloudBackupPathVersionXml::Update() {
  if (!FindCloudBackupPathNode()) return;
  // Changes may reach the document out of turn; the saved versions never fall.
  if (ItemVersion > core::MyXmlUtil::GetChildInt64Value(CloudBackupPathNode, kItemVersion))
    AddChild(CloudBackupPathNode, kItemVersion, ItemVersion);
  if (SeenVersion > core::MyXmlUtil::GetChildInt64Value(CloudBackupPathNode, kSeenVersion))
    AddChild(CloudBackupPathNode, kSeenVersion, SeenVersion);
  if (ClearLanded) ClearLandedNode(MyCloudNode, OwnerID, BackupPath);
  // Unlike the versions, this state may fall, so the change applied last decides. Zero is saved as
  // the absence of the node, which reads back as 0; an unset value leaves the node alone.
  if (UnsentVersion) {
    if (*UnsentVersion != 0) AddChild(CloudBackupPathNode, kUnsentVersion, *UnsentVersion);
    else CloudBackupPathNode.remove_child(kUnsentVersion);
  }
  core::MyXmlSaveAutoApi::SaveSoon();
}

void TCloudItemLandedXml::Update() {
  if (!FindCloudPathNodeList()) return;
  pugi::xml_node list = AddChild(MyCloudNode, kLandedList);
  // A mark already saved keeps its first time, so after a restart its age counts from the write
  // that created it, while the mark in memory is renewed by every write.
  if (FindLandedNode(list, OwnerID, BackupPath)) return;
  pugi::xml_node mark = core::MyXmlUtil::AddListChild(list);
  AddChild(mark, "oi", OwnerID);
  AddChild(mark, "bp", BackupPath);
  AddChild(mark, kMarkMade, MadeMs);
}

void TCloudItemUnmarkXml::Update() {
  if (!FindCloudPathNodeList()) return;
  ClearLandedNode(MyCloudNode, OwnerID, BackupPath);
  core::MyXmlSaveAutoApi::SaveSoon();
}

// Replaces both hooks at once; empty hooks bring back loading into the registry.
void SetCloudReadHooks(CloudReadHooks hooks) {
  std::lock_guard<std::mutex> lock(ReadHooksLock);
  ReadHooks = std::move(hooks);
}

// Keeps the path in the object because the loader passes it on to the folder's items. A hook takes
// the place of the registration here and does not run beside it.
void TCloudPathReadXml::Update() {
  CloudPath = GetChildValue(CloudPathNode, kCloudPath);
  CloudReadHooks hooks = GetReadHooks();
  if (hooks.ReadCloudPath) {
    hooks.ReadCloudPath(CloudPath);
  } else {
    TCloudPathAddInfo(CloudPath).Update();
  }
}

void TCloudBackupPathReadXml::Update() {
  using namespace core::MyXmlUtil;
  pugi::xml_node n = CloudBackupPathNode;
  TCloudBackupPathInfo item(GetChildValue(n, "bp"), GetChildValue(n, "oi"));
  item.SetIsFile(GetChildBoolValue(n, "if"));
  item.SetSpaceInfo(GetChildIntValue(n, "fc"), GetChildInt64Value(n, "is"));
  item.SetLastBackupTime(GetChildFloatValue(n, "lbt"));
  item.SetIsSaveDeleted(GetChildBoolValue(n, "isd"));
  item.SetEncryptInfo(GetChildBoolValue(n, "ie"), core::MyEncrypt::DecodeStr(GetChildValue(n, "pd")),
                      GetChildValue(n, "pdh"));
  // Negative numbers in the document are read as 0, the value for no version.
  item.ItemVersion = std::max<int64_t>(0, GetChildInt64Value(n, kItemVersion));
  item.SeenVersion = std::max<int64_t>(0, GetChildInt64Value(n, kSeenVersion));
  // The lower bound is the pending state rather than 0, because pending is itself a saved value
  // and must survive a restart.
  item.UnsentVersion = std::max<int64_t>(TCloudBackupPathInfo::kUnsentPending, GetChildInt64Value(n, kUnsentVersion));
  CloudReadHooks hooks = GetReadHooks();
  if (hooks.ReadCloudBackupPath) {
    hooks.ReadCloudBackupPath(CloudPath, item);
    return;
  }
  // The add drops an item whose folder is not registered, so the folder's own Update has to come
  // before this one.
  TCloudBackupPathAddInfo add(CloudPath);
  add.SetBackupPath(item.BackupPath, item.OwnerID);
  add.SetIsFile(item.IsFile);
  add.SetSpaceInfo(item.FileCount, item.ItemSize);
  add.SetLastBackupTime(item.LastBackupTime);
  add.SetIsSaveDeleted(item.IsSaveDeleted);
  add.SetEncryptInfo(item.IsEncrypted, item.Password, item.PasswordHint);
  add.SetItemVersion(item.ItemVersion);
  add.SetSeenVersion(item.SeenVersion);
  add.SetUnsentVersion(item.UnsentVersion);
  add.Update();
}

// An exception ends the load where it stands: what was read before it stays registered, and the
// caller is not told.
void TMyCloudInfoReadXml::Update() {
  try {
    pugi::xml_node root = core::MyXmlUtil::getRoot();
    if (!root) return;
    pugi::xml_node cloud = AddChild(root, kMyCloudNode);
    pugi::xml_node list = AddChild(cloud, kCloudPathList);
    for (pugi::xml_node n = list.first_child(); n; n = n.next_sibling()) {
      if (n.type() != pugi::node_element) continue;
      TCloudPathReadXml folder(n);
      folder.Update();
      pugi::xml_node items = AddChild(n, kCloudBackupPathList);
      for (pugi::xml_node i = items.first_child(); i; i = i.next_sibling()) {
        if (i.type() != pugi::node_element) continue;
        TCloudBackupPathReadXml(i, folder.CloudPath).Update();
      }
    }
    // The marks are restored too, so a run that was cut off by a restart can still have its
    // version raised when its notice comes.
    for (pugi::xml_node mark = cloud.child(kLandedList).first_child(); mark; mark = mark.next_sibling()) {
      if (mark.type() != pugi::node_element) continue;
      TCloudItemLandedInfo(GetChildValue(mark, "oi"), GetChildValue(mark, "bp"))
          .SetLoaded(core::MyXmlUtil::GetChildInt64Value(mark, kMarkMade));
    }
  } catch (const std::exception&) {
  }
}

namespace MyCloudItemVersionApi {

// Marks the item as written by its owner. The first write waits until the mark is saved; later
// ones find it saved and return at once. After a failed save the mark stays unsaved in memory, so
// the next write tries again, and the node already in the document is not doubled.
void MarkLanded(const std::string& OwnerID, const std::string& BackupPath) {
  if (TCloudItemLandedInfo(OwnerID, BackupPath).Update()) return;
  (new TCloudItemLandedXml(OwnerID, BackupPath, NowMs()))->AddChange();
  // A save requested for later would not do: the mark has to be on disk before the data it stands
  // for. The registry's lock is not held during the wait, since each access object above and below
  // lives for one statement.
  if (core::MyXmlSaveAutoApi::SaveAndWait()) {
    TCloudItemLandedInfo(OwnerID, BackupPath).SetSaved();
    return;
  }
  // The write goes ahead: should the computer stop before the run's notice, this item's
  // version stays below its data, as it did before marks were saved.
  core::WriteLog(network::RelayDialogue::OneLine("Error   The mark of a write to " + OwnerID + " " + BackupPath +
                                                 " could not be saved"));
}

// Twelve hours in milliseconds: 43200 seconds, if ScaledSeconds leaves them as they are, give
// 43200000. The value is widened to 64 bits before it is multiplied.
int64_t MarkBoundMs() { return static_cast<int64_t>(core::ScaledSeconds(12 * 3600)) * 1000; }

// Gives up waiting for the notice of a run that wrote to this item. The item becomes pending
// without a higher version. Returns false, with nothing saved or logged, if there was no mark.
bool EndMark(const std::string& CloudPath, const std::string& OwnerID, const std::string& BackupPath,
             const std::string& why) {
  {
    // The block ends the access object, and with it the lock, before the document changes are
    // queued and the log is written.
    TCloudBackupPathVersionInfo info(CloudPath);
    info.SetBackupPath(BackupPath, OwnerID);
    if (!info.EndMark()) return false;
  }
  (new TCloudItemUnmarkXml(OwnerID, BackupPath))->AddChange();
  // The object is not deleted here and must not be touched after AddChange.
  auto* xml = new TCloudBackupPathVersionXml(CloudPath);
  xml->SetBackupPath(BackupPath, OwnerID);
  xml->SetUnsentVersion(TCloudBackupPathInfo::kUnsentPending);
  xml->AddChange();
  core::WriteLog(network::RelayDialogue::OneLine("An owner's write here will not be told (" + why +
                                                 "): copies go on, and what they replace is kept as editions: " +
                                                 OwnerID + " " + BackupPath));
  return true;
}

// Returns the unsent state as it stands after meeting the copy, whether or not the copy changed
// it; 0 means that nothing is unsent or that the item is not registered.
int64_t MeetCopy(const std::string& CloudPath, const std::string& OwnerID, const std::string& BackupPath,
                 int64_t CopyVersion) {
  std::optional<int64_t> changed;
  {
    TCloudBackupPathVersionInfo info(CloudPath);
    info.SetBackupPath(BackupPath, OwnerID);
    changed = info.MeetCopy(CopyVersion);
  }
  // Reads the state under a new lock, which is possible because the access object above is already
  // gone.
  if (!changed) return MyCloudInfoReadUtil::ReadUnsentVersion(CloudPath, OwnerID, BackupPath);
  auto* xml = new TCloudBackupPathVersionXml(CloudPath);
  xml->SetBackupPath(BackupPath, OwnerID);
  xml->SetUnsentVersion(*changed);
  xml->AddChange();
  return *changed;
}

void CopiedOut(const std::string& CloudPath, const std::string& OwnerID, const std::string& BackupPath,
               int64_t ItemVersion) {
  {
    TCloudBackupPathVersionInfo info(CloudPath);
    info.SetBackupPath(BackupPath, OwnerID);
    // A copy that was overtaken by a newer version, or an item that is not pending, leaves the
    // document alone as well.
    if (!info.CopiedOut(ItemVersion)) return;
  }
  auto* xml = new TCloudBackupPathVersionXml(CloudPath);
  xml->SetBackupPath(BackupPath, OwnerID);
  xml->SetUnsentVersion(0);
  xml->AddChange();
}

void SeeItemVersion(const std::string& CloudPath, const std::string& OwnerID, const std::string& BackupPath,
                    int64_t ItemVersion) {
  // Zero and negative values carry no version and are dropped before the registry is locked.
  if (ItemVersion <= 0) return;
  int64_t seen = 0;
  {
    TCloudBackupPathVersionInfo info(CloudPath);
    info.SetBackupPath(BackupPath, OwnerID);
    seen = info.See(ItemVersion);
  }
  if (seen <= 0) return;
  auto* xml = new TCloudBackupPathVersionXml(CloudPath);
  xml->SetBackupPath(BackupPath, OwnerID);
  // Saves the value that See recorded, which may differ from the one passed in because See
  // converts it first.
  xml->SetSeenVersion(seen);
  xml->AddChange();
}

}  // namespace MyCloudItemVersionApi

}  // namespace stow::storage
