/*
 * Packs small files into a zip stream for a restore, unpacks a received stream under a save
 * folder, and removes queued paths on a worker thread. On the sending side files are added one by
 * one, and the paths that could not be packed are gathered into an error text for the peer. On the
 * receiving side entries are first written to temporary files, then flushed together and only then
 * renamed, so a final name does not appear before its data is on disk. The removal thread and the
 * transfer operators at the end ask the handler whether the service still runs and stop when it
 * does not.
 */
#include "backup/cloud_pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "backup/cloud_file_handler.h"
#include "backup/local_copy.h"
#include "backup/scan_compare.h"
#include "backup/speed_meter.h"
#include "core/my_file_path.h"
#include "core/safe_path.h"
#include "core/shared_helpers.h"
#include "network/socket_util.h"
#include "platform/env.h"

namespace stow::backup {

namespace fs = std::filesystem;

namespace {

// The "30" reply is one line; failures beyond it could not be sent anyway.
constexpr size_t kMaxErrorListChars = network::kMaxLineBytes / 2;

// Gives a valid archive without entries, so a caller with nothing to send can still answer with a
// pack. The string is empty only if even this archive cannot be closed.
std::string EmptyPack() {
  TFilePackWriter writer;
  writer.Open();
  return writer.Close().value_or(std::string());
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would turn it
// negative.
int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Restore pack

TCompressRestoreFileHandle::TCompressRestoreFileHandle(std::string restore_path, std::string recycle_path)
    : RestorePath(std::move(restore_path)), RecyclePath(std::move(recycle_path)) {}

void TCompressRestoreFileHandle::AddError(const std::string& path) {
  // The 3 is the length of the "<f>" separator, counted for each path, so the joined text stays
  // within the limit. A path that does not fit is dropped silently, but a shorter one after it may
  // still be taken.
  if (ZipErrorSize + path.size() + 3 > kMaxErrorListChars) return;
  ZipErrorSize += path.size() + 3;
  ZipErrorList.push_back(path);
}

void TCompressRestoreFileHandle::AddFile(const std::string& request_path, const std::string& file_path,
                                         bool is_deleted) {
  // The root is chosen anew on each call, so one pack can mix files from the restore folder and
  // the recycle folder. Entry names are relative to whichever root applied.
  ZipRootPath = is_deleted ? RecyclePath : RestorePath;
  const std::string root = core::MyFilePath::getPath(ZipRootPath);
  // The file must lie strictly below the root: a path equal to it would give an empty entry name.
  // With a root of "/data/", "/data/a/b.txt" is stored as "a/b.txt".
  if (file_path.empty() || ZipRootPath.empty() || file_path.size() <= root.size() ||
      file_path.compare(0, root.size(), root) != 0) {
    AddError(request_path);
    return;
  }
  const std::string entry = file_path.substr(root.size());
  struct stat st;
  // lstat does not follow links, so a symbolic link is reported as an error and its target is not
  // packed. Empty files and files above the entry limit are reported too.
  if (::lstat(file_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      st.st_size > kMaxPackEntrySize) {
    AddError(request_path);
    return;
  }
  // The archive is created with the first file that passes the checks, so a request in which every
  // file fails does not open one. If opening fails, IsCreated stays false and the next file tries
  // again.
  if (!IsCreated) {
    ZipFile = std::make_unique<TFilePackWriter>();
    if (!ZipFile->Open()) {
      ZipFile.reset();
      AddError(request_path);
      return;
    }
    IsCreated = true;
  }
  // A file that would push the pack over its limit is reported and the pack stays open, so a
  // smaller file may still fit. The size test comes first, to avoid adding data that has no room.
  if (ZipFile->getZipSize() + st.st_size > kMaxRestorePackSize ||
      !ZipFile->AddFile(entry, file_path, false, std::string())) {
    AddError(request_path);
    return;
  }
  // Remembered under the requested path, not the packed one, because ClosePack may have to report
  // it to the peer as failed.
  ZipPathList.push_back(request_path);
}

std::string TCompressRestoreFileHandle::ClosePack() {
  // Clears the pack state, so that the object can start a new pack afterwards. The error list is
  // kept and goes on growing across packs.
  if (!IsCreated) return EmptyPack();
  IsCreated = false;
  std::optional<std::string> bytes = ZipFile->Close();
  ZipFile.reset();
  std::vector<std::string> packed;
  packed.swap(ZipPathList);
  if (!bytes) {
    // Nothing of this pack reaches the peer: it must fetch these files on their own.
    for (const std::string& path : packed) AddError(path);
    return EmptyPack();
  }
  return *bytes;
}

std::string TCompressRestoreFileHandle::getErrorStr() const {
  std::string out;
  for (size_t i = 0; i < ZipErrorList.size(); ++i) {
    if (i) out += "<f>";
    out += ZipErrorList[i];
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Received pack

namespace {

// The archive reads directly from the string, as the 0 tells libzip not to take over the buffer,
// so the string must stay unchanged until the archive is discarded.
zip_t* OpenForReading(const std::string& stream) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(stream.data(), stream.size(), 0, &err);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
  // A successful open hands the source to the archive; only after a failed open does it still
  // belong to this function.
  if (!za && src) zip_source_free(src);
  zip_error_fini(&err);
  return za;
}

}  // namespace

using TWrittenEntry = TUncompressZipStreamHandle::TWrittenEntry;

// A false result does not mean that nothing was stored: entries that unpack correctly are placed
// even when others fail. With too many entries, the first kMaxPackEntryCount are still processed
// but the result is false.
bool TUncompressZipStreamHandle::Update() {
  zip_t* za = nullptr;
  try {
    za = OpenForReading(ZipStream);
    if (!za) return false;
    zip_int64_t count = zip_get_num_entries(za, 0);
    bool all_ok = count >= 0 && count <= kMaxPackEntryCount;
    count = std::min<zip_int64_t>(count, kMaxPackEntryCount);
    int64_t total = 0;
    std::vector<TWrittenEntry> written;
    auto beat = HeartBeatReceiver::Clock::now();
    for (zip_int64_t i = 0; i < count; ++i) {
      if (!UnpackEntry(za, static_cast<uint64_t>(i), &total, &written)) all_ok = false;
      if (TcpSocket_) HeartBeatReceiver::CheckSend(TcpSocket_, beat);
    }
    zip_discard(za);
    // Cleared so that an exception from PlaceEntries does not make the handler below discard the
    // archive a second time.
    za = nullptr;
    if (!PlaceEntries(written)) all_ok = false;
    return all_ok;
  } catch (...) {
    if (za) zip_discard(za);
    return false;
  }
}

// Handles one entry up to a finished temporary file; the final name is left to PlaceEntries. The
// running total is shared by the whole pack, so many small entries cannot add up past the pack
// limit.
bool TUncompressZipStreamHandle::UnpackEntry(void* archive, uint64_t index, int64_t* total,
                                             std::vector<TWrittenEntry>* written) {
  zip_t* za = static_cast<zip_t*>(archive);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
    return false;
  std::string name = st.name;
  // Backslashes are turned into slashes before the join, so that "..\x" is judged as a step to the
  // parent folder and not as an odd file name.
  std::replace(name.begin(), name.end(), '\\', '/');
  std::optional<std::string> target = core::JoinBeneath(SavePath, name);
  if (!target) return false;
  std::error_code ec;
  // A trailing slash marks a folder. It is created at once and not recorded in the list, since
  // there is nothing to flush or rename.
  if (!name.empty() && name.back() == '/') {
    fs::create_directories(*target, ec);
    return !ec;
  }
  // Sizes are checked before anything is read or allocated.
  if (st.size > static_cast<zip_uint64_t>(kMaxPackEntrySize) ||
      *total + static_cast<int64_t>(st.size) > kMaxPackTotalSize)
    return false;
  fs::create_directories(fs::path(*target).parent_path(), ec);
  if (ec) return false;

  // One byte more than declared. An entry declared as 100 bytes gets room for 101: if it yields
  // 101 it is refused, and if it yields 100 the loop reads once more, reaching the end of the data
  // where libzip reports a checksum mismatch.
  std::string data(static_cast<size_t>(st.size) + 1, '\0');
  zip_file_t* zf = zip_fopen_index(za, index, 0);
  if (!zf) return false;
  zip_int64_t got = 0;
  bool ok = true;
  while (ok && got < static_cast<zip_int64_t>(data.size())) {
    zip_int64_t n = zip_fread(zf, data.data() + got, data.size() - static_cast<size_t>(got));
    if (n < 0) ok = false;  // damaged data or a checksum mismatch
    if (n <= 0) break;
    got += n;
  }
  zip_fclose(zf);
  // An entry that inflates to another size than it declares is refused.
  if (!ok || got != static_cast<zip_int64_t>(st.size)) return false;
  data.resize(static_cast<size_t>(st.size));
  *total += static_cast<int64_t>(st.size);

  platform::Env* env = platform::CurrentEnv();
  const std::string temp = CopyFileUtil::getPartialPath(*target);
  std::unique_ptr<platform::WritableFile> out = env->NewWritableFile(temp, false);
  ok = out && out->Append(data);
  // Close runs even after a failed append, and its own failure counts, since a write error may
  // show up only there.
  if (out) ok = out->Close() && ok;
  out.reset();
  if (ok && (st.valid & ZIP_STAT_MTIME)) {
    // The reader turned the entry's DOS fields into a local time; they are UTC fields.
    struct tm fields{};
    std::time_t local = st.mtime;
    // Example in a zone two hours ahead of UTC: fields of 12:00 arrive as 10:00 UTC, localtime_r
    // gives back 12:00, and timegm reads that as 12:00 UTC. The time is set on the temporary file,
    // before the final name exists.
    if (localtime_r(&local, &fields))
      core::MyFileSetTime::SetTime(temp, core::UnixToDateTime(timegm(&fields), true));
  }
  if (!ok) {
    env->RemoveFile(temp);
    return false;
  }
  written->push_back({temp, *target});
  return true;
}

bool TUncompressZipStreamHandle::PlaceEntries(const std::vector<TWrittenEntry>& written) {
  if (written.empty()) return true;
  platform::Env* env = platform::CurrentEnv();
  // One flush of the file system for the whole pack costs far less than one per file;
  // where it cannot be had, each file is flushed by itself.
  bool synced = false;
  int dir = ::open(SavePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    synced = ::syncfs(dir) == 0;
    ::close(dir);
  }
  bool all_ok = true;
  for (const TWrittenEntry& e : written) {
    bool ok = true;
    // A file that could not be flushed is not renamed. Its temporary file is removed and whatever
    // stood under the final name stays as it was, while the remaining files are still tried.
    if (!synced) {
      int fd = ::open(e.TempPath.c_str(), O_RDONLY | O_CLOEXEC);
      ok = fd >= 0 && ::fsync(fd) == 0;
      if (fd >= 0) ::close(fd);
    }
    ok = ok && env->RenameFile(e.TempPath, e.FilePath);
    if (!ok) {
      env->RemoveFile(e.TempPath);
      all_ok = false;
    }
  }
  return all_ok;
}

// ---------------------------------------------------------------------------------------------
// Removal queue

void TRemoveFolderHandle::Update() {
  const std::string& path = RemoveFolderInfo.FilePath;
  if (!RemoveFolderInfo.IsFile) {
    core::TFolderDeleteHandle(path).Update();
    return;
  }
  // A file goes together with its stored forms (encryption and edition suffixes).
  const std::string folder = core::MyString::CutLastFolder(path);
  const std::string name = core::MyFileInfo::getFileName(path);
  TScanFileHash files;
  TScanFolderHash folders;
  TLocalFolderFindHandle find;
  find.SetFolderPath(folder);
  find.SetScanFile(&files);
  find.SetScanFolder(&folders);
  // Links are not followed, and unlink below removes a link itself and never its target. Matching
  // subfolders are left alone, because just the file list is walked.
  find.SetIsFollowLink(false);
  find.SetIsLinkAsFile(true);
  find.Update();
  const std::string base = core::MyFilePath::getPath(folder);
  for (const auto& [file_name, info] : files) {
    if (core::MyFilePath::getIsEquals(name, file_name)) ::unlink((base + file_name).c_str());
  }
}

TRemoveFolderThread::TRemoveFolderThread(TMyCloudFileHandler* handler)
    : TDebugThread("TRemoveFolderThread"), Handler(handler) {}

// The thread must have ended before the queue and its lock are destroyed, so the wait belongs in
// this destructor and not in the base class.
TRemoveFolderThread::~TRemoveFolderThread() { StopAndWait(); }

void TRemoveFolderThread::AddRemovePath(const std::string& path) {
  std::error_code ec;
  TRemoveFolderInfo info;
  info.FilePath = path;
  // The type is fixed when the path is queued. symlink_status makes a link to a folder count as a
  // file, so its target is not emptied; a path that does not exist counts as a file too.
  info.IsFile = !fs::is_directory(fs::symlink_status(path, ec));
  std::lock_guard<std::mutex> lock(DataLock);
  RemoveFolderList.push_back(std::move(info));
}

bool TRemoveFolderThread::IsEmpty() {
  std::lock_guard<std::mutex> lock(DataLock);
  return RemoveFolderList.empty();
}

// Moves the entry out under the lock, so the slow deletion runs without it and AddRemovePath is
// not held up.
std::optional<TRemoveFolderInfo> TRemoveFolderThread::TakeNext() {
  std::lock_guard<std::mutex> lock(DataLock);
  if (RemoveFolderList.empty()) return std::nullopt;
  TRemoveFolderInfo info = std::move(RemoveFolderList.front());
  RemoveFolderList.pop_front();
  return info;
}

void TRemoveFolderThread::Execute() {
  for (;;) {
    // Checked before each entry: on a stop the running deletion finishes and the rest of the queue
    // is left undone. An exception from one removal is swallowed, so that it ends neither the
    // thread nor the queue.
    bool go_on = !Terminated() && Handler->getIsRun();
    if (go_on) {
      if (std::optional<TRemoveFolderInfo> next = TakeNext()) {
        core::DebugLock()->DebugFile("Remove", next->FilePath);
        try {
          TRemoveFolderHandle(std::move(*next)).Update();
        } catch (...) {
        }
        continue;
      }
    }
    // Leaves only when the service agrees that nothing was queued meanwhile.
    if (Handler->RemoveCreateThread(this) || !go_on) return;
  }
}

// ---------------------------------------------------------------------------------------------
// Transfer operators

bool TCloudSendFileOperator::ReadIsNextSend() {
  // A missing handler counts as stopped, so a transfer without one ends at its first check.
  return TSendFileOperator::ReadIsNextSend() && Handler && Handler->getIsRun();
}

void TCloudSendFileOperator::AddSpeedSpace(int64_t SendSize) {
  if (MyRefreshSpeedHandler) MyRefreshSpeedHandler->AddDownload(ClampToInt32(SendSize));
}

bool TCloudRecieveFileOperator::ReadIsNextReceive() {
  return TReceiveFileOperator::ReadIsNextReceive() && Handler && Handler->getIsRun();
}

void TCloudRecieveFileOperator::AddSpeedSpace(int64_t SendSize) {
  if (MyRefreshSpeedHandler) MyRefreshSpeedHandler->AddDownload(ClampToInt32(SendSize));
}

}  // namespace stow::backup
