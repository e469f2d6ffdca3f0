// The preview builders: kinds, the thumbnail fit, text, Word, Excel and zip texts in the
// exact forms the preview window splits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/date_time.h"
#include "core/shared_helpers.h"
#include "restore/preview/excel_text.h"
#include "restore/preview/ooxml_package.h"
#include "restore/preview/preview_util.h"
#include "restore/preview/rar_file_list.h"
#include "restore/preview/word_text.h"
#include "restore/preview/zip_listing.h"
#include "support/office_fixtures.h"
#include "support/preview_fixtures.h"
#include "support/rar_writer.h"
#include "support/test_support.h"

namespace stow::restore::preview {
namespace {

using namespace stow::test::preview;
using test::TempDir;

// Runs the preview builders on generated files and compares their output with the exact strings
// expected, separators included. Word and Excel cases mostly open a package from memory and pass
// it to the text reader, while the rest go through MyPreviewUtil with a path, whose extension can
// choose the reader. Archive, program and music texts put <FileInfo> between fields, and archive
// lists put <FileList> between items. Input that cannot be read must end in empty text, markers or
// no value, not in an exception. The picture builder is shared state, so the test that installs
// one also removes it.
std::string WordOf(const std::string& docx) {
  TOoxmlPackage package;
  if (!package.OpenBytes(docx)) return "<not a package>";
  return ReadWordText(package);
}

// The marker keeps a package that failed to open apart from one that opened but gave no text,
// which several cases expect as "".
std::string ExcelOf(const std::string& xlsx) {
  TOoxmlPackage package;
  if (!package.OpenBytes(xlsx)) return "<not a package>";
  return ReadExcelText(package);
}

// ---- kinds

TEST(PreviewKind, ExtensionsDecideLowerCasedAndOnlyTheLastCounts) {
  // The flags follow the order of the checks in the loop. A rar also counts as a compressed file,
  // so its row sets two. In backup.tar.gz only gz counts, and the dot in folder.zip/README belongs
  // to the folder, so that file has no extension.
  struct Case {
    const char* path;
    bool picture, doc, excel, compress, rar, exe, music;
  } cases[] = {
      {"/a/photo.JPG", true, false, false, false, false, false, false},
      {"/a/x.wmf", true, false, false, false, false, false, false},
      {"/a/x.TIF", true, false, false, false, false, false, false},
      {"/a/report.DOCX", false, true, false, false, false, false, false},
      {"/a/old.doc", false, true, false, false, false, false, false},
      {"/a/t.xls", false, false, true, false, false, false, false},
      {"/a/t.xlsx", false, false, true, false, false, false, false},
      {"/a/p.zip", false, false, false, true, false, false, false},
      {"/a/p.RAR", false, false, false, true, true, false, false},
      {"/a/setup.exe", false, false, false, false, false, true, false},
      {"/a/s.mp3", false, false, false, false, false, false, true},
      {"/a/s.wma", false, false, false, false, false, false, true},
      {"/a/backup.tar.gz", false, false, false, false, false, false, false},
      {"/a/README", false, false, false, false, false, false, false},
      {"/a/folder.zip/README", false, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(MyPictureUtil::getIsPictureFile(c.path), c.picture);
    EXPECT_EQ(MyPreviewUtil::getIsDocFile(c.path), c.doc);
    EXPECT_EQ(MyPreviewUtil::getIsExcelFile(c.path), c.excel);
    EXPECT_EQ(MyPreviewUtil::getIsCompressFile(c.path), c.compress);
    EXPECT_EQ(MyPreviewUtil::getIsRarFile(c.path), c.rar);
    EXPECT_EQ(MyPreviewUtil::getIsExeFile(c.path), c.exe);
    EXPECT_EQ(MyPreviewUtil::getIsMusicFile(c.path), c.music);
  }
}

// A marker stands in for an empty value so that a field stays visible once the texts are joined; a
// value with content passes unchanged.
TEST(PreviewKind, EmptyValuesBecomeTheirMarkers) {
  EXPECT_EQ(MyPreviewUtil::getExcelValue(""), "<Excel_Empty>");
  EXPECT_EQ(MyPreviewUtil::getExeDes(""), "<Exe_Empty>");
  EXPECT_EQ(MyPreviewUtil::getMusicDes(""), "<Music_Empty>");
  EXPECT_EQ(MyPreviewUtil::getMusicDes("x"), "x");
}

// ---- thumbnail fit

TEST(FindPreviewPoint, FitsKeepingProportionNeverEnlargingAndCentres) {
  // Output is x, y, width, height. For 1000 x 500 in 464 x 312 the height becomes 500 * 464 / 1000
  // = 232 and y becomes (312 - 232) / 2 = 40. Divisions round down: 929 x 625 fits by width as 464
  // x 312 and by height as 463 x 312, and the second is expected. With the last input flag set, a
  // side that fills its box loses 10 pixels at each end, so 464 becomes 444 and 312 becomes 292,
  // while a height of 232 already has room and stays.
  struct Case {
    TInputParams in;
    TOutputParams out;
  } cases[] = {
      {{1000, 500, 464, 312, false}, {0, 40, 464, 232}},   // wide: width-fitted
      {{100, 80, 464, 312, false}, {182, 116, 100, 80}},   // small: kept, centred
      {{500, 1000, 464, 312, false}, {154, 0, 156, 312}},  // tall: height-fitted
      {{929, 625, 464, 312, false}, {0, 0, 463, 312}},     // both fit, same shape: the tie gives the height-fitted
      {{1000, 500, 464, 312, true}, {10, 40, 444, 232}},   // margin taken from the width only
      {{464, 312, 464, 312, true}, {10, 10, 444, 292}},
      {{1, 50000000, 464, 312, false}, {231, 0, 1, 312}},  // a side that shrinks to nothing stays 1 pixel
      // 40000000 x 464 does not fit 32 bits: no overflow, the same rule.
      {{100000, 40000000, 464, 312, false}, {231, 0, 1, 312}},
      {{40000000, 100000, 464, 312, false}, {0, 155, 464, 1}},
      {{0, 80, 464, 312, false}, {0, 0, 0, 0}},  // nothing to place
      {{100, 80, 464, 0, false}, {0, 0, 0, 0}},
      {{-5, 80, 464, 312, false}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The suffix is needed to tell cases apart, since 1000x500 is tried both with and without the
    // margin.
    SCOPED_TRACE(std::to_string(c.in.SourceWidth) + "x" + std::to_string(c.in.SourceHeigh) +
                 (c.in.IsKeepSpace ? " keep" : ""));
    TOutputParams out = MyPictureUtil::FindPreviewPoint(c.in);
    EXPECT_EQ(out.ShowX, c.out.ShowX);
    EXPECT_EQ(out.ShowY, c.out.ShowY);
    EXPECT_EQ(out.ShowWidth, c.out.ShowWidth);
    EXPECT_EQ(out.ShowHeigh, c.out.ShowHeigh);
  }
}

TEST(PreviewPicture, ComesFromTheInstalledBuilderAndNeverThrows) {
  // Holds only while no builder is installed, so a test that ran earlier in the same process must
  // not leave one behind.
  EXPECT_FALSE(MyPictureUtil::getPreviewStream("/x.png"));
  MyPictureUtil::SetPreviewPictureBuilder([](const std::string& path) -> std::optional<std::string> {
    // An exception from the builder must reach the caller as no value, just like a builder that
    // returns none.
    if (path == "/throw.png") throw std::runtime_error("decoder");
    return "jpeg of " + path;
  });
  EXPECT_EQ(MyPictureUtil::getPreviewStream("/x.png").value_or(""), "jpeg of /x.png");
  EXPECT_FALSE(MyPictureUtil::getPreviewStream("/throw.png"));
  // An empty function uninstalls the builder. Calling an empty std::function throws, so it has to
  // be tested for before use.
  MyPictureUtil::SetPreviewPictureBuilder({});
  EXPECT_FALSE(MyPictureUtil::getPreviewStream("/x.png"));
}

// ---- text

TEST(TextPreview, HoldsTheWholeFileUpToOneMebibyte) {
  TempDir dir;
  const std::string exact = dir.Sub("exact.txt"), over = dir.Sub("over.txt");
  // The bound is inclusive: 1048576 bytes are shown whole, and one byte more gives no stream at
  // all rather than a cut text.
  const std::string bytes = test::Bytes(1048576, 7);
  test::WriteFile(exact, bytes);
  test::WriteFile(over, bytes + "x");
  EXPECT_TRUE(MyPreviewUtil::getIsTextPreview(exact));
  EXPECT_EQ(MyPreviewUtil::getTextPreview(exact).value_or(""), bytes);
  EXPECT_FALSE(MyPreviewUtil::getIsTextPreview(over));
  EXPECT_FALSE(MyPreviewUtil::getTextPreview(over));
  test::WriteFile(dir.Sub("empty"), "");
  // The fallback "none" shows that an empty file still yields a stream, one with no bytes in it.
  EXPECT_EQ(MyPreviewUtil::getTextPreview(dir.Sub("empty")).value_or("none"), "");
}

TEST(TextPreview, MissingFolderOrPipeGivesNoStream) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.Sub("pipe").c_str(), 0600), 0);
  // None of the three is a regular file. A size check alone would not be enough, as a folder or a
  // pipe can report a small size.
  for (const std::string& path : {dir.Sub("missing"), dir.path(), dir.Sub("pipe")}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(MyPreviewUtil::getIsTextPreview(path));
    // A pipe with no writer would hold a blocking reader for ever.
    EXPECT_FALSE(MyPreviewUtil::getTextPreview(path));
  }
}

// ---- Word

TEST(WordText, TwoPageDocumentGivesItsFirstPage) {
  TempDir dir;
  test::WriteFile(dir.Sub("two.docx"), TwoPageDocx());
  // The closing \r belongs to the second paragraph, which was complete before the page ended.
  EXPECT_EQ(MyPreviewUtil::getWordText(dir.Sub("two.docx")), "First page, line one\rLine two\r");
}

TEST(WordText, PageEndsAtTheFirstPageOrSectionBreak) {
  // A sectPr inside a paragraph ends a section, but how the next section starts is told by that
  // next section's own sectPr, which comes later in the XML. One without a type means a new page.
  // The two section cases below therefore differ only in the final sectPr, and the reader cannot
  // settle the break at the paragraph where it seems to occur.
  const std::string sect_next = "<w:sectPr/>";
  const std::string sect_cont = "<w:sectPr><w:type w:val=\"continuous\"/></w:sectPr>";
  // In the expected text \r closes a paragraph once something follows it: another paragraph or a
  // page break. The last paragraph of a document gets none, and neither does one cut by a break
  // inside it, hence "A\rB1" against "A\rB\r". A line break becomes \v and a column break leaves
  // no trace.
  struct Case {
    const char* name;
    std::string body;
    std::string text;
  } cases[] = {
      {"no break: the whole text, no CR at the end", Para("A") + Para("B"), "A\rB"},
      {"page break inside a paragraph keeps what comes before it",
       Para("A") + "<w:p><w:r><w:t>B1</w:t><w:br w:type=\"page\"/><w:t>B2</w:t></w:r></w:p>", "A\rB1"},
      {"laid-out page start", Para("A") + Para("B") + "<w:p><w:r><w:lastRenderedPageBreak/><w:t>C</w:t></w:r></w:p>",
       "A\rB\r"},
      {"section ending in a paragraph, next section on a new page",
       Para("A") + "<w:p><w:pPr>" + sect_next + "</w:pPr><w:r><w:t>B</w:t></w:r></w:p>" + Para("C") + sect_next,
       "A\rB\r"},
      {"next section continuous: no page break",
       Para("A") + "<w:p><w:pPr>" + sect_next + "</w:pPr><w:r><w:t>B</w:t></w:r></w:p>" + Para("C") + sect_cont,
       "A\rB\rC"},
      {"paragraph that starts a page",
       Para("A") + Para("B") + "<w:p><w:pPr><w:pageBreakBefore/></w:pPr><w:r><w:t>C</w:t></w:r></w:p>", "A\rB\r"},
      {"the first paragraph starting a page is no break",
       "<w:p><w:pPr><w:pageBreakBefore/></w:pPr><w:r><w:t>A</w:t></w:r></w:p>" + Para("B"), "A\rB"},
      {"switched-off page start is no break",
       Para("A") + "<w:p><w:pPr><w:pageBreakBefore w:val=\"0\"/></w:pPr><w:r><w:t>B</w:t></w:r></w:p>", "A\rB"},
      {"column and line breaks are no page breaks",
       "<w:p><w:r><w:t>x</w:t><w:tab/><w:t>y</w:t><w:br/><w:t>z</w:t><w:br w:type=\"column\"/><w:t>!</w:t></w:r></w:p>",
       "x\ty\vz!"},
      {"empty paragraphs stay", Para("A") + "<w:p/>" + Para("B"), "A\r\rB"},
      {"text boxes, deleted text and field codes are not page text",
       "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:drawing><w:txbxContent>" + Para("box") +
           "</w:txbxContent></w:drawing></w:r><w:del><w:r><w:delText>gone</w:delText></w:r></w:del>"
           "<w:r><w:instrText>PAGE</w:instrText></w:r><w:r><w:t>b</w:t></w:r></w:p>",
       "ab"},
      {"table cells are paragraphs",
       "<w:tbl><w:tr><w:tc>" + Para("c1") + "</w:tc><w:tc>" + Para("c2") + "</w:tc></w:tr></w:tbl>" + Para("after"),
       "c1\rc2\rafter"},
      {"a page break first: page 1 is empty", "<w:p><w:r><w:br w:type=\"page\"/><w:t>A</w:t></w:r></w:p>", ""},
      {"escapes and non-ASCII text", Para("a &amp; b &lt; \xC3\xA9") , "a & b < \xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each body is wrapped into a full document part and packed, so the cases also pass through
    // the package and relationship lookup.
    EXPECT_EQ(WordOf(DocxBytes(DocumentXml(c.body))), c.text);
  }
}

TEST(WordText, OtherPrefixAndMainPartFoundThroughTheRelationship) {
  // Elements must be recognised by namespace, not by the usual w prefix. The part is also stored
  // as word/main.xml, so a reader that assumed a fixed part name would find nothing.
  const std::string xml = std::string("<?xml version=\"1.0\"?><x:document xmlns:x=\"") + kWordNs +
                          "\"><x:body><x:p><x:r><x:t>hello</x:t></x:r></x:p></x:body></x:document>";
  EXPECT_EQ(WordOf(DocxBytes(xml, "word/main.xml")), "hello");
}

TEST(WordText, DocumentTypeDeclarationIsRefusedAndNoEntityExpanded) {
  // The paragraph holds nothing but the two references, so expanding either entity would show up
  // as text.
  const std::string xml = std::string("<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY e \"boom\">"
                                      "<!ENTITY f SYSTEM \"file:///etc/passwd\">]><w:document xmlns:w=\"") +
                          kWordNs + "\"><w:body>" + Para("&e;&f;") + "</w:body></w:document>";
  EXPECT_EQ(WordOf(DocxBytes(xml)), "");
}

TEST(WordText, LegacyOrBrokenFilesGiveEmptyText) {
  TempDir dir;
  // The kinds test accepts .doc as a Word file, yet this content is no zip package. The result is
  // empty text, the same as for a missing file or a folder.
  test::WriteFile(dir.Sub("old.doc"), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'));
  EXPECT_EQ(MyPreviewUtil::getWordText(dir.Sub("old.doc")), "");
  EXPECT_EQ(MyPreviewUtil::getWordText(dir.Sub("missing.docx")), "");
  EXPECT_EQ(MyPreviewUtil::getWordText(dir.path()), "");
  // A readable zip with no main document part: opening succeeds and the lookup after it finds
  // nothing.
  test::WriteFile(dir.Sub("nodoc.docx"), ZipBytes({{"a.txt", "x"}}));
  EXPECT_EQ(MyPreviewUtil::getWordText(dir.Sub("nodoc.docx")), "");
}

TEST(WordText, LongPartIsReadUpToItsBoundAndTextIsCapped) {
  // A body far past the part bound (compressed to little): page 1 comes from its start.
  std::string filler;
  while (filler.size() < kMaxXmlPartSize + (1u << 20)) filler += Para(std::string(1000, 'f'));
  // Reading stops at the part bound, so the XML breaks off in the middle of the filler. The reader
  // must still return the page it had completed, not reject the part as malformed.
  EXPECT_EQ(WordOf(DocxBytes(DocumentXml(Para("start") + "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>" + filler))),
            "start\r");
  // Without a break the text stops at its cap, on a character boundary.
  std::string wide;
  while (wide.size() < 2 * kMaxWordText) wide += Para(std::string(999, 'w') + "\xC3\xA9");
  std::string text = WordOf(DocxBytes(DocumentXml(wide)));
  // Each paragraph adds 999 + 2 bytes and a \r, so the cap can fall anywhere in one. The lower
  // limit shows the text was filled to within 8 bytes of the cap. 0xC3 is the first byte of the
  // two-byte letter; ending on it would mean that letter was split.
  EXPECT_LE(text.size(), kMaxWordText);
  EXPECT_GT(text.size(), kMaxWordText - 8);
  EXPECT_NE(static_cast<unsigned char>(text.back()), 0xC3);
}

TEST(OoxmlPackage, TooManyEntriesIsRefused) {
  std::vector<RawEntry> entries;
  // The <= makes one entry more than the limit. Dropping the last leaves exactly
  // kMaxPackageEntries, which must still open.
  for (int64_t i = 0; i <= kMaxPackageEntries; ++i) entries.push_back({"p" + std::to_string(i), ""});
  std::vector<RawEntry> fewer(entries.begin(), entries.end() - 1);
  TOoxmlPackage many, enough;
  EXPECT_FALSE(many.OpenBytes(RawZip(entries)));
  EXPECT_TRUE(enough.OpenBytes(RawZip(fewer)));
}

TEST(OoxmlPackage, PartIsInflatedOnlyUpToItsBound) {
  TOoxmlPackage package;
  ASSERT_TRUE(package.OpenBytes(ZipBytes({{"Big/Part.xml", std::string(100000, 'x')}})));
  // Part names match whatever their case. A bound below the part's size cuts the result to 1000
  // bytes instead of failing, so callers have to cope with a partial part.
  EXPECT_EQ(package.ReadPart("big/part.xml", 1000).value_or("").size(), 1000u);
  EXPECT_EQ(package.ReadPart("Big/Part.xml", 1 << 20).value_or("").size(), 100000u);
  EXPECT_FALSE(package.ReadPart("other.xml", 1000));
}

TEST(OoxmlPackage, RelationshipTargetsStayInsideThePackage) {
  TOoxmlPackage package;
  // Targets are resolved from the folder of the source part, here xl/. Two ".." steps from there
  // climb above the package root and give "", and so does an external target. A leading slash
  // starts at the root and is dropped. "./sheets/../s1.xml" folds to xl/s1.xml.
  std::string rels = std::string("<Relationships xmlns=\"") + kRelsNs + "\">" +
                     "<Relationship Id=\"a\" Type=\"x/up\" Target=\"../../etc/passwd\"/>" +
                     "<Relationship Id=\"b\" Type=\"x/ext\" Target=\"http://host/\" TargetMode=\"External\"/>" +
                     "<Relationship Id=\"c\" Type=\"x/abs\" Target=\"/word/doc.xml\"/>" +
                     "<Relationship Id=\"d\" Type=\"x/rel\" Target=\"./sheets/../s1.xml\"/></Relationships>";
  // The package holds the relationship part alone; neither the workbook nor the targets exist. A
  // found target is therefore just a resolved name, and reading it can still fail.
  ASSERT_TRUE(package.OpenBytes(ZipBytes({{"xl/_rels/workbook.xml.rels", rels}})));
  // The second argument is matched against the end of Type, so "/up" finds "x/up". The last lookup
  // leaves it empty and selects by Id.
  EXPECT_EQ(package.FindRelTarget("xl/workbook.xml", "/up"), "");
  EXPECT_EQ(package.FindRelTarget("xl/workbook.xml", "/ext"), "");
  EXPECT_EQ(package.FindRelTarget("xl/workbook.xml", "/abs"), "word/doc.xml");
  EXPECT_EQ(package.FindRelTarget("xl/workbook.xml", "", "d"), "xl/s1.xml");
}

// ---- Excel

std::string Row(const std::vector<std::string>& cells) {
  // The row mark comes before the cells and the column mark after each one, the last included:
  // Row({"a", ""}) gives <Excel_Row>a<Excel_Col><Excel_Empty><Excel_Col>.
  std::string out = "<Excel_Row>";
  for (const std::string& c : cells) out += (c.empty() ? "<Excel_Empty>" : c) + "<Excel_Col>";
  return out;
}

TEST(ExcelText, EightByFiftySheetGivesFiveColumnsAndThirtyRows) {
  TempDir dir;
  test::WriteFile(dir.Sub("t.xlsx"), EightByFiftyXlsx());
  // The text opens with the number of columns shown, here 8 cut to 5; 50 rows are likewise cut to
  // 30.
  std::string expected = "5";
  for (int r = 1; r <= 30; ++r) {
    std::vector<std::string> cells;
    for (int c = 1; c <= 5; ++c) {
      // Repeats the pattern of the fixture sheet: numbers in column 2, an inline string in C3 and
      // gaps where row plus column is a multiple of 7, such as row 2, column 5. A change to the
      // fixture must be made here too.
      std::string text = c == 2 ? std::to_string(r) : "r" + std::to_string(r) + "c" + std::to_string(c);
      if (r == 3 && c == 3) text = "inline";
      if ((r + c) % 7 == 0) text.clear();
      cells.push_back(text);
    }
    expected += Row(cells);
  }
  EXPECT_EQ(MyPreviewUtil::getExcelText(dir.Sub("t.xlsx")), expected);
}

TEST(ExcelText, CellsAreReadFromA1WhereverTheUsedRangeBegins) {
  // Used range C3:J52 (8 x 50): the counts come from it, the cells from A1.
  std::string rows = "<row r=\"1\">" + Cell("A1", "inlineStr", "<is><t>a1</t></is>") + "</row>" + "<row r=\"3\">" +
                     Cell("C3", "inlineStr", "<is><t>c3</t></is>") + "</row>";
  std::string text = ExcelOf(XlsxBytes({{"worksheets/sheet1.xml", SheetXml("C3:J52", rows)}}));
  // The value of C3 lands in the third row and third column, so the start of the range does not
  // shift the cells.
  std::string expected = "5" + Row({"a1", "", "", "", ""}) + Row({"", "", "", "", ""}) + Row({"", "", "c3", "", ""});
  for (int r = 4; r <= 30; ++r) expected += Row({"", "", "", "", ""});
  EXPECT_EQ(text, expected);
}

TEST(ExcelText, FirstSheetComesFromTheWorkbookNotFromPartNames) {
  // The sheet listed first is stored under the later part name. Choosing by name, with sheet1.xml
  // first, would give "second".
  std::string first = SheetXml("A1", "<row r=\"1\">" + Cell("A1", "inlineStr", "<is><t>first</t></is>") + "</row>");
  std::string second = SheetXml("A1", "<row r=\"1\">" + Cell("A1", "inlineStr", "<is><t>second</t></is>") + "</row>");
  EXPECT_EQ(ExcelOf(XlsxBytes({{"worksheets/sheet2.xml", first}, {"worksheets/sheet1.xml", second}})),
            "1" + Row({"first"}));
}

TEST(ExcelText, CellKindsGiveTheirTexts) {
  // Numbers are shown with 15 significant digits, so 0.10000000000000001 becomes 0.1 and the
  // 18-digit integer turns to exponent form. Type s is an index into the shared strings counted
  // from 0: 1 gives "one", while 99, -1 and "x" give an empty cell. Rich text runs are joined and
  // the phonetic rPh text is left out. The cell without a reference follows C3 and so takes D3.
  std::string rows = "<row r=\"1\">" + Cell("A1", "", "<v>0.10000000000000001</v>") + Cell("B1", "b", "<v>1</v>") +
                     Cell("C1", "b", "<v>0</v>") + Cell("D1", "e", "<v>#DIV/0!</v>") +
                     Cell("E1", "str", "<f>A1</f><v>calc</v>") + "</row><row r=\"2\">" +
                     Cell("A2", "", "<v>1E3</v>") + Cell("B2", "", "<v>-2.5</v>") + Cell("C2", "", "<v>123456789012345678</v>") +
                     Cell("D2", "s", "<v>1</v>") + Cell("E2", "s", "<v>99</v>") + "</row><row r=\"3\">" +
                     Cell("A3", "s", "<v>-1</v>") + Cell("B3", "s", "<v>x</v>") +
                     Cell("C3", "inlineStr", "<is><r><t>ri</t></r><r><t>ch</t></r><rPh><t>no</t></rPh></is>") +
                     "<c><v>7</v></c><c r=\"E3\"/></row>";
  EXPECT_EQ(ExcelOf(XlsxBytes({{"worksheets/sheet1.xml", SheetXml("A1:E3", rows)}}, {"zero", "one"})),
            "5" + Row({"0.1", "True", "False", "#DIV/0!", "calc"}) +
                Row({"1000", "-2.5", "1.23456789012346e+17", "one", ""}) + Row({"", "", "rich", "7", ""}));
}

TEST(ExcelText, WithoutStoredRangeTheCellsPresentGiveIt) {
  // The cells span B2:C3, which gives two columns and two rows. Reading still begins at A1, so the
  // result covers A1:B2 and of the three values only B2 appears.
  std::string rows = "<row r=\"2\">" + Cell("B2", "", "<v>1</v>") + Cell("C2", "", "<v>2</v>") + "</row><row r=\"3\">" +
                     Cell("B3", "", "<v>3</v>") + "</row>";
  EXPECT_EQ(ExcelOf(XlsxBytes({{"worksheets/sheet1.xml", SheetXml("", rows)}})),
            "2" + Row({"", ""}) + Row({"", "1"}));
  // A sheet with no cells still counts as one empty cell rather than as no text.
  EXPECT_EQ(ExcelOf(XlsxBytes({{"worksheets/sheet1.xml", SheetXml("", "")}})), "1" + Row({""}));
}

TEST(ExcelText, LegacyOrBrokenFilesGiveEmptyText) {
  TempDir dir;
  test::WriteFile(dir.Sub("old.xls"), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'));
  EXPECT_EQ(MyPreviewUtil::getExcelText(dir.Sub("old.xls")), "");
  EXPECT_EQ(MyPreviewUtil::getExcelText(dir.Sub("missing.xlsx")), "");
  // Both inputs open as packages. The first workbook names no sheet, and the second sheet is
  // refused for its document type declaration.
  EXPECT_EQ(ExcelOf(ZipBytes({{"xl/workbook.xml", "<workbook/>"}})), "");
  EXPECT_EQ(ExcelOf(XlsxBytes({{"worksheets/sheet1.xml", "<!DOCTYPE w [<!ENTITY e \"x\">]><worksheet/>"}})), "");
}

// ---- zip

TEST(ZipText, TopLevelEntriesWithTheEmptyItemOfASkippedOne) {
  TempDir dir;
  const std::time_t t = 1600000000;  // an even second: DOS times keep two-second steps
  test::WriteFile(dir.Sub("p.zip"), ZipBytes({{"a.txt", "hello", t}, {"docs/", "", t}, {"docs/b.txt", "inner", t}}));
  const std::string date = core::MyRegionUtil::ReadRemoteTimeStr(core::UnixToDateTime(t, false));
  // The fields are name, size, date and kind, with 0 for a file and -1 for a folder, whose closing
  // slash is dropped. The entry docs/b.txt is left out because it lies deeper, but the separator
  // before it has been written, so the text ends in <FileList>. Code that splits this text must
  // expect an empty last item.
  EXPECT_EQ(MyPreviewUtil::getCompressText(dir.Sub("p.zip")),
            "a.txt<FileInfo>5<FileInfo>" + date + "<FileInfo>0<FileList>docs<FileInfo>0<FileInfo>" + date +
                "<FileInfo>-1<FileList>");
}

TEST(ZipText, FoldersOnlyInsidePathsDoNotAppear) {
  TempDir dir;
  // A backslash separates folders just as a slash does, so win\deep.txt is skipped as well. The
  // order matters: x/y.txt is skipped before anything is listed and leaves no separator in front,
  // while the skipped last entry leaves one at the end.
  test::WriteFile(dir.Sub("p.ZIP"), ZipBytes({{"x/y.txt", "1"}, {"top.txt", "22"}, {"win\\deep.txt", "3"}}));
  std::string text = MyPreviewUtil::getCompressText(dir.Sub("p.ZIP"));
  EXPECT_EQ(text.substr(0, 21), "top.txt<FileInfo>2<Fi");
  EXPECT_EQ(text.substr(text.size() - 21), "<FileInfo>0<FileList>");
  EXPECT_EQ(text.find("x<FileInfo>"), std::string::npos);
}

TEST(ZipText, SizesAreSixtyFourBit) {
  TempDir dir;
  // The third value is the size the archive declares, 5 * 2^30, though only three bytes are
  // stored. Kept in 32 bits it would shrink to 1073741824.
  test::WriteFile(dir.Sub("big.zip"), RawZip({{"huge.bin", "abc", 5368709120ull}, {"small.txt", "abc"}}));
  std::string text = MyPreviewUtil::getZipText(dir.Sub("big.zip"));
  const std::string date = core::MyRegionUtil::ReadRemoteTimeStr(core::UnixToDateTime(
      [] {
        std::tm tm{};
        // Years count from 1900 and months from 0, so this is 15 June 2020, 12:30 local time, and
        // -1 lets mktime work out daylight saving. It has to agree with the time RawZip writes.
        tm.tm_year = 120, tm.tm_mon = 5, tm.tm_mday = 15, tm.tm_hour = 12, tm.tm_min = 30, tm.tm_isdst = -1;
        return std::mktime(&tm);
      }(),
      false));
  EXPECT_EQ(text, "huge.bin<FileInfo>5368709120<FileInfo>" + date + "<FileInfo>0<FileList>small.txt<FileInfo>3<FileInfo>" +
                      date + "<FileInfo>0");
}

TEST(ZipText, EntriesAndTextAreBounded) {
  TempDir dir;
  std::vector<RawEntry> many;
  for (int64_t i = 0; i < kMaxListEntries + 10; ++i) many.push_back({"f" + std::to_string(i), ""});
  test::WriteFile(dir.Sub("many.zip"), RawZip(many));
  std::string text = MyPreviewUtil::getZipText(dir.Sub("many.zip"));
  // The marks on both sides pin the whole name; without them f9 would also be found inside f99.
  EXPECT_NE(text.find("<FileList>f" + std::to_string(kMaxListEntries - 1) + "<FileInfo>"), std::string::npos);
  EXPECT_EQ(text.find("<FileList>f" + std::to_string(kMaxListEntries) + "<FileInfo>"), std::string::npos);

  std::vector<RawEntry> long_names;
  // A hundred names of about 60000 bytes come to some 6 MB, so the limit on the text is reached
  // long before the limit on entries.
  for (int i = 0; i < 100; ++i) long_names.push_back({std::to_string(i) + std::string(60000, 'n'), ""});
  test::WriteFile(dir.Sub("long.zip"), RawZip(long_names));
  text = MyPreviewUtil::getZipText(dir.Sub("long.zip"));
  EXPECT_LE(text.size(), kMaxListText);
  // One item is shorter than 70000 bytes, so the list stopped only when the next item no longer
  // fitted. The check after this one shows that it stopped between items, not inside one.
  EXPECT_GT(text.size(), kMaxListText - 70000);
  EXPECT_EQ(text.substr(text.size() - 11), "<FileInfo>0");
}

TEST(ZipText, BrokenOrMissingArchiveGivesWhatWasListed) {
  TempDir dir;
  test::WriteFile(dir.Sub("bad.zip"), "PK not a zip");
  EXPECT_EQ(MyPreviewUtil::getCompressText(dir.Sub("bad.zip")), "");
  EXPECT_EQ(MyPreviewUtil::getCompressText(dir.Sub("missing.zip")), "");
  EXPECT_EQ(MyPreviewUtil::getCompressText(dir.path() + "/"), "");
}

// ---- rar

TEST(RarText, TopLevelEntriesOfBothFormatsWithoutTraceOfDeeperOnes) {
  TempDir dir;
  const std::vector<test::RarEntry> entries = test::SampleRarEntries();  // a.txt, docs/, docs/b.txt
  const std::string date = core::MyRegionUtil::ReadRemoteTimeStr(core::UnixToDateTime(entries[0].mtime, false));
  // Unlike the zip text for the same kind of content, there is no <FileList> at the end: the
  // skipped docs/b.txt leaves nothing behind. Both rar formats must give this same string.
  const std::string expected = "a.txt<FileInfo>5<FileInfo>" + date + "<FileInfo>0<FileList>docs<FileInfo>0<FileInfo>" +
                               date + "<FileInfo>-1";
  test::WriteFile(dir.Sub("s4.rar"), test::MakeRar4(entries));
  test::WriteFile(dir.Sub("s5.RAR"), test::MakeRar5(entries));
  EXPECT_EQ(MyPreviewUtil::getCompressText(dir.Sub("s4.rar")), expected);
  EXPECT_EQ(MyPreviewUtil::getCompressText(dir.Sub("s5.RAR")), expected);
}

TEST(RarText, DirectoryWithASizeIsListedAsAFile) {
  TempDir dir;
  // The third value marks "big" as a directory and the last gives it 12 bytes. An entry counts as
  // a folder only when its size is 0 as well, so the kind here is 0 and not -1.
  test::WriteFile(dir.Sub("d.rar"), test::MakeRar4({{"big", "", true, 1623752430, 12}, {"top.bin", "xyz"}}));
  std::string text = MyPreviewUtil::getRarText(dir.Sub("d.rar"));
  EXPECT_EQ(text.substr(0, 19), "big<FileInfo>12<Fil");
  EXPECT_EQ(text.find("<FileInfo>-1"), std::string::npos) << text;
  EXPECT_NE(text.find("<FileList>top.bin<FileInfo>3<FileInfo>"), std::string::npos) << text;
}

TEST(RarText, MissingLibraryOrArchiveListsNothing) {
  TempDir dir;
  test::WriteFile(dir.Sub("s.rar"), test::MakeRar4(test::SampleRarEntries()));
  // The archive is a good one, so the empty list can only come from the library path, which does
  // not exist.
  EXPECT_EQ(TRarFileReadList(dir.Sub("s.rar")).get(dir.Sub("no/librarlist.so")), "");
  EXPECT_EQ(MyPreviewUtil::getRarText(dir.Sub("missing.rar")), "");
  // The extension picks the rar reader and the content is not examined for another format; under a
  // .zip name the same bytes would list a.txt.
  test::WriteFile(dir.Sub("zip.rar"), ZipBytes({{"a.txt", "x"}}));
  EXPECT_EQ(MyPreviewUtil::getCompressText(dir.Sub("zip.rar")), "");
}

// ---- executables

TEST(ExeText, VersionDescriptionAndCopyrightWithMarkersForEmptyOnes) {
  TempDir dir;
  test::VersionSpec no_copyright;
  no_copyright.Strings = {{"FileVersion", "1.0"}, {"FileDescription", ""}};
  test::WriteFile(dir.Sub("tool.exe"), test::TestExe());
  test::WriteFile(dir.Sub("bare.exe"), test::TestExeWithoutResources());
  test::WriteFile(dir.Sub("partial.exe"), test::MakePe({{16, 1, 0x409, test::VersionResource(no_copyright)}}));
  EXPECT_EQ(MyPreviewUtil::getExeText(dir.Sub("tool.exe")),
            "2.3.4.5<FileInfo>Stowhaven test tool<FileInfo>\xC2\xA9 2024 Test");
  // With no version resource the whole text is empty, not three markers, so a caller can tell "no
  // version data" from "some fields blank".
  EXPECT_EQ(MyPreviewUtil::getExeText(dir.Sub("bare.exe")), "");
  EXPECT_EQ(MyPreviewUtil::getExeText(dir.Sub("partial.exe")), "1.0<FileInfo><Exe_Empty><FileInfo><Exe_Empty>");
  EXPECT_EQ(MyPreviewUtil::getExeText(dir.Sub("missing.exe")), "");
}

TEST(ExeIcon, FirstIconAsAnIconFileOrNothing) {
  TempDir dir;
  test::WriteFile(dir.Sub("tool.exe"), test::TestExe());
  test::WriteFile(dir.Sub("bare.exe"), test::TestExeWithoutResources());
  std::optional<std::string> icon = MyPreviewUtil::getExeIconStream(dir.Sub("tool.exe"));
  ASSERT_TRUE(icon);
  // The length 6 is passed because the literal starts with a NUL, which would otherwise end the
  // string at once. The bytes are three 16-bit values, low byte first: reserved 0, type 1 for an
  // icon, and one image.
  EXPECT_EQ(icon->substr(0, 6), std::string("\0\0\1\0\1\0", 6)) << "an icon file of one image";
  EXPECT_FALSE(MyPreviewUtil::getExeIconStream(dir.Sub("bare.exe")));
  EXPECT_FALSE(MyPreviewUtil::getExeIconStream(dir.Sub("missing.exe")));
}

// ---- music

TEST(MusicText, TagsOfMp3AndWmaByExtension) {
  TempDir dir;
  // Title, artist, album and year are always four fields here, even for a missing file, where the
  // exe text would be "".
  const std::string empty = "<Music_Empty><FileInfo><Music_Empty><FileInfo><Music_Empty><FileInfo><Music_Empty>";
  test::WriteFile(dir.Sub("tagged.mp3"), test::TestMp3());
  test::WriteFile(dir.Sub("plain.mp3"), test::TestMp3WithoutTag());
  test::WriteFile(dir.Sub("tiny.mp3"), "TAG");
  test::WriteFile(dir.Sub("song.WMA"), test::TestWma());
  test::WriteFile(dir.Sub("song-as.mp3"), test::TestWma());
  // Holds mp3 content under another extension. Its tags are read, so the mp3 reader also serves
  // names that are neither mp3 nor wma.
  test::WriteFile(dir.Sub("tagged.ogg"), test::TestMp3());
  struct Case {
    std::string file, text;
  } cases[] = {
      {"tagged.mp3", "Blue Song<FileInfo>Ann<FileInfo>Caf\xC3\xA9 Days<FileInfo>1999"},
      {"plain.mp3", empty},
      {"tiny.mp3", empty},
      {"missing.mp3", empty},
      {"song.WMA", "Night Drive<FileInfo>Kay<FileInfo>Roads<FileInfo>2004"},
      {"song-as.mp3", empty},  // the extension chooses the reader
      {"tagged.ogg", "Blue Song<FileInfo>Ann<FileInfo>Caf\xC3\xA9 Days<FileInfo>1999"},
      {"missing.wma", empty},
  };
  for (const Case& c : cases) EXPECT_EQ(MyPreviewUtil::getMusicText(dir.Sub(c.file)), c.text) << c.file;
}

}  // namespace
}  // namespace stow::restore::preview
