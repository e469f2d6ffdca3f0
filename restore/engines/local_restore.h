#pragma once
// The local side of the restore pipeline: a job whose source is a destination folder of
// this computer that a local backup wrote. The stored copy of a path P lies at
// <destination>/_Driver/P, its deleted editions at <destination>/Recycled/_Driver/P.d_N
// (with the encryption suffix before ".d_N" for an encrypted item).
//
// Every stored path read is joined beneath the destination folder with core::JoinBeneath,
// and links in the destination are neither followed nor listed, so a crafted destination
// cannot make the job read outside it. Small files of a folder job travel in an in-memory
// package unpacked in one pass; a package entry always holds a whole file.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "restore/engines/restore_job.h"
#include "transfer/file_pack.h"
#include "transfer/local_copy.h"
#include "transfer/pack_pipeline.h"
#include "transfer/scan_compare.h"

namespace stow::restore {

namespace LocalRestorePathUtil {
// The stored copy of |Path| (a path in the backed-up tree), or its recycle copy when
// |IsDeleted|, joined beneath the job's destination folder; nothing when a name is refused.
std::optional<std::string> getStoredPath(TRestoreParamsData& Params, const std::string& Path, bool IsDeleted);
}  // namespace LocalRestorePathUtil

class TLocalRestoreOpterator : public TRestoreOpterator {
 public:
  // The stored item (its stored name for a file job) exists; shown as the job's IsExist.
  bool ReadRestoreFromIsAvailable() override;
  std::unique_ptr<TRestoreFileCompareHandler> CreateFileCompareHandler() override;
  // Re-keys the chosen editions by their recycle path, as the stored-tree scan looks them up.
  std::unique_ptr<TRestoreFolderCompareHandler> CreateFolderCompareHandler() override;
  std::unique_ptr<TRestoreContinuesHandler> CreateContinuesHandler() override;
  std::unique_ptr<TFileRestoreHandler> CreateFileRestoreHandler() override;
  // The bits recorded beside the stored folder (an item's root too, since the backup records them).
  std::optional<uint32_t> ReadRestoreFolderMode() override;
};

// Reads the stored tree deeply (5000 entries at a time), keeping only the job's encrypted
// names and, for deleted items, the chosen (else the newest) edition of each file.
class TLocalRestoreFolderCompareHandler : public TRestoreFolderCompareHandler {
 public:
  void SetParams(TRestoreParamsData& Params) override;
  static constexpr int32_t kSourceDeepMax = 5000;

 protected:
  transfer::TFolderReadState ReadSourceFolder() override;
  std::unique_ptr<transfer::TFolderCompareHandler> CreateChildHandler(const std::string& name) override;

  const core::TFileEditionHash* FileEditionHash = nullptr;  // the job's, keyed by recycle path
};

class TLocalRestoreFileCompareHandler : public TRestoreFileCompareHandler {
 public:
  void SetParams(TRestoreParamsData& Params) override;

 protected:
  bool ReadSourceFile() override;

  std::string RestoreFrom;
};

// Copy callbacks of one stored file.
class TRestoreCopyFileOperator : public transfer::TCopyFileOperator {
 public:
  void SetParams(TRestoreParamsData& Params);
  bool ReadIsNextCopy() override;
  void AddSpeedSpace(int64_t SendSize) override;
  bool ReadIsLimitSpeed() override;
  int64_t ReadLimitSpeed() override;
  void RefreshCompletedSpace() override;
  // Writes a resume record while the job exists.
  void MarkContinusCopy() override;
  void DesWriteSpaceLack() override;
  void ReadFileError() override;
  void WriteFileError() override;

  std::string RestoreFilePath;  // the stored path being copied, for resume and error records

 private:
  TRestoreParamsData* Params = nullptr;  // not owned
};

class TRestoreFileUnpackOperator : public transfer::TFileUnpackOperator {
 public:
  void SetParams(TRestoreParamsData& Params) { this->Params = &Params; }
  bool ReadIsNextCopy() override;
  void AddSpeedSpace(int64_t SendSize) override;
  void RefreshCompletedSpace() override;

