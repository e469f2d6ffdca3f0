/*
 * Turns the directory of a zip archive into one line of preview text, without unpacking any entry.
 * Entries are taken by index, judged by where their first separator stands, and appended to a
 * string that is returned even if an exception cuts the loop short.
 */
#include "restore/preview/zip_listing.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <memory>

#include "core/date_time.h"
#include "core/shared_helpers.h"
#include "restore/preview/preview_text.h"

namespace stow::restore::preview {

std::string ReadZipListText(const std::string& FilePath) {
  std::string out;
  try {
    struct stat st;
    if (::stat(FilePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return out;
    int err = 0;
    // zip_discard closes the archive without writing anything back, on every way out.
    std::unique_ptr<zip_t, decltype(&zip_discard)> archive(zip_open(FilePath.c_str(), ZIP_RDONLY, &err), &zip_discard);
    zip_t* za = archive.get();
    if (!za) return out;
    const zip_int64_t count = std::min<zip_int64_t>(zip_get_num_entries(za, 0), kMaxListEntries);
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t entry;
      zip_stat_init(&entry);
      if (zip_stat_index(za, i, 0, &entry) != 0 || !(entry.valid & ZIP_STAT_NAME)) break;
      std::string name = entry.name;
      std::string item;
      size_t p = name.find('/');
      if (p == std::string::npos) p = name.find('\\');
      // "docs/" has its separator at 4 of 5 characters and is top level; "docs/a.txt" has it at 4
      // of 10 and is deeper.
      const bool deeper = p != std::string::npos && p + 1 != name.size();
      if (!deeper) {
        const bool folder = p != std::string::npos;
        if (folder) name.pop_back();
        const uint64_t size = (entry.valid & ZIP_STAT_SIZE) ? entry.size : 0;
        const core::TDateTime time =
            (entry.valid & ZIP_STAT_MTIME) ? core::UnixToDateTime(entry.mtime, false) : core::TDateTime{0};
        item = name + kFileInfoSplit + std::to_string(size) + kFileInfoSplit +
               core::MyRegionUtil::ReadRemoteTimeStr(time) + kFileInfoSplit + (folder ? "-1" : "0");
      }
      // Skipped entries add a bare separator only once out holds text; those before the first
      // listed entry leave no trace.
      const std::string sep = out.empty() ? "" : kFileListSplit;
      if (out.size() + sep.size() + item.size() > kMaxListText) break;
      out += sep;
      out += item;
    }
  } catch (...) {
  }
  return out;
}

}  // namespace stow::restore::preview
