#pragma once
// Operations on restore jobs: what the user starts (add, remove, restore again) and what the
// program starts (the jobs to queue when computers come online or the user starts them
// all). What a running job reports is below, in restore_down_reports.h.
//
// Every operation builds one short-lived handle and runs Update, which works in the fixed
// order: the restore model (one locked write), then the faces of the restore page, then the
// XML change; the queue operations then hand a request to the restore-job queue. A job is
// named by its key (RestorePath, OwnerPcID, RestoreFrom). An operation on a job that is not
// in the model changes nothing in the model or the state file; its faces find no row.
// Operations may be called from any thread. No password reaches a face, a log line or an
// error row.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "backup/backup_log_actions.h"
#include "restore/queue/restore_queue.h"
#include "restore/reports/restore_down_reports.h"

namespace stow::restore {

// One record for the backup log's restore action and the restore page.
using TRestoreDownAddParams = backup::TRestoreDownAddParams;

namespace RestoreDownUserApi {
// Adds (or updates) the job, not completed, and queues it.
void AddLocalItem(const TRestoreDownAddParams& Params);
// A network job restores from the source in reach that holds the newest version of the
// item (RestoreVersionUtil), which may be another than Params.RestoreFrom; where only an
// older copy than one seen before is in reach, the person is told so. Returns the source.
std::string AddNetworkItem(const TRestoreDownAddParams& Params);
void RemoveItem(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom);
// Queue the job (nothing when it is already queued or running). The request kind follows
// the operation, not the job's stored kind; an unknown key still queues a request, which
// the worker drops.
void RestoreSelectLocalItem(const std::string& RestorePath, const std::string& OwnerPcID,
                            const std::string& RestoreFrom);
void RestoreSelectNetworkItem(const std::string& RestorePath, const std::string& OwnerPcID,
                              const std::string& RestoreFrom);
}  // namespace RestoreDownUserApi

// The rest of these, the reports of running jobs, are in restore_down_reports.h.
namespace RestoreDownAppApi {
// Queue the incomplete local jobs / the incomplete network jobs of one computer.
void CheckLocalRestoreOnline();
void CheckPcOnlineRestore(const std::string& DesPcID);
// "Start Restore": every incomplete local job, and network jobs whose computer is online.
void ContinusRestore();
}  // namespace RestoreDownAppApi

// ---- handles ----

class TRestoreDownWriteHandle {
 public:
  TRestoreDownWriteHandle(std::string RestorePath, std::string OwnerPcID, std::string RestoreFrom);
  TRestoreDownWriteHandle(const TRestoreDownWriteHandle&) = delete;
  TRestoreDownWriteHandle& operator=(const TRestoreDownWriteHandle&) = delete;
  virtual ~TRestoreDownWriteHandle() = default;

 protected:
  std::string RestorePath, OwnerPcID, RestoreFrom;
};

// Shows a job on the restore page. The read handles serve the start-up load, whose reader
// has already put the job into the model: they queue the face only. The add handles of
// RestoreDownUserApi derive from them and write the model first and the XML change last.
class TRestoreDownReadHandle : public TRestoreDownWriteHandle {
 public:
  using TRestoreDownWriteHandle::TRestoreDownWriteHandle;
  void SetIsFile(bool IsFile) { this->IsFile = IsFile; }
  void SetIsCompleted(bool IsCompleted) { this->IsCompleted = IsCompleted; }
  void SetOwnerName(const std::string& OwnerName) { this->OwnerName = OwnerName; }
  void SetSpaceInfo(int32_t FileCount, int64_t FileSize, int64_t CompletedSize);
  void SetDeletedInfo(bool IsDeleted, int32_t EditionNum);
  // Kept for the model and the state file; never handed to a face.
  void SetEncryptInfo(bool IsEncrypt, const std::string& Password);
  void SetSavePath(const std::string& SavePath) { this->SavePath = SavePath; }
  virtual void Update();

 protected:
  virtual void AddToFace() = 0;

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

class TRestoreDownReadLocalHandle : public TRestoreDownReadHandle {
 public:
  using TRestoreDownReadHandle::TRestoreDownReadHandle;

 protected:
  void AddToFace() override;
};

// The start-up load shows network jobs offline until their computer comes online.
class TRestoreDownReadNetworkHandle : public TRestoreDownReadHandle {
 public:
  using TRestoreDownReadHandle::TRestoreDownReadHandle;
  void SetIsOnline(bool IsOnline) { this->IsOnline = IsOnline; }

 protected:
  void AddToFace() override;
  bool IsOnline = false;
};

}  // namespace stow::restore
