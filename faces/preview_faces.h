#pragma once
// The preview window as plain data (progress, status and what each page shows), and the
// faces that the preview worker queues to drive it: the start and stop of a preview run,
// the preview of one file in its kind's form, and the messages for a busy or unreachable
// storage computer and a file that cannot be previewed.
//
// Only the main thread touches the view: the faces change it from the UI change queue and
// the widgets read it and repaint on the observer's call. Nothing here takes a lock. The
// status faces do not look at the previewed path: they apply to whatever the window shows.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/change_queue.h"
#include "core/date_time.h"

namespace stow::ui {

inline constexpr char kPreviewPcBusy[] = "Restore From PC Busy";
inline constexpr char kPreviewPcNotConn[] = "Cannot Connect to Restore From PC";
inline constexpr char kPreviewNotPreview[] = "Cannot preview this file";
inline constexpr char kPreviewNotPreviewEncrypted[] = "Cannot preview this encrypted file";

class TPreviewViewObserver {
 public:
  virtual ~TPreviewViewObserver() = default;
  // The progress bar, its timer or the status panel changed.
  virtual void PreviewStatusChanged() {}
};

// One row of the archive listing.
struct TPreviewZipRow {
  std::string Name;
  int64_t Size = 0;
  core::TDateTime Date = 0;
  bool IsFolder = false;  // shown as a folder: flagged so and of size 0
};

// pbPreview, tmrProgress and plStatus / lbStatus of the preview window, and what the pages
// show. The values are the start state; the status panel, once shown, stays until the next
// start face.
class TPreviewView {
 public:
  // The file the window previews now; faces for another file do nothing.
  std::string FilePath;
  std::string PictureStream;  // JPEG image of the thumbnail; empty for none
  std::string Text;           // the text page (UTF-8)
  std::string WordText;
  std::vector<std::string> ExcelColumns;  // "Column 1" ...
  std::vector<std::vector<std::string>> ExcelRows;
  std::vector<TPreviewZipRow> ZipRows;
  std::vector<std::pair<std::string, std::string>> ExeValues;    // key, value
  std::vector<std::pair<std::string, std::string>> MusicValues;  // key, value
  std::string ExeIconStream;  // icon file image; empty for none

  // Counts changes of what the pages show (a new file, a preview face), not of the status.
  uint64_t ContentVersion = 0;

  bool TimerEnabled = false;  // tmrProgress (1000 ms)
  bool ProgressVisible = false;
  bool ProgressMarquee = false;  // false: the bar's normal style
  bool StatusVisible = false;
  std::string StatusText;
  // Not owned; null for none. Must outlive its registration.
  TPreviewViewObserver* Observer = nullptr;

  // Back to the start state; the observer stays.
  void Reset();
  // A new file: its path, every page emptied.
  void SetPreviewFile(const std::string& Path);
  // tmrProgress fired: unless a stop face switched it off, it switches itself off and shows
  // the bar in marquee style, so the bar moves only when a preview takes over a second.
  void TimerFired();
  void Changed();
};

// The program's preview window; main thread only.
TPreviewView& PreviewView();

// "Next" on the text page: where |Search| occurs in |Text| (ASCII letters without regard to
// case, byte offsets) from the end of the current selection on, else from the start; none
// when it occurs nowhere or is empty.
std::optional<size_t> PreviewFindNext(const std::string& Text, const std::string& Search, size_t SelStart,
                                      size_t SelLength);

// Timer on, status panel hidden.
class TRestoreFilePreviewStartFace : public core::TFaceChangeInfo {
 public:
  void Update() override;
};

// Timer off, progress bar hidden and back to its normal style.
class TRestoreFilePreviewStopFace : public core::TFaceChangeInfo {
 public:
  void Update() override;
};

// "Restore From PC Busy" in the shown status panel.
class TSharePreivewBusyFace : public core::TFaceChangeInfo {
 public:
  void Update() override;
};

// "Cannot Connect to Restore From PC".
class TSharePreivewNotConnFace : public core::TFaceChangeInfo {
 public:
  void Update() override;
};

// "Cannot preview this encrypted file".
class TSharePreivewNotPreviewEncryptedFace : public core::TFaceChangeInfo {
 public:
  void Update() override;
};

// "Cannot preview this file".
class TSharePreivewNotPreviewFace : public core::TFaceChangeInfo {
 public:
  void Update() override;
};

// ---- previews of one file: each runs only while the window shows that file ----

class TRestorePreviewShowFace : public core::TFaceChangeInfo {
 public:
  void SetFilePath(const std::string& Path) { FilePath = Path; }
  const std::string& getFilePath() const { return FilePath; }
  void Update() override;

 protected:
  virtual void ShowPreview() {}
  std::string FilePath;
};

// Owns its stream.
class TRestorePreviewStreamShowFace : public TRestorePreviewShowFace {
 public:
  void SetPreviewStream(std::string Stream) { PreviewStream = std::move(Stream); }
  const std::string& getPreviewStream() const { return PreviewStream; }

 protected:
  std::string PreviewStream;
};

// The thumbnail; the page draws it fitted with a margin.
class TRestorePreviewPictureFace : public TRestorePreviewStreamShowFace {
 protected:
  void ShowPreview() override;
};

// The text page: the stream read as UTF-8 up to its first NUL, invalid sequences dropped
// (no code page is guessed). When that text is shorter than half of the stream, the file is
// no text and the window says it cannot preview it.
class TRestorePreviewTextFace : public TRestorePreviewStreamShowFace {
 protected:
  void ShowPreview() override;
};

class TRestorePreviewExeIconFace : public TRestorePreviewStreamShowFace {
 protected:
  void ShowPreview() override;
};

class TRestorePreviewWordFace : public TRestorePreviewShowFace {
 public:
  void SetWordText(const std::string& Text) { WordText = Text; }
  const std::string& getText() const { return WordText; }

 protected:
  void ShowPreview() override;
  std::string WordText;
};

// The column count, then rows of cells ("<Excel_Row>", "<Excel_Col>", "<Excel_Empty>").
class TRestorePreviewExcelFace : public TRestorePreviewShowFace {
 public:
  void SetExcelText(const std::string& Text) { ExcelText = Text; }
  const std::string& getText() const { return ExcelText; }

 protected:
  void ShowPreview() override;
  std::string ExcelText;
};

// Entries split at "<FileList>", fields at "<FileInfo>"; only entries of four fields show.
class TRestorePreviewZipFace : public TRestorePreviewShowFace {
 public:
  void SetZipText(const std::string& Text) { ZipText = Text; }
  const std::string& getText() const { return ZipText; }

 protected:
  void ShowPreview() override;
  std::string ZipText;
};

// Version, description, copyright; anything but three fields shows three empty values.
class TRestorePreviewExeDetailFace : public TRestorePreviewShowFace {
 public:
  void SetExeText(const std::string& Text) { ExeText = Text; }
  const std::string& getText() const { return ExeText; }

 protected:
  void ShowPreview() override;
  std::string ExeText;
};

// Title, artist, album, year; anything but four fields shows four empty values.
class TRestorePreviewMusicFace : public TRestorePreviewShowFace {
 public:
  void SetMusicText(const std::string& Text) { MusicText = Text; }
  const std::string& getText() const { return MusicText; }

 protected:
  void ShowPreview() override;
  std::string MusicText;
};

}  // namespace stow::ui
