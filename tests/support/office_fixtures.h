#pragma once
// Office files and zip archives for the preview tests and the fuzz seeds, written in
// memory: zips through the zip library, or byte by byte for headers it would not write;
// .docx and .xlsx packages.
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace stow::test::preview {

struct ZipItem {
  std::string name;
  std::string data;
  std::time_t mtime = 0;  // 0: the library's default (now)
};

inline std::string ZipBytes(const std::vector<ZipItem>& items) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* za = zip_open_from_source(buf, ZIP_TRUNCATE, &err);
  zip_source_keep(buf);
  for (const ZipItem& item : items) {
    zip_int64_t idx;
    if (!item.name.empty() && item.name.back() == '/') {
      idx = zip_dir_add(za, item.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      void* copy = std::malloc(item.data.size() + 1);
      std::memcpy(copy, item.data.data(), item.data.size());
      zip_source_t* src = zip_source_buffer(za, copy, item.data.size(), 1);
      idx = zip_file_add(za, item.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    }
    if (item.mtime) zip_file_set_mtime(za, static_cast<zip_uint64_t>(idx), item.mtime, 0);
  }
  zip_close(za);
  zip_source_open(buf);
  zip_stat_t st;
  zip_source_stat(buf, &st);
  std::string out(st.size, '\0');
  zip_source_read(buf, out.data(), st.size);
  zip_source_close(buf);
  zip_source_free(buf);
  zip_error_fini(&err);
  return out;
}

// A zip written byte by byte: stored entries whose central record may state another
// uncompressed size than the data's (in a 64-bit extra field when it needs one).
struct RawEntry {
  std::string name;
  std::string data;
  uint64_t stated_size = UINT64_MAX;  // UINT64_MAX: the data's size
};

inline std::string RawZip(const std::vector<RawEntry>& entries) {
  auto put16 = [](std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
  };
  auto put32 = [&](std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
  };
  std::string local, central;
  const uint32_t dos_time = (12u << 11) | (30u << 5);           // 12:30:00
  const uint32_t dos_date = ((2020u - 1980u) << 9) | (6u << 5) | 15u;  // 2020-06-15
  for (const RawEntry& e : entries) {
    const uint32_t offset = static_cast<uint32_t>(local.size());
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    const uint64_t size = e.stated_size == UINT64_MAX ? e.data.size() : e.stated_size;
    const bool wide = size >= 0xFFFFFFFFu;
    put32(local, 0x04034b50);
    put16(local, 20);
    put16(local, 0);
    put16(local, 0);
    put16(local, dos_time);
    put16(local, dos_date);
    put32(local, crc);
    put32(local, static_cast<uint32_t>(e.data.size()));
    put32(local, static_cast<uint32_t>(e.data.size()));
    put16(local, static_cast<uint32_t>(e.name.size()));
    put16(local, 0);
    local += e.name;
    local += e.data;

    put32(central, 0x02014b50);
    put16(central, 45);
    put16(central, wide ? 45 : 20);
    put16(central, 0);
    put16(central, 0);
    put16(central, dos_time);
    put16(central, dos_date);
    put32(central, crc);
    put32(central, static_cast<uint32_t>(e.data.size()));
    put32(central, wide ? 0xFFFFFFFFu : static_cast<uint32_t>(size));
    put16(central, static_cast<uint32_t>(e.name.size()));
    put16(central, wide ? 12 : 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += e.name;
    if (wide) {
      put16(central, 0x0001);
      put16(central, 8);
      put32(central, static_cast<uint32_t>(size & 0xFFFFFFFFu));
      put32(central, static_cast<uint32_t>(size >> 32));
    }
  }
  std::string out = local + central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint32_t>(entries.size() & 0xFFFF));
  put16(out, static_cast<uint32_t>(entries.size() & 0xFFFF));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, static_cast<uint32_t>(local.size()));
  put16(out, 0);
  return out;
}

inline constexpr char kRelsNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr char kOfficeDocumentRel[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr char kWordNs[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr char kSheetNs[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr char kDocRelsNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A relationship list: (id, type suffix, target).
inline std::string Rels(const std::vector<std::vector<std::string>>& rels) {
  std::string out = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"") + kRelsNs + "\">";
  for (const auto& r : rels)
    out += "<Relationship Id=\"" + r[0] + "\" Type=\"" + kDocRelsNs + "/" + r[1] + "\" Target=\"" + r[2] + "\"/>";
  return out + "</Relationships>";
}

// A paragraph of one run holding Text.
inline std::string Para(const std::string& text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

inline std::string DocumentXml(const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document xmlns:w=\"") + kWordNs +
         "\"><w:body>" + body + "</w:body></w:document>";
}

// A .docx whose main part (at DocumentPart) holds DocumentXml; the package relationship
// points at it.
inline std::string DocxBytes(const std::string& document_xml, const std::string& document_part = "word/document.xml") {
  return ZipBytes({{"[Content_Types].xml",
                    "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                    "content-types\"><Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
                   {"_rels/.rels", Rels({{"rId1", "officeDocument", document_part}})},
                   {document_part, document_xml}});
}

// The two-page document of the tests: page 1 is "First page, line one" CR "Line two" CR.
inline std::string TwoPageDocx() {
  return DocxBytes(DocumentXml(Para("First page, line one") + Para("Line two") +
                               "<w:p><w:r><w:br w:type=\"page\"/></w:r><w:r><w:t>Second page</w:t></w:r></w:p>" +
                               Para("More of page two")));
}

// A cell: <c r="Ref" t="Type"> with Inner.
inline std::string Cell(const std::string& ref, const std::string& type, const std::string& inner) {
  return "<c r=\"" + ref + "\"" + (type.empty() ? "" : " t=\"" + type + "\"") + ">" + inner + "</c>";
}

inline std::string SheetXml(const std::string& dimension, const std::string& rows) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"") + kSheetNs +
         "\" xmlns:r=\"" + kDocRelsNs + "\">" +
         (dimension.empty() ? "" : "<dimension ref=\"" + dimension + "\"/>") + "<sheetData>" + rows +
         "</sheetData></worksheet>";
}

inline std::string SharedStringsXml(const std::vector<std::string>& items) {
  std::string out = std::string("<?xml version=\"1.0\"?><sst xmlns=\"") + kSheetNs + "\">";
  for (const std::string& s : items) out += "<si><t>" + s + "</t></si>";
  return out + "</sst>";
}

// An .xlsx: the sheets in workbook order, each with its part name; the parts are stored
// in the reverse order, and the first sheet is not "sheet1.xml" unless named so.
struct SheetPart {
  std::string part;  // below xl/, such as "worksheets/sheet2.xml"
  std::string xml;
};

inline std::string XlsxBytes(const std::vector<SheetPart>& sheets, const std::vector<std::string>& shared = {}) {
  std::string workbook = std::string("<?xml version=\"1.0\"?><workbook xmlns=\"") + kSheetNs + "\" xmlns:r=\"" +
                         kDocRelsNs + "\"><sheets>";
  std::vector<std::vector<std::string>> rels;
  for (size_t i = 0; i < sheets.size(); ++i) {
    const std::string id = "rId" + std::to_string(i + 1);
    workbook += "<sheet name=\"S" + std::to_string(i + 1) + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"" +
                id + "\"/>";
    rels.push_back({id, "worksheet", sheets[i].part});
  }
  workbook += "</sheets></workbook>";
  if (!shared.empty()) rels.push_back({"rIdS", "sharedStrings", "sharedStrings.xml"});
  std::vector<ZipItem> items = {{"_rels/.rels", Rels({{"rId1", "officeDocument", "xl/workbook.xml"}})},
                                {"xl/workbook.xml", workbook},
                                {"xl/_rels/workbook.xml.rels", Rels(rels)}};
  if (!shared.empty()) items.push_back({"xl/sharedStrings.xml", SharedStringsXml(shared)});
  for (auto it = sheets.rbegin(); it != sheets.rend(); ++it) items.push_back({"xl/" + it->part, it->xml});
  return ZipBytes(items);
}

// Column letters of a 1-based column number.
inline std::string ColumnName(int col) {
  std::string out;
  for (; col > 0; col = (col - 1) / 26) out.insert(out.begin(), static_cast<char>('A' + (col - 1) % 26));
  return out;
}

// The 8 x 50 sheet of the tests: every cell holds "r<row>c<col>" as a shared string,
// except that the cells of column B are numbers (row number), the cells where row + col
// is a multiple of 7 are missing, and row 3 column C is an inline string "inline".
inline std::string EightByFiftyXlsx() {
  std::vector<std::string> shared;
  std::string rows;
  for (int r = 1; r <= 50; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 1; c <= 8; ++c) {
      const std::string ref = ColumnName(c) + std::to_string(r);
      if ((r + c) % 7 == 0) continue;
      if (c == 2) {
        rows += Cell(ref, "", "<v>" + std::to_string(r) + "</v>");
      } else if (r == 3 && c == 3) {
        rows += Cell(ref, "inlineStr", "<is><t>inline</t></is>");
      } else {
        rows += Cell(ref, "s", "<v>" + std::to_string(shared.size()) + "</v>");
        shared.push_back("r" + std::to_string(r) + "c" + std::to_string(c));
      }
    }
    rows += "</row>";
  }
  return XlsxBytes({{"worksheets/sheet1.xml", SheetXml("A1:H50", rows)}}, shared);
}

}  // namespace stow::test::preview
