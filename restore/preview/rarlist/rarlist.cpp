// The archive library's entry points over libarchive. Only headers are read: names, sizes,
// times and attributes; data is skipped, never unpacked.
#include "restore/preview/rarlist/rarlist.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#ifndef RARLIST_DLL_VERSION
// The build may define another number beforehand; RARGetDllVersion reports whichever holds.
#define RARLIST_DLL_VERSION 8
#endif

// Keeps the entry points open to binding by name even when the build hides symbols by default.
#define RARLIST_EXPORT __attribute__((visibility("default")))

namespace {

// The state behind a RARHANDLE, made by Open and destroyed by FreeHandle. It owns both the reader
// and the descriptor: libarchive does not close a descriptor given to archive_read_open_fd, so the
// two are released separately.
struct ListHandle {
  struct archive* ar = nullptr;
  int fd = -1;
  unsigned mode = RAR_OM_LIST;
  std::string name;  // UTF-8
  // Probed once in Open; ReadHeader uses the encrypted-headers bit to choose its failure code.
  unsigned arc_flags = 0;
  // Once a read has failed, every later read gives the same code: the reader's position
  // is no longer trustworthy.
  int failed = 0;
  // Once set, later reads answer ERAR_END_ARCHIVE without asking the reader again.
  bool at_end = false;
  UNRARCALLBACK callback = nullptr;
  RARLPARAM user = 0;
  CHANGEVOLPROC change_vol = nullptr;
  PROCESSDATAPROC process_data = nullptr;
};

// ---- text ----

// Appends the UTF-8 form of one code point.
void PutUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC takes this branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Utf8FromWide(const wchar_t* w) {
  std::string out;
  for (; *w; ++w) {
    char32_t c = static_cast<char32_t>(*w);
    // Surrogates and values past the Unicode range have no UTF-8 form; a negative wide character
    // lands here too, as the cast makes it huge.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    PutUtf8(out, c);
  }
  return out;
}

// Decodes UTF-8 into at most |cap| - 1 wide characters plus the terminator; a byte that
// does not start a valid sequence becomes U+FFFD.
void WideFromUtf8(const std::string& s, wchar_t* out, size_t cap) {
  // The smallest code point allowed for each count of continuation bytes; anything lower is an
  // overlong form. C0 80 decodes to 0, below 0x80, so each of its two bytes becomes U+FFFD.
  static const char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
  size_t n = 0;
  size_t i = 0;
  // One place is held back for the terminator, which is written even for empty text, so cap must
  // be at least 1.
  while (i < s.size() && n + 1 < cap) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    // How many continuation bytes the lead byte calls for; 4 marks a byte that cannot start a
    // sequence, such as a stray 0x80.
    size_t need = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 4;
    char32_t c = 0xFFFD;
    // A failed sequence uses up one byte only, so a valid character right behind the damage is
    // still decoded.
    size_t len = 1;
    if (need == 0) {
      c = b;
    } else if (need < 4 && need < s.size() - i) {
      // The mask keeps the lead byte's payload bits. For E2 82 AC, need is 2 and the mask 0x0F
      // leaves 2; the two continuation bytes then bring v to 0x82 and 0x20AC.
      char32_t v = b & (0x3F >> need);
      bool ok = true;
      for (size_t k = 1; ok && k <= need; ++k) {
        unsigned char t = static_cast<unsigned char>(s[i + k]);
        ok = (t & 0xC0) == 0x80;
        v = (v << 6) | (t & 0x3F);
      }
      if (ok && v >= kMin[need] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
        c = v;
        len = need + 1;
      }
    }
    out[n++] = static_cast<wchar_t>(c);
    i += len;
  }
  out[n] = L'\0';
}

// Copies UTF-8 text into a fixed field, cut at a character boundary so that it fits with
// its terminator.
void CopyUtf8(const std::string& s, char* out, size_t cap) {
  // When the text is too long, s[n] is the first byte left out, and n moves back while that byte
  // continues a character. With cap 4, "ab" followed by E2 82 AC starts at n = 3 and ends at 2,
  // leaving "ab".
  size_t n = s.size() < cap ? s.size() : cap - 1;
  if (n < s.size())
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
}

// ---- times ----

