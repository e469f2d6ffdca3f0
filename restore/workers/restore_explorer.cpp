/*
 * Answers browse and search requests against a stored backup copy and passes the entries found to
 * the tabs that show them. A browse picks a local or network reader by the request's type, fills
 * the two result tables of one params object, then turns stored names into shown ones. A search
 * works in batches: hits are shown while the walk or the peer's reply is still going on, and the
 * queue's run state is asked in between. IsShownName decides on listed files for both routes, and
 * names listed by a peer must first be plain ones.
 */
#include "restore/workers/restore_explorer.h"

#include <optional>

#include "core/daily_log.h"
#include "core/debug_thread.h"
#include "core/list_name.h"
#include "core/my_file_path.h"
#include "core/safe_path.h"
#include "network/socket_util.h"
#include "restore/engines/restore_conn_cache.h"
#include "transfer/entry_names.h"
#include "transfer/local_copy.h"
#include "transfer/remote_find.h"

namespace stow::restore {
namespace {

using core::MyFilePath::getPath;

// The size test has to come first: with a longer tail the subtraction would wrap around and
// compare would throw. An empty tail matches every string, so a caller that cannot accept that
// must test for it, as IsShownName does.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The stored copy (or, with IsRecycle, the recycled copy) of RestorePath beneath the
// destination folder; nothing when the path would leave it or pass a link in it.
std::optional<std::string> LocalStoredPath(const std::string& DesPath, const std::string& RestorePath,
                                           bool IsRecycle) {
  std::string rel = core::MyFilePath::getDownloadPath(RestorePath);
  // The recycled folder is put in front before the join, so JoinBeneath checks the whole path,
  // that folder included.
  if (IsRecycle) rel = std::string(core::MyFilePath::kRecycledFolder) + "/" + rel;
  return core::JoinBeneath(DesPath, rel);
}

// Whether the names of a local destination's item read marked (transfer/entry_names.h), once a
// renaming of an earlier build's names cut short there is finished.
bool LocalReadsMarked(const std::string& DesPath, const std::string& RestorePath, bool IsFile, bool IsEncrypt) {
  // The live copy is looked up even when the request is for the recycled one, so both listings of
  // an item get the same answer.
  const std::optional<std::string> live = LocalStoredPath(DesPath, RestorePath, false);
  // A refused path counts as not marked. Both callers negate the result, so for them it means
  // plain names.
  if (!live) return false;
  const std::string folder = IsFile ? core::MyString::CutLastFolder(*live) : *live;
  transfer::EntryNamesUtil::FinishMarking(DesPath, folder, IsEncrypt);
  return transfer::EntryNamesUtil::ReadIsMarked(DesPath, folder);
}

// Whether a stored file name is shown: never a copy in progress; in a recycled listing only
// a deleted edition; for an encrypted item only a name that carries its suffix.
bool IsShownName(const std::string& Name, bool IsDeleted, bool IsEncrypted, const std::string& PasswordExt) {
  // Name may be a bare name, a path relative to the search root or a full path, depending on the
  // caller, so it is cut to its last element before this test.
  if (transfer::CopyFileUtil::getIsPartialName(core::MyFileInfo::getFileName(Name))) return false;
  if (IsDeleted && core::MyFilePath::getDeletedEdition(Name) <= 0) return false;
  if (!IsEncrypted) return true;
  // The suffix is looked for at the end of the name, so a deleted edition is first turned back
  // into its undeleted name.
  const std::string undeleted = IsDeleted ? core::MyFilePath::getUndeleteName(Name) : Name;
  // An empty suffix would match every name in EndsWith. With this test, an encrypted item whose
  // suffix is not known shows no file at all rather than all of them.
  return !PasswordExt.empty() && EndsWith(undeleted, PasswordExt);
}

// One level of a stored folder: links and special files are left out (the scanner's
// default), and so is every name IsShownName refuses.
class TRestoreExplorerFolderFindHandle : public transfer::TLocalFolderFindHandle {
 public:
  TRestoreExplorerFolderFindHandle(bool IsDeleted, bool IsEncrypted, std::string PasswordExt)
      : IsDeleted(IsDeleted), IsEncrypted(IsEncrypted), PasswordExt(std::move(PasswordExt)) {}

