#pragma once
// Operations on restore jobs: what the user starts (add, remove, restore again), what the
// program starts (progress and state of a running job, computers coming and going, the
// restore toolbar), the resume records of partly restored files and the error rows shown
// under a job.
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
#include "core/date_time.h"
#include "core/msg_base.h"
#include "restore/queue/restore_queue.h"

namespace stow::restore {

// One record for the backup log's restore action and the restore page.
using TRestoreDownAddParams = backup::TRestoreDownAddParams;

struct TRestoreDownSetSpaceParams {
  std::string RestorePath, OwnerPcID, RestoreFrom;
  int32_t FileCount = 0;
  int64_t FileSize = 0;
  int64_t CompletedSize = 0;
};

struct TRestoreDownErrorAddParams {
  std::string RestorePath, OwnerPcID, RestoreFrom;
  std::string FilePath;
  int64_t FileSize = 0;
  int64_t CompletedSize = 0;
  std::string ErrorStatus;  // filled by the facade
};

struct TRestoreDownContinusAddParams {
  std::string RestorePath, OwnerPcID, RestoreFrom;
  std::string FilePath;
  int64_t FileSize = 0;
  int64_t Position = 0;  // carried, not kept
  core::TDateTime FileTime = 0;
};

namespace RestoreDownUserApi {
// Adds (or updates) the job, not completed, and queues it.
void AddLocalItem(const TRestoreDownAddParams& Params);
void AddNetworkItem(const TRestoreDownAddParams& Params);
void RemoveItem(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom);
// Queue the job (nothing when it is already queued or running). The request kind follows
// the operation, not the job's stored kind; an unknown key still queues a request, which
// the worker drops.
void RestoreSelectLocalItem(const std::string& RestorePath, const std::string& OwnerPcID,
                            const std::string& RestoreFrom);
void RestoreSelectNetworkItem(const std::string& RestorePath, const std::string& OwnerPcID,
                              const std::string& RestoreFrom);
}  // namespace RestoreDownUserApi

namespace RestoreDownAppApi {
void SetIsRestoring(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
                    bool IsRestoring);
void SetIsCompleted(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
                    bool IsCompleted);
void SetIsDesBusy(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
                  bool IsDesBusy);
void SetIsLostConn(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
                   bool IsLostConn);
void SetIsExist(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
                bool IsExist);
void SetIsWrite(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
                bool IsWrite);
void SetIsLackSpace(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
                    bool IsLackSpace);
void SetIsConnected(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
                    bool IsConnected);
void SetStatus(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
               const std::string& NodeStatus);
void SetSpeed(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
              int64_t Speed);
void SetScaningCount(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
                     int32_t FileCount);
void SetSpaceInfo(const TRestoreDownSetSpaceParams& Params);
void AddCompletedSpace(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
                       int64_t CompletedSpace);
void WaitingRestore(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom);
void SetAnalyzeRestore(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom);
void SetStartRestore(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom);
void RestoreCompleted(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom);
void RestoreStop(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom);
void SetPcOnline(const std::string& DesPcID, bool IsOnline);
// The restore toolbar.
void StartRestore();
void StopRestore();
void PauseRestore();
// Queue the incomplete local jobs / the incomplete network jobs of one computer.
void CheckLocalRestoreOnline();
void CheckPcOnlineRestore(const std::string& DesPcID);
// "Start Restore": every incomplete local job, and network jobs whose computer is online.
void ContinusRestore();
}  // namespace RestoreDownAppApi

namespace RestoreDownContinusApi {
// Keeps an existing record of the path unchanged.
void AddItem(const TRestoreDownContinusAddParams& Params);
void RemoveItem(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom,
                const std::string& FilePath);
}  // namespace RestoreDownContinusApi

// Error rows exist only on the screen.
namespace RestoreDownErrorApi {
void ReadFileError(TRestoreDownErrorAddParams Params);
void WriteFileError(TRestoreDownErrorAddParams Params);
void ReceiveFileError(TRestoreDownErrorAddParams Params);
void LostConnectFileError(TRestoreDownErrorAddParams Params);
void ClearItem(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom);
}  // namespace RestoreDownErrorApi

namespace RestoreDownBackConnEvent {
// "nb_rbc" to CloudPcID through the master; dropped when this computer is not linked.
void AddDown(const std::string& CloudPcID);
}  // namespace RestoreDownBackConnEvent

// The notification popups of a job (shown only when their hint setting is on). Filled by
// the program; an empty hook does nothing.
struct RestoreHintHooks {
  std::function<void(const std::string& RestorePath, const std::string& RestoreFromName, bool IsFile)> ShowRestoring;
  std::function<void(const std::string& RestorePath, const std::string& RestoreFromName, bool IsFile)>
      ShowRestoreCompelted;
};
void SetRestoreHintHooks(RestoreHintHooks hooks);

// Where queued restore jobs and back-connection requests go. An empty field means the
// program's own: MyRestoreDownHandler (nothing while there is none) and the relay client
// (MyClient; nothing while it is not linked). Tests install their own to watch them.
struct RestoreDownSender {
  std::function<void(std::unique_ptr<TRestorePathInfo> Request)> AddRestorePath;
  std::function<void(const std::string& PcID, std::unique_ptr<core::TMsgBase> Msg)> SendMsgToPc;
};
void SetRestoreDownSender(RestoreDownSender sender);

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
