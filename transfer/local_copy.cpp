#include "transfer/local_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/debug_thread.h"
#include "core/my_file_path.h"
#include "core/my_hard_disk.h"
#include "platform/env.h"
#include "transfer/data_cipher.h"
#include "transfer/file_mode.h"
#include "transfer/read_fd.h"
#include "transfer/source_entry.h"

namespace stow::transfer {
namespace fs = std::filesystem;

namespace {

// A plain chunk under a limit whose second is spent still moves something, as a send does.
constexpr int64_t kMinLimitedChunk = 1024;

// Cuts the partial file back to what the copy confirmed; a half-written chunk is dropped.
void CutPartial(const std::string& partial, int64_t size) { platform::CurrentEnv()->TruncateFile(partial, size); }

}  // namespace

namespace CopyFileUtil {

int64_t ReadFull(int fd, char* buf, int64_t count, int64_t offset) {
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, buf + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::string getPartialPath(const std::string& DesFilePath) {
  const size_t slash = DesFilePath.rfind('/');
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const size_t name_size = DesFilePath.size() - name_at;
  const size_t suffix_size = sizeof kPartialSuffix - 1;
  if (name_size + suffix_size <= core::MyFilePath::kMaxNameBytes) return DesFilePath + kPartialSuffix;
  // A name near the limit: the start of it, cut where no character is split, and a digest
  // of the whole name, so that each long name has a partial name of its own that the
  // sending and the receiving computer both find.
  uint64_t digest = 0xcbf29ce484222325ull;  // FNV-1a
  for (size_t i = name_at; i < DesFilePath.size(); ++i) {
    digest ^= static_cast<unsigned char>(DesFilePath[i]);
    digest *= 0x100000001b3ull;
  }
  char mark[18];
  std::snprintf(mark, sizeof mark, ".%016llx", static_cast<unsigned long long>(digest));
  size_t keep = core::MyFilePath::kMaxNameBytes - suffix_size - (sizeof mark - 1);
  while (keep > 0 && (static_cast<unsigned char>(DesFilePath[name_at + keep]) & 0xc0) == 0x80) --keep;
  return DesFilePath.substr(0, name_at + keep) + mark + kPartialSuffix;
}

bool getIsPartialName(const std::string& FileName) {
  std::string_view name(FileName), suffix(kPartialSuffix);
  return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

int64_t ReadPartialSize(const std::string& DesFilePath) {
  struct stat st{};
  // A link at the partial name is no partial file: a resume never reads through it.
  if (::lstat(getPartialPath(DesFilePath).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t getResumePos(int64_t PartialSize, bool IsCipher) {
  if (PartialSize <= 0) return 0;
  return IsCipher ? PartialSize - PartialSize % kDataBufSize : PartialSize;
}

}  // namespace CopyFileUtil

void YieldSometimes() {
  thread_local std::chrono::steady_clock::time_point last;
  const auto now = std::chrono::steady_clock::now();
  if (now - last < std::chrono::milliseconds(kYieldSpacingMs)) return;
  last = now;
  std::this_thread::yield();
}

// ---- TRefreshCopyReader ------------------------------------------------------------------

TRefreshCopyReader::TRefreshCopyReader() : LastRefreshTime(std::chrono::steady_clock::now()) {}

bool TRefreshCopyReader::ReadIsRefresh() {
  if (++SleepCount > 1) {
    YieldSometimes();
    SleepCount = 0;
  }
  auto now = std::chrono::steady_clock::now();
  if (now - LastRefreshTime < std::chrono::seconds(1)) return false;
  LastRefreshTime = now;
  return true;
}

void TRefreshCopyReader::AddCompletedSize(int64_t CompletedSize) { LastCompletedSize += CompletedSize; }

int64_t TRefreshCopyReader::ReadLastCompletedSize() {
  int64_t v = LastCompletedSize;
  LastCompletedSize = 0;
  return v;
}

// ---- TCopyFileOperator ------------------------------------------------------------------

std::string TCopyFileOperator::getCopyName() const {
  return CopyFileHandle ? CopyFileHandle->getSourceFilePath() : std::string();
}
std::string TCopyFileOperator::getDesFilePath() const {
  return CopyFileHandle ? CopyFileHandle->getDesFilePath() : std::string();
}
int64_t TCopyFileOperator::ReadFilePos() const { return CopyFileHandle ? CopyFileHandle->getFilePos() : 0; }
int64_t TCopyFileOperator::ReadFileSize() const { return CopyFileHandle ? CopyFileHandle->getFileSize() : 0; }
core::TDateTime TCopyFileOperator::ReadFileTime() const {
  return CopyFileHandle ? CopyFileHandle->getFileTime() : 0;
}
int64_t TCopyFileOperator::ReadCompletedSpace() {
  return CopyFileHandle ? CopyFileHandle->getRefreshCopyReader().ReadLastCompletedSize() : 0;
}

// ---- TCopyFileHandle --------------------------------------------------------------------

TCopyFileHandle::TCopyFileHandle() = default;
TCopyFileHandle::~TCopyFileHandle() = default;

void TCopyFileHandle::SetPathInfo(const std::string& Source, const std::string& Des) {
  SourceFilePath = Source;
  DesFilePath = Des;
}
void TCopyFileHandle::SetPosition(int64_t Position) { FilePos = std::max<int64_t>(0, Position); }
void TCopyFileHandle::SetEncryptInfo(bool Encrypt, const std::string& Password) {
  IsEncrypt = Encrypt;
  EncPassword = Password;
}
void TCopyFileHandle::SetDecryptInfo(bool Decrypt, const std::string& Password) {
  IsDecrypt = Decrypt;
  DecPassword = Password;
}
void TCopyFileHandle::SetCopyFileOperator(TCopyFileOperator* Operator) {
  CopyFileOperator = Operator;
  if (Operator) Operator->SetCopyFileHandle(this);
}
void TCopyFileHandle::SetDesRootPath(const std::string& Root) { DesRootPath = Root; }

bool TCopyFileHandle::Update() {
  try {
    return RunCopy();
  } catch (...) {
    return false;
  }
}

bool TCopyFileHandle::RunCopy() {
  TCopyFileOperator fallback;
  TCopyFileOperator* op = CopyFileOperator ? CopyFileOperator : &fallback;
  core::DebugLock()->DebugFile("Copy File", SourceFilePath);
  const std::string partial = CopyFileUtil::getPartialPath(DesFilePath);
  const bool isCipher = IsEncrypt || IsDecrypt;

  if (FilePos > 0) {
    int64_t partialSize = CopyFileUtil::ReadPartialSize(DesFilePath);
    if (partialSize < 0) return false;  // the partial file is gone: the caller starts over
    FilePos = CopyFileUtil::getResumePos(std::min(FilePos, partialSize), isCipher);
  }

  struct stat st{};
  TReadFd entry(TReadFd::Adopt{IsSourceEntry ? SourceEntryUtil::OpenEntry(SourceFilePath, &st) : -1});
  if (IsSourceEntry ? entry.get() < 0 : ::stat(SourceFilePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    op->ReadFileError();
    return false;
  }
  FileSize = static_cast<int64_t>(st.st_size);
  FileTime = core::UnixToDateTime(st.st_mtim.tv_sec, true);
  // A partial file longer than the source belongs to another content: start over.
  if (FilePos > FileSize) FilePos = 0;

  const std::string desFolder = fs::path(DesFilePath).parent_path().string();
  int64_t freeSize = core::MyHardDisk::getHardDiskFreeSize(desFolder.empty() ? "." : desFolder);
  if (freeSize >= 0 && freeSize < FileSize - FilePos) {
    op->DesWriteSpaceLack();
    return false;
  }

  // An entry is open already, with its status taken.
  TReadFd by_path(IsSourceEntry ? std::string() : SourceFilePath);
  TReadFd& source = IsSourceEntry ? entry : by_path;
  struct stat opened = st;
  if (source.get() < 0 || (!IsSourceEntry && ::fstat(source.get(), &opened) != 0) ||
      static_cast<int64_t>(opened.st_size) != FileSize) {
    op->ReadFileError();
    return false;
  }

  platform::Env* env = platform::CurrentEnv();
  // The copy keeps the permissions of the file it copies, never more (the umask still
  // applies): a backup's copy keeps the source's, a restored file gets its copy's back.
  const uint32_t mode = static_cast<uint32_t>(opened.st_mode & 0777);
  std::unique_ptr<platform::WritableFile> out;
  if (FilePos > 0) {
    if (env->TruncateFile(partial, FilePos)) out = env->NewWritableFileWithMode(partial, true, mode);
  } else {
    bool folderOk = true;
    std::error_code ec;
    if (!DesRootPath.empty()) {
      // An unplugged drive leaves its mount point behind: never build the tree there.
      folderOk = fs::is_directory(DesRootPath, ec) &&
                 core::MyMatchMask::CheckChild(DesFilePath, DesRootPath);
    }
    if (folderOk && !desFolder.empty()) {
      // A folder made here has no known bits of its own yet: owner-only.
      FileModeUtil::MakeFolders(desFolder);
      folderOk = fs::is_directory(desFolder, ec);
    }
    if (folderOk) out = env->NewWritableFileWithMode(partial, false, mode);
  }
  if (!out) {
    op->WriteFileError();
    return false;
  }

  std::string bufStream;
  std::unique_ptr<TDataBuf> dataBuf;
  while (FileSize - FilePos > 0) {
    if (!op->ReadIsNextCopy()) break;
    if (RefreshCopyReader.ReadIsRefresh()) op->RefreshCompletedSpace();

    if (!isCipher) {
      // Plain bytes need not pass through this program: the file layer copies them.
      core::DebugLock()->Debug("Copy Stream Data", SourceFilePath);
      int64_t r = std::min<int64_t>(kMaxChunkSize, FileSize - FilePos);
      if (op->ReadIsLimitSpeed()) r = std::min(r, std::max<int64_t>(op->ReadLimitSpeed(), kMinLimitedChunk));
      bool readFailed = false;
      bool ok = false;
      try {
        ok = out->AppendFrom(source.get(), FilePos, r, &readFailed);
      } catch (...) {
      }
      if (!ok) {
        if (readFailed) op->ReadFileError();
        else op->WriteFileError();
        break;
      }
      // The disk starts on this chunk now, so that the flush at the end has little left.
      out->BeginSync();
      FilePos += r;
      RefreshCopyReader.AddCompletedSize(r);
      op->AddSpeedSpace(r);
      continue;
    }

    if (!dataBuf) dataBuf = std::make_unique<TDataBuf>();
    core::DebugLock()->Debug("Read Stream Data", SourceFilePath);
    bufStream.clear();
    bool readOk = true;
    try {
      int64_t readPos = FilePos;
      int64_t pieces = kMaxChunkSize / kDataBufSize;
      // Whole buffers only: each is ciphered by itself.
      if (op->ReadIsLimitSpeed()) pieces = std::clamp<int64_t>(op->ReadLimitSpeed() / kDataBufSize, 1, pieces);
      for (int64_t i = 0; i < pieces && readPos < FileSize; ++i) {
        int64_t want = std::min<int64_t>(kDataBufSize, FileSize - readPos);
        // A short fill means the file shrank; a partial buffer would also shift the
        // cipher's cuts, so the chunk fails as a whole.
        if (CopyFileUtil::ReadFull(source.get(), dataBuf->data(), want, readPos) != want) {
          readOk = false;
          break;
        }
        int32_t n = static_cast<int32_t>(want);
        if (IsEncrypt) {
          CopyFileUtil::Encrypt(dataBuf->data(), n, EncPassword);
        } else if (IsDecrypt) {
          CopyFileUtil::Deccrypt(dataBuf->data(), n, DecPassword);
        }
        bufStream.append(dataBuf->data(), static_cast<size_t>(n));
        readPos += want;
      }
    } catch (...) {
      readOk = false;
    }
    int64_t r = readOk ? static_cast<int64_t>(bufStream.size()) : 0;
    if (r <= 0) {
      op->ReadFileError();
      break;
    }

    core::DebugLock()->Debug("Write Stream Data", DesFilePath);
    int64_t w = 0;
    try {
      while (w < r) {
        size_t piece = static_cast<size_t>(std::min<int64_t>(kDataBufSize, r - w));
        if (!out->Append(std::string_view(bufStream.data() + w, piece))) break;
        w += static_cast<int64_t>(piece);
      }
    } catch (...) {
    }
    if (w != r) {
      op->WriteFileError();
      break;
    }
    out->BeginSync();
    FilePos += r;
    RefreshCopyReader.AddCompletedSize(r);
    op->AddSpeedSpace(r);
  }
  op->RefreshCompletedSpace();

  if (FileSize - FilePos == 0) {
    bool ok = out->Sync() && out->Close();
    out.reset();
    // The time goes on before the rename, so the target never shows a wrong time.
    ok = ok && env->SetFileTime(partial, core::DateTimeToUnix(FileTime, true));
    ok = ok && env->RenameFile(partial, DesFilePath);
    if (ok) return true;
    op->WriteFileError();
    op->MarkContinusCopy();
    return false;
  }
  out->Close();
  out.reset();
  CutPartial(partial, FilePos);
  op->MarkContinusCopy();
  return false;
}

// ---- TSpeedReader ------------------------------------------------------------------------

int64_t TSpeedClock::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void TSpeedClock::SleepMs(int64_t Ms) {
  if (Ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

namespace {
TSpeedClock* RealClock() {
  static TSpeedClock clock;
  return &clock;
}
}  // namespace

TSpeedReader::TSpeedReader(TSpeedClock* clock) : Clock(clock ? clock : RealClock()) {
  SpeedTime = Clock->NowMs();
}

void TSpeedReader::SetLimitInfo(bool Limited, int64_t Limit) {
  LimitSpeed.store(Limit);
  IsLimited.store(Limited);
}

bool TSpeedReader::AddCompleted(int64_t CompletedSpace) {
  std::lock_guard<std::mutex> lock(SpeedLock);
  Speed += CompletedSpace;
  int64_t now = Clock->NowMs();
  bool over = now - SpeedTime >= 1000;
  const bool limited = IsLimited.load();
  if (limited && Speed + Carried >= LimitSpeed.load() && !over) {
    Clock->SleepMs(SpeedTime + 1000 - now);
    now = Clock->NowMs();
    over = true;
  }
  if (over) {
    int64_t elapsed = std::max<int64_t>(1, now - SpeedTime);
    LastSpeed = Speed * 1000 / elapsed;
    // What a window took beyond its budget (a pack or chunk that arrived whole) is paid
    // for in the next ones: otherwise each window could exceed the limit by one lump.
    Carried = limited ? std::max<int64_t>(0, Speed + Carried - LimitSpeed.load() * elapsed / 1000) : 0;
    SpeedTime = now;
    Speed = 0;
  }
  return over;
}

int64_t TSpeedReader::ReadLastSpeed() {
  std::lock_guard<std::mutex> lock(SpeedLock);
  return LastSpeed;
}

int64_t TSpeedReader::ReadAvailableSpeed() {
  std::lock_guard<std::mutex> lock(SpeedLock);
  return LimitSpeed.load() - Speed - Carried;
}

}  // namespace stow::transfer
