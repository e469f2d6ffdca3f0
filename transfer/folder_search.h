#pragma once
// Search of a stored tree by a file-name mask, folder by folder, matching names after
// their storage suffixes are stripped, with results handed on in batches about once a
// second so that the user sees them grow and can stop. The same walk serves a local
// destination (the restore side supplies a variant that shows results) and a storage
// computer answering request "21" (TNetworkFolderSearchAccessHandle streams the batches).
//
// The caller gives the folder to search; on a storage computer the dispatcher must have
// confined it beneath the owner's folder. The walk never follows a link below that folder.
// A batch is also handed on early once it holds kSearchBatchMax results, so one batch
// always fits in one line.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/socket.h"
#include "transfer/scan_compare.h"

namespace stow::transfer {

using platform::TcpSocket;

inline constexpr int32_t kSearchBatchMax = 5000;

// The search of one folder level. One thread; children live for their level.
class TFolderSearchHandle {
 public:
  TFolderSearchHandle();
  TFolderSearchHandle(const TFolderSearchHandle&) = delete;
  TFolderSearchHandle& operator=(const TFolderSearchHandle&) = delete;
  virtual ~TFolderSearchHandle() = default;

  void SetFolderPath(const std::string& Path) { FolderPath = Path; }
  void SetSerachName(const std::string& Name) { SearchName = Name; }
  // Results of this level are named ResultFolderPath + "/" + name ("" gives bare names).
  void SetResultFolderPath(const std::string& Path) { ResultFolderPath = Path; }
  void SetEncryptInfo(bool Encrypted, const std::string& Ext) {
    IsEncrypted = Encrypted;
    PasswordExt = Ext;
  }
  void SetIsDeleted(bool Deleted) { IsDeleted = Deleted; }
  void SetRefreshTime(core::TDateTime Time) { RefreshTime = Time; }
  void SetSleepCount(int32_t Count) { SleepCount = Count; }
  // Shared by every level of one search; not owned.
  void SetResultFile(TScanFileHash* Hash) { ResultFileHash = Hash; }
  void SetResultFolder(TScanFolderHash* Hash) { ResultFolderHash = Hash; }

  // False when the search was stopped; the caller then (and also after a full walk) calls
  // LastRefresh.
  bool Update();
  // Hands over what is left at the end.
  virtual void LastRefresh() { RefreshResult(); }

  core::TDateTime getRefreshTime() const { return RefreshTime; }
  int32_t getSleepCount() const { return SleepCount; }

 protected:
  // Before every entry: the throttle and batch step; false stops the search.
  virtual bool CheckNextSearch();
  // Hands the result tables on (show them, or send them).
  virtual void RefreshResult() = 0;
  // Asked after each hand-over; true stops the search.
  virtual bool getIsStop() { return false; }
  // A handle of the same variant for a sub-folder.
  virtual std::unique_ptr<TFolderSearchHandle> CreateChildHandle() = 0;

  std::string FolderPath;
  std::string SearchName;
  std::string ResultFolderPath;
  bool IsEncrypted = false;
  std::string PasswordExt;
  bool IsDeleted = false;
  core::TDateTime RefreshTime;
  int32_t SleepCount = 0;
  TScanFileHash* ResultFileHash = nullptr;      // not owned
  TScanFolderHash* ResultFolderHash = nullptr;  // not owned
  TScanFileHash ScanFileHash;
  TScanFolderHash ScanFolderHash;

 private:
  bool IsTopLevel = true;
  void HandOver();
};

// The storage side of request "21", created after the dispatcher read the request lines;
// the socket is not owned. Run Update, then LastRefresh.
class TNetworkFolderSearchAccessHandle : public TFolderSearchHandle {
 public:
  void SetTcpSocket(TcpSocket* Socket) { TcpSocket_ = Socket; }
  void LastRefresh() override;

 protected:
  void RefreshResult() override;
  bool getIsStop() override;
  std::unique_ptr<TFolderSearchHandle> CreateChildHandle() override;

 private:
  TcpSocket* TcpSocket_ = nullptr;
};

// The asking side of request "21", run after the request lines were sent: reads batches
// until the end marker, a stop or a silent connection (which closes it). After a stop it
// reads the closing batch and the end marker too (bounded by the 60-second line wait), so
// the connection is ready for the next request.
class TNetworkFolderSearchHandle {
 public:
  TNetworkFolderSearchHandle() = default;
  TNetworkFolderSearchHandle(const TNetworkFolderSearchHandle&) = delete;
  TNetworkFolderSearchHandle& operator=(const TNetworkFolderSearchHandle&) = delete;
  virtual ~TNetworkFolderSearchHandle() = default;

  void SetTcpSocket(TcpSocket* Socket) { TcpSocket_ = Socket; }
  void Update();

  TScanFileHash ResultFileHash;
  TScanFolderHash ResultFolderHash;

 protected:
  virtual bool getIsStop() { return false; }
  // Shows one batch (the result tables); they are cleared afterwards.
  virtual void RefreshResult() = 0;

  TcpSocket* TcpSocket_ = nullptr;
};

}  // namespace stow::transfer
