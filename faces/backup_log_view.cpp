/*
 * Prepares the backup log for display: it turns date rows into a two-level tree, filters that tree
 * by a search text, decides which actions a row allows, and remembers past searches. NodeType ties
 * the parts together, since getCompletedTree sets it and the time text and action checks answer
 * just for file rows. The search history passes through the settings file with Load and Save. A
 * last function places the log window so that a preview fits beside it.
 */
#include "faces/backup_log_view.h"

#include <algorithm>
#include <ctime>
#include <sys/stat.h>

#include "core/ini_file.h"
#include "core/my_file_path.h"
#include "core/my_size.h"

namespace stow::ui {
namespace {

constexpr char kSection[] = "frmBackupLog";
// Stem of the history keys: "cbbFileNameCount" holds the number of entries, "cbbFileName0" the
// first of them.
constexpr char kHistoryKey[] = "cbbFileName";

std::string Lower(std::string s) {
  // std::tolower is undefined for negative values, hence the cast through unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  // Folders and other non-regular entries count as absent.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

TVstBackupLogData getLogFileData(const std::string& FilePath) {
  TVstBackupLogData d;
  d.FilePath = FilePath;
  d.ShowName = core::MyFilePath::getEntryShowName(core::MyFileInfo::getFileName(FilePath));
  d.ShowDir = core::MyString::CutLastFolder(FilePath);
  d.NodeType = kLogNodeFile;
  return d;
}

std::vector<TBackupLogNode> getCompletedTree(const std::vector<TBackupLogDateRow>& Dates) {
  std::vector<TBackupLogNode> tree;
  tree.reserve(Dates.size());
  for (const TBackupLogDateRow& date : Dates) {
    TBackupLogNode top;
    top.Data.FileTime = date.BackupDate;
    top.Data.BackupTime = date.BackupDate;
    top.Data.ShowDir = date.ShowCount;
    top.Data.NodeType = kLogNodeDate;
    top.Expanded = date.IsExpanded;
    for (const TBackupLogFileRow& file : date.FileList) {
      TBackupLogNode child;
      // The "..." row carries no path or times, and its node type keeps it from being previewed,
      // restored or given a time text.
      if (file.IsMore) {
        child.Data.ShowName = "...";
        child.Data.NodeType = kLogNodeTotal;
      } else {
        child.Data = getLogFileData(file.FilePath);
        child.Data.FileTime = file.FileTime;
        child.Data.BackupTime = file.BackupTime;
      }
      top.Children.push_back(std::move(child));
    }
    tree.push_back(std::move(top));
  }
  return tree;
}

std::string getBackupTimeText(const TVstBackupLogData& Data) {
  if (Data.NodeType != kLogNodeFile) return {};
  // The serial's own fields, read as they are: no zone conversion.
  std::time_t t = core::DateTimeToUnix(Data.BackupTime, true);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return {};
  char buf[32];
  std::strftime(buf, sizeof buf, "%m-%d %H:%M", &tm);
  return buf;
}

namespace LogFileUtil {

// The base test for the other two checks: a null row, a top row, a date or a "..." row allows no
// action.
bool getIsPreview(const TVstBackupLogData* Data, bool IsTopRow) {
  return Data && !IsTopRow && Data->NodeType == kLogNodeFile;
}

// Offers a restore when the file on disk differs in write time from the logged version, or is
// gone. If reading the time throws, the action is withheld.
bool getIsRestore(const TVstBackupLogData* Data, bool IsTopRow) {
  try {
    if (!getIsPreview(Data, IsTopRow)) return false;
    // A missing file reads as "now", which never equals a logged time.
    return !core::MyDatetime::Equals(core::MyFileInfo::getFileLastWriteTime(Data->FilePath), Data->FileTime);
  } catch (...) {
    return false;
  }
}

// The counterpart of getIsRestore: the file must exist and still carry the logged time, so the two
// are not both true for an unchanged file.
bool getIsExplorer(const TVstBackupLogData* Data, bool IsTopRow) {
  try {
    if (!getIsPreview(Data, IsTopRow) || !FileExists(Data->FilePath)) return false;
    return core::MyDatetime::Equals(core::MyFileInfo::getFileLastWriteTime(Data->FilePath), Data->FileTime);
  } catch (...) {
    return false;
  }
}

}  // namespace LogFileUtil

// Overwrites Visible, Expanded and the date's ShowDir in place; the earlier values are not kept.
void TLogFileSearchHandle::Update() {
  const std::string mask = "*" + Text + "*";
  for (TBackupLogNode& top : Tree) {
    int32_t visible = 0;
    for (TBackupLogNode& child : top.Children) {
      child.Visible = core::MyMatchMask::Check(child.Data.ShowName, mask);
      if (child.Visible) ++visible;
    }
    top.Visible = visible > 0;
    // Short results open by themselves: five matches expand the date, six leave it closed.
    top.Expanded = visible < 6;
    top.Data.ShowDir = std::to_string(visible) + " Files";
  }
}

// Newest first. A text already present in any letter case is ignored and keeps its old place and
// spelling.
void TLogSearchHistory::Add(const std::string& Text) {
  const std::string key = Lower(Text);
  for (const std::string& s : Items_)
    if (Lower(s) == key) return;
  // Trims to one below the limit to make room for the new entry, dropping the oldest; this also
  // shortens an overlong list that came from Load.
  if (Items_.size() > kMaxCount - 1) Items_.erase(Items_.begin() + (kMaxCount - 1), Items_.end());
  Items_.insert(Items_.begin(), Text);
}

void TLogSearchHistory::Load(const core::TIniFile& Ini) {
  Items_.clear();
  const std::string key = kHistoryKey;
  // A count larger than the section could hold is the file's fault, not a reason to loop.
  const int32_t count = std::min<int32_t>(Ini.ReadInteger(kSection, key + "Count", 0),
                                          static_cast<int32_t>(Ini.ReadSection(kSection).size()));
  for (int32_t i = 0; i < count; ++i) Items_.push_back(Ini.ReadString(kSection, key + std::to_string(i), ""));
}

// Keys left from a longer earlier list are not deleted; Load passes over them because it stops at
// the count.
void TLogSearchHistory::Save(core::TIniFile& Ini) const {
  const std::string key = kHistoryKey;
  Ini.WriteInteger(kSection, key + "Count", static_cast<int32_t>(Items_.size()));
  for (size_t i = 0; i < Items_.size(); ++i) Ini.WriteString(kSection, key + std::to_string(i), Items_[i]);
}

// Leaves room for a window of equal width on the left. A work area of 1920 with width 800 has 320
// to spare, so the margin is 160 and Left is 960.
TLogWindowPlace getLogPlaceForPreview(int32_t WorkAreaWidth, int32_t Width) {
  TLogWindowPlace p;
  p.Width = Width;
  int32_t margin = WorkAreaWidth - 2 * Width;
  if (margin > 9) {
    margin /= 2;
  } else {
    // Too narrow for two full widths: both shrink. With 1366 and 700 the width becomes 663 and
    // Left 673, ending at 1336.
    p.Width = WorkAreaWidth / 2 - 20;
    margin = 10;
  }
  p.Left = margin + p.Width;
  return p;
}

}  // namespace stow::ui
