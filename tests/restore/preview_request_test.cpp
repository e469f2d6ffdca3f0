// Previews of backed-up files through the preview queue's handling: the kind by extension,
// the local reader on a destination folder, and the faces that reach the preview window.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/change_queue.h"
#include "core/my_file_path.h"
#include "core/password_suffix.h"
#include "network/peer_model.h"
#include "network/socket_util.h"
#include "platform/socket.h"
#include "transfer/net_transfer.h"
#include "restore/workers/preview_request.h"
#include "restore/engines/restore_conn_cache.h"
#include "restore/restore_ops_fixture.h"
#include "restore/queue/restore_queue.h"
#include "support/storage_host_process.h"
#include "support/held_queue.h"
#include "support/office_fixtures.h"
#include "support/preview_fixtures.h"
#include "support/rar_writer.h"
#include "support/test_support.h"
#include "support/tls_peer.h"
#include "transfer/data_cipher.h"
#include "faces/preview_faces.h"

#ifdef STOW_TEST_THUMBNAILS
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include "platform/image/thumbnail.h"
#include "restore/preview/preview_util.h"
#endif

#ifdef STOW_TEST_THUMBNAILS
// Scales the expected count of picture requests below: with thumbnails the golden table has two
// more pictures, so 1 + 2 * 1 = 3 requests, else 1.
#define STOW_THUMBNAIL_ROWS 1
#else
#define STOW_THUMBNAIL_ROWS 0
#endif

