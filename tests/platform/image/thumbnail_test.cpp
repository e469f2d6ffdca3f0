// Picture thumbnails: fitted into the preview box, JPEG, and refused before any large
// allocation when the header states a huge picture.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QtGlobal>
#include <QString>

#include <cstdint>
#include <random>
#include <string>

#include "platform/image/thumbnail.h"
#include "support/test_support.h"

namespace stow::platform::image {
namespace {

using test::TempDir;

// Left half red, right half blue.
QImage TwoColours(int w, int h) {
  // RGB32 has no transparency, so the same picture can be written in each format the tests use.
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, x < w / 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
  return img;
}

// Writes the picture in memory. A format Qt cannot write fails the expectation, which names it,
// and the caller still gets whatever bytes there are.
std::string Encode(const QImage& img, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  EXPECT_TRUE(writer.write(img)) << format;
  return std::string(bytes.constData(), bytes.size());
}

// The reader is told neither a name nor a format, so |format| reports what the bytes themselves
// are. Bytes that cannot be decoded give a null image.
QImage Decode(const std::string& bytes, QByteArray* format) {
  QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  *format = reader.format();
  return reader.read();
}

// The checksum PNG chunks carry, worked out bit by bit from the low end. It has to be right, or a
// reader could reject the made-up header as damaged before looking at the size in it.
uint32_t Crc32(const std::string& s) {
  uint32_t crc = 0xFFFFFFFFu;
  // Read as unsigned: a signed byte from 0x80 up, such as the 0x9c in the IDAT data, would be
  // sign-extended and disturb the upper 24 bits.
  for (unsigned char c : s) {
    crc ^= c;
    // 0 - (crc & 1) is all ones when the low bit is set and zero when it is not, so the polynomial
    // is applied or skipped without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Most significant byte first, as PNG stores its numbers: 60000 is 0xEA60 and becomes 00 00 EA 60.
std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The length counts the data alone, while the checksum covers type and data: IHDR states 13 but is
// summed over 17 bytes.
std::string Chunk(const std::string& type, const std::string& data) {
  return Be32(static_cast<uint32_t>(data.size())) + type + data + Be32(Crc32(type + data));
}

// A PNG whose header states Width x Height and whose data is a few bytes (an empty
// compressed stream).
std::string PngHeaderOnly(uint32_t width, uint32_t height) {
  // The explicit lengths here and below matter: these literals contain zero bytes, at which a
  // string built from the bare literal would end.
  std::string ihdr = Be32(width) + Be32(height) + std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) +
         Chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + Chunk("IEND", "");
}

TEST(Thumbnail, WidePictureIsFittedIntoTheBoxAsJpeg) {
  TempDir dir;
  test::WriteFile(dir.Sub("wide.jpg"), Encode(TwoColours(1000, 500), "jpeg"));
  std::optional<std::string> thumb = MakePreviewThumbnail(dir.Sub("wide.jpg"));
  ASSERT_TRUE(thumb);
  QByteArray format;
  QImage img = Decode(*thumb, &format);
  EXPECT_EQ(format, "jpeg");
  // The width decides the scale: 1000 to 464 is a factor of 0.464, and 500 x 0.464 = 232.
  EXPECT_EQ(img.size(), QSize(464, 232));
  // The picture itself, scaled: red on the left, blue on the right.
  QColor left = img.pixelColor(50, 116), right = img.pixelColor(414, 116);
  // Both samples lie about 50 pixels in from a side at half height, far from the colour border at
  // x = 232. The loose limits leave room for what JPEG loses.
  EXPECT_GT(left.red(), 200);
  EXPECT_LT(left.blue(), 60);
  EXPECT_GT(right.blue(), 200);
  EXPECT_LT(right.red(), 60);
}

TEST(Thumbnail, SmallPictureKeepsItsSize) {
  TempDir dir;
  test::WriteFile(dir.Sub("small.PNG"), Encode(TwoColours(100, 80), "png"));
  std::optional<std::string> thumb = MakePreviewThumbnail(dir.Sub("small.PNG"));
  ASSERT_TRUE(thumb);
  QByteArray format;
  // 100 x 80 already fits and is not enlarged, yet the PNG still comes out as a JPEG.
  EXPECT_EQ(Decode(*thumb, &format).size(), QSize(100, 80));
  EXPECT_EQ(format, "jpeg");
}

TEST(Thumbnail, HugeStatedSizeIsRefusedBeforeDecoding) {
  TempDir dir;
  test::WriteFile(dir.Sub("huge.png"), PngHeaderOnly(60000, 60000));
  // The header is read as stated, and the picture is turned away on it alone.
  QImageReader probe(QString::fromStdString(dir.Sub("huge.png")));
  // Shows that Qt accepts the header and reads the size from it; otherwise the refusal below could
  // come from a malformed file.
  ASSERT_EQ(probe.size(), QSize(60000, 60000));
  EXPECT_FALSE(MakePreviewThumbnail(dir.Sub("huge.png")));
  // 10000 x 5001 is 50,010,000 pixels, far fewer than the 3.6 billion above.
  test::WriteFile(dir.Sub("just-over.png"), PngHeaderOnly(10000, 5001));
  EXPECT_FALSE(MakePreviewThumbnail(dir.Sub("just-over.png")));
}

TEST(Thumbnail, MetafilesMissingAndUndecodableFilesGiveNothing) {
  TempDir dir;
  const std::string png = Encode(TwoColours(10, 10), "png");
  // Both metafile names hold a good PNG, so only the name can be the reason for refusing them, in
  // either letter case.
  test::WriteFile(dir.Sub("pic.wmf"), png);
  test::WriteFile(dir.Sub("pic.EMF"), png);
  test::WriteFile(dir.Sub("text.png"), "not a picture at all");
  test::WriteFile(dir.Sub("named.gif"), png);  // the content decides, not the name
  EXPECT_FALSE(MakePreviewThumbnail(dir.Sub("pic.wmf")));
  EXPECT_FALSE(MakePreviewThumbnail(dir.Sub("pic.EMF")));
  EXPECT_FALSE(MakePreviewThumbnail(dir.Sub("text.png")));
  EXPECT_FALSE(MakePreviewThumbnail(dir.Sub("missing.png")));
  // A folder given as the picture yields nothing as well.
  EXPECT_FALSE(MakePreviewThumbnail(dir.path()));
  EXPECT_TRUE(MakePreviewThumbnail(dir.Sub("named.gif")));
}

TEST(Thumbnail, TruncatedAndFlippedPicturesNeverCrash) {
  TempDir dir;
  const std::string path = dir.Sub("damaged.img");
  // The decoders' complaints about each damaged file are expected here.
  QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  // The fixed seed yields the same damage on every run, so a crash can be repeated.
  std::mt19937 random(20240611);
  for (const std::string& good :
       {Encode(TwoColours(120, 90), "jpeg"), Encode(TwoColours(120, 90), "png"), Encode(TwoColours(40, 30), "ico"),
        Encode(TwoColours(40, 30), "bmp"), PngHeaderOnly(60000, 60000)}) {
    // Starts with the empty file, then keeps 64, 128 and so on bytes. The results go unchecked,
    // since a damaged picture may still decode.
    for (size_t cut = 0; cut < good.size(); cut += 64) {
      test::WriteFile(path, good.substr(0, cut));
      MakePreviewThumbnail(path);
    }
    for (int round = 0; round < 40; ++round) {
      std::string bad = good;
      // The XOR value lies in 1..255; a zero would leave the byte unchanged.
      for (int flips = 0; flips < 4; ++flips) bad[random() % bad.size()] ^= static_cast<char>(1 + random() % 255);
      test::WriteFile(path, bad);
      MakePreviewThumbnail(path);
    }
  }
  // The handler is process-wide, so leaving the silent one in place would swallow Qt's messages in
  // later tests.
  qInstallMessageHandler(previous);
}

}  // namespace
}  // namespace stow::platform::image
