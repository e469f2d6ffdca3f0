#pragma once
// One restore job as every kind of source runs it: the job's parameters, its error rows and
// save paths, its stop check, and the compare, result, resume and operator bases that the
// local and network engines fill in. The job pipeline (restore_pipeline.h) picks the
// engine and runs the steps.
//
// Directions: the stored copy is the compare's source, the save location its destination.
// Results carry paths in the backed-up tree (stored names for added files, plain names for
// files to replace); every path written, created or deleted is joined beneath the job's
// save path with core::JoinBeneath, so no stored name can reach outside it. A name that is
// refused gets an error row and the job goes on; any error row makes the run incomplete.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/date_time.h"
#include "core/file_edition.h"
#include "core/my_file_path.h"
#include "core/safe_path.h"
#include "restore/queue/restore_queue.h"
#include "transfer/local_copy.h"
#include "transfer/net_transfer.h"
#include "transfer/scan_compare.h"

namespace stow::restore {

class TRestoreCancelReader;

// The settings of one running job, read from the job store by its start handle, which
// owns it and everything it points to for the job's duration.
class TRestoreParamsData {
 public:
  TRestoreParamsData() = default;
  TRestoreParamsData(const TRestoreParamsData&) = delete;
  TRestoreParamsData& operator=(const TRestoreParamsData&) = delete;
  virtual ~TRestoreParamsData() = default;

  std::string RestorePath, OwnerID, RestoreFrom;  // the job key
  bool IsFile = false;
  std::string SavePath;  // the restored file, or the folder the item's contents go into
  bool IsDeleted = false;
  int32_t EditionNum = 0;  // of a deleted single file
  // Chosen editions of deleted files inside a folder job, keyed by path (the local
  // operator re-keys them by their recycle path).
  std::unique_ptr<core::TFileEditionHash> FileEditionHash;
  bool IsEncrypt = false;
  std::string Password;     // never logged, never shown
  std::string ExtPassword;  // the suffix stored names carry
  // Stored names read as they stand, marks and all (transfer/entry_names.h): an item an
  // earlier build stored, or a file item's own name.
  bool IsPlainNames = false;
  transfer::TSpeedReader* SpeedReader = nullptr;
  TRestoreCancelReader* RestoreCancelReader = nullptr;
  TMyRestoreHandler* RestoreHandler = nullptr;  // the restore-job queue running the job

  // Set by every error row, refused name and caught exception of this run: a run with it
  // set is never completed, so whatever was missed is tried again by the next run.
  std::atomic<bool> IsRunError{false};

  // core::JoinBeneath beneath the save path / the restore source, with the folders found
  // real during this job remembered; any thread of the job (extra download threads too).
  // |IsName|: the last element is a file the job acts on by name only (core::JoinBeneathName).
  std::optional<std::string> JoinSave(const std::string& Relative, bool IsName = false);
  std::optional<std::string> JoinStored(const std::string& Relative);

  // A link of |Size| bytes was placed at |Path| without flushing its folder: a folder of
  // many links is flushed once, after them all (FlushPlacedLinks), and only then are their
  // bytes counted. Any thread of the job.
  void NoteLinkPlaced(const std::string& Path, int64_t Size);
  // Flushes each folder noted once and counts the bytes of the links in those flushed; a
  // folder that could not be flushed leaves the run incomplete. Before the job can complete.
  void FlushPlacedLinks();

 private:
  std::mutex LinkFoldersLock;
  std::map<std::string, int64_t> LinkFolders;  // folder -> bytes of the links placed there
  std::mutex JoinCacheLock;
  core::TJoinFolderCache SaveJoinCache;
  core::TJoinFolderCache StoredJoinCache;

