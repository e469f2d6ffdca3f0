/*
 * Reads the fixed 128-byte block at the end of the source and, when it starts with "TAG", cuts it
 * into text fields by offset.
 */
#include "restore/preview/mp3_id3v1.h"

#include <string_view>

#include "restore/preview/text_codec.h"

namespace stow::restore::preview {
namespace {

constexpr size_t kTrailerSize = 128;

// Without a NUL, find gives npos and the full width is kept. The offset must lie within the
// trailer, or substr throws; the furthest field ends at 97 + 30 = 127.
std::string Field(std::string_view trailer, size_t at, size_t len) {
  std::string_view bytes = trailer.substr(at, len);
  return Cp1252ToUtf8(bytes.substr(0, bytes.find('\0')));
}

}  // namespace

bool TMP3Info::GetMp3Info() {
  TFileByteSource source(fFileName);
  return GetMp3Info(source);
}

bool TMP3Info::GetMp3Info(const TByteSource& Source) {
  if (!Source.IsOpen() || Source.Size() < kTrailerSize) return false;
  std::string trailer;
  if (!Source.ReadString(Source.Size() - kTrailerSize, kTrailerSize, &trailer)) return false;
  FhasTag = trailer.compare(0, 3, "TAG") == 0;
  if (!FhasTag) return true;
  Ftitle = Field(trailer, 3, 30);
  FArtist = Field(trailer, 33, 30);
  FAlbum = Field(trailer, 63, 30);
  FYear = Field(trailer, 93, 4);
  FComment = Field(trailer, 97, 30);
  return true;
}

}  // namespace stow::restore::preview
