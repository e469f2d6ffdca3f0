/*
 * Keeps a table of the version of each backed-up item that every announced source holds, and tells
 * whether a restore would take an older copy than another source has. Note, Withdraw, RemoveSource
 * and SetPcOffline change the table; the version readers take one snapshot through ReadNewest and
 * compare it after the lock is released. A separate set remembers which items are single files,
 * and withdrawing a source leaves that set as it is. One mutex guards both.
 */
#include "restore/state/restore_versions.h"

#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "core/shared_helpers.h"
#include "network/peer_model.h"

namespace stow::restore::RestoreVersionUtil {

namespace {

struct THeld {
  // Above 0 in every stored entry, because Note erases instead of storing 0.
  int64_t Version = 0;
  bool InReach = true;
};
// (owner, backup path) -> source -> what it holds.
using TItemKey = std::pair<std::string, std::string>;
std::mutex g_mu;
std::map<TItemKey, std::map<std::string, THeld>> g_items;
std::set<TItemKey> g_file_items;

// The item |path| belongs to: the one with the longest backup path that is |path| or holds
// it. Called with g_mu held.
const std::map<std::string, THeld>* FindItemLocked(const std::string& owner, const std::string& path) {
  const std::map<std::string, THeld>* found = nullptr;
  size_t found_length = 0;
  // Keys sort by owner first, so the empty path leads to the owner's first item and the loop ends
  // at the next owner.
  for (auto it = g_items.lower_bound({owner, ""}); it != g_items.end() && it->first.first == owner; ++it) {
    const std::string& item = it->first.second;
    // "/data" holds "/data/a" but not "/database": a slash must follow the item's path unless the
    // path itself ends in one.
    const bool holds = path == item || (path.size() > item.size() && path.compare(0, item.size(), item) == 0 &&
                                        (item.back() == '/' || path[item.size()] == '/'));
    if (holds && item.size() >= found_length) {
      found = &it->second;
      found_length = item.size();
    }
  }
  return found;
}

struct TNewest {
  std::string InReach, OutOfReach;  // the sources holding the highest version of each kind
  int64_t InReachVersion = 0, OutOfReachVersion = 0, FromVersion = 0;
};

// The names are copied out, so the result stays valid once g_mu is released.
TNewest ReadNewest(const std::string& from, const std::string& owner, const std::string& path) {
  TNewest out;
  std::lock_guard<std::mutex> lock(g_mu);
  const std::map<std::string, THeld>* sources = FindItemLocked(owner, path);
  if (!sources) return out;
  for (const auto& [source, held] : *sources) {
    if (source == from) out.FromVersion = held.Version;
    std::string& best = held.InReach ? out.InReach : out.OutOfReach;
    int64_t& best_version = held.InReach ? out.InReachVersion : out.OutOfReachVersion;
    // On equal versions the first source in map order is kept.
    if (held.Version > best_version) {
      best = source;
      best_version = held.Version;
    }
  }
  return out;
}

}  // namespace

void Note(const std::string& DesItemID, const std::string& OwnerID, const std::string& BackupPath, int64_t Version) {
  std::lock_guard<std::mutex> lock(g_mu);
  // This creates the item even for version 0; the erase at the end takes it out again, so no item
  // stays without sources.
  auto& sources = g_items[{OwnerID, BackupPath}];
  if (Version > 0) {
    sources[DesItemID] = THeld{Version, true};
    return;
  }
  sources.erase(DesItemID);
  if (sources.empty()) g_items.erase({OwnerID, BackupPath});
}

void Withdraw(const std::string& DesItemID, const std::string& OwnerID, const std::string& BackupPath) {
  // No lock here: Note takes g_mu itself, and a std::mutex must not be locked twice by one thread.
  Note(DesItemID, OwnerID, BackupPath, 0);
}

void RemoveSource(const std::string& DesItemID) {
  std::lock_guard<std::mutex> lock(g_mu);
  for (auto it = g_items.begin(); it != g_items.end();) {
    it->second.erase(DesItemID);
    it = it->second.empty() ? g_items.erase(it) : std::next(it);
  }
}

void SetPcOffline(const std::string& PcID) {
  std::lock_guard<std::mutex> lock(g_mu);
  // Entries are only marked, so their versions still count; the next Note for a source replaces
  // its entry and puts it back in reach.
  for (auto& [item, sources] : g_items)
    for (auto& [source, held] : sources)
      if (core::NetworkDesItemUtil::getPcID(source) == PcID) held.InReach = false;
}

// Where From's version is not known nothing is compared: it may be the newest.
std::string ReadNewerSource(const std::string& From, const std::string& OwnerID, const std::string& RestorePath) {
  const TNewest newest = ReadNewest(From, OwnerID, RestorePath);
  // With From at 5, a source in reach at 7 is returned, one at 5 is not.
  if (newest.FromVersion <= 0 || newest.InReachVersion <= newest.FromVersion) return {};
  return newest.InReach;
}

std::string ReadNewerOutOfReach(const std::string& From, const std::string& OwnerID, const std::string& RestorePath) {
  const TNewest newest = ReadNewest(From, OwnerID, RestorePath);
  // With From at 5 and the best in reach at 6, a source out of reach at 8 is returned. At 6 it is
  // not, since that version can be had from a source in reach.
  if (newest.FromVersion <= 0 || newest.OutOfReachVersion <= newest.InReachVersion ||
      newest.OutOfReachVersion <= newest.FromVersion)
    return {};
  return newest.OutOfReach;
}

std::string ReadOlderNote(const std::string& From, const std::string& OwnerID, const std::string& RestorePath) {
  const std::string newer = ReadNewerOutOfReach(From, OwnerID, RestorePath);
  if (newer.empty()) return {};
  return "The copy of \"" + RestorePath + "\" on " + network::MyNetPcInfoReadUtil::ReadDesItemShow(From) +
         " is older than the one " + network::MyNetPcInfoReadUtil::ReadDesItemShow(newer) +
         " holds, which cannot be reached now: this restore brings back the older copy.";
}

void NoteFileItem(const std::string& OwnerID, const std::string& BackupPath) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_file_items.insert({OwnerID, BackupPath});
}

bool ReadIsFileItem(const std::string& OwnerID, const std::string& Path) {
  std::lock_guard<std::mutex> lock(g_mu);
  // Only the exact path matches; a path inside an item does not.
  return g_file_items.count({OwnerID, Path}) > 0;
}

void ClearForTest() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_items.clear();
  g_file_items.clear();
}

}  // namespace stow::restore::RestoreVersionUtil
