#pragma once
// Change notification for directories (inotify). One watch covers one directory, not its
// tree: the caller adds a watch for every directory it wants to hear about. An interface,
// so that a test can put in events the kernel gives only under pressure (a queue overflow).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace stow::platform {

// One change. |mask| holds the kernel's IN_* bits; |name| is the entry's name inside the
// watched directory (empty for an event about the directory itself or the queue).
struct FileNotifyEvent {
  int wd = -1;
  uint32_t mask = 0;
  uint32_t cookie = 0;  // pairs the two halves of a rename
  std::string name;
};

class FileNotify {
 public:
  enum class ReadResult { kEvents, kTimeout, kStopped, kError };

  FileNotify() = default;
  FileNotify(const FileNotify&) = delete;
  FileNotify& operator=(const FileNotify&) = delete;
  virtual ~FileNotify() = default;

  // Watches the directory |relative| below |root| ("" = root itself) for creation, removal,
  // renames, attribute changes and writes that were closed. |root| itself may be a link the
  // caller chose; no element of |relative| is followed when it is a link, so a watch never
  // lands outside root. The watch id, or -1 (missing, not a directory, a link, no more
  // watches allowed). Adding a directory already watched gives its existing id.
  virtual int AddWatch(const std::string& root, const std::string& relative) = 0;
  virtual void RemoveWatch(int wd) = 0;
  // Waits at most |timeout_ms| for events and appends those ready to |events|.
  virtual ReadResult Read(std::vector<FileNotifyEvent>* events, int timeout_ms) = 0;
  // Ends a Read in progress and every later one with kStopped. Any thread.
  virtual void Stop() = 0;
};

struct DirEntry {
  std::string name;
  bool is_dir = false;  // a link is never a directory here
};
// The entries of the directory |relative| below |root|, reached as AddWatch reaches it;
// false when it cannot be opened or listed.
bool ListBeneath(const std::string& root, const std::string& relative, std::vector<DirEntry>* entries);

// The inotify layer; null when the system gives no inotify instance.
std::unique_ptr<FileNotify> NewPosixFileNotify();

}  // namespace stow::platform
