/*
 * Holds the state of the preview window and applies queued changes to it. A face for one file
 * compares its path with the view's, fills the fields of its page, raises ContentVersion and tells
 * the observer; the start, stop and status faces make no such comparison. File text arrives as raw
 * bytes and is decoded to UTF-8 here, while sheets, archive listings and file details arrive as
 * text with marker strings and are split into rows and fields. The start face only arms a timer,
 * and TimerFired reveals the progress bar if no stop face came first.
 */
#include "faces/preview_faces.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "core/my_file_path.h"
#include "core/shared_helpers.h"

namespace stow::ui {
namespace {

// Markers inside the texts that the faces carry. Those ending in Empty stand for an empty value
// and are turned back into an empty string before it is shown.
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
  // strtoll sets errno only on failure, so it is cleared first; a number out of range then gives
  // Default. The test of end refuses trailing text: "12x" gives Default, not 12.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(Text.c_str(), &end, 10);
  if (errno != 0 || end != Text.c_str() + Text.size()) return Default;
  return v;
}

// Accepts the two words in any letter case, else a whole number: "TRUE" and "-1" give true, "0"
// gives false, "yes" gives Default.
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
  // There is one piece more than there are separators: "a<FileInfo><FileInfo>b" gives "a", "" and
  // "b", and an empty text gives one empty piece. Sep must not be empty, or start would never
  // advance.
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

// Each byte after the first carries six bits. For 0xE9 the two-byte form applies: 0xC0 | 3 gives
// 0xC3, and 0x80 | 0x29 gives 0xA9. Surrogates are not checked here; LoadUtf16 replaces lone ones
// beforehand.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the well-formed, shortest-form UTF-8 sequence at |i|; 0 when there is none.
size_t Utf8SequenceAt(const std::string& s, size_t i, size_t end) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) return 1;
  size_t len = 0;
  uint32_t min = 0;
  // Two-byte leads begin at 0xC2 because 0xC0 and 0xC1 could only start overlong forms.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, min = 0x10000;
  }
  // Refuses a sequence cut off by |end| before its later bytes are read.
  if (len == 0 || i + len > end) return 0;
  // The mask keeps the payload bits of the lead byte, 0x0F for three bytes. 0xE2 0x82 0xAC starts
  // with 2, becomes 0x82 and ends as 0x20AC.
  uint32_t cp = b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // |min| catches overlong forms: 0xE0 0x80 0x80 decodes to 0, which is below 0x800. Surrogates
  // are refused too, as UTF-8 does not allow them.
  return cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp < 0xE000) ? len : 0;
}

// The Western code page (1252) that legacy text files of this system were written in:
// 0x80-0x9F differ from Latin-1; the five undefined bytes keep their value.
uint32_t Cp1252(unsigned char b) {
  static const uint16_t k80[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  return b >= 0x80 && b < 0xA0 ? k80[b - 0x80] : b;
}

// UTF-16 after its byte-order mark, up to the first NUL character; a lone surrogate
// becomes U+FFFD. |Units| gets the number of code units the stream holds.
std::string LoadUtf16(const std::string& Stream, bool BigEndian, size_t& Kept, size_t& Units) {
  auto unit = [&](size_t k) {
    const auto a = static_cast<unsigned char>(Stream[k]), b = static_cast<unsigned char>(Stream[k + 1]);
    return static_cast<uint32_t>(BigEndian ? (a << 8) | b : (b << 8) | a);
  };
  // The stream must hold at least the two bytes of the mark, which LoadText has checked; the
  // subtraction would wrap otherwise.
  Units = (Stream.size() - 2) / 2;
  std::string out;
  size_t i = 2;
  for (; i + 1 < Stream.size(); i += 2) {
    uint32_t u = unit(i);
    if (u == 0) break;
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < Stream.size()) {
      const uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        // The pair 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        // Steps over one half of the pair, the loop header over the other, so a pair counts as two
        // units in Kept.
        i += 2;
        continue;
      }
    }
    AppendUtf8(out, u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
  }
  Kept = (i - 2) / 2;
  return out;
}

// The stream's text as UTF-8, and whether it is text at all. A byte-order mark selects
// UTF-8 or UTF-16; other text is UTF-8 when it is well formed throughout, else the Western
// code page. The text ends at the first NUL; a stream cut short by that under half of its
// length is taken for no text.
std::string LoadText(const std::string& Stream, bool& IsText) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(Stream[i]); };
  // Must come before the search for a zero byte, because each ASCII character holds one in UTF-16.
  if (Stream.size() >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
    size_t kept = 0, units = 0;
    std::string out = LoadUtf16(Stream, byte(0) == 0xFE, kept, units);
    // Compared in code units, not bytes: of 10 units, a NUL after 4 means no text, after 5 it is
    // still text.
    IsText = kept >= units / 2;
    return out;
  }
  size_t end = Stream.find('\0');
  if (end == std::string::npos) end = Stream.size();
  const size_t begin = end >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF ? 3 : 0;
  bool utf8 = true;
  for (size_t i = begin; i < end && utf8;) {
    const size_t len = Utf8SequenceAt(Stream, i, end);
    utf8 = len != 0;
    // After a broken sequence len is 0, but utf8 is then false and ends the loop.
    i += len;
  }
  std::string out;
  if (utf8 || begin == 3) {
    // A UTF-8 mark with broken sequences: the broken bytes are dropped.
    for (size_t i = begin; i < end;) {
      const size_t len = Utf8SequenceAt(Stream, i, end);
      if (len) out.append(Stream, i, len);
      i += len ? len : 1;
    }
  } else {
    for (size_t i = begin; i < end; ++i) AppendUtf8(out, Cp1252(byte(i)));
  }
  // Measures the decoded text against the raw stream: 10 plain ASCII bytes cut by a NUL after 4
  // give 4 < 5, so no text. An empty stream passes as text.
  IsText = out.size() >= Stream.size() / 2;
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
  // Folding ASCII letters changes no lengths, so an offset found in t is valid in Text as well.
  const std::string t = lower(Text), s = lower(Search);
  // Starting behind the selection moves past the current hit. In "abcABC" with "abc" selected at
  // 0, the search starts at 3 and finds 3; from there it starts at 6, finds nothing and wraps
  // round to 0.
  const size_t start = SelStart + SelLength;
  size_t at = start <= t.size() ? t.find(s, start) : std::string::npos;
  if (at == std::string::npos) at = t.find(s);
  if (at == std::string::npos) return std::nullopt;
  return at;
}

