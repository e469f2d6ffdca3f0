#pragma once
// The file layer every stored write goes through. Production uses POSIX; tests install
// a layer that fails a write after N bytes or stops before a rename, to show that what
// was stored before survives.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace stow::platform {

// A file opened for writing. Not thread-safe; one owner at a time.
class WritableFile {
 public:
  WritableFile() = default;
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;
  virtual ~WritableFile() = default;

  virtual bool Append(std::string_view data) = 0;
  // Appends |count| bytes of the open file |fd| read from |offset|. False when they could
  // not all be read (*read_failed set: the source ended early or reading failed) or not all
  // be written; what was appended before the failure stays. The base reads them and calls
  // Append; a layer may copy them without passing through memory.
  virtual bool AppendFrom(int fd, int64_t offset, int64_t count, bool* read_failed);
  // Starts writing what was appended to stable storage, without waiting; Sync must still
  // follow. The base does nothing.
  virtual void BeginSync() {}
  // Flushes to stable storage.
  virtual bool Sync() = 0;
  virtual bool Close() = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  // Opens |path| for writing, mode 0600 for new files, never through a link standing at
  // |path|. Without |append| the file is made afresh: an entry already at |path| (an old
  // file, a link) is removed and the new file is created exclusively. With |append| an
  // existing regular file is continued (a missing one is created).
  virtual std::unique_ptr<WritableFile> NewWritableFile(const std::string& path, bool append) = 0;
  // The same with |Mode| for a new file in place of 0600, less the umask as the system
  // takes it off: for files that are the user's own, not the program's. A layer that only
  // wraps writes may leave it to NewWritableFile.
  virtual std::unique_ptr<WritableFile> NewWritableFileWithMode(const std::string& path, bool append, uint32_t Mode) {
    return NewWritableFile(path, append);
  }
  virtual bool ReadFileToString(const std::string& path, std::string* out) = 0;
  // Replaces |to| atomically when it exists.
  virtual bool RenameFile(const std::string& from, const std::string& to) = 0;
  // Fails when |to| exists; never overwrites.
  virtual bool RenameNoReplace(const std::string& from, const std::string& to) = 0;
  virtual bool RemoveFile(const std::string& path) = 0;
  virtual bool FileExists(const std::string& path) = 0;
  // Makes a rename inside |dir| durable.
  virtual bool SyncDir(const std::string& dir) = 0;
  // Flushes to stable storage everything written, renamed or removed on the file system
  // that holds the folder |dir|: one flush for a whole batch of files. False where the
  // file system cannot tell; the caller then flushes file by file.
  virtual bool SyncFileSystem(const std::string& dir);

  // The two below never follow a link at |path|. A layer that only wraps writes may leave
  // them to the POSIX layer.
  // Cuts the regular file |path| to |size| bytes when it is longer; false when |path| is
  // not a regular file or holds fewer than |size| bytes.
  virtual bool TruncateFile(const std::string& path, int64_t size);
  // Sets the last-write time (seconds since 1970, UTC) of |path|, which the caller has just
  // written as a regular file.
  virtual bool SetFileTime(const std::string& path, int64_t unix_seconds);
  // Sets the permission bits of the regular file |path| to exactly |Mode| (the umask plays no
  // part); a link at |path| is refused.
  virtual bool SetFileMode(const std::string& path, uint32_t Mode);
  // A short value the file system keeps with a file under |name| (an extended attribute of
  // the user namespace), which a rename takes along. Nothing when the file has none or its
  // file system keeps none.
  virtual std::optional<std::string> ReadFileRecord(int fd, const std::string& name);
  // Sets that value of |path|, or removes it when |value| is nothing; false when the file
  // system keeps none. A link at |path| is refused.
  virtual bool WriteFileRecord(const std::string& path, const std::string& name,
                               const std::optional<std::string>& value);
  // False only when the file system that holds |path| keeps no such values at all.
  virtual bool KeepsFileRecords(const std::string& path);
  // Flushes the whole file system that holds the open descriptor |fd| (syncfs): one flush
  // for many files written there. False when a write error on that file system was
  // reported since |fd| was opened (or since the last flush through it).
  virtual bool SyncFileSystem(int fd);
  // Flushes the data of the open file |fd| and what reading it back needs (its size), not
  // the name it stands under: the folder's flush (SyncDir) makes that durable.
  virtual bool SyncData(int fd);
};

// The files of a batch made durable one by one rather than by flushing their whole file
// system (which would also wait for every other program's writes there): FlushFiles first
// starts every file's data on its way to the disk, then flushes each (Env::SyncData),
// so that the first flush commits the batch's metadata at once and the later ones find it
// done. The folders noted are flushed once each by FlushFolders (Env::SyncDir). Belongs to
// one thread.
class FileBatchFlush {
 public:
  // Runs Step(0) .. Step(Count - 1), each once, possibly on several threads at once; true
  // when every one returned true.
  using ForEach = std::function<bool(size_t Count, const std::function<bool(size_t)>& Step)>;

  FileBatchFlush() = default;
  FileBatchFlush(const FileBatchFlush&) = delete;
  FileBatchFlush& operator=(const FileBatchFlush&) = delete;
  ~FileBatchFlush() { Clear(); }

  // Takes over |fd| (a file just written); it is closed by FlushFiles or Clear.
  void Add(int fd) {
    if (fd >= 0) fds_.push_back(fd);
  }
  size_t getFileCount() const { return fds_.size(); }
  // Flushes and closes every file added since the last call, the steps through |Run| when
  // given (else one after another); false when any flush failed.
  bool FlushFiles(const ForEach& Run = nullptr);
  void AddFolder(const std::string& dir);
  // Flushes every folder noted since the last call, through |Run| when given; false when any
  // flush failed.
  bool FlushFolders(const ForEach& Run = nullptr);
  void Clear();

 private:
  std::vector<int> fds_;
  std::vector<std::string> folders_;
  std::unordered_set<std::string> folder_set_;
};

// The POSIX layer; lives for the whole process.
Env* PosixEnv();

// The layer in use. Tests swap it with SetEnv and restore it afterwards; the caller keeps
// ownership of the Env it installs and must keep it alive while installed.
Env* CurrentEnv();
void SetEnv(Env* env);

// Writes |data| to a temporary name beside |path|, flushes, keeps the old file as
// |path|.bak when |keep_backup|, then renames over |path|. On any failure |path| is untouched.
bool WriteFileAtomically(const std::string& path, std::string_view data, bool keep_backup);

}  // namespace stow::platform