namespace stow::test {
namespace {

constexpr char kPassword[] = "s3cret";
constexpr char kMyComputer[] = "My Computer";

// Most significant byte first, the order PNG uses: 60000 is 0xEA60 and becomes 00 00 EA 60.
std::string Be32(uint32_t v) {
  std::string out;
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
  return out;
}

// The checksum covers the type and the data but not the length, and the length counts the data
// alone, so an empty IEND chunk has length 0 and still a checksum over its four type bytes.
std::string PngChunk(const std::string& type, const std::string& data) {
  std::string body = type + data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return Be32(static_cast<uint32_t>(data.size())) + body + Be32(static_cast<uint32_t>(crc));
}

// A PNG whose header claims a picture far over any bound, with no pixel data.
std::string HugePngHeader() {
  // The five bytes after width and height are bit depth 8, colour type 2 and three zeros; the
  // explicit length is needed because a plain literal would end at the first zero. A full decode
  // would mean 3.6 billion pixels.
  std::string ihdr = Be32(60000) + Be32(60000) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) + PngChunk("IEND", "");
}

// Works in place on its own copy, so the length stays the same: the 14 bytes of the notes row are
// still 14 after encryption.
std::string Encrypted(std::string plain) {
  transfer::CopyFileUtil::Encrypt(plain.data(), static_cast<int32_t>(plain.size()), kPassword);
  return plain;
}

#ifdef STOW_TEST_THUMBNAILS
std::string EncodeImage(int w, int h, const char* format) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.write(img);
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

std::string ImageSize(const std::string& bytes) {
  QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  QSize size = reader.size();
  return std::string(reader.format().constData()) + " " + std::to_string(size.width()) + "x" +
         std::to_string(size.height());
}
#endif

// What one face tells the window, in one line.
std::string Describe(core::TChangeInfo* change) {
  using namespace ui;
  auto path = [](TRestorePreviewShowFace* f) { return " " + f->getFilePath(); };
  // The casts run in turn and the first match wins. A kind not known here ends as "other", so an
  // unexpected face fails the comparison instead of passing unseen.
  if (auto* f = dynamic_cast<TRestorePreviewPictureFace*>(change)) {
#ifdef STOW_TEST_THUMBNAILS
    return "picture" + path(f) + " " + ImageSize(f->getPreviewStream());
#else
    return "picture" + path(f) + " " + std::to_string(f->getPreviewStream().size());
#endif
  }
  if (auto* f = dynamic_cast<TRestorePreviewTextFace*>(change)) {
    // Size and first 16 bytes are enough to tell a whole text from a cut one, without putting a 1
    // MiB text into a failure message.
    const std::string& s = f->getPreviewStream();
    return "text" + path(f) + " " + std::to_string(s.size()) + " " + s.substr(0, 16);
  }
  if (auto* f = dynamic_cast<TRestorePreviewExeIconFace*>(change))
    return "icon" + path(f) + " " + std::to_string(f->getPreviewStream().size());
  if (auto* f = dynamic_cast<TRestorePreviewWordFace*>(change)) return "word" + path(f) + " " + f->getText();
  if (auto* f = dynamic_cast<TRestorePreviewExcelFace*>(change)) return "excel" + path(f) + " " + f->getText();
  if (auto* f = dynamic_cast<TRestorePreviewZipFace*>(change)) {
    // The date is local time as stored; the rows are what matters here.
    std::string rows;
    // Items that split into anything but four fields are left out, and the third field, the date,
    // is skipped. A file of five bytes gives "a.txt|5|0", a folder "docs|0|-1".
    for (const std::string& item : core::MySplitStr::getList(f->getText(), "<FileList>")) {
      std::vector<std::string> fields = core::MySplitStr::getList(item, "<FileInfo>");
      if (fields.size() == 4) rows += " " + fields[0] + "|" + fields[1] + "|" + fields[3];
    }
    return "zip" + path(f) + rows;
  }
  if (auto* f = dynamic_cast<TRestorePreviewExeDetailFace*>(change)) return "exe" + path(f) + " " + f->getText();
  if (auto* f = dynamic_cast<TRestorePreviewMusicFace*>(change)) return "music" + path(f) + " " + f->getText();
  if (dynamic_cast<TSharePreivewNotPreviewFace*>(change)) return "not preview";
  if (dynamic_cast<TSharePreivewNotPreviewEncryptedFace*>(change)) return "not preview encrypted";
  if (dynamic_cast<TSharePreivewBusyFace*>(change)) return "busy";
  if (dynamic_cast<TSharePreivewNotConnFace*>(change)) return "not connected";
  if (dynamic_cast<TRestoreFilePreviewStartFace*>(change)) return "start";
  if (dynamic_cast<TRestoreFilePreviewStopFace*>(change)) return "stop";
  return "other";
}

// One backed-up file of the golden table: its name, bytes, whether its item is encrypted,
// and the faces a preview of it gives.
struct PreviewRow {
  std::string name;
  std::string data;
  // Makes Store add the encryption suffix and the request carry the password. It does not encrypt:
  // data must already have gone through Encrypted.
  bool encrypted = false;
  std::vector<std::string> faces;  // with "@" for the backed-up path
};

std::vector<PreviewRow> GoldenRows() {
  using namespace stow::test::preview;
  // Exactly 1 MiB is the largest text shown: big.txt passes at 1048576 bytes and bigger.txt, one
  // byte more, does not.
  const std::string mib(1048576, 'a');
  const std::string exe_text = "2.3.4.5<FileInfo>Stowhaven test tool<FileInfo>\xC2\xA9 2024 Test";
  // Only the top level is listed: docs/b.txt adds no row of its own, whether the archive is a ZIP
  // or a RAR.
  const std::string zip_rows = " a.txt|5|0 docs|0|-1";
  // Besides the file kinds, the rows cover an extension in capitals, a name with two dots, a name
  // with none, and encrypted files, of which only the text is shown.
  std::vector<PreviewRow> rows = {
      {"big.txt", mib, false, {"text @ 1048576 aaaaaaaaaaaaaaaa"}},
      {"bigger.txt", mib + "a", false, {"not preview"}},
      {"huge.png", HugePngHeader(), false, {"not preview"}},
      {"list.zip", ZipBytes({{"a.txt", "hello"}, {"docs/", ""}, {"docs/b.txt", "bee"}}), false, {"zip @" + zip_rows}},
      {"list.rar", MakeRar4(SampleRarEntries()), false, {"zip @" + zip_rows}},
      {"two.docx", TwoPageDocx(), false, {"word @ First page, line one\rLine two\r"}},
      {"UPPER.DOCX", TwoPageDocx(), false, {"word @ First page, line one\rLine two\r"}},
      {"legacy.doc", "not a package", false, {"word @ "}},
      {"tool.exe", TestExe(), false, {"exe @ " + exe_text, "icon @ "}},
      {"bare.exe", TestExeWithoutResources(), false, {"exe @ "}},
      {"song.mp3", TestMp3(), false, {"music @ Blue Song<FileInfo>Ann<FileInfo>Caf\xC3\xA9 Days<FileInfo>1999"}},
      {"plain.mp3", TestMp3WithoutTag(), false,
       {"music @ <Music_Empty><FileInfo><Music_Empty><FileInfo><Music_Empty><FileInfo><Music_Empty>"}},
      {"track.wma", TestWma(), false, {"music @ Night Drive<FileInfo>Kay<FileInfo>Roads<FileInfo>2004"}},
      {"secret.docx", Encrypted(TwoPageDocx()), true, {"not preview encrypted"}},
      {"secret.png", Encrypted(HugePngHeader()), true, {"not preview encrypted"}},
      {"notes.txt", Encrypted("ciphered notes"), true, {"text @ 14 ciphered notes"}},
      {"backup.tar.gz", "tar bytes", false, {"text @ 9 tar bytes"}},
      {"README", "no extension", false, {"text @ 12 no extension"}},
  };
  // The sheet's text is long: checked through the face below, here by its start.
  rows.push_back({"sheet.xlsx", EightByFiftyXlsx(), false, {"excel @ 5<Excel_Row>"}});
#ifdef STOW_TEST_THUMBNAILS
  // The wide picture is scaled by 0.464, which takes 1000x500 to 464x232. The small one keeps its
  // size, so it is not enlarged, but it too comes back as JPEG.
  rows.push_back({"wide.jpg", EncodeImage(1000, 500, "jpeg"), false, {"picture @ jpeg 464x232"}});
  rows.push_back({"small.PNG", EncodeImage(100, 80, "png"), false, {"picture @ jpeg 100x80"}});
#endif
  return rows;
}

std::string PathOf(const PreviewRow& row) { return "/home/ann/files/" + row.name; }

// Puts the backed-up path where a face has "@". Faces without one, such as "not preview", carry no
// path and stay as they are.
std::vector<std::string> Expected(const PreviewRow& row) {
  std::vector<std::string> out;
  for (std::string face : row.faces) {
    size_t at = face.find('@');
    if (at != std::string::npos) face.replace(at, 1, PathOf(row));
    out.push_back(face);
  }
  return out;
}

// The faces, with the long sheet and icon texts cut to what the table states.
std::vector<std::string> Comparable(std::vector<std::string> faces, const PreviewRow& row) {
  // A face that starts with the expected text is replaced by that text, so an expected icon, which
  // ends after its path, accepts any size. One that does not match is left whole, and a missing or
  // extra face still shows as a difference in length.
  std::vector<std::string> want = Expected(row);
  for (size_t i = 0; i < faces.size() && i < want.size(); ++i)
    if ((want[i].rfind("excel ", 0) == 0 || want[i].rfind("icon ", 0) == 0) && faces[i].rfind(want[i], 0) == 0)
      faces[i] = want[i];
  return faces;
}

class PreviewRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The preview code hands its faces to this global queue. Here it points at one that holds them
    // until the test takes them, so a face changes the view only when a test calls its Update.
    core::MyFaceChange = &faces_;
#ifdef STOW_TEST_THUMBNAILS
    restore::preview::MyPictureUtil::SetPreviewPictureBuilder(platform::image::MakePreviewThumbnail);
#endif
  }
  void TearDown() override {
    // The pointer is cleared because faces_ dies with this fixture.
    core::MyFaceChange = nullptr;
#ifdef STOW_TEST_THUMBNAILS
    restore::preview::MyPictureUtil::SetPreviewPictureBuilder({});
#endif
  }

  static std::string BackedUpPath(const std::string& name) { return "/home/ann/files/" + name; }
  static std::string Ext() { return core::MyEncrypt::getPasswordExt(kPassword); }

  // Puts the file where a backup to the destination |des| keeps it.
  static void Store(const std::string& des, const PreviewRow& row) {
    std::string stored = core::MyFilePath::getLocalBackupPath(des, BackedUpPath(row.name));
    if (row.encrypted) stored = core::MyFilePath::getEncryptName(stored, Ext());
    PutFile(stored, row.data);
  }

  // Suffix and password are filled in together, and for encrypted rows alone; a plain row gets
  // empty ones.
  template <class TInfo>
  static std::unique_ptr<TInfo> Request(const std::string& from, const PreviewRow& row) {
    auto info = std::make_unique<TInfo>();
    info->SetItemInfo(BackedUpPath(row.name), kMyComputer, from);
    info->SetEncryptedInfo(row.encrypted, row.encrypted ? Ext() : "");
    info->SetPassword(row.encrypted ? kPassword : "");
    return info;
  }

  // Taking the faces empties the queue, so a second call reports just what came since the first.
  std::vector<std::string> Faces() {
    std::vector<std::string> out;
    for (auto& f : faces_.TakeAll()) out.push_back(Describe(f.get()));
    return out;
  }

  std::vector<std::string> PreviewLocal(const std::string& des, const PreviewRow& row) {
    auto info = Request<restore::TLocalRestorePreviewInfo>(des, row);
    // The handle is given a raw pointer, so info has to live until Update returns. The preview is
    // done by then, so the faces can be read right away.
    restore::TRestorePreviewStartHandle handle;
    handle.SetRestorePreviewInfo(info.get());
    handle.Update();
    return Faces();
  }

  HeldQueue<core::TMyFaceChange> faces_;
};

