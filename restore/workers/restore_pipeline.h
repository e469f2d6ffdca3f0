#pragma once
// The restore job pipeline: for one queued job, the start handle prepares the job's
// parameters and its local or network operator and runs the fixed sequence of steps
// (source check, save folder check, resume, scan, overwrite confirmation, totals, restore,
// completion), reporting every state change through RestoreDownAppApi. What a job is made
// of, and what the engines fill in, is in restore/engines/restore_job.h.
//
// Everything here runs on the restore-job worker thread, except the overwrite question,
// which runs on the main thread while the worker waits.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/date_time.h"
#include "restore/engines/restore_job.h"
#include "restore/queue/restore_queue.h"
#include "transfer/scan_compare.h"

namespace stow::restore {

// ---- overwrite confirmation ----

// One file the job would replace.
class TRestoreConfirmInfo {
 public:
  void SetSizeInfo(int64_t local_size, int64_t restore_size) {
    LocalSize = local_size;
    RestoreSize = restore_size;
  }
  void SetDateInfo(core::TDateTime local_date, core::TDateTime restore_date) {
    LocalDate = local_date;
    RestoreDate = restore_date;
  }
  std::string LocalPath;    // the remove result's path: the key of the cancel list
  std::string RestorePath;  // the add result's path
  int64_t LocalSize = 0, RestoreSize = 0;
  core::TDateTime LocalDate = 0, RestoreDate = 0;
};
using TRestoreConfirmList = std::vector<std::unique_ptr<TRestoreConfirmInfo>>;

// Asks the installed dialog (ui::GetRestoreConfirmDialog) on the main thread while the
// worker waits. The wait ends as "not confirmed" when the restore-job queue stops running
// (the dialog is then cancelled); the question's state is shared with the main thread, so
// an answer that comes later is dropped harmlessly. No dialog installed: not confirmed.
class TUserConfirmActionHandle {
 public:
  TUserConfirmActionHandle(const TRestoreConfirmList& List, TMyRestoreHandler* Handler);
  // Said above the rows (ui::TRestoreConfirmDialog::SetNote).
  void SetNote(const std::string& note) { Note = note; }
  bool getIsConfirm();
  std::vector<std::string> CancelList;  // after a confirmation: LocalPath of every unticked row

 private:
  const TRestoreConfirmList& RestoreConfirmList;
  TMyRestoreHandler* RestoreHandler;  // polled while waiting; null: wait for the answer
  std::string Note;
};

// The confirmation step: rows for every file the results would replace, the question,
// and the unticked files taken out of the results.
class TRestoreFileConfirmHandle {
 public:
  // |Skipped|: indexes of results taken out (shared with the process handle).
  TRestoreFileConfirmHandle(transfer::TScanResultList& List, std::unordered_set<size_t>& Skipped,
                            TRestoreParamsData& Params);
  bool getIsConfirm();
  int32_t CancelCount = 0;
  int64_t CancelSize = 0;

 private:
  void ReadConfirmList();
  void RemoveCancelItems(const std::vector<std::string>& CancelList);

  transfer::TScanResultList& ScanResultList;
  std::unordered_set<size_t>& SkippedSet;
  TRestoreParamsData& Params;
  TRestoreConfirmList RestoreConfirmList;
};

// ---- the job ----

// The steps of one job.
class TRestoreProcessHandle {
 public:
  void SetRestoreParamsData(TRestoreParamsData& Params);
  void SetRestoreOperator(TRestoreOpterator& Operator) { RestoreOpterator = &Operator; }
  void Update();

 private:
  bool CheckRestoreFromAvailable();
  bool CheckSavePathWrite();
  bool RestoreContinues();
  bool ScanSource();
  void ScanFile();
  void ScanFolder();
  bool ConfirmOverwrite();
  void SetSpaceInfo();
  bool RunRestore();
  void SetRestoreCompleted();
  bool getIsRun();

  TRestoreParamsData* RestoreParamsData = nullptr;  // not owned
  std::string RestorePath, OwnerID, RestoreFrom;
  bool IsFile = false;
  std::string SavePath;
  TRestoreCancelReader* RestoreCancelReader = nullptr;
  TRestoreOpterator* RestoreOpterator = nullptr;
  int32_t TotalCount = 0;
  int64_t TotalSize = 0;
  int64_t TotalCompleted = 0;
  transfer::TScanResultList ScanResultList;
  std::unordered_set<size_t> SkippedSet;  // results taken out by the confirmation
};

// Runs the job of one request on the restore-job worker. The request must outlive it.
class TRestoreStartHandle {
 public:
  explicit TRestoreStartHandle(TRestorePathInfo& RestorePathInfo);
  TRestoreStartHandle(const TRestoreStartHandle&) = delete;
  TRestoreStartHandle& operator=(const TRestoreStartHandle&) = delete;
  ~TRestoreStartHandle();
  // The queue whose run flags the job obeys; MyRestoreDownHandler when not set.
  void SetRestoreHandler(TMyRestoreHandler* Handler) { RestoreHandler = Handler; }
  void Update();

 private:
  bool ReadIsEnable();
  bool IniParams();
  void ReadParams();
  void RunProcess();
  void FreeParams();

  TRestorePathInfo& RestorePathInfo;
  std::string RestorePath, OwnerID, RestoreFrom;
  bool IsLocalRestore = false;
  TMyRestoreHandler* RestoreHandler = nullptr;
  std::unique_ptr<transfer::TSpeedReader> SpeedReader;
  std::unique_ptr<TRestoreCancelReader> RestoreCancelReader;
  std::unique_ptr<TRestoreParamsData> RestoreParamsData;
  std::unique_ptr<TRestoreOpterator> RestoreOperator;
  std::unique_ptr<platform::TcpSocket> TcpSocket;  // a network job's, from the connection cache
};

// ---- the queue's handler ----

// The restore-job kind: toolbar start, stop or pause, and one pipeline run per job.
class TRestoreDownFileOperator : public TRestoreFileOperator {
 public:
  void StartRestoreHandle() override;
  void StopRestoreHandle() override;
  // A TRestoreDownloadInfo runs its job; the job is then marked no longer restoring,
  // whatever the outcome.
  void RestorePathHandle(TRestorePathInfo& Request) override;

 protected:
  // The pipeline (TRestoreStartHandle); tests put a stand-in here.
  virtual void RunRestoreJob(TRestoreDownloadInfo& Request);
};

}  // namespace stow::restore
