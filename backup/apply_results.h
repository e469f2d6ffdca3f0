#pragma once
// The backup-specific classes that a run's operator creates: the compare handlers that
// scan an item's source through its filters and compare it with the destination, the
// result handlers that carry out one scan result at a local destination, the copy and
// unpack callbacks that report a transfer to the item, the handlers that resume files cut
// off in an earlier run, and the file backup handler that gathers small files into packs.
// The network kinds derive from the same bases (backup/network_backup.h).
//
// Every object here belongs to the run's thread and lives inside one run; the run's
// parameters (TBackupParamsData) outlive them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backup/backup_params.h"
#include "transfer/file_pack.h"
#include "transfer/local_copy.h"
#include "transfer/pack_pipeline.h"
#include "transfer/scan_compare.h"

namespace stow::backup {

// ---- per-file backup log entries ----

namespace BackupFileLogUtil {
// A completed entry for a file of the item (today, its last-write time, now).
void AddCompleted(const std::string& DesItemID, const std::string& SourcePath, const std::string& FilePath);
void AddIncompleted(const std::string& DesItemID, const std::string& SourcePath, const std::string& FilePath);
// The pack's files in pack order: completed ones as one log change for the whole pack.
void AddZipLog(const TBackupParamsData& Params, const transfer::TScanResultAddZipInfo& Zip, bool IsCompleted);
// The old edition of the stored file |StoredPath| (a remove result's path) could not be
// kept: it stays as it was and this run does not replace it. The run is not completed; the
// daily log and an error row of the item say so, the log with |Why| where it is known.
void EditionNotKept(TBackupParamsData& Params, const std::string& StoredPath, const std::string& Why = "");
// A file of the item was not stored for lack of room at the destination: the daily log
// and an error row say so, and the destination shows it.
void DesLackSpace(const TBackupParamsData& Params, const std::string& FilePath, int64_t FileSize, int64_t Position);
// A file of an encrypted item whose stored name (its name and the password's suffix) is
// longer than a name can be: it is not stored, the run is not completed, and the daily log
// and an error row say why.
void NameTooLong(TBackupParamsData& Params, const std::string& FilePath, int64_t FileSize);
// The daily log's line for a file of the run that was not stored, and why.
void LogStoreError(const TBackupParamsData& Params, const std::string& FilePath, const std::string& Reason);
}  // namespace BackupFileLogUtil

// ---- compare ----

// The backup side of a folder compare: the run's parameters, cancel check and statistics.
class TBackupFolderCompareHandler {
 public:
  virtual ~TBackupFolderCompareHandler() = default;
  virtual void SetParams(TBackupParamsData* Params) = 0;
  // The comparison to set up and run.
  virtual transfer::TFolderCompareHandler& getCompare() = 0;
};

// Compares the item's source with its copy under the local destination: the source through
// the filters (feeding the statistics), the destination with a deep read. Before each
// source file it asks the cancel check and pushes the count to the item once a second.
class TLocalBackupFolderCompareHandler : public transfer::TLocalFolderCompareHandler, public TBackupFolderCompareHandler {
 public:
  TLocalBackupFolderCompareHandler();
  void SetParams(TBackupParamsData* Params) override;
  transfer::TFolderCompareHandler& getCompare() override { return *this; }

 protected:
  transfer::TFolderReadState ReadSourceFolder() override;
  bool CheckNextScan() override;
  // Nothing (the file is skipped, and named) for a stored name that cannot fit.
  std::string getDesFileName(const std::string& SourceName) override;
  std::unique_ptr<transfer::TLocalFolderCompareHandler> NewLocalChild() override;

  TBackupParamsData* Params = nullptr;
};

class TBackupFileCompareHandler {
 public:
  virtual ~TBackupFileCompareHandler() = default;
  virtual void SetParams(TBackupParamsData* Params) = 0;
  virtual transfer::TFileCompareHandler& getCompare() = 0;
  // After Update: the source was missing or on another device than recorded.
  virtual bool getIsSourceMissing() = 0;
};

// Compares a single-file item with its stored copy, and removes every other stored form
// of the same file in that folder (the plain name after encryption was switched on, a
// copy under another password's suffix). Names are judged by their parsed suffixes.
class TLocalBackupFileCompareHandler : public transfer::TLocalFileCompareHandler, public TBackupFileCompareHandler {
 public:
  void SetParams(TBackupParamsData* Params) override;
  transfer::TFileCompareHandler& getCompare() override { return *this; }
  bool getIsSourceMissing() override { return IsSourceMissing; }
  void Update() override;

 protected:
  // The names of the files in the folder that holds the stored copy.
  void ReadParentDesFolder();