 public:
};

// A job from another computer: its connection, kept alive during long local work.
class TNetworkRestoreParamsData : public TRestoreParamsData {
 public:
  // Sends "<23>" when more than 10 seconds passed since the last keep-alive.
  void CheckHeartBeat();
  transfer::TcpSocket* TcpSocket = nullptr;  // owned by the connection cache
  transfer::HeartBeatReceiver::Clock::time_point HeartBeatTime = transfer::HeartBeatReceiver::Clock::now();
  // A received pack lacked entries the storage side refused to pack; they are fetched by
  // themselves after the last result, or the run is incomplete (any job thread sets it).
  std::atomic<bool> IsPackShort{false};
};

// Error rows of a running job; each also marks the run incomplete.
namespace RestoreJobErrorUtil {
void ReadFileError(TRestoreParamsData& Params, const std::string& FilePath, int64_t FileSize, int64_t CompletedSize);
void WriteFileError(TRestoreParamsData& Params, const std::string& FilePath, int64_t FileSize, int64_t CompletedSize);
void ReceiveFileError(TRestoreParamsData& Params, const std::string& FilePath, int64_t FileSize,
                      int64_t CompletedSize);
void LostConnectFileError(TRestoreParamsData& Params, const std::string& FilePath, int64_t FileSize,
                          int64_t CompletedSize);
}  // namespace RestoreJobErrorUtil

// Permissions of a file restored from a local destination whose package entry keeps none:
// what a new file of the user gets, the umask taken off. (A network restore follows
// transfer/file_mode.h.)
inline constexpr uint32_t kRestoredFileMode = 0666;

// The restore speed limit on a job's speed reader, as the backup's limit on a backup's.
namespace RestoreSpeedUtil {
// A reader with the limit the settings hold now, on the clock set below.
std::unique_ptr<transfer::TSpeedReader> NewSpeedReader();
// Counts the bytes of a transfer (the reader may sleep to hold the limit); each time a
// second ends, shows the job's speed and takes up a limit changed meanwhile.
void AddSpeedSpace(TRestoreParamsData* Params, int64_t SendSize);
// Whether a copy's chunk is bounded, and by how many bytes (the window's budget left).
bool ReadIsLimitSpeed(TRestoreParamsData* Params);
int64_t ReadLimitSpeed(TRestoreParamsData* Params);
// The clock of the readers made from now on; null is the real one. Not owned: it must
// outlive those readers. Tests count the limit's waits on one.
void SetSpeedClock(transfer::TSpeedClock* Clock);
}  // namespace RestoreSpeedUtil

// Where results go: the save path of a path in the backed-up tree, joined beneath the
// job's save path; nothing when the path is not below the job's item or a name is refused.
namespace RestoreSavePathUtil {
// For a file job the save path itself; for a folder job SavePath + the part of |FilePath|
// below RestorePath. With |IsPlain| the last name loses its edition and encryption
// suffixes (an add result's stored name becomes the name it is restored under). With
// |IsName| the last element is a file replaced or removed by name: a link may stand there.
std::optional<std::string> getSaveFilePath(TRestoreParamsData& Params, const std::string& FilePath, bool IsPlain,
                                           bool IsName = false);
// The plain name of a stored name: without ".d_N" when deleted, then without the
// encryption suffix when encrypted. It is an entry name (core::MyFilePath::getEntryName):
// a link's carries its mark.
std::string getPlainName(const TRestoreParamsData& Params, const std::string& StoredName);
// Whether the entry name stands for a link, as the job reads names.
bool getIsLinkEntry(const TRestoreParamsData& Params, const std::string& EntryName);
// Whether the stored name stands for a file whose entry name is its own name: a link, or a
// file whose name carries a mark, is restored by itself, never from a package.
bool getIsPlainEntry(const TRestoreParamsData& Params, const std::string& StoredPath);
// Where the entry named |EntryName| (core::MyFilePath::getEntryName) is restored when |Path|
// was made for it: a path that ends with the entry name ends, on disk, with the name the
// entry stands for; a path chosen otherwise (a file job's save path typed by the user) is
// taken as it is. *IsLink (when given): the entry is a link. Names the job reads as they
// stand are their own.
std::string getEntryTarget(const TRestoreParamsData& Params, const std::string& Path, const std::string& EntryName,
                           bool* IsLink = nullptr);
// Size and UTC last-write time of whatever stands at |path| (a link's own), not a folder.
bool ReadEntryInfo(const std::string& path, int64_t* size, core::TDateTime* time);
}  // namespace RestoreSavePathUtil

// The job's stop check: "Stop Restore" and shut-down at once, the job's removal within a
// second. Asked before every unit of work.
class TRestoreCancelReader {
 public:
  virtual ~TRestoreCancelReader() = default;
  virtual void SetParams(TRestoreParamsData& Params);
  virtual bool getIsRun();

