// Damaged files through every reader: cut at every 64-byte step, and with bytes flipped at
// random (seeded, the same on every run), in the file and in the XML inside a package.
// Nothing may crash, hang or throw; what comes out is not looked at. (The rar reader loads
// and frees its library on every call, which sets the pace here.)
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "restore/preview/preview_util.h"
#include "support/office_fixtures.h"
#include "support/preview_fixtures.h"
#include "support/rar_writer.h"
#include "support/test_support.h"

namespace stow::restore::preview {
namespace {

namespace px = test::preview;

// The readers get the file whatever its kind, so a damaged document also reaches the MP3 and RAR
// readers. Results are dropped; a crash or a thrown exception is what fails a test.
void ThroughEveryReader(const std::string& path) {
  MyPreviewUtil::getWordText(path);
  MyPreviewUtil::getExcelText(path);
  MyPreviewUtil::getZipText(path);
  MyPreviewUtil::getRarText(path);
  MyPreviewUtil::getExeText(path);
  MyPreviewUtil::getExeIconStream(path);
  MyPreviewUtil::getMp3Text(path);
  MyPreviewUtil::getWmaText(path);
  if (MyPreviewUtil::getIsTextPreview(path)) MyPreviewUtil::getTextPreview(path);
}

// Holds a section break inside a paragraph, a table, a page break hint and a closing section, so
// the damage meets more of the Word structure than plain paragraphs give.
std::string SectionsBody() {
  return px::Para("A") + "<w:p><w:pPr><w:sectPr/></w:pPr><w:r><w:t>B</w:t><w:tab/><w:br/></w:r></w:p>" +
         "<w:tbl><w:tr><w:tc>" + px::Para("cell") + "</w:tc></w:tr></w:tbl>" +
         "<w:p><w:r><w:lastRenderedPageBreak/><w:t>C</w:t></w:r></w:p><w:sectPr/>";
}

std::vector<std::pair<std::string, std::string>> Fixtures() {
  return {
      {"two_pages.docx", px::TwoPageDocx()},
      {"sections.docx", px::DocxBytes(px::DocumentXml(SectionsBody()))},
      {"eight_by_fifty.xlsx", px::EightByFiftyXlsx()},
      {"listing.zip", px::ZipBytes({{"a.txt", "hello"}, {"docs/", ""}, {"docs/b.txt", "inner"}})},
      {"raw.zip", px::RawZip({{"huge.bin", "abc", 5368709120ull}, {"d/", ""}, {"d/x", "1"}})},
      {"sample4.rar", test::MakeRar4(test::SampleRarEntries())},
      {"sample5.rar", test::MakeRar5(test::SampleRarEntries())},
      {"tool.exe", test::TestExe()},
      {"tagged.mp3", test::TestMp3()},
      {"song.wma", test::TestWma()},
  };
}

// The bytes come by value, so the fixture stays whole for the next round, while the generator
// comes by reference and moves on. The mask runs from 1 to 255, not 0, so each flip changes the
// byte it hits. An empty input returns early, as the remainder by its size would divide by zero.
std::string Flip(std::string bytes, std::mt19937& random, int flips) {
  if (bytes.empty()) return bytes;
  for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] ^= static_cast<char>(1 + random() % 255);
  return bytes;
}

TEST(PreviewRobustness, FixturesCutAtEverySixtyFourBytes) {
  test::TempDir dir;
  for (const auto& [name, bytes] : Fixtures()) {
    SCOPED_TRACE(name);
    const std::string path = dir.Sub(name);
    for (size_t cut = 0; cut < bytes.size(); cut += 64) {
      test::WriteFile(path, bytes.substr(0, cut));
      ThroughEveryReader(path);
    }
  }
}

TEST(PreviewRobustness, FixturesWithRandomByteFlips) {
  test::TempDir dir;
  // One generator serves the whole table, so adding or reordering fixtures changes the damage done
  // to those after it.
  std::mt19937 random(424242);
  for (const auto& [name, bytes] : Fixtures()) {
    SCOPED_TRACE(name);
    const std::string path = dir.Sub(name);
    // 1 + round % 8 gives one to eight flips, each amount five times in 40 rounds.
    for (int round = 0; round < 40; ++round) {
      test::WriteFile(path, Flip(bytes, random, 1 + round % 8));
      ThroughEveryReader(path);
    }
  }
}

// The XML is damaged before DocxBytes or XlsxBytes wraps it, so the package itself stays whole and
// the damage reaches the XML reading.
TEST(PreviewRobustness, DamagedXmlInsideSoundPackages) {
  test::TempDir dir;
  std::mt19937 random(77);
  const std::string document = px::DocumentXml(SectionsBody() + px::Para("tail"));
  // The stated range A1:H50 is far larger than the one row of three cells that follows, so range
  // and content disagree even before a flip.
  const std::string sheet = px::SheetXml("A1:H50", "<row r=\"1\">" + px::Cell("A1", "s", "<v>0</v>") +
                                                       px::Cell("B1", "inlineStr", "<is><t>i</t></is>") +
                                                       px::Cell("C1", "", "<v>2.5</v>") + "</row>");
  for (int round = 0; round < 100; ++round) {
    const int flips = 1 + round % 6;
    test::WriteFile(dir.Sub("d.docx"), px::DocxBytes(Flip(document, random, flips)));
    ThroughEveryReader(dir.Sub("d.docx"));
    test::WriteFile(dir.Sub("s.xlsx"), px::XlsxBytes({{"worksheets/sheet1.xml", Flip(sheet, random, flips)}},
                                                     {Flip("shared", random, 1), "two"}));
    ThroughEveryReader(dir.Sub("s.xlsx"));
    // Cut XML: a part that ends inside an element.
    test::WriteFile(dir.Sub("c.docx"), px::DocxBytes(document.substr(0, random() % document.size())));
    ThroughEveryReader(dir.Sub("c.docx"));
  }
}

}  // namespace
}  // namespace stow::restore::preview