  TBackupParamsData* Params = nullptr;
  std::string DesItemID;
  transfer::TScanFileHash ParentFileHash;
};

// ---- applying one result ----

class TBackupResultHandler {
 public:
  virtual ~TBackupResultHandler() = default;
  void SetScanResultInfo(transfer::TScanResultInfo* Result);
  virtual void SetParams(TBackupParamsData* Params);
  // Dispatches by the result's class; errors are swallowed (the run goes on).
  virtual void Update();

 protected:
  virtual void AddFileHandle() = 0;
  virtual void AddFolderHandle() = 0;
  virtual void AddZipHandle() = 0;
  virtual void RemoveFileHandle() = 0;
  virtual void RemoveFolderHandle() = 0;
  virtual void RecycleFileHandle() = 0;
  virtual void RecycleFolderHandle() = 0;

  transfer::TScanResultInfo* ScanResultInfo = nullptr;  // not owned
  std::string SourceFilePath;
  TBackupParamsData* Params = nullptr;
  std::string DesItemID;
  std::string SourcePath;
  bool IsSaveDeleted = false;
  bool IsEncrypted = false;
  int32_t KeedEditionCount = 0;
  std::string Password;
  std::string ExtPassword;
  transfer::TSpeedReader* SpeedReader = nullptr;
};

class TLocalBackupResultHandle : public TBackupResultHandler {
 public:
  void Update() override;

 protected:
  void AddFileHandle() override;
  void AddFolderHandle() override;
  void AddZipHandle() override;
  void RemoveFileHandle() override;
  void RemoveFolderHandle() override;
  void RecycleFileHandle() override;
  void RecycleFolderHandle() override;

  std::string DesFilePath;
  std::string RecycleFilePath;
};

// The local copy's callbacks: progress, speed, resume entries and errors of the item.
class TBackupCopyFileOperator : public transfer::TCopyFileOperator {
 public:
  void SetParams(const TBackupParamsData& Params);
  bool ReadIsNextCopy() override;
  void AddSpeedSpace(int64_t SendSize) override;
  void RefreshCompletedSpace() override;
  void MarkContinusCopy() override;
  void DesWriteSpaceLack() override;
  void ReadFileError() override;
  void WriteFileError() override;
  // Takes back from the item what this operator added: its file was not stored.
  void TakeBackCompleted();

 private:
  const TBackupParamsData* Params = nullptr;  // the run's
  std::string DesItemID;
  std::string SourcePath;
  transfer::TSpeedReader* SpeedReader = nullptr;
  TBackupCancelReader* BackupCancelReader = nullptr;
  int64_t CompletedAdded = 0;
};

// The unpack's callbacks: go on while the run may, progress and speed of the item.
class TBackupFileUnpackOperator : public transfer::TFileUnpackOperator {
 public:
  void SetParams(const TBackupParamsData& Params);
  bool ReadIsNextCopy() override;
  void AddSpeedSpace(int64_t SendSize) override;
  void RefreshCompletedSpace() override;

 private:
  std::string DesItemID;
  std::string SourcePath;
  transfer::TSpeedReader* SpeedReader = nullptr;
  TBackupCancelReader* BackupCancelReader = nullptr;
};

// One pack of a local run in the two steps of a pack pipeline: Write unpacks it under the
// temporary names, Place puts the files in place and logs them (completed only when every
// file of the pack is on disk). The run's parameters outlive the job.
class TLocalBackupPackJob : public transfer::TPackJob {
 public:
  TLocalBackupPackJob(TBackupParamsData* Params, std::shared_ptr<transfer::TScanResultAddZipInfo> Pack);
  void Write() override;
  void Place() override;

 private:
  TBackupParamsData* Params;
  std::shared_ptr<transfer::TScanResultAddZipInfo> Pack;
  TBackupFileUnpackOperator Operator;
  std::vector<uint32_t> Modes;
  std::unique_ptr<transfer::TFileUnpackHandle> Unpack;
  bool IsWritten = false;
  bool IsLackSpace = false;
};

// ---- resuming one file ----

class TBackupContinuesHandler {
 public:
  virtual ~TBackupContinuesHandler() = default;
  void SetFilePath(const std::string& path) { FilePath = path; }
  void SetFileInfo(core::TDateTime file_time, int64_t file_size) {
    FileTime = file_time;
    FileSize = file_size;
  }
  virtual void SetParams(TBackupParamsData* Params);
  // Drops the entry, and the stored part with it, when the source changed or the stored
  // part is unusable; otherwise finishes the file from where the stored part ends.
  virtual void Update();