unsigned DosTime(time_t t) {
  std::tm tm{};
  // The DOS form carries local time; a time that cannot be broken down gives 0.
  if (!localtime_r(&t, &tm)) return 0;
  int year = tm.tm_year + 1900;
  // The DOS form holds 1980 to 2107; times outside it are pinned to the nearest end.
  if (year < 1980) return (0u << 25) | (1u << 21) | (1u << 16);
  if (year > 2107) return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  // Year 2000 is stored as 20, and second 21 as 10, since the seconds field counts in twos.
  return (static_cast<unsigned>(year - 1980) << 25) | (static_cast<unsigned>(tm.tm_mon + 1) << 21) |
         (static_cast<unsigned>(tm.tm_mday) << 16) | (static_cast<unsigned>(tm.tm_hour) << 11) |
         (static_cast<unsigned>(tm.tm_min) << 5) | static_cast<unsigned>(tm.tm_sec / 2);
}

// 100 ns units since 1601-01-01 UTC; 0 before that.
void FileTime(time_t t, long nsec, unsigned& low, unsigned& high) {
  constexpr long long kEpochDiff = 11644473600LL;
  // Times past the upper bound also give 0. At the bound the count is about 9.1e18, which still
  // fits in 64 bits.
  if (t < -kEpochDiff || t > 900000000000LL) {
    low = high = 0;
    return;
  }
  unsigned long long v = static_cast<unsigned long long>(t + kEpochDiff) * 10000000ULL +
                         static_cast<unsigned long long>(nsec < 0 ? 0 : nsec) / 100;
  low = static_cast<unsigned>(v);
  high = static_cast<unsigned>(v >> 32);
}

// ---- archive flags ----

bool ReadVint(const unsigned char* b, size_t n, size_t& p, unsigned long long& v) {
  // Each byte adds seven bits, lowest group first, and a set top bit means more follow: 85 01
  // gives 5 + (1 << 7) = 133. p moves past the bytes read, so successive calls walk the fields in
  // order. False means that the buffer ended, or ten bytes went by, without a final byte.
  v = 0;
  for (int shift = 0; shift < 64 && p < n; shift += 7) {
    unsigned char c = b[p++];
    v |= static_cast<unsigned long long>(c & 0x7F) << shift;
    if (!(c & 0x80)) return true;
  }
  return false;
}

