#pragma once
// The ID3 version 1 trailer of an mp3 file: the last 128 bytes, starting "TAG".
#include <string>

#include "restore/preview/byte_source.h"

namespace stow::restore::preview {

class TMP3Info {
 public:
  explicit TMP3Info(std::string FileName) : fFileName(std::move(FileName)) {}

  // Fills the fields from the trailer, each field's bytes up to its first NUL taken as code
  // page 1252 into UTF-8 (trailing blanks kept). False, fields untouched, when the file
  // cannot be opened or is shorter than a trailer; a file without "TAG" gives true and
  // hasTag() false. Never throws.
  bool GetMp3Info();
  // The same over bytes already at hand.
  bool GetMp3Info(const TByteSource& Source);

  bool hasTag() const { return FhasTag; }
  const std::string& Genre() const { return FGenre; }  // not read from the file
  const std::string& title() const { return Ftitle; }
  const std::string& Artist() const { return FArtist; }
  const std::string& Comment() const { return FComment; }
  const std::string& Album() const { return FAlbum; }
  const std::string& Year() const { return FYear; }
  const std::string& FileName() const { return fFileName; }

 private:
  bool FhasTag = false;
  std::string FGenre;
  std::string Ftitle;
  std::string FArtist;
  std::string FComment;
  std::string FAlbum;
  std::string FYear;
  std::string fFileName;
};

}  // namespace stow::restore::preview
