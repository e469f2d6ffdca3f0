#pragma once
// What every handler of one backup run reads: the run's parameters and its cancel check.
// Both are built by the run's start handle (backup/backup_run.h) and outlive the handlers.
#include <atomic>
#include <cstdint>
#include <set>
#include <string>

#include "backup/file_type_stats.h"
#include "core/date_time.h"
#include "core/file_filter.h"
#include "platform/socket.h"
#include "transfer/local_copy.h"

namespace stow::backup {

class TBackupCopyForm;
class TBackupParamsData;

// Whether the run may go on: the queue's run flags, and (read from the model at most once
// a second) whether the item still exists; a copy has no item, so only the flags count.
// Shared by the threads of one run.
class TBackupCancelReader {
 public:
  TBackupCancelReader();
  virtual ~TBackupCancelReader() = default;
  TBackupCancelReader(const TBackupCancelReader&) = delete;
  TBackupCancelReader& operator=(const TBackupCancelReader&) = delete;

  virtual void SetParams(const TBackupParamsData& Params);
  virtual bool getIsRun();

  std::string DesItemID;
  std::string SourcePath;
  bool IsCheckItem = true;

 private:
  std::atomic<int64_t> ScanTime;  // steady-clock milliseconds of the last model read
};

// The run's parameters, built by the start handle and read by every handler of the run.
class TBackupParamsData {
 public:
  TBackupParamsData() = default;
  virtual ~TBackupParamsData() = default;
  TBackupParamsData(const TBackupParamsData&) = delete;
  TBackupParamsData& operator=(const TBackupParamsData&) = delete;

  std::string DesItemID;
  std::string SourcePath;
  bool IsFile = false;
  bool IsEncrypted = false;
  std::string Password;
  std::string ExtPassword;  // ".e_XXX" of the password; empty when not encrypted
  bool IsSaveDeleted = false;
  int32_t KeepDeletedCount = 0;
  core::TFileFilterList IncludeFilterList;
  core::TFileFilterList ExcludeFilterList;
  transfer::TSpeedReader* SpeedReader = nullptr;                 // owned by the start handle
  TBackupCancelReader* BackupCancelReader = nullptr;   // owned by the start handle
  TBackupAnalyzer* BackupAnalyzer = nullptr;           // owned by the start handle
  const TBackupCopyForm* CopyForm = nullptr;           // the job's, for a server's copy
  // A server's copy: the destination's version of the copied item, from its access
  // answer (0: unknown).
  int64_t CopyDesVersion = 0;
  // Set by any thread of the run when a file or pack it sent or copied was not stored
  // whole: the run is then not completed (a copy did not go through).
  std::atomic<bool> IsRunError{false};
  // Stored names (as the scan's remove results give them) whose old edition could not be
  // kept: they stay stored as they were and nothing of this run replaces them. Used by the
  // run's thread only.
  std::set<std::string> NotKeptPathList;

  // The paths of the run's files are entry paths of the user's folder
  // (transfer/source_entry.h): a folder item's, not a single file chosen as the item (its
  // path is followed, the user chose it) nor a server's copy of a stored tree.
  bool getIsSourceEntry() const { return !IsFile && CopyForm == nullptr; }
};

// The path of |Path| as the run sends it: cut below the copy root for a copy, else as is.
std::string getSendPath(const TBackupParamsData& Params, const std::string& Path);

// The parameters of a network run: the connection borrowed from the backup connection
// pool for the whole run, and when a keep-alive was last sent on it.
class TNetworkBackupParamsData : public TBackupParamsData {
 public:
  platform::TcpSocket* TcpSocket = nullptr;  // not owned; returned to the pool at the end
  core::TDateTime HeartBeatTime = 0;
};

// A network run also stops when its connection is gone.
class TNetworkBackupCancelReader : public TBackupCancelReader {
 public:
  void SetParams(const TBackupParamsData& Params) override;
  bool getIsRun() override;

  platform::TcpSocket* TcpSocket = nullptr;  // not owned
};

}  // namespace stow::backup
