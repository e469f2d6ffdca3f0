/*
 * Turns a picture file into a small JPEG held in memory, or nothing when any step fails. The size
 * is checked before decoding where the format states one, and after decoding otherwise; the
 * preview box then gives the target size, and the result is scaled to it and encoded.
 */
#include "platform/image/thumbnail.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QString>

#include <algorithm>
#include <cctype>

#include "platform/preview_point.h"

namespace stow::platform::image {
namespace {

std::string LowerExt(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/a.b/file" has no extension, "/a.b/X.JPG"
  // gives "jpg".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

bool WithinBounds(const QSize& size) {
  // Widened before multiplying: 65536 x 65536 would overflow a 32-bit int.
  return size.width() > 0 && size.height() > 0 &&
         int64_t{size.width()} * size.height() <= kMaxThumbnailPixels;
}

}  // namespace

std::optional<std::string> MakePreviewThumbnail(const std::string& FilePath) {
  try {
    const std::string ext = LowerExt(FilePath);
    // Refused by name before the file is opened; the reader below goes by content instead.
    if (ext == "wmf" || ext == "emf") return std::nullopt;

    QImageReader reader(QString::fromStdString(FilePath));
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(kThumbnailAllocationMb);
    QSize source = reader.size();
    // A format that states no size before decoding is left to the allocation limit and
    // judged by what it decoded.
    if (source.isValid() && !WithinBounds(source)) return std::nullopt;

    TOutputParams fit;
    if (source.isValid()) {
      // The scaled size must be set before read() to have an effect.
      fit = MyPictureUtil::FindPreviewPoint({source.width(), source.height(), kPreviewBoxWidth, kPreviewBoxHeigh, false});
      // Decoders that can decode straight to a smaller size never hold the whole picture.
      if (reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(QSize(fit.ShowWidth, fit.ShowHeigh));
    }
    QImage picture = reader.read();
    if (picture.isNull()) return std::nullopt;
    // Only now is the size known, so the bounds check and the fit skipped above happen here.
    if (!source.isValid()) {
      if (!WithinBounds(picture.size())) return std::nullopt;
      fit = MyPictureUtil::FindPreviewPoint(
          {picture.width(), picture.height(), kPreviewBoxWidth, kPreviewBoxHeigh, false});
    }
    if (fit.ShowWidth <= 0 || fit.ShowHeigh <= 0) return std::nullopt;
    const QSize target(fit.ShowWidth, fit.ShowHeigh);
    // Needed when the decoder could not scale by itself or returned another size.
    if (picture.size() != target)
      picture = picture.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (picture.isNull()) return std::nullopt;

    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
    QImageWriter writer(&buffer, "jpeg");
    if (!writer.write(picture)) return std::nullopt;
    buffer.close();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
  } catch (...) {
    // Exceptions, such as a failed allocation, end as "no thumbnail" and do not reach the caller.
    return std::nullopt;
  }
}

}  // namespace stow::platform::image