// The archive flags of the main header at the start of the file; 0 when the file does not
// start with one (a self-extracting archive, for instance).
unsigned ProbeArchiveFlags(int fd) {
  unsigned char b[64];
  // pread leaves the file offset at 0, where the reader has to start when Open gives it the same
  // descriptor.
  ssize_t got = ::pread(fd, b, sizeof b, 0);
  if (got <= 0) return 0;
  size_t n = static_cast<size_t>(got);
  static const unsigned char k4[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  static const unsigned char k5[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
  // The type byte is at offset 9 and the flags at 10 and 11, low byte first, hence the minimum of
  // 12 bytes.
  if (n >= 12 && std::memcmp(b, k4, sizeof k4) == 0) {
    if (b[9] != 0x73) return 0;
    // The main header's flags are the archive flags, bit for bit.
    return (static_cast<unsigned>(b[10]) | static_cast<unsigned>(b[11]) << 8) & 0x1FF;
  }
  if (n >= 12 && std::memcmp(b, k5, sizeof k5) == 0) {
    size_t p = 12;  // past the signature and the header's CRC
    unsigned long long size, type, hflags, v;
    if (!ReadVint(b, n, p, size) || !ReadVint(b, n, p, type)) return 0;
    // An encryption header comes before the main header and hides it, so this is the only flag
    // that can be reported.
    if (type == 4) return ROADF_ENCHEADERS;
    if (type != 1 || !ReadVint(b, n, p, hflags)) return 0;
    // These two optional fields are read only to move p along; skipping the step would take the
    // archive flags from the wrong bytes.
    if ((hflags & 1) && !ReadVint(b, n, p, v)) return 0;
    if ((hflags & 2) && !ReadVint(b, n, p, v)) return 0;
    if (!ReadVint(b, n, p, v)) return 0;
    unsigned f = 0;
    // Bit 0x02 announces a volume number, which the first volume lacks: v = 1 gives 0x111, with
    // ROADF_FIRSTVOLUME, and v = 3 gives 0x011.
    if (v & 0x01) f |= ROADF_VOLUME | ROADF_NEWNUMBERING | ((v & 0x02) ? 0 : ROADF_FIRSTVOLUME);
    if (v & 0x04) f |= ROADF_SOLID;
    if (v & 0x08) f |= ROADF_RECOVERY;
    if (v & 0x10) f |= ROADF_LOCK;
    return f;
  }
  return 0;
}

// ---- operations ----

void FreeHandle(ListHandle* h) {
  // The reader goes before the descriptor it reads from. The checks let Open call this at whatever
  // stage it failed, and RARCloseArchive after it has cleared both fields.
  if (h->ar) archive_read_free(h->ar);
  if (h->fd >= 0) ::close(h->fd);
  delete h;
}

// Returns a handle that RARCloseArchive must release, or null with the reason in result; flags is
// written only on success.
ListHandle* Open(const std::string& name, unsigned mode, unsigned& result, unsigned& flags) {
  auto* h = new (std::nothrow) ListHandle;
  if (!h) {
    result = ERAR_NO_MEMORY;
    return nullptr;
  }
  h->name = name;
  h->mode = mode;
  // Non-blocking, so that a FIFO under the archive's name cannot hold the open; only a
  // regular file is read.
  h->fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat st;
  // The test is made on the open descriptor, so the file checked is the file read. Once it is
  // known to be regular, blocking mode is restored for the reader.
  if (h->fd < 0 || ::fstat(h->fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      ::fcntl(h->fd, F_SETFL, ::fcntl(h->fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    FreeHandle(h);
    result = ERAR_EOPEN;
    return nullptr;
  }
  h->arc_flags = ProbeArchiveFlags(h->fd);
  h->ar = archive_read_new();
  if (!h->ar) {
    FreeHandle(h);
    result = ERAR_NO_MEMORY;
    return nullptr;
  }
  archive_read_support_format_rar(h->ar);
  archive_read_support_format_rar5(h->ar);
  // libarchive settles the format when the first header is read, so a file that is no rar archive
  // can pass here and fail in ReadHeader.
  if (archive_read_open_fd(h->ar, h->fd, 16384) != ARCHIVE_OK) {
    FreeHandle(h);
    result = ERAR_BAD_ARCHIVE;
    return nullptr;
  }
  result = ERAR_SUCCESS;
  flags = h->arc_flags;
  return h;
}

void FillHeader(const ListHandle& h, struct archive_entry* e, RARHeaderDataEx& d) {
  // The comment and link-target buffers are the caller's; everything else is ours.
  char* cmt_buf = d.CmtBuf;
  unsigned cmt_size = d.CmtBufSize;
  wchar_t* redir = d.RedirName;
  unsigned redir_size = d.RedirNameSize;
  // Clears what an earlier entry left in a reused record; fields not set below, such as PackSize
  // and FileCRC, therefore read 0.
  std::memset(&d, 0, sizeof d);
  d.CmtBuf = cmt_buf;
  d.CmtBufSize = cmt_size;
  d.RedirName = redir;
  d.RedirNameSize = redir_size;

  CopyUtf8(h.name, d.ArcName, sizeof d.ArcName);
  WideFromUtf8(h.name, d.ArcNameW, sizeof d.ArcNameW / sizeof d.ArcNameW[0]);

  // The raw name is the fallback when no UTF-8 form is available. Invalid bytes in it stay as they
  // are in the narrow field and become U+FFFD in the wide one.
  const char* p = archive_entry_pathname_utf8(e);
  if (!p) p = archive_entry_pathname(e);
  // The reader already turns RAR 4's "\" into "/"; in RAR 5 a "\" belongs to the name.
  std::string name = p ? p : "";
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  CopyUtf8(name, d.FileName, sizeof d.FileName);
  WideFromUtf8(name, d.FileNameW, sizeof d.FileNameW / sizeof d.FileNameW[0]);

  bool dir = archive_entry_filetype(e) == AE_IFDIR;
  if (dir) d.Flags |= RHDF_DIRECTORY;
  if (archive_entry_is_data_encrypted(e) > 0) d.Flags |= RHDF_ENCRYPTED;

  unsigned long long size = 0;
  if (archive_entry_size_is_set(e) && archive_entry_size(e) > 0) size = static_cast<unsigned long long>(archive_entry_size(e));
  // A size of 5 GiB, 0x140000000, splits into low 0x40000000 and high 1; an unset size is reported
  // as 0.
  d.UnpSize = static_cast<unsigned>(size);
  d.UnpSizeHigh = static_cast<unsigned>(size >> 32);

  d.HostOS = 2;
  d.FileAttr = dir ? 0x10 : 0x20;
  // A missing owner write permission shows as read-only: a file of mode 0444 gets 0x21, a
  // directory of mode 0555 gets 0x11.
  if (!(archive_entry_perm(e) & 0200)) d.FileAttr |= 0x01;
  // The format is known only after a header has been read, so it is asked for here and not in
  // Open.
  d.UnpVer = archive_format(h.ar) == ARCHIVE_FORMAT_RAR_V5 ? 50 : 29;

  if (archive_entry_mtime_is_set(e)) {
    d.FileTime = DosTime(archive_entry_mtime(e));
    FileTime(archive_entry_mtime(e), archive_entry_mtime_nsec(e), d.MtimeLow, d.MtimeHigh);
  }
  if (archive_entry_ctime_is_set(e))
    FileTime(archive_entry_ctime(e), archive_entry_ctime_nsec(e), d.CtimeLow, d.CtimeHigh);
  if (archive_entry_atime_is_set(e))
    FileTime(archive_entry_atime(e), archive_entry_atime_nsec(e), d.AtimeLow, d.AtimeHigh);
}

// Both header entry points come here. The record is filled only when the result is ERAR_SUCCESS;
// failure and end are remembered in the handle.
int ReadHeader(ListHandle* h, RARHeaderDataEx& d) {
  if (h->failed) return h->failed;
  if (h->at_end) return ERAR_END_ARCHIVE;
  struct archive_entry* e = nullptr;
  // The entry belongs to the reader and is reused by the next header read, so FillHeader copies
  // what it needs at once. libarchive also passes over unread data of the previous entry here.
  int r = archive_read_next_header(h->ar, &e);
  if (r == ARCHIVE_EOF) {
    h->at_end = true;
    return ERAR_END_ARCHIVE;
  }
  // A warning still leaves a usable entry; other results end the listing for good.
  if ((r != ARCHIVE_OK && r != ARCHIVE_WARN) || !e) {
    h->failed = (h->arc_flags & ROADF_ENCHEADERS) ? ERAR_MISSING_PASSWORD : ERAR_BAD_DATA;
    return h->failed;
  }
  FillHeader(*h, e, d);
  return ERAR_SUCCESS;
}

}  // namespace

extern "C" {

RARLIST_EXPORT RARHANDLE RAROpenArchiveEx(struct RAROpenArchiveDataEx* d) {
  if (!d) return nullptr;
  try {
    std::string name;
    // The narrow name wins when both are given. With neither, the empty name fails to open and
    // gives ERAR_EOPEN.
    if (d->ArcName)
      name = d->ArcName;
    else if (d->ArcNameW)
      name = Utf8FromWide(d->ArcNameW);
    d->CmtSize = 0;
    d->CmtState = 0;
    d->Flags = 0;
    unsigned flags = 0;
    ListHandle* h = Open(name, d->OpenMode, d->OpenResult, flags);
    if (!h) return nullptr;
    d->Flags = flags;
    h->callback = d->Callback;
    h->user = d->UserData;
    return h;
  } catch (...) {
    // Exceptions must not cross the C interface, so a failed allocation becomes a result code.
    d->OpenResult = ERAR_NO_MEMORY;
    return nullptr;
  }
}

RARLIST_EXPORT RARHANDLE RAROpenArchive(struct RAROpenArchiveData* d) {
  if (!d) return nullptr;
  try {
    d->CmtSize = 0;
    d->CmtState = 0;
    unsigned flags = 0;
    // This older record has no field for the archive flags; they remain in the handle, where
    // ReadHeader needs them.
    return Open(d->ArcName ? d->ArcName : "", d->OpenMode, d->OpenResult, flags);
  } catch (...) {
    d->OpenResult = ERAR_NO_MEMORY;
    return nullptr;
  }
}

// Releases the reader and the descriptor itself so that a failure of either can be reported, then
// clears the fields to keep FreeHandle from releasing them twice. The handle is gone even when the
// result is ERAR_ECLOSE.
RARLIST_EXPORT int RARCloseArchive(RARHANDLE hArcData) {
  auto* h = static_cast<ListHandle*>(hArcData);
  if (!h) return ERAR_ECLOSE;
  int r = archive_read_free(h->ar) == ARCHIVE_OK ? ERAR_SUCCESS : ERAR_ECLOSE;
  h->ar = nullptr;
  if (::close(h->fd) != 0) r = ERAR_ECLOSE;
  h->fd = -1;
  FreeHandle(h);
  return r;
}

RARLIST_EXPORT int RARReadHeaderEx(RARHANDLE hArcData, struct RARHeaderDataEx* d) {
  auto* h = static_cast<ListHandle*>(hArcData);
  if (!h || !d) return ERAR_UNKNOWN;
  try {
    return ReadHeader(h, *d);
  } catch (...) {
    // Kept as a lasting failure, because the reader may already have moved past the entry whose
    // record was not filled.
    return h->failed = ERAR_NO_MEMORY;
  }
}

RARLIST_EXPORT int RARReadHeader(RARHANDLE hArcData, struct RARHeaderData* d) {
  auto* h = static_cast<ListHandle*>(hArcData);
  if (!h || !d) return ERAR_UNKNOWN;
  try {
    // ReadHeader fills only the extended record, so the older one is copied from a temporary; at
    // over 14 KB with a 32-bit wchar_t, it is kept off the stack.
    auto ex = std::make_unique<RARHeaderDataEx>();
    ex->CmtBuf = d->CmtBuf;
    ex->CmtBufSize = d->CmtBufSize;
    int r = ReadHeader(h, *ex);
    if (r != ERAR_SUCCESS) return r;
    // The older name fields hold 260 bytes, so longer names are cut again, at a character
    // boundary.
    CopyUtf8(ex->ArcName, d->ArcName, sizeof d->ArcName);
    CopyUtf8(ex->FileName, d->FileName, sizeof d->FileName);
    d->Flags = ex->Flags;
    d->PackSize = ex->PackSize;
    // There is no high half here, so a size of 4 GiB or more shows as the largest value: 5 GiB
    // gives 0xFFFFFFFF, not the misleading low half 0x40000000.
    d->UnpSize = ex->UnpSizeHigh ? 0xFFFFFFFFu : ex->UnpSize;
    d->HostOS = ex->HostOS;
    d->FileCRC = ex->FileCRC;
    d->FileTime = ex->FileTime;
    d->UnpVer = ex->UnpVer;
    d->Method = ex->Method;
    d->FileAttr = ex->FileAttr;
    d->CmtSize = 0;
    d->CmtState = 0;
    return ERAR_SUCCESS;
  } catch (...) {
    return h->failed = ERAR_NO_MEMORY;
  }
}

RARLIST_EXPORT int RARProcessFile(RARHANDLE hArcData, int Operation, char* DestPath, char* DestName) {
  auto* h = static_cast<ListHandle*>(hArcData);
  if (!h) return ERAR_UNKNOWN;
  if (h->failed) return h->failed;
  if (h->at_end) return ERAR_END_ARCHIVE;
  // A listing library: data is never tested or written.
  if (Operation != RAR_SKIP) return ERAR_UNKNOWN;
  // Acts on the entry whose header was read last. A warning counts as success, while a failure
  // also stops later header reads.
  int r = archive_read_data_skip(h->ar);
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return h->failed = ERAR_BAD_DATA;
  return ERAR_SUCCESS;
}

RARLIST_EXPORT void RARSetCallback(RARHANDLE hArcData, UNRARCALLBACK Callback, RARLPARAM UserData) {
  auto* h = static_cast<ListHandle*>(hArcData);
  if (!h) return;
  h->callback = Callback;
  h->user = UserData;
}

RARLIST_EXPORT void RARSetChangeVolProc(RARHANDLE hArcData, CHANGEVOLPROC ChangeVolProc) {
  if (auto* h = static_cast<ListHandle*>(hArcData)) h->change_vol = ChangeVolProc;
}

RARLIST_EXPORT void RARSetProcessDataProc(RARHANDLE hArcData, PROCESSDATAPROC ProcessDataProc) {
  if (auto* h = static_cast<ListHandle*>(hArcData)) h->process_data = ProcessDataProc;
}

#ifndef RARLIST_WITHOUT_SET_PASSWORD
RARLIST_EXPORT void RARSetPassword(RARHANDLE hArcData, char* Password) {
  auto* h = static_cast<ListHandle*>(hArcData);
  // Repeated calls add up: libarchive keeps a list of passphrases and does not replace the earlier
  // one.
  if (h && Password) archive_read_add_passphrase(h->ar, Password);
}
#endif

RARLIST_EXPORT int RARGetDllVersion(void) { return RARLIST_DLL_VERSION; }

}  // extern "C"
