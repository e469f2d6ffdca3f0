#pragma once
// Daily-log lines that another computer can cause again and again: a failed handshake, a
// refused dial or claim, a dropped relay notice, a broadcast. Keys and computer ids cost a
// stranger nothing, so what is bounded is each source, the address the cause came from:
//
// - a line about one kind of thing from one source is written the first time it comes in a
//   day; later ones are counted, and one that comes an hour or more after the kind's last
//   line is written with the count of those left out, but a source writes at most one such
//   repeat an hour;
// - a source has at most kMaxKindsPerSource kinds a day, then one line says that its further
//   kinds are not logged that day;
// - at most kMaxSources sources a day are logged this way, then one line says so, and at
//   most once an hour a line gives the count of what further sources caused.
//
// So a day's log holds at most kMaxSources * (kMaxKindsPerSource + 25) + 25 such lines,
// and a flood, from one address or from many, never hides what another address causes
// later. The counts start afresh each day, and for another log folder. Any thread; never
// fails its caller.
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

namespace stow::core::PeerLog {

inline constexpr int kMaxKindsPerSource = 16;
inline constexpr size_t kMaxSources = 512;
inline constexpr int kRepeatSeconds = 3600;
// An entry is cut to this many bytes: a peer's text may be long.
inline constexpr size_t kMaxEntryBytes = 1024;

// Writes |entries| (one log entry each, usually one) when a line about |what| from |source|
// is due, as above; a due repeat has the count of those left out appended to its first
// entry. |what| tells kinds apart and is not written itself.
void Write(const std::string& source, const std::string& what, const std::vector<std::string>& entries);
// |line| is its own kind.
void Write(const std::string& source, const std::string& line);

// Forgets today's counts (tests).
void Clear();
// The clock the day and the hour are read from (tests); null: the system's.
void SetClock(std::time_t (*now)());

}  // namespace stow::core::PeerLog
