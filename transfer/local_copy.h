#pragma once
// Resumable copy of one file to a local folder (enciphering or deciphering on the way),
// its progress gate, and the speed meter and limiter that transfers share.
//
// A copy never writes where the good copy is: it writes the partial temporary file
// CopyFileUtil::getPartialPath(destination) beside the target, flushes it, sets its time
// and renames it over the target. An interrupted copy leaves that partial file, holding
// exactly the bytes up to ReadFilePos(), and a resumed copy (SetPosition) appends to it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/date_time.h"

namespace stow::transfer {

class TCopyFileHandle;

namespace CopyFileUtil {
// Suffix of a partial temporary file; destination scans skip names ending with it.
inline constexpr char kPartialSuffix[] = ".qx_part";
// DesFilePath + kPartialSuffix, where that name fits core::MyFilePath::kMaxNameBytes; for
// a longer name a shorter one of the same folder that ends with kPartialSuffix and depends
// on the name alone (every computer finds the same).
std::string getPartialPath(const std::string& DesFilePath);
// True when a file name (or path) ends with kPartialSuffix.
bool getIsPartialName(const std::string& FileName);
// Size of the partial temporary file of DesFilePath; -1 when there is none (a link at
// that name is none).
int64_t ReadPartialSize(const std::string& DesFilePath);
// Where a resumed copy really starts for a partial file of PartialSize bytes: encrypted
// and decrypted copies go back to a multiple of kDataBufSize so that the cuts match a
// copy made in one go.
int64_t getResumePos(int64_t PartialSize, bool IsCipher);
// Fills |buf| with |count| bytes of |fd| from |offset|, looping over short reads. The
// bytes read: fewer than |count| only at the end of the file; -1 on an error.
int64_t ReadFull(int fd, char* buf, int64_t count, int64_t offset);
}  // namespace CopyFileUtil

// The throttle step of scans, copies and unpacks: gives the processor away, but at most
// once in kYieldSpacingMs on the calling thread. On a busy computer every yield may cost
// a whole time slice, so a yield per few entries would make a run wait more than work.
inline constexpr int kYieldSpacingMs = 20;
void YieldSometimes();

// Progress gate of a copy or unpack. Belongs to one thread.
class TRefreshCopyReader {
 public:
  TRefreshCopyReader();
  // Yields the processor every second call; true at most once a second.
  bool ReadIsRefresh();
  void AddCompletedSize(int64_t CompletedSize);
  // The bytes added since the last call.
  int64_t ReadLastCompletedSize();

 private:
  int32_t SleepCount = 0;
  std::chrono::steady_clock::time_point LastRefreshTime;
  int64_t LastCompletedSize = 0;
};

// What a copy reports to its owner. The base goes on and reports nothing; owners derive
// and override. Called on the copying thread only. Each failure is reported once; a copy
// that did not finish also gets MarkContinusCopy.
class TCopyFileOperator {
 public:
  TCopyFileOperator() = default;
  TCopyFileOperator(const TCopyFileOperator&) = delete;
  TCopyFileOperator& operator=(const TCopyFileOperator&) = delete;
  virtual ~TCopyFileOperator() = default;

  // Asked before every chunk; false stops the copy (the partial file is kept).
  virtual bool ReadIsNextCopy() { return true; }
  // Bytes of every written chunk.
  virtual void AddSpeedSpace(int64_t SendSize) {}
  // A copy under a speed limit reads chunks of at most ReadLimitSpeed bytes (the budget
  // left in the limiter's second), so that no chunk outruns the limit by much; a ciphered
  // copy still reads at least one whole cipher buffer.
  virtual bool ReadIsLimitSpeed() { return false; }
  virtual int64_t ReadLimitSpeed() { return 0; }
  // At most once a second between chunks, and when the copy loop ends.
  virtual void RefreshCompletedSpace() {}
  // The copy did not finish; keep the file for a resumed copy at ReadFilePos().
  virtual void MarkContinusCopy() {}
  virtual void DesWriteSpaceLack() {}
  // The source is missing, changed size, or reading it failed.
  virtual void ReadFileError() {}
  // Creating or writing the destination failed.
  virtual void WriteFileError() {}

  // Readers of the linked handle (valid while it lives).
  std::string getCopyName() const;
  std::string getDesFilePath() const;
  int64_t ReadFilePos() const;
  int64_t ReadFileSize() const;
  core::TDateTime ReadFileTime() const;
  // Bytes completed since the last call.
  int64_t ReadCompletedSpace();

  void SetCopyFileHandle(TCopyFileHandle* Handle) { CopyFileHandle = Handle; }

