/*
 * Turns the first worksheet of an opened package into the preview string. ReadExcelText makes a
 * TSheetReader for one call, and its Read finds the sheet through the workbook's relationships,
 * takes the stored used range, fills the small Cells window and writes it out. Shared strings are
 * resolved after the cells are read, because such cells first hold only an index; the string list
 * is then walked once, no further than needed. Rows and columns count from 1 in the sheet and from
 * 0 in Cells.
 */
#include "restore/preview/excel_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "restore/preview/ooxml_package.h"
#include "restore/preview/preview_text.h"

namespace stow::restore::preview {
namespace {

constexpr int32_t kSheetRows = 1048576;
constexpr int32_t kSheetColumns = 16384;

bool Is(const pugi::xml_node& n, const char* local) {
  return n.type() == pugi::node_element && std::strcmp(LocalName(n), local) == 0;
}

// "AB12": column 28, row 12. Letters and digits only, within the sheet's limits.
bool ParseCellRef(const char* s, int32_t& col, int32_t& row) {
  // A cell without an "r" attribute arrives here as null; the false result makes ReadCells count
  // the column instead.
  if (!s) return false;
  int32_t c = 0, r = 0, letters = 0, digits = 0;
  for (; *s && std::isalpha(static_cast<unsigned char>(*s)); ++s) {
    if (++letters > 3) return false;
    // Base 26 without a zero digit: "AB" gives 1, then 1 * 26 + 2 = 28. Three letters reach at
    // most 18278, so c cannot overflow before the limit check below.
    c = c * 26 + (std::toupper(static_cast<unsigned char>(*s)) - 'A' + 1);
  }
  for (; *s && *s >= '0' && *s <= '9'; ++s) {
    if (++digits > 7) return false;
    r = r * 10 + (*s - '0');
  }
  if (*s || letters == 0 || digits == 0 || c > kSheetColumns || r < 1 || r > kSheetRows) return false;
  col = c;
  row = r;
  return true;
}

// Ten digits at most keep v far inside int64_t, so the limit can wait until after the loop. Empty
// text, signs and blanks give nullopt.
std::optional<int64_t> ParseIndex(const std::string& s, int64_t limit) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  int64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + (ch - '0');
  }
  if (v > limit) return std::nullopt;
  return v;
}