 protected:
  std::string RestorePath, OwnerID, RestoreFrom;
  TMyRestoreHandler* RestoreHandler = nullptr;
  // Steady-clock ticks of the last job-store look; the job's extra download threads ask too.
  std::atomic<std::chrono::steady_clock::rep> LastReadTime{std::chrono::steady_clock::now().time_since_epoch().count()};
};

// Also requires the job's connection.
class TNetworkRestoreCancelReader : public TRestoreCancelReader {
 public:
  void SetParams(TRestoreParamsData& Params) override;
  bool getIsRun() override;

 private:
  transfer::TcpSocket* TcpSocket = nullptr;
};

// ---- compare layer ----

// The restore folder compare: stored tree (source) against the save location
// (destination), never removing what exists only at the save location. Variants read the
// stored tree deeply and hand each child the tables of its sub-folder.
class TRestoreFolderCompareHandler : public transfer::TFolderCompareHandler {
 public:
  virtual void SetParams(TRestoreParamsData& Params);

  // The source tables came from the parent's deep read: ReadSourceFolder reads nothing.
  bool IsSourceReaded = false;

 protected:
  // The save-location folder of SourceFolderPath, one level; links there are listed as
  // files (to be replaced), never followed.
  transfer::TFolderReadState ReadDesFolder() override;
  // Throttle, cancel check, and the visible count once a second.
  bool CheckNextScan() override;
  // The name a stored file is restored under (its entry's own name).
  std::string getDesFileName(const std::string& source_name) override;
  // A stored link matches a link at the save location, a stored file a regular file.
  bool getIsSameKind(const transfer::TScanFileInfo& source, const transfer::TScanFileInfo& des) override;
  // Copies this level's settings into |child| and gives it the tables of sub-folder |name|
  // when the deep read filled them (the entry keeps fresh empty tables).
  void PrepareChild(TRestoreFolderCompareHandler& child, const std::string& name);

  TRestoreParamsData* Params = nullptr;  // not owned
  std::string RestorePath, OwnerID, RestoreFrom, SavePath;
  bool IsEncrypted = false;
  std::string PasswordExt;
  bool IsDeleted = false;
  TRestoreCancelReader* RestoreCancelReader = nullptr;  // not owned
};

// The restore single-file compare: the stored file (under its stored name) against the
// file at SavePath.
class TRestoreFileCompareHandler : public transfer::TFileCompareHandler {
 public:
  void Update() override;
  virtual void SetParams(TRestoreParamsData& Params);

  std::string RestoreFilePath;  // the stored name of SourceFilePath, after Update
  bool IsSourceExist = false;   // the stored file was found (set by ReadSourceFile)

 protected:
  // Whatever stands at SavePath (a link included, never followed) is what would be replaced.
  bool ReadDesFile() override;
  std::string getAddFilePath() override { return RestoreFilePath; }
  // What stands where the entry is restored.
  std::string getRemoveFilePath() override;
  bool getIsSameKind() override;

  TRestoreParamsData* Params = nullptr;  // not owned
  std::string SavePath;
  bool IsEncrypted = false;
  std::string PasswordExt;
  bool IsDeleted = false;
  int32_t EditionNum = 0;
  transfer::TFileKind DesFileKind = transfer::TFileKind::File;  // of what ReadDesFile found
};

// ---- applying results ----

// The job's settings as the result and resume handlers and the operator keep them, copied
// from the job's parameters by their SetParams.
struct TRestoreJobSettings {
  void CopyJobSettings(TRestoreParamsData& P);

