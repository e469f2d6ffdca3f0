/*
 * Feeds the preview window: worker results arrive as faces, are decoded from raw streams or
 * marker-separated text, and end up as plain fields of the shared TPreviewView. SetPreviewFile
 * names the file on display, and content faces for any other path are dropped, so it must run
 * before its results arrive. ShowPreview fills in the content for one kind of file, while the
 * common Update does the path check, raises ContentVersion and notifies. Start, stop and status
 * faces bypass the path check and drive only the timer, progress bar and message.
 */
#include "ui/model/preview_faces.h"

#include <cerrno>
#include <cstdlib>

#include "core/my_file_path.h"
#include "core/shared_helpers.h"

namespace stow::ui {
namespace {

constexpr char kExcelRow[] = "<Excel_Row>";
constexpr char kExcelCol[] = "<Excel_Col>";
constexpr char kExcelEmpty[] = "<Excel_Empty>";
constexpr char kFileList[] = "<FileList>";
constexpr char kFileInfo[] = "<FileInfo>";
constexpr char kExeEmpty[] = "<Exe_Empty>";
constexpr char kMusicEmpty[] = "<Music_Empty>";

// The whole text as a number, or the default.
int64_t ToInt64Def(const std::string& Text, int64_t Default) {
  if (Text.empty()) return Default;
  // strtoll sets errno on overflow but does not clear it, so it is zeroed first. The end check
  // rejects trailing characters: "12x" gives the default, not 12.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(Text.c_str(), &end, 10);
  if (errno != 0 || end != Text.c_str() + Text.size()) return Default;
  return v;
}

// Accepts "true" and "false" in any ASCII case, or a whole number where nonzero is true; anything
// else gives the default.
bool ToBoolDef(const std::string& Text, bool Default) {
  std::string lower;
  for (char c : Text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "true") return true;
  if (lower == "false") return false;
  if (lower.empty()) return Default;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(lower.c_str(), &end, 10);
  if (errno != 0 || end != lower.c_str() + lower.size()) return Default;
  return v != 0;
}

// Pieces between Sep, empty ones kept (the field counts of the faces need them).
std::vector<std::string> SplitAll(const std::string& s, const std::string& Sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(Sep, start);
    if (at == std::string::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + Sep.size();
  }
}

// The stream's text as UTF-8: up to its first NUL, a leading byte-order mark left out, and
// every byte that does not start a complete, shortest-form sequence dropped.
std::string LoadText(const std::string& Stream) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(Stream[i]); };
  size_t end = Stream.find('\0');
  if (end == std::string::npos) end = Stream.size();
  size_t i = end >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF ? 3 : 0;
  std::string out;
  out.reserve(end - i);
  while (i < end) {
    const unsigned char b = byte(i);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t min = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, min = 0x10000;
    }
    // The length is checked before any continuation byte is read, so a sequence cut off at the end
    // is not read past it.
    bool ok = len != 0 && i + len <= end;
    // Masks off the length bits of the lead byte: for len 2, 0x7F >> 2 = 0x1F keeps its five
    // payload bits.
    uint32_t cp = len ? b & (0x7F >> len) : 0;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Rejects overlong forms, surrogates and values beyond Unicode. E0 80 80 decodes to 0, which
    // is below the minimum 0x800, so it is refused.
    ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp < 0xE000);
    if (ok) {
      out.append(Stream, i, len);
      i += len;
    } else {
      // Skips one byte only, so a valid character right after a bad lead byte is still found: E2
      // 41 keeps the "A".
      ++i;  // dropped
    }
  }
  return out;
}

void ShowStatus(const char* Text) {
  TPreviewView& view = PreviewView();
  view.StatusText = Text;
  view.StatusVisible = true;
  view.Changed();
}

}  // namespace

std::optional<size_t> PreviewFindNext(const std::string& Text, const std::string& Search, size_t SelStart,
                                      size_t SelLength) {
  if (Search.empty()) return std::nullopt;
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  const std::string t = lower(Text), s = lower(Search);
  // Starts behind the current selection and wraps to the top. In "abcabc", searching "ABC" with
  // 0..3 selected finds 3; with 3..6 selected it wraps to 0. Only ASCII letters are folded, so
  // offsets in the lowered copy match the original text.
  const size_t start = SelStart + SelLength;
  size_t at = start <= t.size() ? t.find(s, start) : std::string::npos;
  if (at == std::string::npos) at = t.find(s);
  if (at == std::string::npos) return std::nullopt;
  return at;
}

void TPreviewView::Reset() {
  TimerEnabled = false;
  ProgressVisible = false;
  ProgressMarquee = false;
  StatusVisible = false;
  StatusText.clear();
  FilePath.clear();
  PictureStream.clear();
  Text.clear();
  WordText.clear();
  ExcelColumns.clear();
  ExcelRows.clear();
  ZipRows.clear();
  ExeValues.clear();
  MusicValues.clear();
  ExeIconStream.clear();
  // Counted up rather than reset, so the number differs from the one before and the emptied
  // content counts as new.
  ++ContentVersion;
}

void TPreviewView::SetPreviewFile(const std::string& Path) {
  // Reset also clears the progress and status fields, which belong to the running preview and not
  // to the file, so they are carried across it.
  const bool timer = TimerEnabled, progress = ProgressVisible, marquee = ProgressMarquee;
  const bool status = StatusVisible;
  std::string status_text = StatusText;
  Reset();
  TimerEnabled = timer;
  ProgressVisible = progress;
  ProgressMarquee = marquee;
  StatusVisible = status;
  StatusText = std::move(status_text);
  FilePath = Path;
  Changed();
}

