#include "core/peer_log.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "core/daily_log.h"

namespace stow::core::PeerLog {
namespace {

struct TKind {
  std::time_t Written = 0;  // when its last line was written
  std::time_t LeftOutSince = 0;
  int64_t LeftOut = 0;  // since its last line
};

struct TSource {
  bool Capped = false;  // its kMaxKindsPerSource kinds are taken; the line saying so is written
  bool HasCounted = false;
  std::time_t Counted = 0;  // when it last wrote a repeat's line
  // At most kMaxKindsPerSource kinds: each one first costs a line.
  std::unordered_map<size_t, TKind> Kinds;
};

struct TState {
  int Day = -1;
  std::string Folder;  // the log the counts belong to
  std::unordered_map<std::string, TSource> Sources;
  bool FullTold = false;
  std::time_t FurtherTold = 0;
  std::time_t FurtherSince = 0;
  int64_t Further = 0;  // what further sources caused since the last line about them
};

std::mutex g_mu;
TState g_state;  // under g_mu
std::atomic<std::time_t (*)()> g_clock{nullptr};

std::time_t Now() {
  std::time_t (*clock)() = g_clock.load();
  return clock ? clock() : std::time(nullptr);
}

std::tm Local(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

int DayOf(std::time_t t) {
  const std::tm tm = Local(t);
  return tm.tm_year * 400 + tm.tm_yday;
}

std::string ClockText(std::time_t t) {
  const std::tm tm = Local(t);
  char text[8];
  std::strftime(text, sizeof text, "%H:%M", &tm);
  return text;
}

// Cut on a character's first byte, so that the entry stays text.
std::string Cut(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

std::string LeftOutText(int64_t count, std::time_t since) {
  return std::to_string(count) + (count == 1 ? " time" : " times") + " more since " + ClockText(since);
}

// What is due for one cause, decided under g_mu; the entries are written after it.
std::vector<std::string> Due(const std::string& source, const std::string& what,
                             const std::vector<std::string>& entries, std::time_t now, const std::string& folder) {
  TState& s = g_state;
  // A new day's log names again whoever still causes lines; so does another log (of
  // another data folder).
  if (const int day = DayOf(now); day != s.Day || folder != s.Folder) {
    s = TState{};
    s.Day = day;
    s.Folder = folder;
  }
  auto it = s.Sources.find(source);
  if (it == s.Sources.end()) {
    if (s.Sources.size() >= kMaxSources) {
      if (!s.FullTold) {
        s.FullTold = true;
        s.FurtherTold = now;
        s.FurtherSince = now;
        return {"More than " + std::to_string(kMaxSources) +
                " addresses caused log lines today; what further addresses cause is counted, not logged, until "
                "tomorrow"};
      }
      if (s.Further++ == 0) s.FurtherSince = now;
      if (now - s.FurtherTold < kRepeatSeconds) return {};
      std::vector<std::string> told{"Not logged since " + ClockText(s.FurtherSince) + ": " +
                                    std::to_string(s.Further) + " lines caused by further addresses"};
      s.FurtherTold = now;
      s.Further = 0;
      return told;
    }
    it = s.Sources.emplace(source, TSource{}).first;
  }
  TSource& from = it->second;
  const size_t key = std::hash<std::string>{}(what);
  auto kind = from.Kinds.find(key);
  std::string left_out;
  if (kind != from.Kinds.end()) {
    // A repeat: written, with the count of those left out, once its kind's hour is over and
    // the source wrote no count line this hour.
    TKind& k = kind->second;
    if (now - k.Written < kRepeatSeconds || (from.HasCounted && now - from.Counted < kRepeatSeconds)) {
      if (k.LeftOut++ == 0) k.LeftOutSince = now;
      return {};
    }
    if (k.LeftOut > 0) left_out = " (" + LeftOutText(k.LeftOut, k.LeftOutSince) + ")";
    from.HasCounted = true;
    from.Counted = now;
  } else if (from.Kinds.size() >= static_cast<size_t>(kMaxKindsPerSource)) {
    if (from.Capped) return {};
    from.Capped = true;
    return {(source.empty() ? std::string("An unknown address") : source) + " caused " +
            std::to_string(kMaxKindsPerSource) +
            " kinds of log lines today; further kinds are not logged until tomorrow"};
  }
  TKind& k = from.Kinds[key];
  k.Written = now;
  k.LeftOut = 0;
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const std::string& entry : entries) out.push_back(Cut(entry, kMaxEntryBytes));
  if (!out.empty()) out.front() += left_out;
  return out;
}

}  // namespace

void Write(const std::string& source, const std::string& what, const std::vector<std::string>& entries) {
  std::vector<std::string> due;
  try {
    const std::string folder = LogFolder();
    std::lock_guard<std::mutex> lock(g_mu);
    due = Due(Cut(source, 64), what, entries, Now(), folder);
  } catch (...) {
    return;
  }
  for (const std::string& entry : due) WriteLog(entry);
}

void Write(const std::string& source, const std::string& line) { Write(source, line, {line}); }

void Clear() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_state = TState{};
}

void SetClock(std::time_t (*now)()) { g_clock.store(now); }

}  // namespace stow::core::PeerLog
