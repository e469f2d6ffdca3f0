/*
 * Lists and searches the stored copy of a backup item in a local destination folder and reports
 * each hit as one row. A browse copies its request into a parameter block, lets the local reader
 * fill the block's file and folder hashes, then turns the hashes into rows for the window that the
 * search and deleted flags select. A search walks the stored folder, and on request the recycled
 * one too, and sends its rows while the search queue runs. Both work on stored names and translate
 * them back to original names just before reporting.
 */
#include "restore/restore_explorer.h"

#include <optional>

#include "core/debug_thread.h"
#include "core/my_file_path.h"
#include "core/safe_path.h"
#include "transfer/local_copy.h"
#include "transfer/remote_find.h"

namespace stow::restore {
namespace {

using core::MyFilePath::getPath;

// The size test comes first because the subtraction is unsigned and would wrap for a tail longer
// than s. For "a.txt" and ".txt", 5 >= 4 holds and the comparison starts at index 1.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The stored copy (or, with IsRecycle, the recycled copy) of RestorePath beneath the
// destination folder; nothing when the path would leave it or pass a link in it.
std::optional<std::string> LocalStoredPath(const std::string& DesPath, const std::string& RestorePath,
                                           bool IsRecycle) {
  std::string rel = core::MyFilePath::getDownloadPath(RestorePath);
  // The recycle folder goes in front before the join, so JoinBeneath checks the complete relative
  // path.
  if (IsRecycle) rel = std::string(core::MyFilePath::kRecycledFolder) + "/" + rel;
  return core::JoinBeneath(DesPath, rel);
}

// Whether a stored file name is shown: never a copy in progress; in a recycled listing only
// a deleted edition; for an encrypted item only a name that carries its suffix.
bool IsShownName(const std::string& Name, bool IsDeleted, bool IsEncrypted, const std::string& PasswordExt) {
  // Name may carry folders in front, as the folder scan passes a file path, so only its last part
  // is tested.
  if (transfer::CopyFileUtil::getIsPartialName(core::MyFileInfo::getFileName(Name))) return false;
  if (IsDeleted && core::MyFilePath::getDeletedEdition(Name) <= 0) return false;
  if (!IsEncrypted) return true;
  // The suffix is looked for after the deletion mark is taken off, since a recycled name need not
  // end with the suffix itself.
  const std::string undeleted = IsDeleted ? core::MyFilePath::getUndeleteName(Name) : Name;
  // EndsWith is true for an empty tail, so without the first test an encrypted item with no known
  // suffix would show every name instead of none.
  return !PasswordExt.empty() && EndsWith(undeleted, PasswordExt);
}

// One level of a stored folder: links and special files are left out (the scanner's
// default), and so is every name IsShownName refuses.
class TRestoreExplorerFolderFindHandle : public transfer::TLocalFolderFindHandle {
 public:
  TRestoreExplorerFolderFindHandle(bool IsDeleted, bool IsEncrypted, std::string PasswordExt)
      : IsDeleted(IsDeleted), IsEncrypted(IsEncrypted), PasswordExt(std::move(PasswordExt)) {}

 protected:
  // True means leave the file out, hence the negation.
  bool IsFileFilter(const std::string& file_path, const core::TFileSearchRec& rec) override {
    return !IsShownName(file_path, IsDeleted, IsEncrypted, PasswordExt);
  }