TEST_F(PreviewRequestTest, GoldenTableFromALocalDestination) {
  TempDir dir;
  const std::string des = dir.Sub("des");
  for (const PreviewRow& row : GoldenRows()) {
    SCOPED_TRACE(row.name);
    Store(des, row);
    std::vector<std::string> faces = PreviewLocal(des, row);
    EXPECT_EQ(Comparable(faces, row), Expected(row));
  }
}

// The faces' own reading of the texts: the sheet gives five columns and thirty rows, the
// archive a file and a folder, the picture fits the box as the issue's numbers say.
TEST_F(PreviewRequestTest, FacesReadTheTextsIntoThePages) {
  using namespace stow::test::preview;
  TempDir dir;
  const std::string des = dir.Sub("des");
  // The view is one shared object, so this test resets it for each row and again at the end;
  // otherwise its content would leak into another test.
  ui::TPreviewView& view = ui::PreviewView();
  for (const PreviewRow& row : GoldenRows()) {
    if (row.name != "sheet.xlsx" && row.name != "list.rar" && row.name != "tool.exe" && row.name != "track.wma")
      continue;
    SCOPED_TRACE(row.name);
    Store(des, row);
    auto info = Request<restore::TLocalRestorePreviewInfo>(des, row);
    restore::TRestorePreviewStartHandle handle;
    handle.SetRestorePreviewInfo(info.get());
    handle.Update();
    // Reset comes first, then the file is named: a face whose path is not the one set here leaves
    // the view as it is.
    view.Reset();
    view.SetPreviewFile(BackedUpPath(row.name));
    for (auto& f : faces_.TakeAll()) f->Update();
    if (row.name == "sheet.xlsx") {
      ASSERT_EQ(view.ExcelColumns.size(), 5u);
      ASSERT_EQ(view.ExcelRows.size(), 30u);
      for (const auto& r : view.ExcelRows) EXPECT_EQ(r.size(), 5u);
      EXPECT_EQ(view.ExcelRows[0][0], "r1c1");
      EXPECT_EQ(view.ExcelRows[2][2], "inline");
      EXPECT_EQ(view.ExcelRows[5][0], "");  // row 6, column A: 6 + 1 is a multiple of 7
    } else if (row.name == "list.rar") {
      ASSERT_EQ(view.ZipRows.size(), 2u);
      EXPECT_EQ(view.ZipRows[0].Name, "a.txt");
      EXPECT_FALSE(view.ZipRows[0].IsFolder);
      EXPECT_EQ(view.ZipRows[1].Name, "docs");
      EXPECT_TRUE(view.ZipRows[1].IsFolder);
    } else if (row.name == "tool.exe") {
      EXPECT_EQ(view.ExeValues[0].second, "2.3.4.5");
      EXPECT_FALSE(view.ExeIconStream.empty());
    } else {
      EXPECT_EQ(view.MusicValues[2], (std::pair<std::string, std::string>{"Album Title", "Roads"}));
    }
  }
  // A face for another file than the window shows does nothing.
  view.Reset();
  view.SetPreviewFile("/other");
  auto* word = new ui::TRestorePreviewWordFace;
  word->SetFilePath("/home/ann/files/two.docx");
  word->SetWordText("late");
  std::unique_ptr<ui::TRestorePreviewWordFace>(word)->Update();
  EXPECT_EQ(view.WordText, "");
  view.Reset();
}