// Does not notify; the caller does that. ContentVersion is raised and not set back to 0, so a
// reader comparing versions notices that the pages were emptied.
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
  ++ContentVersion;
}

// Progress and status are saved around Reset because they belong to the preview run, not to the
// file: a timer armed by the start face must survive the change of file.
void TPreviewView::SetPreviewFile(const std::string& Path) {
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
  // A timer event that arrives after the stop face must not bring the bar back.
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
  // Created on the first call and shared by all the faces.
  static TPreviewView view;
  return view;
}

void TRestoreFilePreviewStartFace::Update() {
  TPreviewView& view = PreviewView();
  view.TimerEnabled = true;
  view.StatusVisible = false;
  view.Changed();
}

// Leaves the status panel alone, so a message shown during the run stays readable after it.
void TRestoreFilePreviewStopFace::Update() {
  TPreviewView& view = PreviewView();
  view.TimerEnabled = false;
  view.ProgressVisible = false;
  view.ProgressMarquee = false;
  view.Changed();
}

void TRestorePreviewShowFace::Update() {
  TPreviewView& view = PreviewView();
  // A result that arrives after the window moved to another file is dropped without notifying the
  // observer.
  if (view.FilePath != FilePath) return;
  ShowPreview();
  // Raised after the page is filled and before Changed, so an observer that compares versions
  // finds the new content.
  ++view.ContentVersion;
  view.Changed();
}

void TRestorePreviewPictureFace::ShowPreview() { PreviewView().PictureStream = PreviewStream; }

void TRestorePreviewTextFace::ShowPreview() {
  TPreviewView& view = PreviewView();
  bool is_text = false;
  view.Text = LoadText(PreviewStream, is_text);
  if (!is_text) {
    // Text cut off early is not shown in part. The status face notifies the observer itself, and
    // Update does so once more after raising ContentVersion.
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
  // The first piece is the column count, the others are rows. With an unreadable count there are
  // no column titles, but the rows are still filled. A row may have more or fewer cells than there
  // are titles.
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
    if (fields.size() != 4) continue;
    TPreviewZipRow row;
    row.Name = fields[0];
    row.Size = ToInt64Def(fields[1], 0);
    row.Date = core::MyRegionUtil::ReadLocalTime(fields[2]);
    // An unreadable flag counts as true, so the size then decides: an entry of 120 bytes is a
    // file, one of 0 bytes a folder.
    row.IsFolder = ToBoolDef(fields[3], true) && row.Size <= 0;
    view.ZipRows.push_back(std::move(row));
  }
}

void TRestorePreviewExeDetailFace::ShowPreview() {
  std::vector<std::string> fields = SplitAll(ExeText, kFileInfo);
  // The lines below index three fields, so any other count is replaced by three empty values and
  // not shown in part.
  if (fields.size() != 3) fields.assign(3, "");
  for (std::string& f : fields)
    if (f == kExeEmpty) f.clear();
  PreviewView().ExeValues = {{"File version", fields[0]}, {"Description", fields[1]}, {"Copyright", fields[2]}};
}

void TRestorePreviewMusicFace::ShowPreview() {
  std::vector<std::string> fields = SplitAll(MusicText, kFileInfo);
  // Four fields are indexed below, so a different count gives four empty values.
  if (fields.size() != 4) fields.assign(4, "");
  for (std::string& f : fields)
    if (f == kMusicEmpty) f.clear();
  PreviewView().MusicValues = {
      {"Title", fields[0]}, {"Artist", fields[1]}, {"Album Title", fields[2]}, {"Year", fields[3]}};
}

// These four differ only in their message. A later one replaces the text of an earlier one, and
// the panel stays until a start face or Reset hides it.
void TSharePreivewBusyFace::Update() { ShowStatus(kPreviewPcBusy); }
void TSharePreivewNotConnFace::Update() { ShowStatus(kPreviewPcNotConn); }
void TSharePreivewNotPreviewEncryptedFace::Update() { ShowStatus(kPreviewNotPreviewEncrypted); }
void TSharePreivewNotPreviewFace::Update() { ShowStatus(kPreviewNotPreview); }

}  // namespace stow::ui
