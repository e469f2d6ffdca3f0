#include "server/file_notify.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <exception>

#include "core/daily_log.h"
#include "platform/system.h"

namespace stow::server {
namespace {

// The change codes; a change's code and first path make the repeat key.
constexpr uint32_t kRenameItem = 0x1;
constexpr uint32_t kCreate = 0x2;
constexpr uint32_t kDelete = 0x4;
constexpr uint32_t kMkDir = 0x8;
constexpr uint32_t kRmDir = 0x10;
constexpr uint32_t kAttributes = 0x800;
constexpr uint32_t kUpdateDir = 0x1000;
constexpr uint32_t kUpdateItem = 0x2000;
constexpr uint32_t kRenameFolder = 0x20000;

// How long the first half of a rename waits for its second half before it counts as a
// move out of the tree. The kernel queues both halves within one call.
constexpr uint32_t kMovePairMs = 250;
// Upper bound of one wait for changes, so a stop request is seen without a wake.
constexpr int kReadWaitMs = 200;

bool TickReached(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) >= 0; }

// "|size|time" of the entry at |path| itself: a link is described, never followed, so
// nothing outside the folder is measured. A vanished entry gives 0 and the current time.
std::string SizeAndTime(const std::string& path) {
  struct stat st;
  int64_t size = 0;
  std::time_t when = std::time(nullptr);
  if (::lstat(path.c_str(), &st) == 0) {
    size = static_cast<int64_t>(st.st_size);
    when = st.st_mtim.tv_sec;
  }
  std::tm tm{};
  localtime_r(&when, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return "|" + std::to_string(size) + "|" + buf;
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool IsSameOrBelow(const std::string& path, const std::string& top) {
  return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

}  // namespace

TfrmFileNotify::TfrmFileNotify(std::string folder, std::unique_ptr<platform::FileNotify> layer)
    : core::TDebugThread("TfrmFileNotify"), folder_(WithoutTrailingSlash(std::move(folder))), layer_(std::move(layer)) {
  if (!layer_) layer_ = platform::NewPosixFileNotify();
}

TfrmFileNotify::~TfrmFileNotify() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    event_ = nullptr;
  }
  if (layer_) layer_->Stop();
  StopAndWait();
}

void TfrmFileNotify::SetFileChangeEvent(TFileChangeEvent event) {
  std::lock_guard<std::mutex> lock(mu_);
  event_ = std::move(event);
}

bool TfrmFileNotify::ReadIsSetNotify() const {
  std::lock_guard<std::mutex> lock(mu_);
  return is_set_notify_;
}

void TfrmFileNotify::Execute() {
  if (!layer_) {
    core::WriteLog("Storage-folder watcher: the system gives no change notification");
    return;
  }
  RenewWatches();
  std::vector<platform::FileNotifyEvent> batch;
  bool logged_error = false;
  while (!Terminated()) {
    int wait = kReadWaitMs;
    const uint32_t now = platform::TickCount();
    for (const PendingMove& m : moves_) {
      const int left = TickReached(now, m.deadline) ? 0 : static_cast<int>(m.deadline - now);
      wait = std::min(wait, left);
    }
    batch.clear();
    const platform::FileNotify::ReadResult result = layer_->Read(&batch, wait);
    if (result == platform::FileNotify::ReadResult::kStopped) break;
    if (result == platform::FileNotify::ReadResult::kError) {
      if (!logged_error) core::WriteLog("Storage-folder watcher: changes could not be read");
      logged_error = true;
      SleepUnlessTerminated(1000);
      continue;
    }
    for (const platform::FileNotifyEvent& e : batch) {
      try {
        HandleEvent(e);
      } catch (const std::exception& ex) {
        core::WriteLog(std::string("Storage-folder watcher: ") + ex.what());
      }
    }
    // Only with nothing left to read: a late look at the queue must not split a rename
    // whose second half is already waiting in it.
    if (result == platform::FileNotify::ReadResult::kTimeout) ExpireMoves();
  }
}

std::string TfrmFileNotify::FullPath(const std::string& relative) const {
  if (relative.empty()) return folder_;
  return folder_ == "/" ? folder_ + relative : folder_ + "/" + relative;
}

void TfrmFileNotify::HandleEvent(const platform::FileNotifyEvent& e) {
  if (e.mask & IN_Q_OVERFLOW) {
    // Changes were lost, so nothing of what is watched can be trusted any more.
    RenewWatches();
    const std::string folder = folder_.back() == '/' ? folder_ : folder_ + "/";
    Report(kUpdateDir, folder, "UPDATEDIR: " + folder);
    return;
  }
  auto it = watches_.find(e.wd);
  if (it == watches_.end()) return;
  if (e.mask & IN_IGNORED) {
    watches_.erase(it);
    return;
  }
  // A folder's changes to itself are told by its parent's watch.
  if (e.name.empty()) return;
  const std::string relative = it->second.empty() ? e.name : it->second + "/" + e.name;
  const std::string path = FullPath(relative);
  const bool is_dir = (e.mask & IN_ISDIR) != 0;

  if (e.mask & IN_CREATE) {
    if (is_dir) {
      // Watched before it is reported, so whoever hears of it may use it at once; what was
      // made inside before the watch stood is found by the walk.
      const bool watched = AddOneWatch(relative);
      Report(kMkDir, path, "MKDIR: " + path);
      if (watched) ScanTree(relative, true);
    } else {
      Report(kCreate, path, "CREATE: " + path + SizeAndTime(path));
    }
  } else if (e.mask & IN_DELETE) {
    if (is_dir) {
      Report(kRmDir, path, "RMDIR: " + path);
    } else {
      Report(kDelete, path, "DELETE: " + path);
    }
  } else if (e.mask & IN_MOVED_FROM) {
    moves_.push_back({e.cookie, relative, is_dir, platform::TickCount() + kMovePairMs});
  } else if (e.mask & IN_MOVED_TO) {
    auto from = std::find_if(moves_.begin(), moves_.end(), [&](const PendingMove& m) { return m.cookie == e.cookie; });
    if (from != moves_.end()) {
      const PendingMove move = *from;
      moves_.erase(from);
      const std::string old_path = FullPath(move.path);
      if (move.is_dir) {
        RenameTree(move.path, relative);
        Report(kRenameFolder, old_path, "RENAMEFOLDER: " + old_path + " <to> " + path);
      } else {
        Report(kRenameItem, old_path, "RENAMEITEM: " + old_path + " <to> " + path + SizeAndTime(path));
      }
    } else if (is_dir) {
      // Moved in from outside: it arrives whole, so only the top is told.
      if (AddOneWatch(relative)) ScanTree(relative, false);
      Report(kMkDir, path, "MKDIR: " + path);
    } else {
      Report(kCreate, path, "CREATE: " + path + SizeAndTime(path));
    }
  } else if (e.mask & IN_ATTRIB) {
    Report(kAttributes, path, "ATTRIBUTES: " + path);
  } else if (e.mask & IN_CLOSE_WRITE) {
    Report(kUpdateItem, path, "UPDATEITEM: " + path + SizeAndTime(path));
  }
}

void TfrmFileNotify::ExpireMoves() {
  const uint32_t now = platform::TickCount();
  // Reported in the order they happened.
  std::vector<PendingMove> due;
  for (auto it = moves_.begin(); it != moves_.end();) {
    if (TickReached(now, it->deadline)) {
      due.push_back(*it);
      it = moves_.erase(it);
    } else {
      ++it;
    }
  }
  for (const PendingMove& m : due) {
    const std::string path = FullPath(m.path);
    if (m.is_dir) {
      // Its watches would go on telling what happens outside the folder.
      ForgetTree(m.path);
      Report(kRmDir, path, "RMDIR: " + path);
    } else {
      Report(kDelete, path, "DELETE: " + path);
    }
  }
}

bool TfrmFileNotify::AddOneWatch(const std::string& relative) {
  const int wd = layer_->AddWatch(folder_, relative);
  if (wd < 0) {
    if (!logged_watch_failure_) {
      core::WriteLog("Storage-folder watcher: a folder could not be watched: " + FullPath(relative));
      logged_watch_failure_ = true;
    }
    return false;
  }
  watches_[wd] = relative;
  return true;
}

void TfrmFileNotify::ScanTree(const std::string& relative, bool report) {
  std::vector<std::string> folders{relative};
  std::vector<platform::DirEntry> entries;
  while (!folders.empty() && !Terminated()) {
    const std::string folder = std::move(folders.back());
    folders.pop_back();
    entries.clear();
    if (!platform::ListBeneath(folder_, folder, &entries)) continue;
    for (const platform::DirEntry& entry : entries) {
      const std::string child = folder.empty() ? entry.name : folder + "/" + entry.name;
      const std::string path = FullPath(child);
      if (entry.is_dir) {
        if (AddOneWatch(child)) folders.push_back(child);
        if (report) Report(kMkDir, path, "MKDIR: " + path);
      } else if (report) {
        Report(kCreate, path, "CREATE: " + path + SizeAndTime(path));
      }
    }
  }
}

void TfrmFileNotify::ForgetTree(const std::string& relative) {
  for (auto it = watches_.begin(); it != watches_.end();) {
    if (IsSameOrBelow(it->second, relative)) {
      layer_->RemoveWatch(it->first);
      it = watches_.erase(it);
    } else {
      ++it;
    }
  }
}

void TfrmFileNotify::RenameTree(const std::string& from, const std::string& to) {
  for (auto& [wd, path] : watches_) {
    if (IsSameOrBelow(path, from)) path = to + path.substr(from.size());
  }
}

void TfrmFileNotify::RenewWatches() {
  for (const auto& [wd, path] : watches_) layer_->RemoveWatch(wd);
  watches_.clear();
  moves_.clear();
  const bool watched = AddOneWatch("");
  if (watched) ScanTree("", false);
  std::lock_guard<std::mutex> lock(mu_);
  is_set_notify_ = watched;
}

void TfrmFileNotify::Report(uint32_t code, const std::string& path, const std::string& text) {
  const std::string key = std::to_string(code) + path;
  if (key == last_key_) return;
  last_key_ = key;
  TFileChangeEvent event;
  {
    std::lock_guard<std::mutex> lock(mu_);
    event = event_;
  }
  if (event) event(text);
}

// ---- the program's watcher ----

namespace {
std::mutex g_watcher_mu;
std::unique_ptr<TfrmFileNotify> g_watcher;
}  // namespace

TfrmFileNotify* FrmFileNotify() {
  std::lock_guard<std::mutex> lock(g_watcher_mu);
  return g_watcher.get();
}

void CreateFrmFileNotify(const std::string& folder, TfrmFileNotify::TFileChangeEvent event) {
  std::lock_guard<std::mutex> lock(g_watcher_mu);
  if (g_watcher) return;
  auto watcher = std::make_unique<TfrmFileNotify>(folder);
  watcher->SetFileChangeEvent(std::move(event));
  watcher->Start();
  g_watcher = std::move(watcher);
}

void FreeFrmFileNotify() {
  std::unique_ptr<TfrmFileNotify> doomed;
  {
    std::lock_guard<std::mutex> lock(g_watcher_mu);
    doomed.swap(g_watcher);
  }
  doomed.reset();
}

}  // namespace stow::server
