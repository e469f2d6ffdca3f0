#pragma once
// The storage-folder watcher: turns every change in the tree below the server's first
// storage folder into one line of text for the relay client's file-change notice.
//
// Texts ("/" separates; Size in bytes, Time the last-write time as local date and time):
//   "CREATE: path|Size|Time"   a file made or moved in   "MKDIR: path"   a folder
//   "DELETE: path"             a file removed or moved out "RMDIR: path"  a folder
//   "RENAMEITEM: old <to> new|Size|Time"                 "RENAMEFOLDER: old <to> new"
//   "ATTRIBUTES: path"   "UPDATEITEM: path|Size|Time" (a write closed)
//   "UPDATEDIR: folder/" the change queue overflowed; every watch was renewed
// The same kind of change on the same path as the last one reported is not reported again.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/debug_thread.h"
#include "platform/file_notify.h"

namespace stow::server {

// Kept by the name of the window it once was. Watches one folder from Start until it is
// destroyed, on a thread of its own; every directory of the tree has its own watch and new
// directories are watched as they appear. Links are never followed below the folder.
class TfrmFileNotify : public core::TDebugThread {
 public:
  using TFileChangeEvent = std::function<void(const std::string& text)>;

  // |folder| is the folder to watch. |layer| null: the system's change notification.
  explicit TfrmFileNotify(std::string folder, std::unique_ptr<platform::FileNotify> layer = nullptr);
  // Stops the thread; FileChangeEvent is not called after this returns.
  ~TfrmFileNotify() override;

  // Called on the watcher's thread, once per reported change. Set it before Start.
  void SetFileChangeEvent(TFileChangeEvent event);
  // True once the folder and the tree below it are watched.
  bool ReadIsSetNotify() const;
  const std::string& ReadWatchedFolder() const { return folder_; }

 protected:
  void Execute() override;

 private:
  struct PendingMove {
    uint32_t cookie;
    std::string path;  // relative to the folder
    bool is_dir;
    uint32_t deadline;  // tick count
  };

  void HandleEvent(const platform::FileNotifyEvent& e);
  // Halves of renames whose other half did not come in time: moved out of the tree.
  void ExpireMoves();
  bool AddOneWatch(const std::string& relative);
  // Watches the folders below |relative| (itself watched); with |report|, also reports
  // what it finds there.
  void ScanTree(const std::string& relative, bool report);
  void ForgetTree(const std::string& relative);
  void RenameTree(const std::string& from, const std::string& to);
  void RenewWatches();
  void Report(uint32_t code, const std::string& path, const std::string& text);
  std::string FullPath(const std::string& relative) const;

  const std::string folder_;
  std::unique_ptr<platform::FileNotify> layer_;
  mutable std::mutex mu_;  // guards event_ and is_set_notify_
  TFileChangeEvent event_;
  bool is_set_notify_ = false;
  bool logged_watch_failure_ = false;

  // The worker's own state.
  std::unordered_map<int, std::string> watches_;  // watch id -> relative folder path
  std::vector<PendingMove> moves_;
  std::string last_key_;
};

// The server program's one watcher (null while there is none).
TfrmFileNotify* FrmFileNotify();
// Starts the program's watcher on |folder| with |event|; a watcher already running stays.
void CreateFrmFileNotify(const std::string& folder, TfrmFileNotify::TFileChangeEvent event);
// Stops and frees the program's watcher; its event is not called after this returns.
void FreeFrmFileNotify();

}  // namespace stow::server