// The text page reads UTF-8 up to the first NUL and drops invalid sequences; what is left
// must cover half of the stream, else the file is no text. UTF-16 is no exception: its NUL
// bytes end the text early.
TEST_F(PreviewRequestTest, TextFaceTellsTextFromBinary) {
  ui::TPreviewView& view = ui::PreviewView();
  struct Case {
    std::string stream;
    std::string text;  // empty: not text
  };
  // Some literals are split since a hex escape takes in every hex digit that follows: \xBF joined
  // to caf would swallow all three letters. Explicit lengths keep the NUL bytes. The share is
  // taken against the whole stream: 500 of 1000 and 4 of 8 bytes are enough, 400 of 1000 and 2 of
  // 8 are not.
  const std::vector<Case> cases = {
      {"plain text", "plain text"},
      {"\xEF\xBB\xBF" "caf\xC3\xA9", "caf\xC3\xA9"},
      // A byte-order mark selects UTF-16.
      {std::string("\xFF\xFE" "h\0i\0\xE9\0", 8), "hi\xC3\xA9"},
      {std::string(500, 'a') + std::string(500, '\0'), std::string(500, 'a')},
      {std::string(400, 'a') + std::string(600, '\0'), ""},
      // Text that is no UTF-8 is the Western code page, decoded rather than dropped.
      {"caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
      // Behind a UTF-8 mark, broken sequences are dropped.
      {"\xEF\xBB\xBF" "ok\xC0\xAF\xED\xA0\x80\xE2\x82" "x\xF0\x9F\x98\x80y\xC3\xA9", "okx\xF0\x9F\x98\x80y\xC3\xA9"},
      {std::string("MZ\0\0\0\0\0\0", 8), ""},
      {std::string("half\0\0\0\0", 8), "half"},
  };
  for (const Case& c : cases) {
    view.Reset();
    view.SetPreviewFile("/f");
    auto face = std::make_unique<ui::TRestorePreviewTextFace>();
    face->SetFilePath("/f");
    face->SetPreviewStream(c.stream);
    face->Update();
    EXPECT_EQ(view.Text, c.text);
    EXPECT_EQ(view.StatusVisible, c.text.empty());
    if (c.text.empty()) {
      EXPECT_EQ(view.StatusText, "Cannot preview this file");
    }
  }
  view.Reset();
}

// A reader that counts what was asked of it.
class CountingReader : public restore::TPreviewReader {
 public:
  // Each kind lands in Ask, so asked counts the reads of whatever kind. Those that return a plain
  // string cannot say "no result" and give an empty one instead.
  std::optional<std::string> ReadPicturePreview() override { return Ask(); }
  std::string ReadWordPreview() override { return Ask().value_or(""); }
  std::string ReadExcelPreview() override { return Ask().value_or(""); }
  std::string ReadZipOrRarPreview() override { return Ask().value_or(""); }
  std::string ReadExeDetailsPreview() override { return Ask().value_or(""); }
  std::optional<std::string> ReadExeIconPreview() override { return Ask(); }
  std::string ReadMusicPreview() override { return Ask().value_or(""); }
  std::optional<std::string> ReadTextPreview() override { return Ask(); }
  int asked = 0;
  bool over_cap = false;

 private:
  // IsOverCap comes from the base class and is written on each call. It has to be set as well as
  // the empty result, since an empty string alone does not tell an answer past its cap from an
  // empty document.
  std::optional<std::string> Ask() {
    ++asked;
    IsOverCap = over_cap;
    if (over_cap) return std::nullopt;
    return std::string("x");
  }
};

TEST_F(PreviewRequestTest, EncryptedFilesButTextAreRefusedWithoutAsking) {
  for (const char* name : {"a.jpg", "a.docx", "a.xls", "a.zip", "a.exe", "a.wma", "a.txt"}) {
    SCOPED_TRACE(name);
    // No file is created for these names: RunPreviewKind goes by the extension and the encrypted
    // flag, and the counting reader takes the place of file access.
    restore::TLocalRestorePreviewInfo info;
    info.SetItemInfo(name, kMyComputer, "/des");
    info.SetEncryptedInfo(true, ".e_x");
    CountingReader reader;
    restore::RunPreviewKind(info, reader);
    const bool text = std::string(name) == "a.txt";
    // A count of 0 shows that the refusal comes before any reading, not after a failed one.
    EXPECT_EQ(reader.asked, text ? 1 : 0);
    std::vector<std::string> faces = Faces();
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0], text ? "text a.txt 1 x" : "not preview encrypted");
  }
}