 protected:
  // True leaves the file out, hence the negation. Only the name decides; size and time in rec play
  // no part.
  bool IsFileFilter(const std::string& file_path, const core::TFileSearchRec& rec) override {
    return !IsShownName(file_path, IsDeleted, IsEncrypted, PasswordExt);
  }

 private:
  bool IsDeleted;
  bool IsEncrypted;
  std::string PasswordExt;
};

// A name a peer listed: one plain element, nothing that could climb or be absolute.
bool IsPlainName(const std::string& Name) {
  // A std::string can hold a zero byte, but a system call would end the path there, so the name
  // tested and the name opened could differ. Only the whole names "." and ".." are refused; "a..b"
  // passes.
  return !Name.empty() && Name != "." && Name != ".." && Name.find('/') == std::string::npos &&
         Name.find('\0') == std::string::npos;
}

// A search hit a peer sent: a relative path of plain names.
bool IsPlainRelativePath(const std::string& Path) {
  if (Path.empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t slash = Path.find('/', start);
    // For "a/b.txt" the first turn tests "a", start moves to 2, and the second turn tests "b.txt"
    // and ends with true. "/a", "a//b" and "a/" each yield an empty element, which IsPlainName
    // refuses.
    if (!IsPlainName(Path.substr(start, slash == std::string::npos ? std::string::npos : slash - start)))
      return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// Names are copied out first and removed in a second loop: removing inside the first could
// invalidate its iterator, and a reference to the key would point into the entry being removed.
template <class T>
void DropUnsafeNames(core::TStringDictionary<T>& Hash, bool (*IsSafe)(const std::string&)) {
  std::vector<std::string> unsafe;
  for (const auto& [name, item] : Hash)
    if (!IsSafe(name)) unsafe.push_back(name);
  for (const std::string& name : unsafe) Hash.Remove(name);
}

// A missing handler counts as a stopped queue, so callers need no null test of their own.
bool SearchQueueRuns() { return MyRestoreSearchHandler && MyRestoreSearchHandler->getIsRun(); }

}  // namespace

// ---- browse: local reads ----

void TLocalRestoreExplorerOperator::ReadFolderResult() {
  // IsDeleted selects the recycled copy here and, in the finder below, the rule that only deleted
  // editions are shown. A refused path leaves both tables empty, so the browse shows nothing.
  std::optional<std::string> folder = LocalStoredPath(Params->RestoreFrom, Params->RestorePath, Params->IsDeleted);
  if (!folder) return;
  TRestoreExplorerFolderFindHandle find(Params->IsDeleted, Params->IsEncrypted, Params->PasswordExt);
  find.SetFolderPath(*folder);
  find.SetScanFile(&Params->ScanFileHash);
  find.SetScanFolder(&Params->ScanFolderHash);
  find.SetSleepCount(0);
  // LocalStoredPath has checked only the way to this folder. Links among the folder's own entries
  // are met during the scan, and this setting keeps them from being followed.
  find.SetIsFollowLink(false);
  find.Update();
}

// The request names the file as the user sees it, so for an encrypted item the suffix is added
// before the lookup. The table is keyed by the stored name, and ShowResult later turns it back.
void TLocalRestoreExplorerOperator::ReadFileResult() {
  std::string restore_path = Params->RestorePath;
  if (Params->IsEncrypted) restore_path = core::MyFilePath::getEncryptName(restore_path, Params->PasswordExt);
  // The recycled copy is never asked for here: ReadResult sends a deleted file to
  // ReadDeletedFileResult instead.
  std::optional<std::string> file = LocalStoredPath(Params->RestoreFrom, restore_path, false);
  if (!file) return;
  transfer::TLocalFileFindHandle find;
  find.SetFilePath(*file);
  find.Update();
  if (!find.getIsExist()) return;
  const std::string name = core::MyFileInfo::getFileName(*file);
  auto info = std::make_unique<transfer::TScanFileInfo>(name);
  info->SetFileInfo(find.getFileSize(), find.getFileTime());
  Params->ScanFileHash.AddOrSetValue(name, std::move(info));
}

// The finder gets the path without the encryption suffix and fills a local table, because it
// returns more than may be shown. What passes both tests below is copied into the params' table.
void TLocalRestoreExplorerOperator::ReadDeletedFileResult() {
  std::optional<std::string> file = LocalStoredPath(Params->RestoreFrom, Params->RestorePath, true);
  if (!file) return;
  transfer::TScanFileHash editions;
  transfer::TLocalFileDeletedListFindHandle find(*file);
  find.SetScanFileHash(&editions);
  find.Update();
  // The finder also lists the file's other stored forms; only this item's editions show.
  const std::string name = core::MyFileInfo::getFileName(*file);
  for (const auto& [stored, info] : editions) {
    if (!IsShownName(stored, true, Params->IsEncrypted, Params->PasswordExt)) continue;
    // Edition and suffix are both taken off, and what remains must equal the requested name
    // exactly. Another file's edition that the finder also lists fails here.
    std::string plain = core::MyFilePath::getOrinalName(Params->IsEncrypted, true, stored, Params->PasswordExt);
    if (plain != name) continue;
    // The local table goes away when the method returns, so the entry gets its own info object
    // with the size and time copied. The key stays the stored name, because ShowResult still reads
    // the edition number from it.
    auto copy = std::make_unique<transfer::TScanFileInfo>(stored);
    copy->SetFileInfo(info->FileSize, info->FileTime);
    Params->ScanFileHash.AddOrSetValue(stored, std::move(copy));
  }
}

// ---- browse: network reads ----

void TNetworkRestoreExplorerOperator::ReadFolderResult() {
  // The path goes to the storage side as requested, without the local join; the checks on this
  // side apply to the names that come back. The listing is one level deep, as in the local reader.
  transfer::TNetworkFolderFindHandle find;
  find.SetTcpSocket(TcpSocket);
  find.SetFolderPath(Params->RestorePath);
  find.SetIsDeleted(Params->IsDeleted);
  find.SetIsDeep(false);
  find.SetIsFilter(true);
  find.SetEnctyptedInfo(Params->IsEncrypted, Params->PasswordExt);
  find.SetEditionInfo(false);
  find.SetScanFile(&Params->ScanFileHash);
  find.SetScanFolder(&Params->ScanFolderHash);
  find.Update();
  // The browse tree has no row for what a listing lost; the log names it.
  for (const std::string& lost : find.getLostList())
    core::WriteLog("Browse listing lost an entry: " + getPath(Params->RestorePath) + lost);
  // This has to happen before ShowResult, which appends the names to the base path unchecked.
  // Since the listing is one level deep, a name with a slash is refused too; searches use the
  // relative path test instead.
  DropUnsafeNames(Params->ScanFolderHash, &IsPlainName);
  DropUnsafeNames(Params->ScanFileHash, &IsPlainName);
  // The storage side filters too; what is shown is this side's rule.
  std::vector<std::string> hidden;
  // Only files are tested, as in the local reader, whose filter also covers files alone; folders
  // stay whatever their names. As in DropUnsafeNames, the names are collected before anything is
  // removed.
  for (const auto& [name, file] : Params->ScanFileHash)
    if (!IsShownName(name, Params->IsDeleted, Params->IsEncrypted, Params->PasswordExt)) hidden.push_back(name);
  for (const std::string& name : hidden) Params->ScanFileHash.Remove(name);
}

// Works like the local reader of a single file, but asks the storage side. When the file is not
// there the table stays empty and no row is shown.
void TNetworkRestoreExplorerOperator::ReadFileResult() {
  std::string restore_path = Params->RestorePath;
  if (Params->IsEncrypted) restore_path = core::MyFilePath::getEncryptName(restore_path, Params->PasswordExt);
  transfer::TNetworkFileFindHandle find;
  find.SetTcpSocket(TcpSocket);
  find.SetFilePath(restore_path);
  find.SetIsDeleted(false);
  find.Update();
  if (!find.getIsExist()) return;
  const std::string name = core::MyFileInfo::getFileName(restore_path);
  if (!IsPlainName(name)) return;
  auto info = std::make_unique<transfer::TScanFileInfo>(name);
  info->SetFileInfo(find.getFileSize(), find.getFileTime());
  Params->ScanFileHash.AddOrSetValue(name, std::move(info));
}

void TNetworkRestoreExplorerOperator::ReadDeletedFileResult() {
  transfer::TScanFileHash editions;
  transfer::TNetworkFileDeletedListFindHandle find(Params->RestorePath);
  find.SetTcpSocket(TcpSocket);
  find.SetScanFileHash(&editions);
  find.Update();
  // Only this item's editions of this very file show.
  const std::string name = core::MyFileInfo::getFileName(Params->RestorePath);
  for (const auto& [stored, info] : editions) {
    // The plain name test comes first, so a name from the peer is taken apart by the edition and
    // suffix functions only once it is known to be a single element.
    if (!IsPlainName(stored) || !IsShownName(stored, true, Params->IsEncrypted, Params->PasswordExt)) continue;
    std::string plain = core::MyFilePath::getOrinalName(Params->IsEncrypted, true, stored, Params->PasswordExt);
    if (plain != name) continue;
    auto copy = std::make_unique<transfer::TScanFileInfo>(stored);
    copy->SetFileInfo(info->FileSize, info->FileTime);
    Params->ScanFileHash.AddOrSetValue(stored, std::move(copy));
  }
}

// ---- browse: process ----

void TRestoreExplorerProcessHandle::Update() {
  // Showing starts only after the read has returned, so the tables are complete and no longer
  // change while ShowResult walks through them.
  core::DebugLock()->Debug("Find Result");
  ReadResult();
  core::DebugLock()->Debug("Show Result");
  ShowResult();
}

// A recycled folder takes the first branch too, because ReadFolderResult looks at IsDeleted
// itself. Only for single files do the live and the recycled copy need different readers.
void TRestoreExplorerProcessHandle::ReadResult() {
  if (!Params.IsFile)
    RestoreExplorerOperator.ReadFolderResult();
  else if (Params.IsDeleted)
    RestoreExplorerOperator.ReadDeletedFileResult();
  else
    RestoreExplorerOperator.ReadFileResult();
}

void TRestoreExplorerProcessHandle::ShowResult() {
  // The tables hold bare names, so a file request needs its parent as base. For the file
  // /docs/a.txt the name a.txt is put behind the path of /docs; for the folder /docs the base is
  // that folder itself.
  const std::string base =
      getPath(Params.IsFile ? core::MyString::CutLastFolder(Params.RestorePath) : Params.RestorePath);
  for (const auto& [name, folder] : Params.ScanFolderHash) {
    TShowExplorerParams item;
    item.FilePath = base + name;
    item.IsFile = false;
    item.IsPlainName = Params.IsPlainNames;
    ShowResultItem(item);
  }
  for (const auto& [name, file] : Params.ScanFileHash) {
    TShowExplorerParams item;
    // The shown path loses the suffix and the edition, so two deleted editions of one file get the
    // same FilePath. EditionNum, read from the stored name, is what tells their rows apart.
    item.FilePath = base + core::MyFilePath::getOrinalName(Params.IsEncrypted, Params.IsDeleted, name, Params.PasswordExt);
    item.IsFile = true;
    item.IsPlainName = Params.IsPlainNames;
    item.FileSize = file->FileSize;
    item.FileTime = file->FileTime;
    item.EditionNum = Params.IsDeleted ? core::MyFilePath::getDeletedEdition(name) : 0;
    ShowResultItem(item);
  }
}

void TRestoreExplorerProcessHandle::ShowResultItem(const TShowExplorerParams& Item) {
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
  // The request's dynamic type picks the route: whatever is not the local type is handled as a
  // network browse.
  const bool is_local = dynamic_cast<TLocalRestoreExplorerInfo*>(&RestoreExplorerInfo) != nullptr;
  std::unique_ptr<platform::TcpSocket> socket;
  if (!is_local) {
    if (!MyRestoreDownConnectHandler) return;
    socket = MyRestoreDownConnectHandler->getRestoreConn(RestoreExplorerInfo.RestorePath, RestoreExplorerInfo.OwnerID,
                                                         RestoreExplorerInfo.RestoreFrom, RestoreConnType::kExplorer);
    if (!socket) return;
    // The access reply comes before any listing data. It must be taken off the connection here, or
    // the reader would mistake it for the answer to its own first question. A refused connection
    // is closed and not given back to the cache.
    if (network::MySocketUtil::RevJsonStr(socket.get()) != "OK") {
      socket->Close();
      return;
    }
    socket->MarkProven();
  }

  // The readers hold only a pointer to this object and the process handle a reference, so it must
  // stay in scope until Update has returned. The result tables inside start out empty for each
  // request.
  TRestoreExplorerParamsData params;
  params.RestorePath = RestoreExplorerInfo.RestorePath;
  params.OwnerID = RestoreExplorerInfo.OwnerID;
  params.RestoreFrom = RestoreExplorerInfo.RestoreFrom;
  params.IsFile = RestoreExplorerInfo.IsFile;
  params.IsEncrypted = RestoreExplorerInfo.IsEncrypted;
  params.IsDeleted = RestoreExplorerInfo.IsDeleted;
  params.IsSearch = RestoreExplorerInfo.IsSearch;
  params.PasswordExt = RestoreExplorerInfo.PasswordExt;
  if (is_local) {
    // Asked before the listing, because LocalReadsMarked may first finish a renaming in that
    // folder, and a listing read earlier could hold names that no longer exist. A network browse
    // keeps the default, false.
    params.IsPlainNames =
        !LocalReadsMarked(params.RestoreFrom, params.RestorePath, params.IsFile, params.IsEncrypted);
    TLocalRestoreExplorerOperator reader;
    reader.SetParams(&params);
    TRestoreExplorerProcessHandle(params, reader).Update();
    return;
  }
  // The reader only borrows the socket. Ownership moves to the cache in the last statement, and
  // the reader must not be used after that.
  TNetworkRestoreExplorerOperator reader(socket.get());
  reader.SetParams(&params);
  TRestoreExplorerProcessHandle(params, reader).Update();
  // A connection that fell out of step is closed by the readers; the cache drops it.
  MyRestoreDownConnectHandler->AddLastConn(RestoreExplorerInfo.RestoreFrom, std::move(socket));
}

// ---- search ----

void TRestoreSearchHandle::SetRestoreScanInfo(const TRestoreSearchInfo& Request) {
  // Must be called before Update, which reads these copies and never the request itself.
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
  // The queue is asked again between the passes, so a stop during the first one also prevents the
  // search of the recycled copy.
  if (HasDeleted && SearchQueueRuns()) SearchFiles(true);
}

void TLocalRestoreSearchHandle::SearchFiles(bool IsDeleted) {
  std::optional<std::string> root = LocalStoredPath(RestoreFrom, RestorePath, IsDeleted);
  if (!root) return;
  // Both tables are declared before the search object, which keeps pointers to them. Locals are
  // destroyed in reverse order, so the tables outlive it.
  transfer::TScanFileHash files;
  transfer::TScanFolderHash folders;
  TRestoreFolderSearchHandle search;
  search.SetRestorePath(RestorePath);
  search.SetIsPlainNames(!LocalReadsMarked(RestoreFrom, RestorePath, IsFile, IsEncrypted));
  search.SetFolderPath(*root);
  search.SetSerachName(SearchName);
  search.SetResultFolderPath("");
  search.SetResultFile(&files);
  search.SetResultFolder(&folders);
  search.SetEncryptInfo(IsEncrypted, PasswordExt);
  search.SetIsDeleted(IsDeleted);
  search.Update();
  // Batches are shown from time to time during the walk; this call shows the hits found since the
  // last of them.
  search.LastRefresh();
}

namespace {

// The "21" reply loop of one search: each batch is shown as it arrives; the answer after
// a batch is the search queue's stop.
class TNetworkRestoreFolderSearchHandle : public transfer::TNetworkFolderSearchHandle {
 public:
  TNetworkRestoreFolderSearchHandle(std::string RestorePath, bool IsEncrypted, std::string PasswordExt,
                                    bool IsDeleted)
      : RestorePath(std::move(RestorePath)),
        IsEncrypted(IsEncrypted),
        PasswordExt(std::move(PasswordExt)),
        IsDeleted(IsDeleted) {}
  bool getIsStopped() const { return IsStopped; }

 protected:
  // The answer is remembered as well as returned, because a stopped search leaves the connection
  // open and SearchFiles could not otherwise tell it from a finished one.
  bool getIsStop() override {
    IsStopped = !SearchQueueRuns();
    return IsStopped;
  }
  void RefreshResult() override {
    // A batch already on its way when the user stopped is not shown.
    if (!SearchQueueRuns()) return;
    // Hits may lie several levels deep, so slashes are allowed here, but each element must still
    // be a plain name. The rows below are built by appending these paths to RestorePath.
    DropUnsafeNames(ResultFileHash, &IsPlainRelativePath);
    DropUnsafeNames(ResultFolderHash, &IsPlainRelativePath);
    TRestoreSearchResultShowHandle show(ResultFileHash, ResultFolderHash);
    show.SetRestorePath(RestorePath);
    show.SetEncryptedInfo(IsEncrypted, PasswordExt);
    show.SetIsDeleted(IsDeleted);
    show.Update();
  }

 private:
  std::string RestorePath;
  bool IsEncrypted;
  std::string PasswordExt;
  bool IsDeleted;
  bool IsStopped = false;
};

}  // namespace

void TNetworkRestoreSearchHandle::Update() {
  core::DebugLock()->Debug("Start Search");
  if (!MyRestoreDownConnectHandler) return;
  std::unique_ptr<platform::TcpSocket> socket =
      MyRestoreDownConnectHandler->getRestoreConn(RestorePath, OwnerID, RestoreFrom, RestoreConnType::kSearch);
  if (!socket) return;
  if (network::MySocketUtil::RevJsonStr(socket.get()) == "OK") {
    socket->MarkProven();
    // The conditions are tested from left to right: the recycled copy is searched only if the
    // first pass left the connection usable and was not stopped, if it was asked for, and if the
    // queue still runs now.
    if (SearchFiles(socket.get(), false) && HasDeleted && SearchQueueRuns()) SearchFiles(socket.get(), true);
  }
  MyRestoreDownConnectHandler->AddLastConn(RestoreFrom, std::move(socket));
}

bool TNetworkRestoreSearchHandle::SearchFiles(platform::TcpSocket* TcpSocket, bool IsDeleted) {
  namespace Sock = network::MySocketUtil;
  // The order of the six messages is fixed: the command, the path, the recycled flag, the name
  // searched for, the encrypted flag and the suffix. Flags travel as "-1" for true and "0" for
  // false.
  if (!Sock::SendData(TcpSocket, "21") || !Sock::SendData(TcpSocket, core::ListNameUtil::ToLine(RestorePath)) ||
      !Sock::SendData(TcpSocket, IsDeleted ? "-1" : "0") || !Sock::SendData(TcpSocket, SearchName) ||
      !Sock::SendData(TcpSocket, IsEncrypted ? "-1" : "0") || !Sock::SendData(TcpSocket, PasswordExt)) {
    // After a failed send the peer may have read only part of the request. Nothing later could be
    // matched to it, so the connection is closed.
    TcpSocket->Close();
    return false;
  }
  TNetworkRestoreFolderSearchHandle search(RestorePath, IsEncrypted, PasswordExt, IsDeleted);
  search.SetTcpSocket(TcpSocket);
  search.Update();
  // Also false after a stop, although the connection is then still open. The caller takes it only
  // as a sign not to start the second pass.
  return TcpSocket->IsOpen() && !search.getIsStopped();
}

// Both must agree: the base walk's own condition and the queue, so a stop ends the walk even when
// the base would go on.
bool TRestoreFolderSearchHandle::CheckNextSearch() {
  if (!TFolderSearchHandle::CheckNextSearch()) return false;
  return SearchQueueRuns();
}

void TRestoreFolderSearchHandle::RefreshResult() {
  if (ResultFileHash == nullptr || ResultFolderHash == nullptr) return;
  TRestoreSearchResultShowHandle show(*ResultFileHash, *ResultFolderHash);
  show.SetRestorePath(RestorePath);
  show.SetEncryptedInfo(IsEncrypted, PasswordExt);
  show.SetIsDeleted(IsDeleted);
  show.SetIsPlainNames(IsPlainNames);
  show.Update();
}

// The child has the same class, so it stops with the queue and shows its rows in the same way.
// Only the two values added by this class are passed on here; a new field of this kind must be
// added too.
std::unique_ptr<transfer::TFolderSearchHandle> TRestoreFolderSearchHandle::CreateChildHandle() {
  auto child = std::make_unique<TRestoreFolderSearchHandle>();
  child->SetRestorePath(RestorePath);
  child->SetIsPlainNames(IsPlainNames);
  return child;
}

void TRestoreSearchResultShowHandle::Update() {
  const std::string base = getPath(RestorePath);
  for (const auto& [name, file] : ResultFileHash) {
    // Local and network hits both come through here, so this is the one place where the name rule
    // is applied to files found by a network search.
    if (!IsShownName(name, IsDeleted, IsEncrypted, PasswordExt)) continue;
    TSearchResultParams row;
    row.FilePath = base + core::MyFilePath::getOrinalName(IsEncrypted, IsDeleted, name, PasswordExt);
    row.IsFile = true;
    row.IsPlainName = IsPlainNames;
    row.IsDeleted = IsDeleted;
    row.EditionNum = IsDeleted ? core::MyFilePath::getDeletedEdition(name) : 0;
    row.FileSize = file->FileSize;
    row.FileTime = file->FileTime;
    RestoreSearchAppApi::ShowResult(row);
  }
  for (const auto& [name, folder] : ResultFolderHash) {
    TSearchResultParams row;
    // Folder names are shown as stored, without the suffix and edition handling that files get.
    row.FilePath = base + name;
    row.IsFile = false;
    row.IsDeleted = IsDeleted;
    RestoreSearchAppApi::ShowResult(row);
  }
}

// ---- the queues' handlers ----

void TRestoreExplorerFileOperator::StartRestoreHandle() {
  RestoreExplorerAppApi::StartExplorer();
  RestoreDeleteExplorerAppApi::StartExplorer();
}

// The base call comes last because it lets the queue start a new worker. Called earlier, that
// worker's StartExplorer could be overtaken by the StopExplorer of this run.
void TRestoreExplorerFileOperator::StopRestoreHandle() {
  RestoreExplorerAppApi::StopExplorer();
  RestoreDeleteExplorerAppApi::StopExplorer();
  TRestoreFileOperator::StopRestoreHandle();
}

void TRestoreExplorerFileOperator::RestorePathHandle(TRestorePathInfo& Request) {
  auto* browse = dynamic_cast<TRestoreExplorerInfo*>(&Request);
  if (!browse) return;
  TRestoreExplorerStartHandle(*browse).Update();
}

void TRestoreSearchFileOperator::StartRestoreHandle() {
  RestoreSearchAppApi::StartExplorer();
  if (MyRestoreHandler) MyRestoreHandler->IsRestoreRun = true;
}

void TRestoreSearchFileOperator::StopRestoreHandle() {
  RestoreSearchAppApi::StopExplorer();
  TRestoreFileOperator::StopRestoreHandle();
}

// A request of another kind is ignored. Among searches the local type gets the folder walk and any
// other the network handle, and the values are copied in before Update runs.
void TRestoreSearchFileOperator::RestorePathHandle(TRestorePathInfo& Request) {
  auto* search = dynamic_cast<TRestoreSearchInfo*>(&Request);
  if (!search) return;
  std::unique_ptr<TRestoreSearchHandle> handle;
  if (dynamic_cast<TLocalRestoreSearchInfo*>(search))
    handle = std::make_unique<TLocalRestoreSearchHandle>();
  else
    handle = std::make_unique<TNetworkRestoreSearchHandle>();
  handle->SetRestoreScanInfo(*search);
  handle->Update();
}

}  // namespace stow::restore