 protected:
  virtual bool ReadDestinationPos() = 0;
  virtual bool FileCopy() = 0;
  // Removes the stored part, if there is one.
  virtual void RemoveDestinationPartial() = 0;
  bool getIsSourceChanged();

  std::string FilePath;
  int64_t FileSize = 0;
  int64_t Position = 0;
  core::TDateTime FileTime = 0;
  TBackupParamsData* Params = nullptr;
  std::string DesItemID;
  std::string SourcePath;
  bool IsEncrypted = false;
  std::string Password;
  std::string ExtPassword;
  transfer::TSpeedReader* TimeReader = nullptr;
};

class TLocalBackupContinuesHandler : public TBackupContinuesHandler {
 public:
  void Update() override;

 protected:
  // The partial temporary file beside the stored copy holds the stored part.
  bool ReadDestinationPos() override;
  bool FileCopy() override;
  void RemoveDestinationPartial() override;

  std::string DesFilePath;
};

// ---- small-file packs and the file backup handler ----

// Gathers small files of a folder item into one open pack at a time. Used by the run's
// thread only.
class TBackupPackageHandler {
 public:
  static constexpr int64_t kMaxPackFileSize = 128 * 1024;
  static constexpr int32_t kMaxZipCount = 1000;
  static constexpr int64_t kMaxZipSize = 10 * 1048576;

  void SetParams(const TBackupParamsData& Params);
  // Puts the file of an add-file result of at most 128 KiB (not empty) into the open pack
  // and sets *IsTaken; any other result, a file whose path below the item holds a "\"
  // (the pack's separator), or a file that cannot be packed, is left to the caller
  // (*IsTaken false). Returns the pack when that file filled it (1000 entries or
  // 10 MiB), else null.
  std::unique_ptr<transfer::TScanResultInfo> AddZipFile(transfer::TScanResultInfo* Result, bool* IsTaken);
  // The open pack as a pack result, or null.
  std::unique_ptr<transfer::TScanResultAddZipInfo> getLastSendFile();
  // The memory of a pack whose plain bytes are no longer needed, for the next pack to use.
  void GiveBackBuffer(std::string Buffer) { SpareBuffer = std::move(Buffer); }

 private:
  bool AddFile(const std::string& FilePath);
  std::unique_ptr<transfer::TScanResultAddZipInfo> ClosePack();

  std::string DesItemID;
  std::string SourcePath;
  bool IsEncrypt = false;
  std::string Password;
  std::string ExtPassword;
  transfer::TFilePackWriter ZipFile;
  bool IsZipCreated = false;
  std::vector<transfer::TZipFileInfo> ZipFileList;  // of the open pack
  std::string SpareBuffer;
};

// Receives every result of the apply step: counts new files for the completion notice,
// passes small files of a folder item through the packs, and carries out the rest.
class TFileBackupHandler {
 public:
  virtual ~TFileBackupHandler() = default;
  void SetNewBackupFileList(std::vector<std::string>* List) { NewBackupFileList = List; }
  virtual void SetParams(TBackupParamsData* Params);
  virtual void IniHandle() {}
  // |Result| stays the caller's.
  virtual void Handle(transfer::TScanResultInfo* Result);
  virtual void CompletedHandle() {}

  int32_t NewBackupCount = 0;
  // After Handle: the result went into a pack, and nothing refers to it any more.
  bool LastResultPacked = false;

 protected:
  TBackupParamsData* Params = nullptr;
  std::string DesItemID;
  std::string SourcePath;
  bool IsFile = false;
  std::vector<std::string>* NewBackupFileList = nullptr;  // the run's
  TBackupPackageHandler BackupPackageHandler;
};

// Packs are carried out by a pack pipeline while the run fills the next one; every other
// result is carried out at once, on the run's thread. A pack only holds files added after
// the results before it, so this keeps their order. Freeing the handler waits for every
// pack handed over.
class TLocalFileBackupHandler : public TFileBackupHandler {
 public:
  ~TLocalFileBackupHandler() override;
  void Handle(transfer::TScanResultInfo* Result) override;
  // Carries out the last, partly filled pack and waits until every pack is done.
  void CompletedHandle() override;

 private:
  void HandleResult(transfer::TScanResultInfo* Result);
  // Hands a pack to the pack pipeline once the one before is written, and keeps that
  // one's memory for the next pack.
  void HandlePack(std::unique_ptr<transfer::TScanResultInfo> Pack);

  // A remove held back until the next result shows whether that result replaces the copy.
  transfer::TScanResultInfo* PendingRemove = nullptr;
  std::shared_ptr<transfer::TScanResultAddZipInfo> LastPack;  // the last pack handed over
  std::unique_ptr<transfer::TPackPipeline> Packs;             // made with the first pack
};

}  // namespace stow::backup
