#pragma once
// The top level of a zip archive as preview text: entries in archive order joined by
// "<FileList>", each name "<FileInfo>" size "<FileInfo>" date "<FileInfo>" folder flag.
//
// A top-level file keeps its name and "0"; a top-level folder entry ("docs/") loses its
// trailing separator and has "-1"; an entry deeper down is skipped but the "<FileList>"
// appended before it was judged stays, leaving an empty item there. Folders that exist
// only inside file paths do not appear. Sizes are the uncompressed sizes in 64 bits; the
// date is the entry's stored date-time as a day serial. At most kMaxListEntries entries
// are looked at and the text stays within kMaxListText bytes: the listing ends at the
// first entry that would pass either bound, or that cannot be read.
#include <cstddef>
#include <cstdint>
#include <string>

namespace stow::restore::preview {

inline constexpr int64_t kMaxListEntries = 65536;
inline constexpr size_t kMaxListText = 4u << 20;

// Never throws; what was listed before any failure.
std::string ReadZipListText(const std::string& FilePath);

}  // namespace stow::restore::preview
