#pragma once
// The rows of the backup log window's two trees as plain data, and the rules the window
// applies to them: which actions a row allows, the name filter, the search history and
// where the window moves when the preview window opens beside it. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "faces/backup_run_faces.h"

namespace stow::core {
class TIniFile;
}

namespace stow::ui {

inline constexpr char kLogNodeDate[] = "Date";
inline constexpr char kLogNodeFile[] = "File";
inline constexpr char kLogNodeTotal[] = "Total";

// Node record of vstBackupLog and vstIncompleted (the latter uses FilePath, ShowName,
// ShowDir and MainIcon only).
struct TVstBackupLogData {
  std::string FilePath;
  core::TDateTime FileTime = 0;
  core::TDateTime BackupTime = 0;
  std::string ShowName;
  std::string ShowDir;
  std::string NodeType;
  int32_t MainIcon = -1;
};

struct TBackupLogNode {
  TVstBackupLogData Data;
  bool Visible = true;
  bool Expanded = false;  // top rows only
  std::vector<TBackupLogNode> Children;
};

// A "File" row: the file name and the folder part of its path.
TVstBackupLogData getLogFileData(const std::string& FilePath);
// The tree of the "Completed" tab from the window's lists; icons are left at -1.
std::vector<TBackupLogNode> getCompletedTree(const std::vector<TBackupLogDateRow>& Dates);
// "mm-dd hh:nn" for "File" rows, nothing for others.
std::string getBackupTimeText(const TVstBackupLogData& Data);

// Allowed actions of a row; a null row or a top row allows nothing.
namespace LogFileUtil {
bool getIsPreview(const TVstBackupLogData* Data, bool IsTopRow);
// Previewable and the file changed or is gone since its backup.
bool getIsRestore(const TVstBackupLogData* Data, bool IsTopRow);
// Previewable and the file on disk is still the backed-up one.
bool getIsExplorer(const TVstBackupLogData* Data, bool IsTopRow);
}  // namespace LogFileUtil

// Shows the children whose name matches "*" + text + "*"; a top row stays visible when one
// of its children does, opens when fewer than 6 do and shows "<count> Files".
class TLogFileSearchHandle {
 public:
  TLogFileSearchHandle(std::vector<TBackupLogNode>& Tree, std::string Text) : Tree(Tree), Text(std::move(Text)) {}
  void Update();

 private:
  std::vector<TBackupLogNode>& Tree;
  std::string Text;
};

// At most 10 texts, newest first; a text already held (any letter case) is not added again.
class TLogSearchHistory {
 public:
  static constexpr size_t kMaxCount = 10;
  void Add(const std::string& Text);
  const std::vector<std::string>& Items() const { return Items_; }
  // Section "frmBackupLog": "cbbFileNameCount" and "cbbFileName0", ...
  void Load(const core::TIniFile& Ini);
  void Save(core::TIniFile& Ini) const;

 private:
  std::vector<std::string> Items_;
};

// Where the log window goes when the preview window opens at its left.
struct TLogWindowPlace {
  int32_t Width = 0;
  int32_t Left = 0;
};
TLogWindowPlace getLogPlaceForPreview(int32_t WorkAreaWidth, int32_t Width);
// The preview window's left edge: directly left of the log window.
inline constexpr int32_t kPreviewWidth = 476;
inline constexpr int32_t kPreviewHeight = 446;

}  // namespace stow::ui