  TRestoreParamsData* Params = nullptr;  // not owned
  std::string RestorePath, OwnerID, RestoreFrom;
  bool IsFile = false;
  bool IsDeleted = false;
  int32_t EditionNum = 0;
  bool IsEncrypt = false;
  std::string SavePath, Password, ExtPassword;
  transfer::TSpeedReader* SpeedReader = nullptr;
};

// Applies one scan result. Update computes SaveFilePath and dispatches by the result's
// class; a failure ends this result's handling and marks the run incomplete.
class TRestoreResultHandler : protected TRestoreJobSettings {
 public:
  virtual ~TRestoreResultHandler() = default;
  void SetScanResultInfo(transfer::TScanResultInfo& Result) { ScanResultInfo = &Result; }
  virtual void SetParams(TRestoreParamsData& Params);
  virtual void Update();

 protected:
  virtual void AddFileHandle() = 0;
  // Both kinds act alike at the save location: a folder that cannot be made and a file
  // that cannot be removed become error rows; a folder in a file's place stays.
  virtual void AddFolderHandle();
  // The bits of the folder being restored where known (by default as its listing told).
  virtual std::optional<uint32_t> ReadSourceFolderMode();
  virtual void RemoveFileHandle();
  virtual void RemoveFolderHandle();
  virtual void GetZipHandle() {}
  virtual void AddZipHandle() {}

  transfer::TScanResultInfo* ScanResultInfo = nullptr;  // not owned
  std::string SourceFilePath;
  // Joined beneath SavePath; for an added file (and anything of a file job) the path the
  // entry is restored at, and whether it is a link (its stored form holds the target).
  std::string SaveFilePath;
  bool IsSaveLink = false;
};

// Takes the job's results one by one (a variant may collect small files first).
class TFileRestoreHandler {
 public:
  virtual ~TFileRestoreHandler() = default;
  virtual void SetParams(TRestoreParamsData& Params) { this->Params = &Params; }
  virtual void Handle(transfer::TScanResultInfo& Result) = 0;
  virtual void IniHandle() {}
  // After every result was handed over.
  virtual void LastCompleted() {}

 protected:
  TRestoreParamsData* Params = nullptr;  // not owned
};

// Continues one file from its resume record, or drops the record when that cannot be done.
class TRestoreContinuesHandler : protected TRestoreJobSettings {
 public:
  virtual ~TRestoreContinuesHandler() = default;
  void SetSourceFilePath(const std::string& file_path) { FilePath = file_path; }
  void SetFileInfo(int64_t file_size, core::TDateTime file_time) {
    FileSize = file_size;
    FileTime = file_time;
  }
  virtual void SetParams(TRestoreParamsData& Params);
  virtual void Update();

 protected:
  // The stored file is gone, or its size or time is not the recorded one.
  virtual bool ReadSourceIsChange() = 0;
  // Continues the copy from Position; true when the file is now whole.
  virtual bool FileCopy() = 0;
  // The partial file of SaveFilePath gives the position; false when there is none or it
  // is longer than the recorded size.
  bool ReadSavePosition();

  std::string FilePath;  // the recorded path (stored name) in the backed-up tree
  int64_t FileSize = 0;
  int64_t Position = 0;
  core::TDateTime FileTime = 0;
  std::string SaveFilePath;
};

// Makes the handlers of one kind of source.
class TRestoreOpterator : protected TRestoreJobSettings {
 public:
  virtual ~TRestoreOpterator() = default;
  virtual void SetParams(TRestoreParamsData& Params);
  // The stored item can be reached; reports what it found.
  virtual bool ReadRestoreFromIsAvailable() = 0;
  virtual std::unique_ptr<TRestoreFileCompareHandler> CreateFileCompareHandler() = 0;
  virtual std::unique_ptr<TRestoreFolderCompareHandler> CreateFolderCompareHandler() = 0;
  virtual std::unique_ptr<TRestoreContinuesHandler> CreateContinuesHandler() = 0;
  virtual std::unique_ptr<TFileRestoreHandler> CreateFileRestoreHandler() = 0;
  // For a folder job, after ReadRestoreFromIsAvailable: the bits the stored copy keeps of the
  // source folder itself, where known.
  virtual std::optional<uint32_t> ReadRestoreFolderMode() { return std::nullopt; }

 protected:
};

}  // namespace stow::restore