// An answer past its cap shows "Cannot preview this file", never a cut text.
TEST_F(PreviewRequestTest, AnswerOverItsCapCannotBePreviewed) {
  for (const char* name : {"a.jpg", "a.docx", "a.txt", "a.exe"}) {
    SCOPED_TRACE(name);
    restore::TLocalRestorePreviewInfo info;
    info.SetItemInfo(name, kMyComputer, "/des");
    CountingReader reader;
    reader.over_cap = true;
    restore::RunPreviewKind(info, reader);
    std::vector<std::string> faces = Faces();
    // An executable can give more than one face, for its details and its icon, so all are checked;
    // the ASSERT keeps an empty list from passing.
    ASSERT_FALSE(faces.empty());
    for (const std::string& f : faces) EXPECT_EQ(f, "not preview");
  }
}

TEST_F(PreviewRequestTest, StoredPathStaysInsideTheDestination) {
  TempDir dir;
  const std::string des = dir.Sub("des");
  // This file exists one level above the destination, so the two empty results below cannot be
  // explained by a missing file.
  WriteFile(dir.Sub("outside.txt"), "outside");
  restore::TLocalPreviewReader reader;
  restore::TLocalRestorePreviewInfo info;
  info.SetItemInfo("../outside.txt", kMyComputer, des);
  reader.SetRestorePreviewInfo(info);
  EXPECT_EQ(reader.getPreviewFilePath(), std::nullopt);
  EXPECT_EQ(reader.ReadTextPreview(), std::nullopt);

  // A deleted edition of an encrypted item: recycled area, encryption then edition suffix.
  info.SetItemInfo("/home/ann/r.docx", kMyComputer, des);
  info.SetEncryptedInfo(true, ".e_abc");
  info.SetDeletedInfo(true, 2);
  reader.SetRestorePreviewInfo(info);
  // The suffixes follow a fixed order, .e_abc and then .d_2, where 2 is the edition passed to
  // SetDeletedInfo; swapped, the path would miss the stored file.
  EXPECT_EQ(reader.getPreviewFilePath(), des + "/Recycled/_Driver/home/ann/r.docx.e_abc.d_2");
}