 private:
  TRestoreParamsData* Params = nullptr;  // not owned
};

// Applies one result to the save location.
class TLocalRestoreResultHandler : public TRestoreResultHandler {
 protected:
  void AddFileHandle() override;
  // A stored folder at a local destination has its source's bits itself.
  std::optional<uint32_t> ReadSourceFolderMode() override;
  void AddZipHandle() override;

 private:
  // Makes the link whose stored form (|Size| bytes listed) is the file |Stored|.
  void AddLinkHandle(const std::string& Stored, int64_t Size);
};

// The in-memory package of small files of a folder job. An entry is the whole file, named
// by its plain path below the job's item; at most kZipMaxCount files or about kZipMaxSize
// bytes per package.
class TRestorePackageHandler {
 public:
  static constexpr int64_t kZipFileMaxSize = 128 * 1024;
  static constexpr int32_t kZipMaxCount = 1000;
  static constexpr int64_t kZipMaxSize = 10 * 1048576;

  void SetParams(TRestoreParamsData& Params) { this->Params = &Params; }
  // True when the file went into the package (it must not be applied by itself then);
  // |Full| receives the package when that file filled it. A result that is not a small
  // file, or a file that cannot be packed whole, is left to the caller.
  bool AddZipFile(const transfer::TScanResultInfo& Result, std::unique_ptr<transfer::TScanResultAddZipInfo>* Full);
  // The package still open, closed; none when there is none.
  std::unique_ptr<transfer::TScanResultAddZipInfo> getLastSendFile();

 private:
  bool AddZipItem(const transfer::TScanResultAddFileInfo& Result);
  std::unique_ptr<transfer::TScanResultAddZipInfo> getZipResult();

  TRestoreParamsData* Params = nullptr;  // not owned
  transfer::TFilePackWriter ZipFile;
  bool IsZipCreated = false;
  int64_t ZipSize = 0;
  int32_t ZipCount = 0;
  int64_t TotalSize = 0;
  std::vector<transfer::TZipFileInfo> ZipFileList;  // entry names (below the save path) and exact times
};

// One package of a local job in the two steps of a pack pipeline: Write unpacks it under
// the temporary names with the stored files' exact times, Place puts the files in place;
// a package not placed whole gets an error row. The job's parameters outlive the job.
class TLocalRestorePackageJob : public transfer::TPackJob {
 public:
  TLocalRestorePackageJob(TRestoreParamsData* Params, std::shared_ptr<transfer::TScanResultAddZipInfo> Package);
  void Write() override;
  void Place() override;

 private:
  TRestoreParamsData* Params;
  std::shared_ptr<transfer::TScanResultAddZipInfo> Package;
  TRestoreFileUnpackOperator Operator;
  std::vector<int64_t> Times;
  std::vector<uint32_t> Modes;
  std::unique_ptr<transfer::TFileUnpackHandle> Unpack;
  bool IsWritten = false;
};

// Packages are unpacked by a pack pipeline while the job fills the next one; every other
// result is applied at once, on the job's thread. A package only holds files found after
// the results before it, so this keeps their order. Freeing the handler waits for every
// package handed over.
class TLocalFileRestoreHandler : public TFileRestoreHandler {
 public:
  ~TLocalFileRestoreHandler() override;
  void SetParams(TRestoreParamsData& Params) override;
  void Handle(transfer::TScanResultInfo& Result) override;
  // Applies the last package and waits until every package is done.
  void LastCompleted() override;

 private:
  void HandleResult(transfer::TScanResultInfo& Result);
  void HandlePackage(std::unique_ptr<transfer::TScanResultAddZipInfo> Package);

  bool IsFile = false;
  TRestorePackageHandler RestorePackageHandler;
  std::unique_ptr<transfer::TPackPipeline> Packages;  // made with the first package
};

class TLocalRestoreContinuesHandler : public TRestoreContinuesHandler {
 public:
  void Update() override;

 protected:
  bool ReadSourceIsChange() override;
  bool FileCopy() override;

  std::string DesFilePath;  // the stored copy of the recorded path; empty when refused
};

}  // namespace stow::restore
