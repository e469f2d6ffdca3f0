#pragma once
// What a backup run shows outside the backup tree: the status bar's transfer speeds, the
// backing-up and completed popups, and the backup log window with its status. The view
// objects keep plain values; faces (queued by the lower layers, run on the main thread)
// write them, and the Qt widgets read them and repaint when told through OnChange.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/change_queue.h"
#include "core/date_time.h"

namespace stow::ui {

// ---- status bar ----

// The two speed boxes of the main window's status bar.
class TStatusBarSpeedView {
 public:
  std::string getUpSpeed();
  std::string getDownSpeed();
  void SetUpSpeed(const std::string& Text);
  void SetDownSpeed(const std::string& Text);
  // Called after every change, on the thread that made it (the main thread for faces).
  void SetOnChange(std::function<void()> OnChange);

 private:
  std::mutex Lock;
  std::string UpSpeed;
  std::string DownSpeed;
  std::function<void()> OnChange;
};
TStatusBarSpeedView& MainStatusBarSpeed();

// A face carrying one status-bar text.
class TStatusBarChangeInfo : public core::TFaceChangeInfo {
 public:
  explicit TStatusBarChangeInfo(std::string ShowStr) : ShowStr(std::move(ShowStr)) {}

 protected:
  std::string ShowStr;
};

class TUpSpeedChangeInfo : public TStatusBarChangeInfo {
 public:
  using TStatusBarChangeInfo::TStatusBarChangeInfo;
  void Update() override;
};

class TDownSpeedChangeInfo : public TStatusBarChangeInfo {
 public:
  using TStatusBarChangeInfo::TStatusBarChangeInfo;
  void Update() override;
};

// ---- popups ----

// One popup the main window showed (only when the hint settings allow it).
struct TBackupHintShown {
  bool IsCompleted = false;  // false: the backing-up popup
  std::string DesItemID;     // completed popup only
  std::string BackupPath;
  std::string BackupTo;
  int32_t TotalBackup = 0;
  std::vector<std::string> BackupFileList;
};

class TBackupHintView {
 public:
  void Add(TBackupHintShown Hint);
  // The popups shown so far, oldest first, and forgets them.
  std::vector<TBackupHintShown> Take();
  std::vector<TBackupHintShown> getList();
  void SetOnChange(std::function<void()> OnChange);

 private:
  std::mutex Lock;
  std::vector<TBackupHintShown> List;
  std::function<void()> OnChange;
};
TBackupHintView& BackupHintView();

class TFrmBackupingHintFace : public core::TFaceChangeInfo {
 public:
  TFrmBackupingHintFace(std::string BackupPath, std::string BackupTo)
      : BackupPath(std::move(BackupPath)), BackupTo(std::move(BackupTo)) {}
  void Update() override;

 private:
  std::string BackupPath, BackupTo;
};

class TFrmBackupCompletedHintFace : public core::TFaceChangeInfo {
 public:
  TFrmBackupCompletedHintFace(std::string DesItemID, std::string BackupPath)
      : DesItemID(std::move(DesItemID)), BackupPath(std::move(BackupPath)) {}
  void SetBackupInfo(const std::string& BackupTo, int32_t TotalBackup);
  // Copies the lines; the caller keeps its list.
  void SetBackupFile(const std::vector<std::string>& List);
  void Update() override;

 private:
  std::string DesItemID, BackupPath, BackupTo;
  int32_t TotalBackup = 0;
  std::vector<std::string> BackupFileList;
};

// ---- backup log window ----

struct TBackupLogFileRow {
  std::string FilePath;
  core::TDateTime FileTime = 0;
  core::TDateTime BackupTime = 0;
  bool IsMore = false;  // the "..." row: the day logged more files than it keeps
};

struct TBackupLogDateRow {
  core::TDateTime BackupDate = 0;
  int32_t FileCount = 0;
  std::string ShowCount;  // "<count> files"
  bool IsExpanded = false;
  std::vector<TBackupLogFileRow> FileList;
};

// The backup log window: the completed list (dates with their files) and the list of
// files that failed, plus the loading status that the log actions show. Filled on the
// main thread; any thread may read a copy.
class TfrmBackupLog {
 public:
  void ClearItems();
  void AddCompletedDate(core::TDateTime BackupDate, int32_t FileCount);
  // Under the last date row; nothing when there is none.
  void AddCompleted(const std::string& FilePath, core::TDateTime FileTime, core::TDateTime BackupTime);
  void AddMoreCompleted();
  // |Reason|: why it was not backed up; empty for a file that failed.
  void AddIncompleted(const std::string& FilePath, const std::string& Reason = "");

  std::vector<TBackupLogDateRow> getCompletedList();
  std::vector<std::string> getIncompletedList();
  std::vector<std::string> getIncompletedReasons();  // beside getIncompletedList

  // Loading status.
  void SetLoading(bool IsLoading);
  void SetStatusText(const std::string& Text);  // empty hides the status panel
  void SetClosed();  // the log window closed itself for a restore
  bool getIsLoading();
  std::string getStatusText();
  bool getIsClosedForRestore();
  // Whether a restore asked the window to close since the last call; clears the request.
  bool TakeClosedForRestore();

  void SetOnChange(std::function<void()> OnChange);

 private:
  void Changed(std::unique_lock<std::mutex>& held);

  std::mutex Lock;
  std::vector<TBackupLogDateRow> CompletedList;
  std::vector<std::string> IncompletedList;
  std::vector<std::string> IncompletedReasons;
  bool IsLoading = false;
  std::string StatusText;
  bool IsClosedForRestore = false;
  std::function<void()> OnChange;
};
TfrmBackupLog& frmBackupLog();

// The status faces of the log window.
class TLogFileStartFace : public core::TFaceChangeInfo {
 public:
  void Update() override;
};
class TLogFileStopFace : public core::TFaceChangeInfo {
 public:
  void Update() override;
};
class TLogFileBusyFace : public core::TFaceChangeInfo {
 public:
  void Update() override;
};
class TLogFileNotConnFace : public core::TFaceChangeInfo {
 public:
  void Update() override;
};
class TLogFileNotExistFace : public core::TFaceChangeInfo {
 public:
  void Update() override;
};
class TLogFileStartRestore : public core::TFaceChangeInfo {
 public:
  void Update() override;
};

}  // namespace stow::ui