 protected:
  TCopyFileHandle* CopyFileHandle = nullptr;  // not owned
};

// One file copy: create, SetPathInfo, SetCopyFileOperator, optionally SetPosition and
// one of SetEncryptInfo / SetDecryptInfo, then Update once. The operator must outlive
// the handle. Copies go in chunks of at most kMaxChunkSize, ciphered ones read and written
// in pieces of kDataBufSize; writes go through platform::CurrentEnv(), plain chunks with
// WritableFile::AppendFrom. Each chunk's write-back starts as soon as it is written.
class TCopyFileHandle {
 public:
  TCopyFileHandle();
  TCopyFileHandle(const TCopyFileHandle&) = delete;
  TCopyFileHandle& operator=(const TCopyFileHandle&) = delete;
  ~TCopyFileHandle();

  void SetPathInfo(const std::string& SourceFilePath, const std::string& DesFilePath);
  // Resume position: the size of the partial temporary file as the caller read it. The
  // copy starts at CopyFileUtil::getResumePos of the smaller of it and the partial file's
  // real size.
  void SetPosition(int64_t Position);
  void SetEncryptInfo(bool IsEncrypt, const std::string& EncPassword);
  void SetDecryptInfo(bool IsDecrypt, const std::string& DecPassword);
  void SetCopyFileOperator(TCopyFileOperator* Operator);
  // Optional: the destination folder that must already exist. Missing folders between it
  // and the target are created; when it is missing (an unplugged drive) the copy fails with
  // WriteFileError and creates nothing. Without it, missing folders are created as needed.
  void SetDesRootPath(const std::string& DesRootPath);
  // The source is an entry path of a backup's source (transfer/source_entry.h): a link is
  // copied as its target text with its own time, and nothing is followed. Otherwise the
  // source is a file, through links as its path walk goes.
  void SetIsSourceEntry(bool IsSourceEntry) { this->IsSourceEntry = IsSourceEntry; }

  // True when the whole file was copied, its time set and it was renamed into place.
  // Never throws.
  bool Update();

  const std::string& getSourceFilePath() const { return SourceFilePath; }
  const std::string& getDesFilePath() const { return DesFilePath; }
  int64_t getFilePos() const { return FilePos; }
  int64_t getFileSize() const { return FileSize; }
  core::TDateTime getFileTime() const { return FileTime; }
  TRefreshCopyReader& getRefreshCopyReader() { return RefreshCopyReader; }

 private:
  bool RunCopy();

  std::string SourceFilePath;
  std::string DesFilePath;
  std::string DesRootPath;
  int64_t FileSize = 0;
  int64_t FilePos = 0;
  core::TDateTime FileTime = 0;
  bool IsEncrypt = false;
  std::string EncPassword;
  bool IsDecrypt = false;
  std::string DecPassword;
  bool IsSourceEntry = false;
  TRefreshCopyReader RefreshCopyReader;
  TCopyFileOperator* CopyFileOperator = nullptr;  // not owned
};

// Clock of a speed reader; tests pass one that does not really wait.
class TSpeedClock {
 public:
  virtual ~TSpeedClock() = default;
  // Milliseconds on a monotonic clock.
  virtual int64_t NowMs();
  virtual void SleepMs(int64_t Ms);
};

// Speed meter and limiter shared by the transfer threads of one engine or run. Every
// operation may be called from any thread. The limiting sleep holds the lock, so every
// thread reporting bytes meanwhile waits: one limit holds for all threads together.
class TSpeedReader {
 public:
  // Clock: not owned, must outlive the reader; null uses the real clock.
  explicit TSpeedReader(TSpeedClock* Clock = nullptr);
  TSpeedReader(const TSpeedReader&) = delete;
  TSpeedReader& operator=(const TSpeedReader&) = delete;

  void SetLimitInfo(bool IsLimited, int64_t LimitSpeed);
  // Counts bytes; sleeps out the window when limited and over budget. True when a
  // window ended (a new speed was measured).
  bool AddCompleted(int64_t CompletedSpace);
  // Bytes per second over the last completed window.
  int64_t ReadLastSpeed();
  bool ReadIsLimited() const { return IsLimited.load(); }
  // LimitSpeed less the bytes of the current window and those carried over; negative once
  // it is spent.
  int64_t ReadAvailableSpeed();

 private:
  TSpeedClock* Clock;
  std::mutex SpeedLock;
  int64_t SpeedTime;  // ms, start of the current window
  int64_t Speed = 0;
  int64_t LastSpeed = 0;
  int64_t Carried = 0;  // bytes of past windows beyond their budget, still to be waited for
  std::atomic<bool> IsLimited{false};
  std::atomic<int64_t> LimitSpeed{0};
};

}  // namespace stow::transfer
