#pragma once
// The tags of a WMA file: the content description and extended content description objects
// of its ASF header. Every object must be at least 24 bytes long and lie inside the header,
// every string inside its object, and the walk looks at a capped number of objects and
// descriptors, so a damaged header ends the walk instead of looping or over-reading.
#include <cstdint>
#include <string>

#include "restore/preview/byte_source.h"

namespace stow::restore::preview {

class TWma_Tag {
 public:
  TWma_Tag() = default;

  void ResetData();
  // Clears the fields, then walks the header of |FileName|: true when it is an ASF file
  // whose header was walked (fields found before any damage are kept); false for a missing
  // file or one that is no ASF file. Texts are UTF-8 without trailing NULs; a numeric value
  // (a WM/TrackNumber stored as a number, say) gives its decimal text. Never throws.
  bool ReadFromFile(const std::string& FileName);
  // The same over bytes already at hand.
  bool ReadFromSource(const TByteSource& Source);

  const std::string& Version() const { return FVersion; }
  uint64_t Allsize() const { return FAllsize; }
  const std::string& Title() const { return FTitle; }
  const std::string& Artist() const { return FArtist; }
  const std::string& Copyright() const { return FCopyright; }
  const std::string& Description() const { return FDescription; }
  const std::string& AlbumTitle() const { return FAlbumTitle; }
  const std::string& Year() const { return FYear; }
  const std::string& Genre() const { return FGenre; }
  const std::string& TrackNumber() const { return FTrackNumber; }
  const std::string& Track() const { return FTrack; }
  const std::string& UserWebURL() const { return FUserWebURL; }
  const std::string& URL() const { return FURL; }
  const std::string& Lyrics() const { return FLyrics; }
  const std::string& EncodedBy() const { return FEncodedBy; }

 private:
  void ReadContentDescription(const TByteSource& Source, uint64_t At, uint64_t End);
  void ReadExtendedContentDescription(const TByteSource& Source, uint64_t At, uint64_t End);
  std::string* FieldOf(const std::string& Name);

  std::string FVersion;
  uint64_t FAllsize = 0;
  std::string FTitle;
  std::string FArtist;
  std::string FCopyright;
  std::string FDescription;
  std::string FAlbumTitle;
  std::string FYear;
  std::string FGenre;
  std::string FTrackNumber;
  std::string FTrack;
  std::string FUserWebURL;
  std::string FURL;
  std::string FLyrics;
  std::string FEncodedBy;
};

}  // namespace stow::restore::preview
