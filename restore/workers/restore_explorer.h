#pragma once
// Browse and search of a backup copy: what the browse and search queues run. Reads the
// stored copy (locally from a destination folder, or through the storage side of another
// computer) and hands every found folder and file to the explorer faces. Changes no file.
//
// A local source is read only beneath its destination folder (RestoreFrom): every stored
// path is joined with core::JoinBeneath, so a RestorePath holding ".." or leading through a
// link in the destination reads nothing, and no listing or search follows a link: links
// and special files are left out, as are copies in progress.
#include <memory>
#include <string>

#include "restore/reports/restore_explorer_reports.h"
#include "restore/queue/restore_queue.h"
#include "transfer/folder_search.h"
#include "transfer/scan_compare.h"

namespace stow::restore {

// ---- browse ----

// The values of one browse request and its result tables (stored names, one level).
struct TRestoreExplorerParamsData {
  std::string RestorePath, OwnerID, RestoreFrom;
  bool IsFile = false;
  bool IsEncrypted = false;
  bool IsDeleted = false;
  bool IsSearch = false;
  bool IsPlainNames = false;  // an earlier build's store (transfer/entry_names.h)
  std::string PasswordExt;
  transfer::TScanFileHash ScanFileHash;
  transfer::TScanFolderHash ScanFolderHash;
};

// Reads what a browse request asks into the params' tables.
class TRestoreExplorerOperator {
 public:
  virtual ~TRestoreExplorerOperator() = default;
  // Not owned; must outlive the reads.
  virtual void SetParams(TRestoreExplorerParamsData* Params) { this->Params = Params; }
  // One level of the stored copy (or the recycled copy) of RestorePath.
  virtual void ReadFolderResult() = 0;
  // The stored copy of the file RestorePath, when it exists.
  virtual void ReadFileResult() = 0;
  // Every deleted edition of the file RestorePath.
  virtual void ReadDeletedFileResult() = 0;

 protected:
  TRestoreExplorerParamsData* Params = nullptr;
};

// Reads a local destination folder (RestoreFrom). An encrypted item lists only the names
// that carry its suffix; a recycled listing only deleted editions.
class TLocalRestoreExplorerOperator : public TRestoreExplorerOperator {
 public:
  void ReadFolderResult() override;
  void ReadFileResult() override;
  void ReadDeletedFileResult() override;
};

// Reads the stored copy on another computer over a request connection (not owned, must
// outlive the reads) whose access reply was "OK". Names from the peer are shown only when
// they are plain names (one element; no "..", no separator); a search hit only when it is
// a relative path of such elements.
class TNetworkRestoreExplorerOperator : public TRestoreExplorerOperator {
 public:
  explicit TNetworkRestoreExplorerOperator(platform::TcpSocket* TcpSocket) : TcpSocket(TcpSocket) {}
  void ReadFolderResult() override;
  void ReadFileResult() override;
  void ReadDeletedFileResult() override;

 private:
  platform::TcpSocket* TcpSocket;
};

// Reads the entries, then hands each, under its plain name, to the one face that shows it:
// the search tab for a browse asked from there, else the recycled or explorer tab.
class TRestoreExplorerProcessHandle {
 public:
  // Both must outlive the handle.
  TRestoreExplorerProcessHandle(TRestoreExplorerParamsData& Params, TRestoreExplorerOperator& Operator)
      : Params(Params), RestoreExplorerOperator(Operator) {}
  void Update();

 private:
  void ReadResult();
  void ShowResult();
  void ShowResultItem(const TShowExplorerParams& Item);

  TRestoreExplorerParamsData& Params;
  TRestoreExplorerOperator& RestoreExplorerOperator;
};

// One browse request. The request must outlive the handle.
class TRestoreExplorerStartHandle {
 public:
  explicit TRestoreExplorerStartHandle(TRestoreExplorerInfo& RestoreExplorerInfo);
  TRestoreExplorerStartHandle(const TRestoreExplorerStartHandle&) = delete;
  TRestoreExplorerStartHandle& operator=(const TRestoreExplorerStartHandle&) = delete;
  void Update();

