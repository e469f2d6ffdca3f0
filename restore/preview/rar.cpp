/*
 * Lists the entries of rar archives through a shared library that is loaded at run time.
 * ListRarFiles creates a TRAR, whose OpenFile loads the library if needed and hands over to List;
 * that opens the archive and, for each entry, reads its header, reports it and skips its data. The
 * flag fAbort links the parts: faults and Abort set it, and the loop and the library's callback
 * obey it. The archive handle must be closed before the library is unloaded, because closing calls
 * into the library.
 */
#include "restore/preview/rar.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "core/daily_log.h"
#include "restore/preview/rarlist/rarlist.h"

namespace stow::restore::preview {

// The entry points of the loaded library. LoadDLL fills the table as a whole or not at all, so it
// is complete exactly while RARDLLInstance is set, and all null otherwise.
struct TRAR::Api {
  RAROpenArchiveFunc OpenArchive = nullptr;
  RAROpenArchiveExFunc OpenArchiveEx = nullptr;
  RARCloseArchiveFunc CloseArchive = nullptr;
  RARReadHeaderFunc ReadHeader = nullptr;
  RARReadHeaderExFunc ReadHeaderEx = nullptr;
  RARProcessFileFunc ProcessFile = nullptr;
  RARSetCallbackFunc SetCallback = nullptr;
  RARSetChangeVolProcFunc SetChangeVolProc = nullptr;
  RARSetProcessDataProcFunc SetProcessDataProc = nullptr;
  RARSetPasswordFunc SetPassword = nullptr;
  RARGetDllVersionFunc GetDllVersion = nullptr;
};

// The records the library fills in. Defining them here keeps rarlist.h out of rar.h.
struct TRAR::Records {
  RAROpenArchiveDataEx ArchiveData;
  RARHeaderDataEx hdrData;
};

namespace {

constexpr char kLibraryFile[] = "librarlist.so";
constexpr size_t kCommentSize = 65536;

// Accepts root or the effective user as owner, and no write bit for group or others: mode 0755
// passes, 0775 does not.
bool TrustedOwnerAndMode(const struct stat& st) {
  return (st.st_uid == 0 || st.st_uid == ::geteuid()) && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// Why the library at |path| may not be loaded, empty when it may; |real| receives the file
// to load, every link resolved, so that the checked file is the loaded one.
std::string RefusalOf(const std::string& path, std::string& real) {
  // The test for empty comes first because path[0] is read next. A bare name must not reach
  // dlopen, which would look for it in the system's library folders.
  if (path.empty() || path[0] != '/') return "not an absolute path";
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return "not found";
  real = buf;
  struct stat st;
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "not a regular file";
  if (!TrustedOwnerAndMode(st)) return "the file belongs to another user or others may write it";
  // The folder counts as much as the file, since whoever may write in it can put another file
  // under the same name. It is the folder of the resolved path, not of a link that led there.
  std::string folder = std::filesystem::path(real).parent_path().string();
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "its folder cannot be read";
  if (!TrustedOwnerAndMode(st)) return "its folder belongs to another user or others may write it";
  return {};
}

template <typename Fn>
bool Bind(void* lib, const char* name, Fn& slot) {
  // Leaves the slot null when the symbol is missing. The cast from an object pointer to a function
  // pointer is one that POSIX systems support for dlsym.
  slot = reinterpret_cast<Fn>(::dlsym(lib, name));
  return slot != nullptr;
}

std::string HostOSText(unsigned HostOS) {
  switch (HostOS) {
    case 0:
      return "DOS";
    case 1:
      return "IBM OS/2";
    case 2:
      return "Windows";
    case 3:
      return "Unix";
    default:
      return "unknown";
  }
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the year before, which puts the leap day last in the
  // year and keeps it out of the month formula.
  y -= m <= 2;
  // Rounds down for negative years too, where plain division would round towards zero: -1 gives
  // era -1, so yoe stays within 0 to 399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from 1 March, which gives 0. The -3 wraps in unsigned arithmetic and
  // comes out right, since it is added only when m is above 2.
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves day 0 to 1970-01-01. For that date era
  // is 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// A DOS date and time (high and low word) as a day serial of the same wall-clock time; a
// value that is no valid date gives 0.
core::TDateTime DosToDateTime(unsigned v) {
  // The date word holds the year since 1980 in its top 7 bits, then 4 bits of month and 5 of day.
  // 0x5A216000 splits into 45, 1, 1 and hour 12, so 2025-01-01 12:00, which returns 45658.5.
  unsigned date = v >> 16;
  unsigned time = v & 0xFFFF;
  int year = 1980 + static_cast<int>(date >> 9);
  unsigned month = (date >> 5) & 15;
  unsigned day = date & 31;
  unsigned hour = time >> 11;
  unsigned minute = (time >> 5) & 63;
  // Seconds are stored in steps of two. Five bits reach 62, which is why the check below also
  // covers seconds.
  unsigned second = (time & 31) * 2;
  static const unsigned kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Years run from 1980 to 2107, so the century rule matters once: 2100 is no leap year.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month is tested before kDays is indexed, because four bits can also hold 0 and 13 to 15.
  // The table allows 29 days in February, and the leap test then corrects that.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap) ||
      hour > 23 || minute > 59 || second > 59)
    return 0;
  // Day 0 of the serial is 1899-12-30; the time of day becomes the fraction.
  int64_t days = DaysFromCivil(year, month, day) - DaysFromCivil(1899, 12, 30);
  return static_cast<double>(days) + (hour * 3600.0 + minute * 60.0 + second) / core::kSecondsPerDay;
}

// Whether the file starts as an executable does (a self-extracting archive).
bool IsExecutable(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  char b[4] = {};
  ssize_t n = ::read(fd, b, sizeof b);
  ::close(fd);
  // Each signature needs its own number of bytes read, so a shorter file never matches. The ELF
  // literal is written in two parts because the E would otherwise be taken as another digit of the
  // hex escape.
  return (n >= 2 && b[0] == 'M' && b[1] == 'Z') || (n == 4 && std::memcmp(b, "\x7f" "ELF", 4) == 0);
}

}  // namespace

// ---- TRAR ----

TRAR::TRAR() : fApi(std::make_unique<Api>()), fRecords(std::make_unique<Records>()) {
  std::memset(fRecords.get(), 0, sizeof(Records));
  // May be empty when the program's path cannot be read; LoadDLL then refuses it as not absolute.
  fDLLName = MyPreviewUtil::getRarDllPath();
}

TRAR::~TRAR() {
  CloseArchive();
  UnloadDLL();
}

void TRAR::SetDLLName(const std::string& Path) {
  // The same path keeps a loaded library. A new one takes effect at the next load, with the old
  // library already released.
  if (Path == fDLLName) return;
  UnloadDLL();
  fDLLName = Path;
}

bool TRAR::LoadDLL() {
  if (RARDLLInstance) return true;
  std::string real;
  std::string refusal = RefusalOf(fDLLName, real);
  if (!refusal.empty()) {
    core::WriteLog("Archive library " + fDLLName + " not loaded: " + refusal);
    return false;
  }
  // RTLD_NOW makes unresolved symbols fail here and not in the middle of a listing, and RTLD_LOCAL
  // keeps the library's names from other modules. It loads the resolved path that was checked, not
  // fDLLName.
  void* lib = ::dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* err = ::dlerror();
    core::WriteLog("Archive library " + real + " not loaded: " + (err ? err : "unknown error"));
    return false;
  }
  // Bound into a local table first, so a library that turns out incomplete leaves fApi untouched.
  Api api;
  const char* missing = nullptr;
  // All names are tried even after one fails. If several are missing, the log names the last of
  // them.
  if (!Bind(lib, "RAROpenArchive", api.OpenArchive)) missing = "RAROpenArchive";
  if (!Bind(lib, "RAROpenArchiveEx", api.OpenArchiveEx)) missing = "RAROpenArchiveEx";
  if (!Bind(lib, "RARCloseArchive", api.CloseArchive)) missing = "RARCloseArchive";
  if (!Bind(lib, "RARReadHeader", api.ReadHeader)) missing = "RARReadHeader";
  if (!Bind(lib, "RARReadHeaderEx", api.ReadHeaderEx)) missing = "RARReadHeaderEx";
  if (!Bind(lib, "RARProcessFile", api.ProcessFile)) missing = "RARProcessFile";
  if (!Bind(lib, "RARSetCallback", api.SetCallback)) missing = "RARSetCallback";
  if (!Bind(lib, "RARSetChangeVolProc", api.SetChangeVolProc)) missing = "RARSetChangeVolProc";
  if (!Bind(lib, "RARSetProcessDataProc", api.SetProcessDataProc)) missing = "RARSetProcessDataProc";
  if (!Bind(lib, "RARSetPassword", api.SetPassword)) missing = "RARSetPassword";
  if (!Bind(lib, "RARGetDllVersion", api.GetDllVersion)) missing = "RARGetDllVersion";
  if (missing) {
    ::dlclose(lib);
    core::WriteLog("Archive library " + real + " not loaded: " + missing + " is missing");
    return false;
  }
  *fApi = api;
  RARDLLInstance = lib;
  // An old interface is still used; the user cannot act on a box about it.
  int version = fApi->GetDllVersion();
  // Version 3, for instance, is logged and the load still succeeds.
  if (version < 4)
    core::WriteLog("Archive library " + real + " has interface version " + std::to_string(version) +
                   ", older than 4; listing with it anyway");
  return true;
}

// Must not be called from OnListFile or OnError: List would go on calling through the cleared
// table. The archive is closed first, while the library's code is still mapped.
void TRAR::UnloadDLL() {
  if (!RARDLLInstance) return;
  CloseArchive();
  ::dlclose(RARDLLInstance);
  RARDLLInstance = nullptr;
  *fApi = Api{};
}

int TRAR::GetDllVersion() {
  // Asking for the version loads the library, and it stays loaded afterwards.
  if (!LoadDLL()) return 0;
  return fApi->GetDllVersion();
}

void TRAR::ClearArchiveInformation() { fArchiveInformation = TRARArchiveInformation{}; }

bool TRAR::OpenFile(const std::string& FileName) {
  try {
    // Cleared before anything can fail, so a failed call does not show the details of the archive
    // before it.
    ClearArchiveInformation();
    if (!RARDLLInstance) LoadDLL();
    if (!RARDLLInstance) {
      ReportError(kRarNotLoaded, TRAROperation::roInitArchive);
      return false;
    }
    fArchiveInformation.FileName = FileName;
    bool ok = List();
    // Opened means that the listing reached its end, not just that the archive could be opened. A
    // fault in the third header leaves it false although two entries were reported.
    fArchiveInformation.Opened = ok;
    return ok;
  } catch (...) {
    // An event that threw: the archive is closed and the listing ends there.
    CloseArchive();
    return false;
  }
}

bool TRAR::List() {
  // A missing archive, or a name that is no regular file, lists nothing.
  struct stat st;
  if (::stat(fArchiveInformation.FileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Reset for each listing, so an abort of the last one does not end this one. An Abort called
  // before OpenFile has no effect for the same reason.
  fAbort = false;
  // Closes the archive on each way out, including an event that throws and an OpenArchive that got
  // a handle but then returned false.
  struct Closer {
    TRAR* self;
    ~Closer() { self->CloseArchive(); }
  } closer{this};
  if (!OpenArchive(false) || fAbort) return false;
  // The object's address travels as user data, because the callback is static and needs it to find
  // its way back here.
  fApi->SetCallback(ArchiveHandle, &TRAR::UnRarCallback, reinterpret_cast<intptr_t>(this));
  if (!Password.empty()) {
    std::vector<char> password(Password.begin(), Password.end());
    password.push_back('\0');
    fApi->SetPassword(ArchiveHandle, password.data());
  }
  for (;;) {
    int code = fApi->ReadHeaderEx(ArchiveHandle, &fRecords->hdrData);
    // The one successful way out. It leaves before ReportError, so OnError does not receive the
    // end code.
    if (code == ERAR_END_ARCHIVE) return true;
    ReportError(code, TRAROperation::roListFiles);
    if (code != ERAR_SUCCESS) return false;
    ProcessFileHeader();
    // Abort from an event ends the listing here; the library never asks while listing.
    if (fAbort) return false;
    // Moves past the entry's data without extracting it, so that the next ReadHeaderEx finds the
    // following header.
    code = fApi->ProcessFile(ArchiveHandle, RAR_SKIP, nullptr, nullptr);
    ReportError(code, TRAROperation::roListFiles);
    if (code != ERAR_SUCCESS) return false;
  }
}

bool TRAR::OpenArchive(bool Extract) {
  RAROpenArchiveDataEx& d = fRecords->ArchiveData;
  // The record is reused for each open, so what the last archive left in it must go.
  std::memset(&d, 0, sizeof d);
  d.CmtState = 0;
  d.OpenMode = Extract ? RAR_OM_EXTRACT : ReadMultiVolumeToEnd ? RAR_OM_LIST_INCSPLIT : RAR_OM_LIST;
  // Allocated once and then kept for later opens. Its size never changes, so CmtBufSize always
  // matches it.
  if (Comment.empty()) Comment.assign(kCommentSize, '\0');
  // The library gets a pointer into fArchiveInformation, so FileName must not change during the
  // open call.
  d.ArcName = fArchiveInformation.FileName.data();
  d.CmtBuf = Comment.data();
  d.CmtBufSize = static_cast<unsigned>(Comment.size());
  ArchiveHandle = fApi->OpenArchiveEx(&d);
  if (!ArchiveHandle) {
    // Reports the same code and operation as a missing library does, so OnError cannot tell the
    // two apart by them.
    ReportError(kRarNotLoaded, TRAROperation::roInitArchive);
    return false;
  }
  TRARArchiveInformation& info = fArchiveInformation;
  info.Locked = d.Flags & ROADF_LOCK;
  info.Signed = d.Flags & ROADF_SIGNED;
  info.Recovery = d.Flags & ROADF_RECOVERY;
  info.Solid = d.Flags & ROADF_SOLID;
  info.ArchiveComment = d.Flags & ROADF_COMMENT;
  info.HeaderEncrypted = d.Flags & ROADF_ENCHEADERS;
  info.SFX = IsExecutable(info.FileName);
  // 0 means no comment and 1 a comment that was read. The listed faults are reported; any other
  // value is not, but still makes the function return false.
  switch (d.CmtState) {
    case 0:
      break;
    case 1: {
      // The size is the library's word: never past the buffer, never past a terminator.
      size_t size = std::min<size_t>(d.CmtSize, Comment.size());
      // Stops at the first zero byte, or at the size if there is none: "hi" with its terminator
      // and size 3 is stored as two characters.
      info.Comment.assign(Comment.data(), ::strnlen(Comment.data(), size));
      break;
    }
    case ERAR_NO_MEMORY:
    case ERAR_BAD_DATA:
    case ERAR_UNKNOWN_FORMAT:
    case ERAR_SMALL_BUF:
      ReportError(static_cast<int>(d.CmtState), TRAROperation::roInitArchive);
      break;
  }
  return d.CmtState == 0 || d.CmtState == 1;
}

void TRAR::CloseArchive() {
  if (!ArchiveHandle) return;
  void* handle = ArchiveHandle;
  // Cleared before the library is called, so a second close, as from the destructor after List,
  // does nothing.
  ArchiveHandle = nullptr;
  fApi->CloseArchive(handle);
}

void TRAR::ProcessFileHeader() {
  RARHeaderDataEx& h = fRecords->hdrData;
  // The names are the library's: never read past the fields.
  h.FileName[sizeof h.FileName - 1] = '\0';
  h.FileNameW[sizeof h.FileNameW / sizeof h.FileNameW[0] - 1] = L'\0';
  TRARArchiveInformation& info = fArchiveInformation;
  // Keeps the highest version any entry needs: 29 is stored as 2 and 9, and a later 20 does not
  // lower it.
  if (h.UnpVer > info.ArchiverMajorVersion * 10 + info.ArchiverMinorVersion) {
    info.ArchiverMajorVersion = h.UnpVer / 10;
    info.ArchiverMinorVersion = h.UnpVer % 10;
  }
  // One encrypted or solid entry marks the whole archive, and later entries do not clear the mark,
  // whereas HostOS below simply follows the latest entry.
  if (h.Flags & RHDF_ENCRYPTED) info.Encryption = true;
  if (h.Flags & RHDF_SOLID) info.Solid = true;
  info.HostOS = HostOSText(h.HostOS);
  // Joins two 32-bit halves; high 1 and low 0 make 4294967296. The cast must come before the
  // shift, because shifting a 32-bit value by 32 is undefined.
  uint64_t packed = static_cast<uint64_t>(h.PackSizeHigh) << 32 | h.PackSize;
  uint64_t unpacked = static_cast<uint64_t>(h.UnpSizeHigh) << 32 | h.UnpSize;
  bool directory = (h.Flags & 0x70) == 0x70 || (h.FileAttr & 16);
  if (!directory) {
    ++info.TotalFiles;
    unsigned dict = (h.Flags >> 5) & 7;
    // Values 0 to 6 stand for 64 KiB to 4 MiB, 3 giving 524288 bytes. With 7 the size from an
    // earlier file stays.
    if (dict <= 6) info.DictionarySize = int64_t{65536} << dict;
    info.CompressedSize += packed;
    info.UnCompressedSize += unpacked;
    if (h.Flags & (RHDF_SPLITBEFORE | RHDF_SPLITAFTER)) info.MultiVolume = true;
    if (h.CmtSize > 0) info.FileComment = true;
  }
  // The totals above are kept even when nobody listens; only the building of the item is saved.
  if (!OnListFile) return;
  TRARFileItem item;
  item.FileName = h.FileName;
  item.FileNameW = h.FileNameW;
  item.CompressedSize = packed;
  item.UnCompressedSize = unpacked;
  item.HostOS = HostOSText(h.HostOS);
  char crc[16];
  // No leading zeros are written: 0x0000ab12 becomes "ab12". Eight digits and the terminator fit
  // well within the buffer.
  std::snprintf(crc, sizeof crc, "%x", h.FileCRC);
  item.CRC32 = crc;
  item.Attributes = h.FileAttr;
  if (h.CmtBuf && h.CmtSize > 0)
    item.Comment.assign(h.CmtBuf, ::strnlen(h.CmtBuf, std::min(h.CmtSize, h.CmtBufSize)));
  item.Time = DosToDateTime(h.FileTime);
  item.CompressionStrength = h.Method;
  item.ArchiverVersion = h.UnpVer;
  item.Encrypted = h.Flags & RHDF_ENCRYPTED;
  OnListFile(*this, item);
}

// The listed faults set fAbort before OnError runs, so the callback will refuse to go on. Success
// and other codes are only passed along; List itself stops at any code that is not success.
void TRAR::ReportError(int Code, TRAROperation Operation) {
  switch (Code) {
    case ERAR_NO_MEMORY:
    case ERAR_BAD_DATA:
    case ERAR_UNKNOWN_FORMAT:
    case ERAR_EOPEN:
    case ERAR_ECREATE:
    case ERAR_ECLOSE:
    case ERAR_EREAD:
    case ERAR_EWRITE:
    case ERAR_SMALL_BUF:
    case ERAR_UNKNOWN:
    case kRarNotLoaded:
      fAbort = true;
      break;
    default:
      break;
  }
  if (OnError) OnError(*this, Code, Operation);
}

int TRAR::UnRarCallback(unsigned int Msg, intptr_t UserData, intptr_t P1, intptr_t P2) {
  auto* self = reinterpret_cast<TRAR*>(UserData);
  if (!self) return -1;
  if (Msg == UCM_NEEDPASSWORD) {
    // Without a password the library gets an empty one and lists what it can read.
    auto* buf = reinterpret_cast<char*>(P1);
    if (buf && P2 > 0) {
      // Leaves room for the terminator: with P2 at 128, at most 127 bytes of the password are
      // copied.
      size_t n = std::min(self->Password.size(), static_cast<size_t>(P2) - 1);
      std::memcpy(buf, self->Password.data(), n);
      buf[n] = '\0';
    }
  }
  return self->fAbort ? -1 : 0;
}

// ---- the builders' entry ----

std::vector<TRARFileItem> ListRarFiles(const std::string& ArchivePath, const std::string& LibraryPath) {
  // Declared outside the try block, so entries gathered before an exception are still returned.
  std::vector<TRARFileItem> items;
  try {
    TRAR rar;
    rar.SetDLLName(LibraryPath);
    rar.OnListFile = [&items](TRAR& Sender, const TRARFileItem& Item) {
      items.push_back(Item);
      // Tested after the push, so the list can reach the limit but not pass it. List sees the flag
      // as soon as the event returns.
      if (items.size() >= kMaxRarListEntries) Sender.Abort();
    };
    // The result is ignored on purpose of the contract: a listing that broke off still yields the
    // entries it reported.
    rar.OpenFile(ArchivePath);
  } catch (...) {
  }
  return items;
}

// ---- MyPreviewUtil ----

namespace MyPreviewUtil {

std::string getRarDllPath() {
  std::error_code ec;
  // Taken from the running process, so neither the working directory nor the way the program was
  // started matters.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty() || !exe.is_absolute()) return {};
  // Goes up from the program's folder to its parent: /opt/app/bin/prog looks in /opt/app under
  // STOW_PRIVATE_LIBDIR.
  return (exe.parent_path().parent_path() / STOW_PRIVATE_LIBDIR / kLibraryFile).string();
}

void DownloadRarDll(const std::string& Url) {
  static std::once_flag once;
  // Url is not used. call_once keeps the log to one line even when several threads ask at the same
  // time.
  std::call_once(once, [] { core::WriteLog("Archive library download skipped: the library ships with the program"); });
}

}  // namespace MyPreviewUtil

}  // namespace stow::restore::preview