// The operator takes preview requests only; others are ignored.
TEST_F(PreviewRequestTest, OperatorRunsPreviewRequestsOnly) {
  TempDir dir;
  const std::string des = dir.Sub("des");
  PreviewRow row{"README", "hello", false, {}};
  Store(des, row);
  restore::TRestorePreviewFileOperator op;
  restore::TLocalRestorePathInfo other;
  other.SetItemInfo(BackedUpPath("README"), kMyComputer, des);
  op.RestorePathHandle(other);
  EXPECT_TRUE(Faces().empty());
  auto info = Request<restore::TLocalRestorePreviewInfo>(des, row);
  op.RestorePathHandle(*info);
  EXPECT_EQ(Faces(), std::vector<std::string>{"text " + BackedUpPath("README") + " 5 hello"});
}


// The network reader's caps, against a scripted storage side on loopback: each answer just
// over its cap leaves no result, marks the reader and closes the connection; one at the
// cap is taken.
TEST(NetworkPreviewReaderTest, AnswersPastTheirCapsCloseTheConnection) {
  namespace Sock = network::MySocketUtil;
  struct Case {
    const char* code;
    int64_t size;  // bytes in the answer
    bool over;
  };
  const int64_t mib = 1 << 20;
  // The codes stand for what is read with them below: 37 text, 33 picture, 39 icon, 34 Word text.
  // The caps are 1 MiB for text, 8 MiB for picture and icon and 16 MiB for Word, and the cases sit
  // at the cap or one byte past it. The icon has only the case past it.
  const std::vector<Case> cases = {
      {"37", mib, false},     {"37", mib + 1, true},      {"33", 8 * mib, false},
      {"33", 8 * mib + 1, true}, {"39", 8 * mib + 1, true}, {"34", 16 * mib, false},
      {"34", 16 * mib + 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.size));
    // Port 0 lets the system choose a free one. Listening starts before the thread, so the
    // client's connection cannot come too early.
    platform::TcpListener listener;
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
    std::thread peer([&] {
      std::unique_ptr<platform::TcpSocket> s = listener.Accept(10000);
      if (!s || !AcceptTls(s.get())) return;
      // The request is three values in this order. The path carries .d_2 because the request names
      // deleted edition 2.
      EXPECT_EQ(Sock::RevData(s.get()), c.code);
      EXPECT_EQ(Sock::RevData(s.get()), "/home/ann/f.d_2");
      EXPECT_EQ(Sock::RevData(s.get()), "-1");
      if (std::string(c.code) == "34") {
        // Lines of 1 MiB (the last one shorter), then the end mark.
        int64_t left = c.size;
        // For 16 MiB + 1 this makes sixteen lines of 1 MiB and one of a single byte. A failed send
        // ends the loop, as the reader hangs up once the cap is passed.
        while (left > 0) {
          int64_t n = std::min<int64_t>(left, mib);
          if (!Sock::SendData(s.get(), std::string(static_cast<size_t>(n), 'w'))) break;
          left -= n;
        }
        Sock::SendData(s.get(), restore::kPreviewWordTextEnd);
      } else {
        // Stream kinds start with a yes answer, then the stream itself. op and stream stay in
        // scope until Update has sent it.
        Sock::SendData(s.get(), true);
        std::string stream(static_cast<size_t>(c.size), 's');
        transfer::TSendFileOperator op;
        transfer::TNetworkSendStreamHandle send;
        send.SetTcpSocket(s.get());
        send.SetSendFileOperator(&op);
        send.SetSendStream(&stream);
        send.Update();
      }
      // Whatever is left: wait for the reader to close (bounded).
      char buf[65536];
      // Keeps this end open until the client closes, so a lost connection seen by the reader is
      // its own doing and not the peer leaving.
      for (int i = 0; i < 100000 && s->WaitReadable(10000) == 1 && s->RecvSome(buf, sizeof buf) > 0; ++i) {
      }
    });
    std::unique_ptr<platform::TcpSocket> client = ConnectTlsTcp("127.0.0.1", listener.port(), 10000);
    ASSERT_TRUE(client);
    restore::TNetworkRestorePreviewInfo info;
    info.SetItemInfo("/home/ann/f", "MYPC0001", "STOR0001:/cloud");
    info.SetEncryptedInfo(false, "");
    info.SetDeletedInfo(true, 2);
    restore::TNetworkPreviewReader reader;
    reader.SetRestorePreviewInfo(info);
    reader.SetTcpSocket(client.get());
    bool got = false;
    const std::string code = c.code;
    // ReadWordPreview returns a plain string, so its success is judged by length; the others
    // return an optional.
    if (code == "37") got = reader.ReadTextPreview().has_value();
    else if (code == "33") got = reader.ReadPicturePreview().has_value();
    else if (code == "39") got = reader.ReadExeIconPreview().has_value();
    else got = reader.ReadWordPreview().size() == static_cast<size_t>(c.size);
    EXPECT_EQ(got, !c.over);
    EXPECT_EQ(reader.getIsOverCap(), c.over);
    // Past the cap the rest of the answer is still unread, so the connection cannot serve another
    // request and is given up.
    EXPECT_EQ(reader.getIsConnLost(), c.over);
    EXPECT_EQ(client->IsOpen(), !c.over);
    // Close has to come before join: at the cap the connection is still open and the peer waits
    // for it to end.
    client->Close();
    peer.join();
  }
}

