#include "transfer/file_pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <system_error>
#include <unordered_set>

#include "core/my_file_path.h"
#include "core/my_hard_disk.h"
#include "core/safe_path.h"
#include "platform/env.h"
#include "platform/system.h"
#include "transfer/data_cipher.h"
#include "transfer/file_mode.h"

namespace stow::transfer {
namespace fs = std::filesystem;

namespace {

// A write that failed with less free room than the entry and this beyond it failed for
// lack of space: a file system's last blocks go to its records or its owner.
constexpr int64_t kLackSpaceMargin = 65536;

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

// Zip records, little-endian.
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;
constexpr uint16_t kUtf8Flag = 0x0800;
constexpr uint16_t kVersion = 20;
// "Version made by" of an entry whose external attributes hold Unix file type and bits in
// their upper half, as zip tools write them.
constexpr uint16_t kUnixHost = 3;
constexpr uint32_t kUnixRegularFile = 0100000;
// The extended-timestamp extra field: a flags byte (bit 0: the modification time follows)
// and the modification time as signed 32-bit seconds since 1970 UTC. The DOS date-time of
// a zip record counts in steps of two seconds; zip tools take this field's exact second.
constexpr uint16_t kTimeFieldTag = 0x5455;
constexpr uint16_t kTimeFieldSize = 5;
constexpr size_t kTimeField = 4 + kTimeFieldSize;
constexpr uint8_t kTimeFieldHasModTime = 1;

void Put16(std::string& out, size_t at, uint16_t v) {
  out[at] = static_cast<char>(v & 0xff);
  out[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
uint16_t Get16(const std::string& in, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(in[at]) | (static_cast<uint8_t>(in[at + 1]) << 8));
}
uint32_t Get32(const std::string& in, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(in[at + i]);
  return v;
}

uint32_t Crc32(const char* data, size_t size) { return libdeflate_crc32(0, data, size); }

bool IsAscii(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The modification time of the extended-timestamp field among the |size| bytes of extra
// fields at |extra|; nothing when there is none.
std::optional<int64_t> FindTimeField(const char* extra, size_t size) {
  size_t at = 0;
  while (at + 4 <= size) {
    const auto tag = static_cast<uint16_t>(static_cast<uint8_t>(extra[at]) | static_cast<uint8_t>(extra[at + 1]) << 8);
    const size_t length = static_cast<uint8_t>(extra[at + 2]) | static_cast<uint8_t>(extra[at + 3]) << 8;
    if (at + 4 + length > size) break;
    if (tag == kTimeFieldTag && length >= kTimeFieldSize && (extra[at + 4] & kTimeFieldHasModTime)) {
      uint32_t v = 0;
      for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(extra[at + 5 + i]);
      return static_cast<int32_t>(v);
    }
    at += 4 + length;
  }
  return std::nullopt;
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

void TFileUnpackHandle::SetEntryNameRule(std::function<bool(const std::string& Name)> Rule) {
  EntryNameRule = std::move(Rule);
}

void TFileUnpackHandle::SetFileUnpackOperator(TFileUnpackOperator* Operator) {
  FileUnpackOperator = Operator;
  if (Operator) Operator->SetFileUnpackHandle(this);
}

bool TFileUnpackHandle::Update() {
  const bool written = Write();
  return Place() && written;
}

bool TFileUnpackHandle::Write() {
  TFileUnpackOperator fallback;
  TFileUnpackOperator* op = FileUnpackOperator ? FileUnpackOperator : &fallback;
  zip_t* za = nullptr;
  try {
    // Packs of ours are read in place; any other zip goes through the zip library.
    std::optional<std::vector<MyZipUtil::TPackEntry>> plain = MyZipUtil::ReadPlainPack(ZipStream);
    int64_t count = 0;
    if (plain) {
      count = static_cast<int64_t>(plain->size());
    } else {
      za = OpenForReading(ZipStream);
      if (!za) return false;
      count = zip_get_num_entries(za, 0);
    }
    bool allOk = count >= 0;
    if (MaxEntries > 0 && count > MaxEntries) {
      allOk = false;
      count = MaxEntries;
    }
    TotalSize = 0;
    bool stopped = false;
    for (int64_t i = 0; i < count; ++i) {
      if (!op->ReadIsNextCopy()) {
        stopped = true;
        break;
      }
      if (RefreshCopyReader.ReadIsRefresh()) op->RefreshCompletedSpace();
      TWrittenEntry entry;
      bool ok = false;
      if (plain) {
        const MyZipUtil::TPackEntry& e = (*plain)[static_cast<size_t>(i)];
        std::optional<std::string> target = PrepareEntry(e.Name, static_cast<int64_t>(e.Size));
        const char* data = ZipStream.data() + e.DataOffset;
        // A damaged entry fails before anything is written for it.
        ok = target && MyZipUtil::getIsEntryWhole(ZipStream, e) &&
             WriteEntry(*target, std::string_view(data, e.Size), true, EntryTime(i, MyZipUtil::getEntryUtc(e)),
                        EntryMode(i, e.Mode), e.Mode, &entry);
      } else {
        ok = UnpackEntry(za, static_cast<uint64_t>(i), &entry);
      }
      if (ok) WrittenList.push_back(std::move(entry));
      else allOk = false;
    }
    if (za) zip_discard(za);
    return allOk && !stopped;
  } catch (...) {
    if (za) zip_discard(za);
    return false;
  }
}

bool TFileUnpackHandle::Place() {
  bool ok = false;
  try {
    ok = PlaceEntries(WrittenList);
  } catch (...) {
  }
  WrittenList.clear();
  if (FileUnpackOperator) FileUnpackOperator->RefreshCompletedSpace();
  return ok;
}

std::time_t TFileUnpackHandle::EntryTime(int64_t Index, std::time_t Own) const {
  if (!EntryTimes || Index < 0 || static_cast<size_t>(Index) >= EntryTimes->size()) return Own;
  return static_cast<std::time_t>((*EntryTimes)[static_cast<size_t>(Index)]);
}

bool TFileUnpackHandle::PlaceEntries(const std::vector<TWrittenEntry>& Written) {
  if (Written.empty()) return true;
  platform::Env* env = platform::CurrentEnv();
  // One flush of the file system for the whole pack costs far less than one per small
  // file; where it cannot be had, each file is flushed by itself.
  const bool synced = env->SyncFileSystem(SavePath);
  bool allOk = true;
  std::vector<const TWrittenEntry*> placed;
  placed.reserve(Written.size());
  for (const TWrittenEntry& e : Written) {
    bool ok = true;
    if (!synced) {
      int fd = ::open(e.TempPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      ok = fd >= 0 && ::fsync(fd) == 0;
      if (fd >= 0) ::close(fd);
    }
    if (ok) {
      bool tried = false;
      auto place = [&] {
        tried = true;
        return env->RenameFile(e.TempPath, e.FilePath);
      };
      ok = PlaceGuard ? PlaceGuard(e.TempPath, e.FilePath, place) : place();
      if (!tried) ok = false;
    }
    if (ok) {
      placed.push_back(&e);
    } else {
      env->RemoveFile(e.TempPath);
      allOk = false;
    }
  }
  if (placed.empty()) return allOk;
  // The renames are on disk too before any file counts as completed.
  bool namesSynced = synced && env->SyncFileSystem(SavePath);
  if (!namesSynced) {
    namesSynced = true;
    std::unordered_set<std::string> folders;
    for (const TWrittenEntry* e : placed) {
      std::string folder = e->FilePath.substr(0, e->FilePath.rfind('/'));
      if (folders.insert(folder).second && !env->SyncDir(folder)) namesSynced = false;
    }
  }
  if (!namesSynced) return false;
  for (const TWrittenEntry* e : placed) RefreshCopyReader.AddCompletedSize(e->Size);
  return allOk;
}

std::optional<std::string> TFileUnpackHandle::PrepareEntry(const std::string& StoredName, int64_t Size) {
  std::string name = FromEntryName(StoredName);
  // Folder entries are not written; packs hold files only.
  if (name.empty() || name.back() == '/') return std::nullopt;
  if (EntryNameRule && !EntryNameRule(name)) return std::nullopt;
  // The entry takes its name by a rename: whatever stands there (a link too) is replaced.
  std::optional<std::string> target = core::JoinBeneathName(SavePath, name, &JoinCache);
  if (!target) return std::nullopt;
  if ((MaxEntrySize > 0 && Size > MaxEntrySize) || (MaxTotalSize > 0 && TotalSize + Size > MaxTotalSize))
    return std::nullopt;
  const std::string folder = target->substr(0, target->rfind('/'));
  if (!JoinCache.Folders.count(folder)) {
    std::error_code ec;
    // The joined path has no link in it, so the folders made here stay below the save path.
    // A folder made here has no known bits of its own yet: owner-only.
    if (IsCreateFolders) FileModeUtil::MakeFolders(folder);
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    JoinCache.Folders.insert(folder);
  }
  return target;
}

uint32_t TFileUnpackHandle::EntryMode(int64_t Index, std::optional<uint32_t> PackMode) const {
  if (EntryModes && Index >= 0 && static_cast<size_t>(Index) < EntryModes->size() &&
      (*EntryModes)[static_cast<size_t>(Index)] != 0)
    return (*EntryModes)[static_cast<size_t>(Index)];
  return PackMode.value_or(NewFileMode);
}

bool TFileUnpackHandle::WriteEntry(const std::string& Target, std::string_view Data, bool HasTime, std::time_t Utc,
                                   uint32_t Mode, std::optional<uint32_t> PackMode, TWrittenEntry* Written) {
  platform::Env* env = platform::CurrentEnv();
  const std::string temp = CopyFileUtil::getPartialPath(Target);
  std::unique_ptr<platform::WritableFile> out =
      env->NewWritableFileWithMode(temp, false, IsStoredCopy ? kPrivateFileMode : Mode);
  bool ok = out != nullptr && (Data.empty() || out->Append(Data));
  if (out) ok = out->Close() && ok;
  out.reset();
  if (ok && HasTime) ok = env->SetFileTime(temp, static_cast<int64_t>(Utc));
  // As a received single file: a file system that keeps no records leaves the bits unknown.
  if (ok && IsStoredCopy) FileModeUtil::WriteStoredMode(temp, PackMode);
  if (!ok) {
    // Judged while what was written of the entry still takes its room.
    const int64_t free = core::MyHardDisk::getHardDiskFreeSize(SavePath);
    if (free >= 0 && free < static_cast<int64_t>(Data.size()) + kLackSpaceMargin) IsLackSpace = true;
    env->RemoveFile(temp);
    return false;
  }
  const auto size = static_cast<int64_t>(Data.size());
  TotalSize += size;
  Written->TempPath = temp;
  Written->FilePath = Target;
  Written->Size = size;
  if (FileUnpackOperator) FileUnpackOperator->AddSpeedSpace(size);
  return true;
}

bool TFileUnpackHandle::UnpackEntry(void* Archive, uint64_t Index, TWrittenEntry* Written) {
  zip_t* za = static_cast<zip_t*>(Archive);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, Index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
      !(st.valid & ZIP_STAT_SIZE)) {
    return false;
  }
  std::optional<std::string> target = PrepareEntry(st.name, static_cast<int64_t>(st.size));
  if (!target) return false;
  zip_file_t* zf = zip_fopen_index(za, Index, 0);
  if (!zf) return false;
  std::string data;
  char buf[65536];
  bool ok = true;
  for (;;) {
    zip_int64_t n = zip_fread(zf, buf, sizeof buf);
    if (n < 0) ok = false;  // damaged data or a checksum mismatch
    if (n <= 0) break;
    if (data.size() + static_cast<uint64_t>(n) > st.size) {
      ok = false;
      break;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  zip_fclose(zf);
  if (!ok || data.size() != st.size) return false;
  std::optional<std::time_t> own = MyZipUtil::getLibraryEntryUtc(za, Index);
  bool has_time = own.has_value();
  std::time_t utc = own.value_or(0);
  if (EntryTimes && Index < EntryTimes->size()) {
    utc = EntryTime(static_cast<int64_t>(Index), utc);
    has_time = true;
  }
  zip_uint8_t host = 0;
  zip_uint32_t external = 0;
  std::optional<uint32_t> pack_mode;
  if (zip_file_get_external_attributes(za, Index, 0, &host, &external) == 0) pack_mode = MyZipUtil::getUnixMode(host, external);
  return WriteEntry(*target, data, has_time, utc, EntryMode(static_cast<int64_t>(Index), pack_mode), pack_mode,
                    Written);
}

// ---- TFilePackWriter ---------------------------------------------------------------------

struct TFilePackWriter::TZipState {
  std::string Bytes;    // the local records with their data
  std::string Central;  // the central directory records
};

TFilePackWriter::TFilePackWriter() = default;
TFilePackWriter::~TFilePackWriter() = default;

bool TFilePackWriter::Open(size_t ExpectedSize, std::string Buffer) {
  Zip = std::make_unique<TZipState>();
  // Memory used before costs no new pages: a fresh buffer of a pack's size is mapped anew
  // and faulted in page by page.
  Zip->Bytes = std::move(Buffer);
  Zip->Bytes.clear();
  ZipCount = 0;
  ZipSize = 0;
  TotalSize = 0;
  if (ExpectedSize > 0) platform::ReserveLargeBuffer(Zip->Bytes, ExpectedSize);
  return true;
}

bool TFilePackWriter::getIsOpen() const { return Zip != nullptr; }

namespace {

// The DOS date-time fields of a UTC time; DOS date-times start in 1980.
void UtcToDos(std::time_t t, uint16_t* dos_time, uint16_t* dos_date) {
  struct tm u{};
  gmtime_r(&t, &u);
  int year = std::max(1980, u.tm_year + 1900);
  *dos_time = static_cast<uint16_t>((u.tm_hour << 11) | (u.tm_min << 5) | (u.tm_sec / 2));
  *dos_date = static_cast<uint16_t>(((year - 1980) << 9) | ((u.tm_mon + 1) << 5) | u.tm_mday);
}

void PutTimeField(std::string& out, size_t at, std::time_t t) {
  Put16(out, at, kTimeFieldTag);
  Put16(out, at + 2, kTimeFieldSize);
  out[at + 4] = static_cast<char>(kTimeFieldHasModTime);
  Put32(out, at + 5, static_cast<uint32_t>(static_cast<int32_t>(t)));
}

}  // namespace

bool TFilePackWriter::getIsTimeKept(std::time_t Utc) {
  return Utc >= std::numeric_limits<int32_t>::min() && Utc <= std::numeric_limits<int32_t>::max();
}

size_t TFilePackWriter::BeginEntry(const std::string& StoredName, std::time_t Utc) {
  std::string& out = Zip->Bytes;
  const size_t at = out.size();
  uint16_t dos_time = 0, dos_date = 0;
  UtcToDos(Utc, &dos_time, &dos_date);
  out.resize(at + kLocalSize);
  Put32(out, at, kLocalSig);
  Put16(out, at + 4, kVersion);
  Put16(out, at + 6, IsAscii(StoredName) ? 0 : kUtf8Flag);
  Put16(out, at + 8, 0);  // stored
  Put16(out, at + 10, dos_time);
  Put16(out, at + 12, dos_date);
  Put16(out, at + 26, static_cast<uint16_t>(StoredName.size()));
  Put16(out, at + 28, static_cast<uint16_t>(kTimeField));
  out += StoredName;
  const size_t field = out.size();
  out.resize(field + kTimeField);
  PutTimeField(out, field, Utc);
  return at;
}

bool TFilePackWriter::EndEntry(size_t At, std::optional<uint32_t> Mode) {
  std::string& out = Zip->Bytes;
  const size_t name_size = Get16(out, At + 26);
  const size_t data_at = At + kLocalSize + name_size + kTimeField;
  const size_t size = out.size() - data_at;
  // Plain zip records only: no archive of ours comes near their bounds.
  if (ZipCount >= 0xfffe || out.size() >= 0xffffffffu) {
    out.resize(At);
    return false;
  }
  const uint32_t crc = Crc32(out.data() + data_at, size);
  Put32(out, At + 14, crc);
  Put32(out, At + 18, static_cast<uint32_t>(size));
  Put32(out, At + 22, static_cast<uint32_t>(size));
  std::string& cd = Zip->Central;
  const size_t c = cd.size();
  cd.resize(c + kCentralSize);
  Put32(cd, c, kCentralSig);
  Put16(cd, c + 4, Mode ? static_cast<uint16_t>(kUnixHost << 8 | kVersion) : kVersion);
  cd.replace(c + 6, 24, out, At + 4, 24);  // version needed .. name length, as in the local record
  Put16(cd, c + 30, static_cast<uint16_t>(kTimeField));  // extra
  Put16(cd, c + 32, 0);                   // comment
  Put16(cd, c + 34, 0);                   // disk
  Put16(cd, c + 36, 0);                   // internal attributes
  Put32(cd, c + 38, Mode ? (kUnixRegularFile | (*Mode & kFileModeBits)) << 16 : 0);  // external attributes
  Put32(cd, c + 42, static_cast<uint32_t>(At));
  cd.append(out, At + kLocalSize, name_size + kTimeField);  // the name and the same time field
  ++ZipCount;
  ZipSize += static_cast<int64_t>(size);
  TotalSize += static_cast<int64_t>(size);
  return true;
}

bool TFilePackWriter::AddData(const std::string& EntryName, std::string Data, core::TDateTime FileTime,
                              std::optional<uint32_t> Mode) {
  const std::time_t utc = core::DateTimeToUnix(FileTime, true);
  if (!Zip || !IsPlainRelativeName(EntryName) || !getIsTimeKept(utc)) return false;
  const size_t at = BeginEntry(ToEntryName(EntryName), utc);
  Zip->Bytes += Data;
  return EndEntry(at, Mode);
}

bool TFilePackWriter::AddFile(const std::string& EntryName, const std::string& FilePath, bool IsEncrypt,
                              const std::string& Password, int64_t MinSize, int64_t MaxSize) {
  if (!Zip || !IsPlainRelativeName(EntryName)) return false;
  // Packs are made of stored copies here: a link or pipe at the name is no copy of ours.
  int fd = ::open(FilePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool added = AddOpenFile(EntryName, fd, IsEncrypt, Password, MinSize, MaxSize);
  ::close(fd);
  return added;
}

bool TFilePackWriter::AddOpenFile(const std::string& EntryName, int fd, bool IsEncrypt, const std::string& Password,
                                  int64_t MinSize, int64_t MaxSize, const struct stat* Known) {
  if (!Zip || fd < 0 || !IsPlainRelativeName(EntryName)) return false;
  // A file enciphered as one buffer deciphers like a copy only up to one buffer's size.
  MaxSize = std::min<int64_t>(MaxSize, kDataBufSize);
  struct stat st{};
  if (Known)
    st = *Known;
  else if (::fstat(fd, &st) != 0)
    return false;
  if (!S_ISREG(st.st_mode) || st.st_size < MinSize || st.st_size > MaxSize || !getIsTimeKept(st.st_mtim.tv_sec))
    return false;
  const core::TDateTime time = core::UnixToDateTime(st.st_mtim.tv_sec, true);
  const size_t at = BeginEntry(ToEntryName(EntryName), st.st_mtim.tv_sec);
  std::string& out = Zip->Bytes;
  const size_t data_at = out.size();
  const auto size = static_cast<size_t>(st.st_size);
  // Read straight into the pack, asking one byte more than the size: a file that grew
  // since fstat fills it.
  out.resize(data_at + size + 1);
  size_t done = 0;
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, out.data() + data_at + done, size + 1 - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
    // Short of the extra byte: the end of the file (a regular file reads whole otherwise).
    if (done >= size) break;
  }
  ok = ok && done == size;
  out.resize(data_at + (ok ? size : 0));
  if (ok && IsEncrypt) {
    try {
      SendFileUtil::Encrypt(out.data() + data_at, static_cast<int32_t>(size), Password);
    } catch (...) {
      ok = false;
    }
  }
  const std::optional<uint32_t> mode =
      IsStoredCopy ? FileModeUtil::ReadStoredMode(fd) : std::optional<uint32_t>(st.st_mode & kFileModeBits);
  if (!ok || !EndEntry(at, mode)) {
    out.resize(at);
    return false;
  }
  LastFileTime = time;
  LastFileMode = mode.value_or(0);
  return true;
}

std::optional<std::string> TFilePackWriter::Close() {
  if (!Zip) return std::nullopt;
  std::unique_ptr<TZipState> state = std::move(Zip);
  if (ZipCount == 0) return EmptyArchive();
  std::string& out = state->Bytes;
  const size_t cd_offset = out.size();
  out += state->Central;
  const size_t end = out.size();
  out.resize(end + kEndSize);
  Put32(out, end, kEndSig);
  Put16(out, end + 4, 0);
  Put16(out, end + 6, 0);
  Put16(out, end + 8, static_cast<uint16_t>(ZipCount));
  Put16(out, end + 10, static_cast<uint16_t>(ZipCount));
  Put32(out, end + 12, static_cast<uint32_t>(state->Central.size()));
  Put32(out, end + 16, static_cast<uint32_t>(cd_offset));
  Put16(out, end + 20, 0);
  return std::move(out);
}

namespace MyZipUtil {
std::optional<std::vector<TPackEntry>> ReadPlainPack(const std::string& stream) {
  if (stream.size() < kEndSize) return std::nullopt;
  // The end record has no comment in our packs; anything else goes the general way.
  const size_t end = stream.size() - kEndSize;
  if (Get32(stream, end) != kEndSig || Get16(stream, end + 20) != 0) return std::nullopt;
  const uint16_t count = Get16(stream, end + 10);
  const uint32_t cd_size = Get32(stream, end + 12);
  const uint32_t cd_offset = Get32(stream, end + 16);
  if (Get16(stream, end + 4) != 0 || Get16(stream, end + 6) != 0 || Get16(stream, end + 8) != count ||
      count == 0xffff || cd_offset == 0xffffffffu || uint64_t{cd_offset} + cd_size != end) {
    return std::nullopt;
  }
  std::vector<TPackEntry> entries;
  entries.reserve(count);
  size_t at = cd_offset;
  for (uint16_t i = 0; i < count; ++i) {
    if (at + kCentralSize > end || Get32(stream, at) != kCentralSig) return std::nullopt;
    const uint16_t flags = Get16(stream, at + 8);
    const uint16_t method = Get16(stream, at + 10);
    TPackEntry e;
    e.Mode = MyZipUtil::getUnixMode(static_cast<uint8_t>(Get16(stream, at + 4) >> 8), Get32(stream, at + 38));
    e.DosTime = Get16(stream, at + 12);
    e.DosDate = Get16(stream, at + 14);
    e.Crc = Get32(stream, at + 16);
    const uint32_t packed = Get32(stream, at + 20);
    e.Size = Get32(stream, at + 24);
    const size_t name_size = Get16(stream, at + 28);
    const size_t extra_size = Get16(stream, at + 30);
    const size_t comment_size = Get16(stream, at + 32);
    const uint32_t local = Get32(stream, at + 42);
    // Bit 0 enciphered, 6 strong encryption, 13 masked directory; any method but stored.
    if ((flags & 0x2041) != 0 || method != 0 || packed != e.Size || packed == 0xffffffffu) return std::nullopt;
    const size_t next = at + kCentralSize + name_size + extra_size + comment_size;
    if (next > end) return std::nullopt;
    e.Name = stream.substr(at + kCentralSize, name_size);
    e.ModTime = FindTimeField(stream.data() + at + kCentralSize + name_size, extra_size);
    if (!(flags & kUtf8Flag) && !IsAscii(e.Name)) return std::nullopt;
    if (uint64_t{local} + kLocalSize > cd_offset || Get32(stream, local) != kLocalSig) return std::nullopt;
    const uint64_t data = uint64_t{local} + kLocalSize + Get16(stream, local + 26) + Get16(stream, local + 28);
    if (data + e.Size > cd_offset) return std::nullopt;
    e.DataOffset = static_cast<size_t>(data);
    entries.push_back(std::move(e));
    at = next;
  }
  if (at != end) return std::nullopt;
  return entries;
}

// The writer stores UTC fields.
std::time_t getEntryUtc(const TPackEntry& Entry) {
  if (Entry.ModTime) return static_cast<std::time_t>(*Entry.ModTime);
  struct tm t {};
  t.tm_year = ((Entry.DosDate >> 9) & 0x7f) + 80;
  t.tm_mon = ((Entry.DosDate >> 5) & 0x0f) - 1;
  t.tm_mday = Entry.DosDate & 0x1f;
  t.tm_hour = (Entry.DosTime >> 11) & 0x1f;
  t.tm_min = (Entry.DosTime >> 5) & 0x3f;
  t.tm_sec = (Entry.DosTime & 0x1f) * 2;
  return timegm(&t);
}

std::optional<std::time_t> getLibraryEntryUtc(void* Archive, uint64_t Index) {
  zip_t* za = static_cast<zip_t*>(Archive);
  for (zip_flags_t where : {ZIP_FL_CENTRAL, ZIP_FL_LOCAL}) {
    zip_uint16_t length = 0;
    const zip_uint8_t* field = zip_file_extra_field_get_by_id(za, Index, kTimeFieldTag, 0, &length, where);
    if (!field) continue;
    // The field as the library hands it: without its tag and size.
    std::string whole(4, '\0');
    Put16(whole, 0, kTimeFieldTag);
    Put16(whole, 2, length);
    whole.append(reinterpret_cast<const char*>(field), length);
    if (std::optional<int64_t> t = FindTimeField(whole.data(), whole.size())) return static_cast<std::time_t>(*t);
  }
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, Index, 0, &st) != 0 || !(st.valid & ZIP_STAT_MTIME)) return std::nullopt;
  // The library turned the entry's DOS fields into a local time; packs hold UTC fields.
  struct tm fields{};
  std::time_t local = st.mtime;
  if (!localtime_r(&local, &fields)) return std::nullopt;
  return timegm(&fields);
}

bool getIsEntryWhole(const std::string& ZipStream, const TPackEntry& Entry) {
  return Entry.DataOffset + Entry.Size <= ZipStream.size() &&
         Crc32(ZipStream.data() + Entry.DataOffset, Entry.Size) == Entry.Crc;
}

std::optional<uint32_t> getUnixMode(uint8_t Host, uint32_t External) {
  const uint32_t unix_mode = External >> 16;
  if (Host != kUnixHost || (unix_mode & 0170000) != kUnixRegularFile) return std::nullopt;
  return unix_mode & kFileModeBits;
}

std::vector<std::string> getPathList(const std::string& ZipStream) {
  std::vector<std::string> names;
  try {
    if (std::optional<std::vector<TPackEntry>> plain = ReadPlainPack(ZipStream)) {
      for (const TPackEntry& e : *plain) names.push_back(FromEntryName(e.Name));
      return names;
    }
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