void TPreviewView::TimerFired() {
  // A stop face may have been applied before the timer event arrived; the bar must then stay
  // hidden.
  if (!TimerEnabled) return;
  TimerEnabled = false;
  ProgressMarquee = true;
  ProgressVisible = true;
  Changed();
}

void TPreviewView::Changed() {
  if (Observer) Observer->PreviewStatusChanged();
}

TPreviewView& PreviewView() {
  static TPreviewView view;
  return view;
}

void TRestoreFilePreviewStartFace::Update() {
  TPreviewView& view = PreviewView();
  view.TimerEnabled = true;
  view.StatusVisible = false;
  view.Changed();
}

void TRestoreFilePreviewStopFace::Update() {
  TPreviewView& view = PreviewView();
  view.TimerEnabled = false;
  view.ProgressVisible = false;
  view.ProgressMarquee = false;
  view.Changed();
}

void TRestorePreviewShowFace::Update() {
  TPreviewView& view = PreviewView();
  // A result for a file that is no longer selected arrives late and is ignored, so it cannot
  // overwrite the current one.
  if (view.FilePath != FilePath) return;
  ShowPreview();
  ++view.ContentVersion;
  view.Changed();
}

void TRestorePreviewPictureFace::ShowPreview() { PreviewView().PictureStream = PreviewStream; }

void TRestorePreviewTextFace::ShowPreview() {
  TPreviewView& view = PreviewView();
  view.Text = LoadText(PreviewStream);
  // What is left of a file that is no text is short: under half of its bytes.
  if (view.Text.size() < PreviewStream.size() / 2) {
    view.Text.clear();
    TSharePreivewNotPreviewFace().Update();
  }
}

void TRestorePreviewExeIconFace::ShowPreview() { PreviewView().ExeIconStream = PreviewStream; }

void TRestorePreviewWordFace::ShowPreview() { PreviewView().WordText = WordText; }

void TRestorePreviewExcelFace::ShowPreview() {
  TPreviewView& view = PreviewView();
  view.ExcelColumns.clear();
  view.ExcelRows.clear();
  std::vector<std::string> pieces = core::MySplitStr::getList(ExcelText, kExcelRow);
  if (pieces.empty()) return;
  // The first piece is the column count and the rest are rows; an unreadable count gives no
  // headings, but the rows are still filled.
  const int64_t count = ToInt64Def(pieces[0], 0);
  // The builder never writes more than five; a peer's text is not trusted further.
  for (int64_t i = 1; i <= count && i <= 64; ++i) view.ExcelColumns.push_back("Column " + std::to_string(i));
  for (size_t r = 1; r < pieces.size(); ++r) {
    std::vector<std::string> cells = core::MySplitStr::getList(pieces[r], kExcelCol);
    for (std::string& cell : cells)
      if (cell == kExcelEmpty) cell.clear();
    view.ExcelRows.push_back(std::move(cells));
  }
}

void TRestorePreviewZipFace::ShowPreview() {
  TPreviewView& view = PreviewView();
  view.ZipRows.clear();
  for (const std::string& piece : core::MySplitStr::getList(ZipText, kFileList)) {
    std::vector<std::string> fields = SplitAll(piece, kFileInfo);
    // Splitting keeps empty fields, so a piece with any other count is malformed and is skipped
    // without losing the other rows.
    if (fields.size() != 4) continue;
    TPreviewZipRow row;
    row.Name = fields[0];
    row.Size = ToInt64Def(fields[1], 0);
    row.Date = core::MyRegionUtil::ReadLocalTime(fields[2]);
    // A missing flag counts as a folder, but a positive size overrules it: "true" with size 120 is
    // listed as a file.
    row.IsFolder = ToBoolDef(fields[3], true) && row.Size <= 0;
    view.ZipRows.push_back(std::move(row));
  }
}

void TRestorePreviewExeDetailFace::ShowPreview() {
  std::vector<std::string> fields = SplitAll(ExeText, kFileInfo);
  // A wrong field count blanks all values, so the three captions still appear and the indexing
  // below stays in range.
  if (fields.size() != 3) fields.assign(3, "");
  for (std::string& f : fields)
    if (f == kExeEmpty) f.clear();
  PreviewView().ExeValues = {{"File version", fields[0]}, {"Description", fields[1]}, {"Copyright", fields[2]}};
}

void TRestorePreviewMusicFace::ShowPreview() {
  std::vector<std::string> fields = SplitAll(MusicText, kFileInfo);
  // The same fallback as for program details, with four fields.
  if (fields.size() != 4) fields.assign(4, "");
  for (std::string& f : fields)
    if (f == kMusicEmpty) f.clear();
  PreviewView().MusicValues = {
      {"Title", fields[0]}, {"Artist", fields[1]}, {"Album Title", fields[2]}, {"Year", fields[3]}};
}

void TSharePreivewBusyFace::Update() { ShowStatus(kPreviewPcBusy); }
void TSharePreivewNotConnFace::Update() { ShowStatus(kPreviewPcNotConn); }
void TSharePreivewNotPreviewEncryptedFace::Update() { ShowStatus(kPreviewNotPreviewEncrypted); }
void TSharePreivewNotPreviewFace::Update() { ShowStatus(kPreviewNotPreview); }

}  // namespace stow::ui