// ---- the same files on a storage computer ----

// The storage computer: a storage_host process with one storage folder; the lines it reads
// go to a file.
class StorageHost {
 public:
  // PreviewCodes reads the lines file later, so its name has to match there. The owner given here
  // is the one peer the host is started with.
  bool Start(const std::string& dir, const std::string& owner) {
    std::vector<std::string> args = {"--data", dir + "/host-data", "--cloud", dir + "/cloud", "--pc-id", "STOR0001",
                                     "--peer", owner + "=127.0.0.1:9", "--lines", dir + "/lines.txt"};
    for (const std::string& a : OwnKeyArgs(owner)) args.push_back(a);
    return process_.Start(args);
  }
  int port() const { return process_.port(); }
  void Stop() { process_.Quit(); }

 private:
  test::HostProcess process_;
};

class NetworkPreviewTest : public RestoreOpsTest {
 protected:
  static constexpr char kStoragePc[] = "STOR0001";

  void SetUp() override {
    RestoreOpsTest::SetUp();
    core::MyFaceChange = &preview_faces_;
#ifdef STOW_TEST_THUMBNAILS
    restore::preview::MyPictureUtil::SetPreviewPictureBuilder(platform::image::MakePreviewThumbnail);
#endif
    // The host has to run before its port can be entered for the storage computer below. If it
    // fails to start, SetUp ends here and cache_ stays empty, which TearDown checks for.
    ASSERT_TRUE(host_.Start(dir_.path(), kMyPcID));
    // Adds the computer, then its address, then marks it online, so a request whose source begins
    // with STOR0001 can be sent to the host.
    network::TNetPcAddInfo add(kStoragePc);
    add.SetPcName("storage");
    add.Update();
    network::TNetPcSocketInfo socket(kStoragePc);
    socket.SetSocket("127.0.0.1", std::to_string(host_.port()));
    socket.Update();
    network::TNetPcOnlineInfo(kStoragePc).Update();
    // Connections are shared through this cache; the golden test relies on it when it expects one
    // connection for all rows.
    cache_ = std::make_unique<restore::TMyRestoreDownConnectHandler>();
    restore::MyRestoreDownConnectHandler = cache_.get();
  }
  void TearDown() override {
    // The cache stops before the global pointer is cleared and the object freed, and the host
    // quits last, so no cached connection is left facing a host that is gone.
    if (cache_) cache_->StopRun();
    restore::MyRestoreDownConnectHandler = nullptr;
    cache_.reset();
    host_.Stop();
#ifdef STOW_TEST_THUMBNAILS
    restore::preview::MyPictureUtil::SetPreviewPictureBuilder({});
#endif
    RestoreOpsTest::TearDown();
  }

  std::string Cloud() const { return dir_.Sub("cloud"); }
  std::string From() const { return std::string(kStoragePc) + ":" + Cloud(); }

  void Store(const PreviewRow& row) {
    std::string stored = core::MyFilePath::getCloudFilePath(Cloud(), kMyPcID,
                                                            core::MyFilePath::getDownloadPath(PathOf(row)));
    if (row.encrypted) stored = core::MyFilePath::getEncryptName(stored, core::MyEncrypt::getPasswordExt(kPassword));
    PutFile(stored, row.data);
  }

  // owner is separate from the stored row, so a test can ask for a file under the id of a computer
  // other than the one it was stored for.
  std::vector<std::string> Preview(const PreviewRow& row, const std::string& owner) {
    restore::TNetworkRestorePreviewInfo info;
    info.SetItemInfo(PathOf(row), owner, From());
    info.SetEncryptedInfo(row.encrypted, row.encrypted ? core::MyEncrypt::getPasswordExt(kPassword) : "");
    info.SetPassword(row.encrypted ? kPassword : "");
    restore::TRestorePreviewStartHandle handle;
    handle.SetRestorePreviewInfo(&info);
    handle.Update();
    std::vector<std::string> out;
    for (auto& f : preview_faces_.TakeAll()) out.push_back(Describe(f.get()));
    return out;
  }

