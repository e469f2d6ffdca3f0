#pragma once
// What a running restore job reports: its progress and state (one locked model write, then
// the restore page's face, then the XML change, as each report needs), the restore toolbar,
// the resume records of partly restored files, the error rows shown under a job, and the
// relay request that asks a storage computer to connect back. The job pipeline, the
// engines and the connection cache call these; the operations that queue jobs build on
// them. A job is named by its key (RestorePath, OwnerPcID, RestoreFrom); a report on a job
// that is not in the model changes nothing in the model or the state file, and its faces
// find no row. Reports may be called from any thread. No password reaches a face, a log
// line or an error row.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/date_time.h"
#include "core/msg_base.h"
#include "restore/queue/restore_queue.h"

namespace stow::restore {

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

// The operations that queue jobs (restore_down_ops.h) complete this namespace.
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
// "nb_rbc" to CloudPcID through the master. False, and nothing sent, when this computer
// is not linked: no back-connection will come.
bool AddDown(const std::string& CloudPcID);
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
// The sender installed now (a copy, so that it may be called without a lock).
RestoreDownSender getRestoreDownSender();

}  // namespace stow::restore