 private:
  TRestoreExplorerInfo& RestoreExplorerInfo;
};

// ---- search ----

// One search.
class TRestoreSearchHandle {
 public:
  virtual ~TRestoreSearchHandle() = default;
  void SetRestoreScanInfo(const TRestoreSearchInfo& Request);
  virtual void Update() = 0;

 protected:
  std::string RestorePath, OwnerID, RestoreFrom;
  bool HasDeleted = false;
  bool IsFile = false;
  bool IsEncrypted = false;
  std::string PasswordExt;
  std::string SearchName;
};

// Searches the stored copy beneath the destination folder RestoreFrom, then, with
// HasDeleted, its recycled copy. Hits are shown about once a second and at the end; the
// search ends at its next entry once the search queue no longer runs (the window's "Stop").
class TLocalRestoreSearchHandle : public TRestoreSearchHandle {
 public:
  void Update() override;

 private:
  void SearchFiles(bool IsDeleted);
};

// Searches the stored copy on another computer ("21"), then, with HasDeleted, its
// recycled copy, on one connection of the cache. Each batch is shown as it arrives; once
// the search queue no longer runs, the storage side is told to stop at the next batch and
// the connection, still in step, goes back to the cache.
class TNetworkRestoreSearchHandle : public TRestoreSearchHandle {
 public:
  void Update() override;

 private:
  // False when the connection fell out of step (it is then closed).
  bool SearchFiles(platform::TcpSocket* TcpSocket, bool IsDeleted);
};

// Shows one batch of search hits (names relative to the searched root) as rows below
// RestorePath: files first, under their plain names, then folders. The tables must outlive
// the handle.
class TRestoreSearchResultShowHandle {
 public:
  TRestoreSearchResultShowHandle(const transfer::TScanFileHash& ResultFileHash,
                                 const transfer::TScanFolderHash& ResultFolderHash)
      : ResultFileHash(ResultFileHash), ResultFolderHash(ResultFolderHash) {}
  void SetRestorePath(const std::string& RestorePath) { this->RestorePath = RestorePath; }
  void SetEncryptedInfo(bool IsEncrypted, const std::string& PasswordExt) {
    this->IsEncrypted = IsEncrypted;
    this->PasswordExt = PasswordExt;
  }
  void SetIsDeleted(bool IsDeleted) { this->IsDeleted = IsDeleted; }
  void SetIsPlainNames(bool IsPlainNames) { this->IsPlainNames = IsPlainNames; }
  void Update();

 private:
  std::string RestorePath;
  bool IsEncrypted = false;
  std::string PasswordExt;
  bool IsDeleted = false;
  bool IsPlainNames = false;
  const transfer::TScanFileHash& ResultFileHash;
  const transfer::TScanFolderHash& ResultFolderHash;
};

// The local search walk of one folder level, showing its batches and stopping with the
// search queue.
class TRestoreFolderSearchHandle : public transfer::TFolderSearchHandle {
 public:
  void SetRestorePath(const std::string& RestorePath) { this->RestorePath = RestorePath; }
  void SetIsPlainNames(bool IsPlainNames) { this->IsPlainNames = IsPlainNames; }

 protected:
  bool CheckNextSearch() override;
  void RefreshResult() override;
  std::unique_ptr<transfer::TFolderSearchHandle> CreateChildHandle() override;

  std::string RestorePath;
  bool IsPlainNames = false;
};

// ---- the queues' handlers ----

// The browse kind: both explorer lists are told when a run starts and ends.
class TRestoreExplorerFileOperator : public TRestoreFileOperator {
 public:
  void StartRestoreHandle() override;
  void StopRestoreHandle() override;
  void RestorePathHandle(TRestorePathInfo& Request) override;
};

// The search kind: a new run sets the queue's run flag again (the search "Stop" clears it).
class TRestoreSearchFileOperator : public TRestoreFileOperator {
 public:
  void StartRestoreHandle() override;
  void StopRestoreHandle() override;
  void RestorePathHandle(TRestorePathInfo& Request) override;
};

}  // namespace stow::restore