  // The codes of the preview requests the host read, and the connections (threads) that
  // read them.
  std::vector<std::string> PreviewCodes(std::set<std::string>* conns = nullptr) {
    std::vector<std::string> out;
    std::ifstream in(dir_.Sub("lines.txt"));
    std::string line;
    while (std::getline(in, line)) {
      // A line is an id, a space and the text received. Strings of two digits compare like the
      // numbers they spell, so the range keeps the request codes 33 to 40 and drops paths and
      // other traffic.
      std::string text = line.substr(line.find(' ') + 1);
      if (text.size() == 2 && text >= "33" && text <= "40") {
        out.push_back(text);
        if (conns) conns->insert(line.substr(0, line.find(' ')));
      }
    }
    return out;
  }

  HeldQueue<core::TMyFaceChange> preview_faces_;
  StorageHost host_;
  std::unique_ptr<restore::TMyRestoreDownConnectHandler> cache_;
};

TEST_F(NetworkPreviewTest, GoldenTableFromAStorageComputerEqualsTheLocalOne) {
  TempDir local;
  const std::string des = local.Sub("des");
  for (const PreviewRow& row : GoldenRows()) {
    SCOPED_TRACE(row.name);
    Store(row);
    std::vector<std::string> remote = Preview(row, kMyPcID);
    // The same file from a local destination.
    std::string stored = core::MyFilePath::getLocalBackupPath(des, PathOf(row));
    if (row.encrypted) stored = core::MyFilePath::getEncryptName(stored, core::MyEncrypt::getPasswordExt(kPassword));
    PutFile(stored, row.data);
    restore::TLocalRestorePreviewInfo info;
    info.SetItemInfo(PathOf(row), kMyPcID, des);
    info.SetEncryptedInfo(row.encrypted, row.encrypted ? core::MyEncrypt::getPasswordExt(kPassword) : "");
    info.SetPassword(row.encrypted ? kPassword : "");
    restore::TRestorePreviewStartHandle handle;
    handle.SetRestorePreviewInfo(&info);
    handle.Update();
    std::vector<std::string> here;
    for (auto& f : preview_faces_.TakeAll()) here.push_back(Describe(f.get()));
    EXPECT_EQ(Comparable(remote, row), Expected(row));
    // Stricter than the table: both sides are compared uncut, so the whole sheet text and the icon
    // size must match.
    EXPECT_EQ(remote, here);
  }
  // Encrypted pictures and documents were refused before anything was sent: the host read
  // one request per shown kind (two for the executable with its icon) and none for them.
  std::vector<std::string> codes = PreviewCodes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "34"), 3) << "two.docx, UPPER.DOCX, legacy.doc; not secret.docx";
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "33"), 1 + 2 * STOW_THUMBNAIL_ROWS) << "huge.png only, not secret.png";
  // Every answer was read to its end, so one cached connection served all of them.
  std::set<std::string> conns;
  PreviewCodes(&conns);
  EXPECT_EQ(conns.size(), 1u);
}

// A line feed inside the Word text travels as CR: an empty line no longer ends the text
// early on the wire.
TEST_F(NetworkPreviewTest, WordTextWithLineFeedsArrivesWhole) {
  using namespace stow::test::preview;
  // &#10; is the XML reference for a line feed. Two in a row would be an empty line on the wire;
  // as carriage returns they arrive as "one", two CRs, "two", and one more CR before the next
  // paragraph.
  PreviewRow row{"lines.docx",
                 DocxBytes(DocumentXml("<w:p><w:r><w:t xml:space=\"preserve\">one&#10;&#10;two</w:t></w:r></w:p>" +
                                       Para("after"))),
                 false,
                 {"word @ one\r\rtwo\rafter"}};
  Store(row);
  EXPECT_EQ(Preview(row, kMyPcID), Expected(row));
}

// A storage folder that refuses the owner gives no preview and no message.
TEST_F(NetworkPreviewTest, RefusedAccessShowsNothing) {
  PreviewRow row{"README", "hello", false, {}};
  Store(row);
  // The host was started with kMyPcID as its peer, so this owner is a stranger to it. No preview
  // code in its lines shows that the refusal comes before a preview request is read.
  EXPECT_TRUE(Preview(row, "OTHR0001").empty());
  EXPECT_TRUE(PreviewCodes().empty());
}

}  // namespace
}  // namespace stow::test