// The limit is applied in bytes, and the cut moves back to the start of a UTF-8 character. If a
// two-byte character fills bytes 32766 and 32767, s[32767] is a continuation byte, so n drops to
// 32766 and the whole character goes.
std::string CutCell(std::string s) {
  if (s.size() <= kMaxExcelCellText) return s;
  size_t n = kMaxExcelCellText;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

// The size is tested before each append, so out can pass the limit by one text node; both callers
// trim it with CutCell afterwards.
void AppendValue(std::string& out, const pugi::xml_node& n) {
  for (pugi::xml_node c : n.children())
    if ((c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) && out.size() <= kMaxExcelCellText)
      out += c.value();
}

// A string item: its own text, or the texts of its runs; phonetic hints left out.
std::string RichText(const pugi::xml_node& n) {
  std::string out;
  for (pugi::xml_node c : n.children()) {
    if (Is(c, "t")) {
      AppendValue(out, c);
    } else if (Is(c, "r")) {
      for (pugi::xml_node t : c.children())
        if (Is(t, "t")) AppendValue(out, t);
    }
  }
  return CutCell(std::move(out));
}

// Rounding to 15 digits hides binary noise: a stored "0.10000000000000001" comes out as "0.1".
// Text that is not entirely a finite number is returned unchanged.
std::string NumberText(const std::string& raw) {
  double d = 0;
  const char* end = raw.data() + raw.size();
  auto [p, ec] = std::from_chars(raw.data(), end, d);
  if (ec != std::errc() || p != end || !std::isfinite(d)) return raw;
  // Also catches negative zero, which would otherwise print as "-0".
  if (d == 0) return "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15);
  return std::string(buf, r.ptr);
}

// A shared-string cell leaves ReadCell with Shared and Index set and Text empty;
// ResolveSharedStrings fills Text later. For other cells Text is already final.
struct TCell {
  bool Shared = false;
  int64_t Index = -1;
  std::string Text;
};

class TSheetReader {
 public:
  explicit TSheetReader(TOoxmlPackage& package) : Package(package) {}

  std::string Read() {
    std::string workbook = Package.FindRelTarget("", "/officeDocument");
    if (workbook.empty()) workbook = "xl/workbook.xml";
    std::string sheet = FirstSheetPart(workbook);
    std::optional<std::string> xml = Package.ReadPart(sheet.empty() ? "xl/worksheets/sheet1.xml" : sheet, kMaxXmlPartSize);
    if (!xml) return {};
    // The tree points into xml, which therefore has to be declared first and destroyed last.
    pugi::xml_document doc;
    if (!ParseOoxml(doc, *xml)) return {};
    pugi::xml_node ws = doc.document_element();
    if (!Is(ws, "worksheet")) return {};
    const bool has_dimension = ReadDimension(ws);
    ReadCells(ChildByLocal(ws, "sheetData"), has_dimension);
    if (!has_dimension) {
      // Without the stored used range it is the span of the cells present; an empty
      // sheet's used range is its first cell.
      Columns = MaxCol >= MinCol ? MaxCol - MinCol + 1 : 1;
      Rows = MaxRow >= MinRow ? MaxRow - MinRow + 1 : 1;
    }
    ResolveSharedStrings(workbook);

    // The window bounds also keep the indexes into Cells valid, since a stored range may claim up
    // to 1048576 rows.
    const int32_t columns = std::min<int32_t>(Columns, kMaxExcelColumns);
    const int32_t rows = std::min<int32_t>(Rows, kMaxExcelRows);
    std::string out = std::to_string(columns);
    for (int32_t r = 0; r < rows; ++r) {
      out += kExcelRow;
      for (int32_t c = 0; c < columns; ++c) {
        const std::string& text = Cells[r][c].Text;
        out += text.empty() ? kExcelEmpty : text;
        out += kExcelCol;
      }
    }
    return out;
  }

 private:
  std::string FirstSheetPart(const std::string& workbook) {
    std::optional<std::string> xml = Package.ReadPart(workbook, kMaxSmallPartSize);
    if (!xml) return {};
    pugi::xml_document doc;
    if (!ParseOoxml(doc, *xml)) return {};
    pugi::xml_node first = ChildByLocal(ChildByLocal(doc.document_element(), "sheets"), "sheet");
    // The lookup ignores prefixes, so "id" finds the relationship id written as "r:id" but not
    // "sheetId", whose local name differs.
    const char* id = first ? AttrByLocal(first, "id") : nullptr;
    if (!id || !*id) return {};
    return Package.FindRelTarget(workbook, "", id);
  }

  // Sets Columns and Rows only when the whole reference parses. "B2:D10" gives 4 - 2 + 1 = 3
  // columns and 10 - 2 + 1 = 9 rows; a single "B2" counts as 1 by 1, and reversed corners give the
  // same counts.
  bool ReadDimension(const pugi::xml_node& ws) {
    const char* ref = AttrByLocal(ChildByLocal(ws, "dimension"), "ref");
    if (!ref) return false;
    std::string text = ref;
    size_t colon = text.find(':');
    int32_t c1, r1, c2, r2;
    if (!ParseCellRef(text.substr(0, colon).c_str(), c1, r1)) return false;
    if (colon == std::string::npos) {
      c2 = c1;
      r2 = r1;
    } else if (!ParseCellRef(text.substr(colon + 1).c_str(), c2, r2)) {
      return false;
    }
    Columns = std::abs(c2 - c1) + 1;
    Rows = std::abs(r2 - r1) + 1;
    return true;
  }

  void ReadCells(const pugi::xml_node& data, bool has_dimension) {
    int32_t row_no = 0;
    for (pugi::xml_node row : data.children()) {
      if (!Is(row, "row")) continue;
      std::optional<int64_t> r = ParseIndex(AttrByLocal(row, "r") ? AttrByLocal(row, "r") : "", kSheetRows);
      // A row with a missing, malformed or zero number follows the one before it: after row 4 it
      // becomes row 5.
      row_no = r && *r >= 1 ? static_cast<int32_t>(*r) : row_no + 1;
      if (row_no > kSheetRows) break;
      // Rows are stored in order: with the used range known, nothing past the window matters.
      if (has_dimension && row_no > kMaxExcelRows) break;
      int32_t col_no = 0;
      for (pugi::xml_node c : row.children()) {
        if (!Is(c, "c")) continue;
        int32_t col, ref_row;
        col_no = ParseCellRef(AttrByLocal(c, "r"), col, ref_row) ? col : col_no + 1;
        if (col_no > kSheetColumns) break;
        MinRow = std::min(MinRow, row_no);
        MaxRow = std::max(MaxRow, row_no);
        MinCol = std::min(MinCol, col_no);
        MaxCol = std::max(MaxCol, col_no);
        // Cells outside the window still widen the span above, which Read needs when no used range
        // is stored. A repeated position overwrites the earlier cell.
        if (row_no <= kMaxExcelRows && col_no <= kMaxExcelColumns) Cells[row_no - 1][col_no - 1] = ReadCell(c);
      }
    }
  }

  TCell ReadCell(const pugi::xml_node& c) {
    TCell cell;
    const char* type = AttrByLocal(c, "t");
    // A cell without a type is a number.
    std::string t = type ? type : "n";
    if (t == "inlineStr") {
      cell.Text = RichText(ChildByLocal(c, "is"));
      return cell;
    }
    std::string value;
    AppendValue(value, ChildByLocal(c, "v"));
    value = CutCell(std::move(value));
    if (t == "s") {
      // A malformed index leaves the cell neither shared nor filled, so it is shown as empty.
      std::optional<int64_t> index = ParseIndex(value, INT32_MAX);
      if (index) {
        cell.Shared = true;
        cell.Index = *index;
      }
    } else if (t == "b") {
      cell.Text = value == "1" ? "True" : value == "0" ? "False" : value;
    } else if (t == "n") {
      cell.Text = value.empty() ? value : NumberText(value);
    } else {
      cell.Text = std::move(value);
    }
    return cell;
  }

  void ResolveSharedStrings(const std::string& workbook) {
    // Several cells may use one string, so each index maps to all its cells. The pointers stay
    // valid because Cells is a fixed array that is not resized.
    std::map<int64_t, std::vector<TCell*>> wanted;
    for (auto& row : Cells)
      for (TCell& cell : row)
        if (cell.Shared) wanted[cell.Index].push_back(&cell);
    if (wanted.empty()) return;
    std::string part = Package.FindRelTarget(workbook, "/sharedStrings");
    std::optional<std::string> xml = Package.ReadPart(part.empty() ? "xl/sharedStrings.xml" : part, kMaxXmlPartSize);
    if (!xml) return;
    pugi::xml_document doc;
    if (!ParseOoxml(doc, *xml)) return;
    // An index past the items present stays an empty cell.
    const int64_t last = wanted.rbegin()->first;
    int64_t index = 0;
    for (pugi::xml_node si : doc.document_element().children()) {
      if (!Is(si, "si")) continue;
      auto it = wanted.find(index);
      if (it != wanted.end()) {
        std::string text = RichText(si);
        for (TCell* cell : it->second) cell->Text = text;
      }
      // The map is ordered, so last is the highest index wanted. With 0 and 7 wanted, index
      // becomes 8 after the eighth item and the walk ends.
      if (++index > last) break;
    }
  }

  TOoxmlPackage& Package;
  std::array<std::array<TCell, kMaxExcelColumns>, kMaxExcelRows> Cells;
  int32_t Columns = 1;
  int32_t Rows = 1;
  // Starting with Min above Max marks a sheet in which no cell was seen; Read then takes 1 by 1.
  int32_t MinRow = INT32_MAX, MaxRow = 0, MinCol = INT32_MAX, MaxCol = 0;
};

}  // namespace

// Any exception, such as a failed allocation, ends here as an empty result.
std::string ReadExcelText(TOoxmlPackage& Package) {
  try {
    return TSheetReader(Package).Read();
  } catch (...) {
    return {};
  }
}

}  // namespace stow::restore::preview
