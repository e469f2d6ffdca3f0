#include "transfer/file_pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/my_file_path.h"
#include "core/safe_path.h"
#include "platform/env.h"
#include "transfer/data_cipher.h"

namespace stow::transfer {
namespace fs = std::filesystem;

namespace {

// A valid zip archive without entries: the end-of-central-directory record alone.
const std::string& EmptyArchive() {
  static const std::string empty = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  return empty;
}

std::string ToEntryName(std::string name) {
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

std::string FromEntryName(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// A relative "/"-separated name whose every element is a plain name.
bool IsPlainRelativeName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return false;
  }
  size_t start = 0;
  for (;;) {
    size_t end = name.find('/', start);
    std::string element = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (element.empty() || element == "." || element == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// The archive over a caller's buffer, for reading. Null when it cannot be opened.
zip_t* OpenForReading(const std::string& stream) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(stream.data(), stream.size(), 0, &err);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
  if (!za && src) zip_source_free(src);
  zip_error_fini(&err);
  return za;
}

// Reads a file whole, with its last-write time; false when it cannot be read or its size
// changes meanwhile.
bool ReadWholeFile(const std::string& path, int64_t minSize, int64_t maxSize, std::string* out,
                   core::TDateTime* time) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= minSize && st.st_size <= maxSize;
  if (ok) {
    *time = core::UnixToDateTime(st.st_mtim.tv_sec, true);
    out->assign(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (ok && done < out->size()) {
      ssize_t n = ::read(fd, out->data() + done, out->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else done += static_cast<size_t>(n);
    }
    char extra;
    ssize_t n;
    do {
      n = ::read(fd, &extra, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 0) ok = false;  // the file grew while it was read
  }
  ::close(fd);
  return ok;
}

}  // namespace

// ---- TFileUnpackOperator / TFileUnpackHandle ---------------------------------------------

int64_t TFileUnpackOperator::ReadCompletedSpace() {
  return FileUnpackHandle ? FileUnpackHandle->getRefreshCopyReader().ReadLastCompletedSize() : 0;
}

TFileUnpackHandle::TFileUnpackHandle(const std::string& Stream) : ZipStream(Stream) {}

void TFileUnpackHandle::SetSavePath(const std::string& Path) { SavePath = Path; }

void TFileUnpackHandle::SetLimits(int32_t MaxEntries, int64_t MaxEntrySize, int64_t MaxTotalSize) {
  this->MaxEntries = MaxEntries;
  this->MaxEntrySize = MaxEntrySize;
  this->MaxTotalSize = MaxTotalSize;
}

void TFileUnpackHandle::SetIsCreateFolders(bool IsCreateFolders) { this->IsCreateFolders = IsCreateFolders; }

void TFileUnpackHandle::SetFileUnpackOperator(TFileUnpackOperator* Operator) {
  FileUnpackOperator = Operator;
  if (Operator) Operator->SetFileUnpackHandle(this);
}

bool TFileUnpackHandle::Update() {
  TFileUnpackOperator fallback;
  TFileUnpackOperator* op = FileUnpackOperator ? FileUnpackOperator : &fallback;
  zip_t* za = nullptr;
  try {
    za = OpenForReading(ZipStream);
    if (!za) return false;
    zip_int64_t count = zip_get_num_entries(za, 0);
    bool allOk = count >= 0;
    if (MaxEntries > 0 && count > MaxEntries) {
      allOk = false;
      count = MaxEntries;
    }
    TotalSize = 0;
    bool stopped = false;
    std::vector<TWrittenEntry> written;
    for (zip_int64_t i = 0; i < count; ++i) {
      if (!op->ReadIsNextCopy()) {
        stopped = true;
        break;
      }
      if (RefreshCopyReader.ReadIsRefresh()) op->RefreshCompletedSpace();
      TWrittenEntry entry;
      if (UnpackEntry(za, static_cast<uint64_t>(i), &entry)) written.push_back(std::move(entry));
      else allOk = false;
    }
    zip_discard(za);
    za = nullptr;
    if (!PlaceEntries(written)) allOk = false;
    op->RefreshCompletedSpace();
    return allOk && !stopped;
  } catch (...) {
    if (za) zip_discard(za);
    return false;
  }
}

bool TFileUnpackHandle::PlaceEntries(const std::vector<TWrittenEntry>& Written) {
  if (Written.empty()) return true;
  platform::Env* env = platform::CurrentEnv();
  // One flush of the file system for the whole pack costs far less than one per small
  // file; where it cannot be had, each file is flushed by itself.
  bool synced = false;
  int dir = ::open(SavePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    synced = ::syncfs(dir) == 0;
    ::close(dir);
  }
  bool allOk = true;
  for (const TWrittenEntry& e : Written) {
    bool ok = true;
    if (!synced) {
      int fd = ::open(e.TempPath.c_str(), O_RDONLY | O_CLOEXEC);
      ok = fd >= 0 && ::fsync(fd) == 0;
      if (fd >= 0) ::close(fd);
    }
    ok = ok && env->RenameFile(e.TempPath, e.FilePath);
    if (!ok) {
      env->RemoveFile(e.TempPath);
      allOk = false;
    }
  }
  return allOk;
}

bool TFileUnpackHandle::UnpackEntry(void* Archive, uint64_t Index, TWrittenEntry* Written) {
  zip_t* za = static_cast<zip_t*>(Archive);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, Index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
      !(st.valid & ZIP_STAT_SIZE)) {
    return false;
  }
  std::string name = FromEntryName(st.name);
  // Folder entries are not written; packs hold files only.
  if (name.empty() || name.back() == '/') return false;
  std::optional<std::string> target = core::JoinBeneath(SavePath, name, &JoinCache);
  if (!target) return false;
  const int64_t size = static_cast<int64_t>(st.size);
  if ((MaxEntrySize > 0 && size > MaxEntrySize) || (MaxTotalSize > 0 && TotalSize + size > MaxTotalSize)) return false;
  const std::string folder = target->substr(0, target->rfind('/'));
  if (!JoinCache.Folders.count(folder)) {
    std::error_code ec;
    // The joined path has no link in it, so the folders made here stay below the save path.
    if (IsCreateFolders) fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec)) return false;
    JoinCache.Folders.insert(folder);
  }

  zip_file_t* zf = zip_fopen_index(za, Index, 0);
  if (!zf) return false;
  platform::Env* env = platform::CurrentEnv();
  const std::string temp = CopyFileUtil::getPartialPath(*target);
  std::unique_ptr<platform::WritableFile> out = env->NewWritableFile(temp, false);
  bool ok = out != nullptr;
  uint64_t written = 0;
  TDataBuf buf;
  while (ok) {
    zip_int64_t n = zip_fread(zf, buf.data(), static_cast<zip_uint64_t>(buf.size()));
    if (n < 0) ok = false;  // damaged data or a checksum mismatch
    if (n <= 0) break;
    written += static_cast<uint64_t>(n);
    if (written > st.size) ok = false;
    else ok = out->Append(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  zip_fclose(zf);
  ok = ok && written == st.size;
  if (out) ok = out->Close() && ok;
  out.reset();
  if (ok && (st.valid & ZIP_STAT_MTIME)) {
    // The reader turned the entry's DOS fields into a local time; they are UTC fields.
    struct tm fields{};
    std::time_t local = st.mtime;
    if (localtime_r(&local, &fields)) {
      // The file was just written here as a regular file: no type check, no link followed.
      struct timespec times[2] = {{0, UTIME_OMIT}, {timegm(&fields), 0}};
      ok = ::utimensat(AT_FDCWD, temp.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
    }
  }
  if (!ok) {
    env->RemoveFile(temp);
    return false;
  }
  TotalSize += size;
  Written->TempPath = temp;
  Written->FilePath = *target;
  RefreshCopyReader.AddCompletedSize(static_cast<int64_t>(st.size));
  if (FileUnpackOperator) FileUnpackOperator->AddSpeedSpace(static_cast<int64_t>(st.size));
  return true;
}

// ---- TFilePackWriter ---------------------------------------------------------------------

struct TFilePackWriter::TZipState {
  zip_source_t* src = nullptr;  // our own reference to the buffer the archive is written to
  zip_t* za = nullptr;

  ~TZipState() {
    if (za) zip_discard(za);
    if (src) zip_source_free(src);
  }
};

TFilePackWriter::TFilePackWriter() = default;
TFilePackWriter::~TFilePackWriter() = default;

bool TFilePackWriter::Open() {
  Zip.reset();
  ZipCount = 0;
  ZipSize = 0;
  TotalSize = 0;
  auto state = std::make_unique<TZipState>();
  zip_error_t err;
  zip_error_init(&err);
  state->src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (state->src) {
    state->za = zip_open_from_source(state->src, ZIP_TRUNCATE, &err);
    // The archive took one reference; keep ours. On failure ours is the only one.
    if (state->za) zip_source_keep(state->src);
  }
  zip_error_fini(&err);
  if (!state->za) return false;
  Zip = std::move(state);
  return true;
}

bool TFilePackWriter::getIsOpen() const { return Zip != nullptr; }

bool TFilePackWriter::AddData(const std::string& EntryName, std::string Data, core::TDateTime FileTime) {
  if (!Zip || !IsPlainRelativeName(EntryName)) return false;
  void* copy = std::malloc(std::max<size_t>(1, Data.size()));
  if (!copy) return false;
  std::memcpy(copy, Data.data(), Data.size());
  zip_source_t* src = zip_source_buffer(Zip->za, copy, Data.size(), 1);
  if (!src) {
    std::free(copy);
    return false;
  }
  zip_int64_t idx = zip_file_add(Zip->za, ToEntryName(EntryName).c_str(), src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(src);
    return false;
  }
  auto index = static_cast<zip_uint64_t>(idx);
  std::time_t t = core::DateTimeToUnix(FileTime, true);
  struct tm u{};
  gmtime_r(&t, &u);
  // DOS date-times start in 1980.
  int year = std::max(1980, u.tm_year + 1900);
  auto dosTime = static_cast<zip_uint16_t>((u.tm_hour << 11) | (u.tm_min << 5) | (u.tm_sec / 2));
  auto dosDate = static_cast<zip_uint16_t>(((year - 1980) << 9) | ((u.tm_mon + 1) << 5) | u.tm_mday);
  if (zip_set_file_compression(Zip->za, index, ZIP_CM_STORE, 0) != 0 ||
      zip_file_set_dostime(Zip->za, index, dosTime, dosDate, 0) != 0) {
    zip_delete(Zip->za, index);
    return false;
  }
  ++ZipCount;
  ZipSize += static_cast<int64_t>(Data.size());
  TotalSize += static_cast<int64_t>(Data.size());
  return true;
}

bool TFilePackWriter::AddFile(const std::string& EntryName, const std::string& FilePath, bool IsEncrypt,
                              const std::string& Password, int64_t MinSize, int64_t MaxSize) {
  if (!Zip || !IsPlainRelativeName(EntryName)) return false;
  std::string data;
  core::TDateTime time = 0;
  // A file enciphered as one buffer deciphers like a copy only up to one buffer's size.
  if (!ReadWholeFile(FilePath, MinSize, std::min<int64_t>(MaxSize, kDataBufSize), &data, &time)) return false;
  if (IsEncrypt) {
    try {
      SendFileUtil::Encrypt(data.data(), static_cast<int32_t>(data.size()), Password);
    } catch (...) {
      return false;
    }
  }
  if (!AddData(EntryName, std::move(data), time)) return false;
  LastFileTime = time;
  return true;
}

std::optional<std::string> TFilePackWriter::Close() {
  if (!Zip) return std::nullopt;
  std::unique_ptr<TZipState> state = std::move(Zip);
  if (ZipCount == 0) return EmptyArchive();
  zip_t* za = state->za;
  state->za = nullptr;
  if (zip_close(za) != 0) {
    zip_discard(za);
    return std::nullopt;
  }
  zip_source_t* src = state->src;
  std::string bytes;
  bool ok = zip_source_open(src) == 0;
  if (ok) {
    zip_stat_t st;
    zip_stat_init(&st);
    ok = zip_source_stat(src, &st) == 0 && (st.valid & ZIP_STAT_SIZE);
    if (ok) {
      bytes.resize(static_cast<size_t>(st.size));
      ok = zip_source_read(src, bytes.data(), st.size) == static_cast<zip_int64_t>(st.size);
    }
    zip_source_close(src);
  }
  if (!ok) return std::nullopt;
  return bytes;
}

namespace MyZipUtil {
std::vector<std::string> getPathList(const std::string& ZipStream) {
  std::vector<std::string> names;
  try {
    zip_t* za = OpenForReading(ZipStream);
    if (!za) return names;
    zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
      if (!name) break;
      names.push_back(FromEntryName(name));
    }
    zip_discard(za);
  } catch (...) {
  }
  return names;
}
}  // namespace MyZipUtil

}  // namespace stow::transfer
