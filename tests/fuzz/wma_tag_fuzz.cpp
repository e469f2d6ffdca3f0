// Music tags from bytes that may be anything: the ASF header walk of a WMA file and the
// ID3v1 trailer of an mp3. No tag text may keep a trailing NUL.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "restore/preview/mp3_id3v1.h"
#include "restore/preview/wma_tag.h"

using namespace stow::restore::preview;

namespace {

void Check(const std::string& text) {
  if (!text.empty() && text.back() == '\0') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryByteSource source(std::string_view(reinterpret_cast<const char*>(data), size));

  TWma_Tag wma;
  if (wma.ReadFromSource(source)) {
    for (const std::string* f :
         {&wma.Version(), &wma.Title(), &wma.Artist(), &wma.Copyright(), &wma.Description(), &wma.AlbumTitle(),
          &wma.Year(), &wma.Genre(), &wma.TrackNumber(), &wma.Track(), &wma.UserWebURL(), &wma.URL(), &wma.Lyrics(),
          &wma.EncodedBy()})
      Check(*f);
  }

  TMP3Info mp3("fuzz");
  if (mp3.GetMp3Info(source) && mp3.hasTag()) {
    for (const std::string* f : {&mp3.title(), &mp3.Artist(), &mp3.Album(), &mp3.Year(), &mp3.Comment()}) Check(*f);
  }
  return 0;
}