 private:
  bool IsDeleted;
  bool IsEncrypted;
  std::string PasswordExt;
};

// The pointer is null before the queue is created and after it is freed; both count as not
// running.
bool SearchQueueRuns() { return MyRestoreSearchHandler && MyRestoreSearchHandler->getIsRun(); }

}  // namespace

// ---- browse: local reads ----

void TLocalRestoreExplorerOperator::ReadFolderResult() {
  // Without a valid path the method returns with both hashes untouched, and ShowResult then has
  // nothing to report. The finder gets the addresses of the hashes and fills them in place.
  std::optional<std::string> folder = LocalStoredPath(Params->RestoreFrom, Params->RestorePath, Params->IsDeleted);
  if (!folder) return;
  TRestoreExplorerFolderFindHandle find(Params->IsDeleted, Params->IsEncrypted, Params->PasswordExt);
  find.SetFolderPath(*folder);
  find.SetScanFile(&Params->ScanFileHash);
  find.SetScanFolder(&Params->ScanFolderHash);
  find.SetSleepCount(0);
  find.SetIsFollowLink(false);
  find.Update();
}

void TLocalRestoreExplorerOperator::ReadFileResult() {
  std::string restore_path = Params->RestorePath;
  // The request carries the plain name while the stored file carries the encrypted one, so the
  // path is translated before it is looked up.
  if (Params->IsEncrypted) restore_path = core::MyFilePath::getEncryptName(restore_path, Params->PasswordExt);
  std::optional<std::string> file = LocalStoredPath(Params->RestoreFrom, restore_path, false);
  if (!file) return;
  transfer::TLocalFileFindHandle find;
  find.SetFilePath(*file);
  find.Update();
  if (!find.getIsExist()) return;
  const std::string name = core::MyFileInfo::getFileName(*file);
  auto info = std::make_unique<transfer::TScanFileInfo>(name);
  info->SetFileInfo(find.getFileSize(), find.getFileTime());
  // The key is the stored name, suffix included, because ShowResult passes every file key through
  // getOrinalName.
  Params->ScanFileHash.AddOrSetValue(name, std::move(info));
}

void TLocalRestoreExplorerOperator::ReadDeletedFileResult() {
  std::optional<std::string> file = LocalStoredPath(Params->RestoreFrom, Params->RestorePath, true);
  if (!file) return;
  // The finder writes into a local hash first, so that names belonging to other forms of the file
  // never reach the hash that is shown.
  transfer::TScanFileHash editions;
  transfer::TLocalFileDeletedListFindHandle find(*file);
  find.SetScanFileHash(&editions);
  find.Update();
  // The finder also lists the file's other stored forms; only this item's editions show.
  const std::string name = core::MyFileInfo::getFileName(*file);
  for (const auto& [stored, info] : editions) {
    if (!IsShownName(stored, true, Params->IsEncrypted, Params->PasswordExt)) continue;
    // Each stored name is reduced to its original name and compared whole with the requested one,
    // which keeps out a neighbour whose name merely starts the same way.
    std::string plain = core::MyFilePath::getOrinalName(Params->IsEncrypted, true, stored, Params->PasswordExt);
    if (plain != name) continue;
    // A new record is made because editions is walked by const reference, so its entries cannot be
    // moved out, and it is destroyed at the end of the call.
    auto copy = std::make_unique<transfer::TScanFileInfo>(stored);
    copy->SetFileInfo(info->FileSize, info->FileTime);
    Params->ScanFileHash.AddOrSetValue(stored, std::move(copy));
  }
}

// ---- browse: process ----

void TRestoreExplorerProcessHandle::Update() {
  core::DebugLock()->Debug("Find Result");
  ReadResult();
  core::DebugLock()->Debug("Show Result");
  ShowResult();
}

// IsDeleted picks the reader for files only. For a folder, ReadFolderResult looks at the flag
// itself and switches to the recycled copy.
void TRestoreExplorerProcessHandle::ReadResult() {
  if (!Params.IsFile)
    RestoreExplorerOperator.ReadFolderResult();
  else if (Params.IsDeleted)
    RestoreExplorerOperator.ReadDeletedFileResult();
  else
    RestoreExplorerOperator.ReadFileResult();
}

void TRestoreExplorerProcessHandle::ShowResult() {
  // The hash keys hold the last part of the path. A single file therefore needs its parent folder
  // as base, whereas a folder's entries are appended to RestorePath itself.
  const std::string base =
      getPath(Params.IsFile ? core::MyString::CutLastFolder(Params.RestorePath) : Params.RestorePath);
  for (const auto& [name, folder] : Params.ScanFolderHash) {
    TShowExplorerParams item;
    item.FilePath = base + name;
    item.IsFile = false;
    ShowResultItem(item);
  }
  for (const auto& [name, file] : Params.ScanFileHash) {
    TShowExplorerParams item;
    item.FilePath = base + core::MyFilePath::getOrinalName(Params.IsEncrypted, Params.IsDeleted, name, Params.PasswordExt);
    item.IsFile = true;
    item.FileSize = file->FileSize;
    item.FileTime = file->FileTime;
    // Editions of one deleted file all reduce to the same FilePath, so editions 1 and 2 give two
    // rows that differ in this number. Zero marks a file that is not deleted.
    item.EditionNum = Params.IsDeleted ? core::MyFilePath::getDeletedEdition(name) : 0;
    ShowResultItem(item);
  }
}

void TRestoreExplorerProcessHandle::ShowResultItem(const TShowExplorerParams& Item) {
  // IsSearch is tested first: a folder opened from the search window reports back there even when
  // it is deleted, and not to the window for deleted items.
  if (Params.IsSearch) {
    if (Params.IsDeleted)
      RestoreSearchAppApi::ShowExplorerDeleted(Item);
    else
      RestoreSearchAppApi::ShowExplorer(Item);
  } else if (Params.IsDeleted) {
    RestoreDeleteExplorerAppApi::ShowResult(Item);
  } else {
    RestoreExplorerAppApi::ShowResult(Item);
  }
}

// ---- browse: one request ----

TRestoreExplorerStartHandle::TRestoreExplorerStartHandle(TRestoreExplorerInfo& RestoreExplorerInfo)
    : RestoreExplorerInfo(RestoreExplorerInfo) {}

void TRestoreExplorerStartHandle::Update() {
  // A browse of another computer's storage needs a connection of the restore connection
  // cache; that reader comes with the network restore, until then it shows nothing.
  if (dynamic_cast<TLocalRestoreExplorerInfo*>(&RestoreExplorerInfo) == nullptr) return;

  TRestoreExplorerParamsData params;
  params.RestorePath = RestoreExplorerInfo.RestorePath;
  params.OwnerID = RestoreExplorerInfo.OwnerID;
  params.RestoreFrom = RestoreExplorerInfo.RestoreFrom;
  params.IsFile = RestoreExplorerInfo.IsFile;
  params.IsEncrypted = RestoreExplorerInfo.IsEncrypted;
  params.IsDeleted = RestoreExplorerInfo.IsDeleted;
  params.IsSearch = RestoreExplorerInfo.IsSearch;
  params.PasswordExt = RestoreExplorerInfo.PasswordExt;
  // The reader fills the hashes inside params and the process handle shows them from there, so
  // both have to work on this one block. It lives until Update has returned.
  TLocalRestoreExplorerOperator reader;
  reader.SetParams(&params);
  TRestoreExplorerProcessHandle(params, reader).Update();
}

// ---- search ----

void TRestoreSearchHandle::SetRestoreScanInfo(const TRestoreSearchInfo& Request) {
  // The fields are copied, so the request is not needed once this call returns.
  RestorePath = Request.RestorePath;
  OwnerID = Request.OwnerID;
  RestoreFrom = Request.RestoreFrom;
  HasDeleted = Request.HasDeleted;
  IsFile = Request.IsFile;
  IsEncrypted = Request.IsEncrypted;
  PasswordExt = Request.PasswordExt;
  SearchName = Request.SearchName;
}

void TLocalRestoreSearchHandle::Update() {
  SearchFiles(false);
  // The recycled copy is searched after the stored one, and not at all if the queue was stopped
  // during the first pass.
  if (HasDeleted && SearchQueueRuns()) SearchFiles(true);
}

void TLocalRestoreSearchHandle::SearchFiles(bool IsDeleted) {
  std::optional<std::string> root = LocalStoredPath(RestoreFrom, RestorePath, IsDeleted);
  if (!root) return;
  // The search holds pointers to these two hashes, so they are declared before it and destroyed
  // after it.
  transfer::TScanFileHash files;
  transfer::TScanFolderHash folders;
  TRestoreFolderSearchHandle search;
  search.SetRestorePath(RestorePath);
  search.SetFolderPath(*root);
  search.SetSerachName(SearchName);
  search.SetResultFolderPath("");
  search.SetResultFile(&files);
  search.SetResultFolder(&folders);
  search.SetEncryptInfo(IsEncrypted, PasswordExt);
  search.SetIsDeleted(IsDeleted);
  search.Update();
  search.LastRefresh();
}

// The search of another computer's storage runs over a connection of the restore
// connection cache, which comes with the network restore; until then it finds nothing.
void TNetworkRestoreSearchHandle::Update() {}

bool TRestoreFolderSearchHandle::CheckNextSearch() {
  // The base class may end the walk for its own reasons. The queue is asked as well, so that
  // StopRun on the search queue ends a long walk at its next check.
  if (!TFolderSearchHandle::CheckNextSearch()) return false;
  return SearchQueueRuns();
}

void TRestoreFolderSearchHandle::RefreshResult() {
  // Rows need both hashes, so nothing is reported until both have been set.
  if (ResultFileHash == nullptr || ResultFolderHash == nullptr) return;
  TRestoreSearchResultShowHandle show(*ResultFileHash, *ResultFolderHash);
  show.SetRestorePath(RestorePath);
  show.SetEncryptedInfo(IsEncrypted, PasswordExt);
  show.SetIsDeleted(IsDeleted);
  show.Update();
}

std::unique_ptr<transfer::TFolderSearchHandle> TRestoreFolderSearchHandle::CreateChildHandle() {
  // The child is of this same class, so the search of a subfolder also ends when the queue stops.
  auto child = std::make_unique<TRestoreFolderSearchHandle>();
  child->SetRestorePath(RestorePath);
  return child;
}

void TRestoreSearchResultShowHandle::Update() {
  const std::string base = getPath(RestorePath);
  for (const auto& [name, file] : ResultFileHash) {
    // Unlike a browse, a search drops hidden names here, when the rows are made, and not while the
    // folder is scanned.
    if (!IsShownName(name, IsDeleted, IsEncrypted, PasswordExt)) continue;
    TSearchResultParams row;
    row.FilePath = base + core::MyFilePath::getOrinalName(IsEncrypted, IsDeleted, name, PasswordExt);
    row.IsFile = true;
    row.IsDeleted = IsDeleted;
    row.EditionNum = IsDeleted ? core::MyFilePath::getDeletedEdition(name) : 0;
    row.FileSize = file->FileSize;
    row.FileTime = file->FileTime;
    RestoreSearchAppApi::ShowResult(row);
  }
  for (const auto& [name, folder] : ResultFolderHash) {
    TSearchResultParams row;
    row.FilePath = base + name;
    // A folder row keeps the defaults for size, time and edition, which are all zero; the name
    // needs no translation.
    row.IsFile = false;
    row.IsDeleted = IsDeleted;
    RestoreSearchAppApi::ShowResult(row);
  }
}

}  // namespace stow::restore
