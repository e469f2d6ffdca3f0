#pragma once
// Packs: in-memory zip archives that carry many small files as one result.
//
// Pack format: a standard zip archive; entries stored without compression; entry names
// are paths relative to the item's folder with "\" separators (converted from and to "/"
// here, at the edge), as stored at the destination (with the encryption suffix for an
// encrypted item), flagged UTF-8 when not plain ASCII; entry data are the stored bytes
// (enciphered for an encrypted item; unpacking never deciphers); entry times are the
// files' UTC last-write times, as DOS date-times (2-second steps) and, to the second, in
// an extended-timestamp extra field (0x5455) beside the name in both records, which
// readers take in place of the DOS fields (a pack without one keeps its 2-second time);
// a file whose time that field cannot hold (outside 1901-2038) is not packed; an entry whose
// permission bits are known carries them as Unix attributes (host 3 in "version made by",
// regular file and bits in the upper half of the external attributes). Packs are written,
// and packs of that plain form read, here in memory; any other zip is read through the
// zip library.
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "core/safe_path.h"
#include "transfer/data_cipher.h"
#include "transfer/local_copy.h"

namespace stow::transfer {

// A storage computer's answer to a pack it did not store because its storage folder had no
// room left, in place of the plain refusal "0".
inline constexpr char kPackNoSpaceLine[] = "NoSpace";

class TFileUnpackHandle;

// What an unpack reports to its owner. The base goes on and reports nothing.
class TFileUnpackOperator {
 public:
  TFileUnpackOperator() = default;
  TFileUnpackOperator(const TFileUnpackOperator&) = delete;
  TFileUnpackOperator& operator=(const TFileUnpackOperator&) = delete;
  virtual ~TFileUnpackOperator() = default;

  // Asked before every entry; false stops the unpack.
  virtual bool ReadIsNextCopy() { return true; }
  // The uncompressed bytes of every written entry.
  virtual void AddSpeedSpace(int64_t SendSize) {}
  // At most once a second between entries, and at the end.
  virtual void RefreshCompletedSpace() {}
  // Bytes unpacked since the last call (valid while the linked handle lives).
  int64_t ReadCompletedSpace();

  void SetFileUnpackHandle(TFileUnpackHandle* Handle) { FileUnpackHandle = Handle; }

 protected:
  TFileUnpackHandle* FileUnpackHandle = nullptr;  // not owned
};

// Unpacks a pack into a folder: create with the pack, SetSavePath,
// SetFileUnpackOperator, Update once. The pack and the operator must outlive the handle.
// Entry names are joined beneath SavePath with core::JoinBeneath; a name that would leave
// it fails that entry. No folder is created: an entry whose folder is missing fails. Each
// file is written to a temporary name and timed; the written files are flushed together,
// only then renamed into place, and the renames flushed in turn. Only a file whose name is
// on disk counts as completed (ReadCompletedSpace); a file that never got there leaves at
// most its temporary name.
class TFileUnpackHandle {
 public:
  explicit TFileUnpackHandle(const std::string& ZipStream);
  TFileUnpackHandle(const TFileUnpackHandle&) = delete;
  TFileUnpackHandle& operator=(const TFileUnpackHandle&) = delete;

  void SetSavePath(const std::string& SavePath);
  void SetFileUnpackOperator(TFileUnpackOperator* Operator);
  // Bounds for a pack that came from a peer, checked before anything is read (0: none):
  // entries past MaxEntries and entries that would pass a size bound are refused.
  void SetLimits(int32_t MaxEntries, int64_t MaxEntrySize, int64_t MaxTotalSize);
  // Creates missing folders below the save path; otherwise an entry whose folder is
  // missing is refused.
  void SetIsCreateFolders(bool IsCreateFolders);
  // A further test of each entry's name ("/"-separated, relative to the save path); an
  // entry it refuses fails like an unsafe name.
  void SetEntryNameRule(std::function<bool(const std::string& Name)> Rule);
  // Runs the rename that puts a written entry (Written, its temporary name) in place at
  // Target, as TNetworkReceiveFileHandle::TPlaceGuard does for one received file.
  using TPlaceGuard =
      std::function<bool(const std::string& Written, const std::string& Target, const std::function<bool()>& Place)>;
  void SetPlaceGuard(TPlaceGuard Guard) { PlaceGuard = std::move(Guard); }
  // UTC last-write times (seconds) by entry, in pack order, in place of the entries' own
  // 2-second ones; entries beyond the list keep theirs. Must outlive Update.
  void SetEntryTimes(const std::vector<int64_t>* Times) { EntryTimes = Times; }
  // Permissions of a new file (less the umask): 0600 unless set. Modes by entry, in pack
  // order, take its place where they are not 0, else the bits the entry carries. Must
  // outlive Update.
  void SetNewFileMode(uint32_t Mode) { NewFileMode = Mode; }
  void SetEntryModes(const std::vector<uint32_t>* Modes) { EntryModes = Modes; }
  // The pack holds stored copies' files (a storage computer receives it): each is written
  // 0600 and keeps the bits of its entry's Unix attributes in its record (file_mode.h).
  void SetIsStoredCopy(bool IsStoredCopy) { this->IsStoredCopy = IsStoredCopy; }
  // True only when every entry was visited, written and placed. A failed entry does not
  // stop the others; an archive that cannot be opened answers false at once. Never throws.
  // The same as Write, then Place.
  bool Update();
  // The two steps of Update, for an owner that places one pack while it writes the next;
  // Place may run on another thread once Write has returned. Write writes every entry to
  // its temporary name: true when every entry was visited and written. Place makes them
  // durable, renames them into place and counts them: true when every written entry was
  // placed. The pack is not read any more after Write.
  bool Write();
  bool Place();

  TRefreshCopyReader& getRefreshCopyReader() { return RefreshCopyReader; }
  // After Write: an entry could not be written because the save path's file system had no
  // room left for it.
  bool getIsLackSpace() const { return IsLackSpace; }

 private:
  struct TWrittenEntry {
    std::string TempPath;
    std::string FilePath;
    int64_t Size = 0;
  };
  // The target of an entry, after the checks of its name, its size and its folder;
  // nothing when it is refused.
  std::optional<std::string> PrepareEntry(const std::string& StoredName, int64_t Size);
  // Writes an entry's bytes to the temporary name of Target, with its UTC time, its file
  // Mode, and the bits its pack entry carries (PackMode) where they are kept as a record.
  bool WriteEntry(const std::string& Target, std::string_view Data, bool HasTime, std::time_t Utc,
                  uint32_t Mode, std::optional<uint32_t> PackMode, TWrittenEntry* Written);
  // The permissions entry |Index| is written with; |PackMode|: the bits it carries.
  uint32_t EntryMode(int64_t Index, std::optional<uint32_t> PackMode) const;
  // An entry of a zip that is not a plain pack, through the zip library.
  bool UnpackEntry(void* Archive, uint64_t Index, TWrittenEntry* Written);
  bool PlaceEntries(const std::vector<TWrittenEntry>& Written);
  // The time entry |Index| gets: from EntryTimes when set there, else |Own|.
  std::time_t EntryTime(int64_t Index, std::time_t Own) const;

  const std::string& ZipStream;
  std::string SavePath;
  int32_t MaxEntries = 0;
  int64_t MaxEntrySize = 0;
  int64_t MaxTotalSize = 0;
  int64_t TotalSize = 0;
  bool IsLackSpace = false;
  bool IsCreateFolders = false;
  std::function<bool(const std::string&)> EntryNameRule;
  TPlaceGuard PlaceGuard;
  const std::vector<int64_t>* EntryTimes = nullptr;  // not owned
  uint32_t NewFileMode = 0600;
  const std::vector<uint32_t>* EntryModes = nullptr;  // not owned
  bool IsStoredCopy = false;
  TRefreshCopyReader RefreshCopyReader;
  TFileUnpackOperator* FileUnpackOperator = nullptr;  // not owned
  // The folders below SavePath that this unpack found real; each is checked once.
  core::TJoinFolderCache JoinCache;
  std::vector<TWrittenEntry> WrittenList;  // by Write, for Place
};

// Builds one pack in memory. Belongs to one thread.
class TFilePackWriter {
 public:
  TFilePackWriter();
  ~TFilePackWriter();
  TFilePackWriter(const TFilePackWriter&) = delete;
  TFilePackWriter& operator=(const TFilePackWriter&) = delete;

  // Room for the records (headers) of a full pack's entries, beside their data: a pack
  // opened with its data's bound plus this never moves while it grows.
  static constexpr size_t kRecordsRoom = 512 * 1024;

  // Starts an empty pack (dropping one still open), with room for ExpectedSize bytes;
  // |Buffer| (the bytes of an earlier pack, for instance) lends its memory.
  bool Open(size_t ExpectedSize = 0, std::string Buffer = {});
  bool getIsOpen() const;
  // Adds the file at FilePath (never through a link at its name) under EntryName
  // ("/"-separated, relative). For an
  // encrypted item the whole file is enciphered as one buffer. False (nothing added) when
  // no pack is open, the name is unsafe (empty, absolute, "." or ".." elements) or holds
  // a "\" (it could not come back under the same name), the file cannot be read whole,
  // its size as read is below MinSize or above MaxSize (at most kDataBufSize), or its time
  // cannot be carried to the second (getIsTimeKept).
  bool AddFile(const std::string& EntryName, const std::string& FilePath, bool IsEncrypt,
               const std::string& Password, int64_t MinSize = 0, int64_t MaxSize = kDataBufSize);
  // The same for a file the caller opened for reading (and still owns): only a regular
  // file is read. |Known|: the file's status, when the caller has just taken it.
  bool AddOpenFile(const std::string& EntryName, int Fd, bool IsEncrypt, const std::string& Password,
                   int64_t MinSize = 0, int64_t MaxSize = kDataBufSize, const struct stat* Known = nullptr);
  // Adds bytes already in stored form, with the given UTC last-write time and bits. Like
  // AddFile, false for a time the pack could not carry to the second.
  bool AddData(const std::string& EntryName, std::string Data, core::TDateTime FileTime,
               std::optional<uint32_t> Mode = std::nullopt);
  // The files added are stored copies: the bits their entries carry are those kept with
  // them (file_mode.h), none where they keep none. Otherwise a file's own.
  void SetIsStoredCopy(bool IsStoredCopy) { this->IsStoredCopy = IsStoredCopy; }
  int32_t getZipCount() const { return ZipCount; }
  // The last-write time of the file the last successful AddFile read.
  core::TDateTime getLastFileTime() const { return LastFileTime; }
  // The bits its entry carries; 0 when none.
  uint32_t getLastFileMode() const { return LastFileMode; }
  // Whether an entry can carry this UTC time to the second.
  static bool getIsTimeKept(std::time_t Utc);
  // Sum of the entries' stored sizes (compressed = uncompressed: entries are stored).
  int64_t getZipSize() const { return ZipSize; }
  // Sum of the packed files' sizes.
  int64_t getTotalSize() const { return TotalSize; }
  // Finishes the archive and hands over its bytes; nothing when it failed. The writer is
  // closed afterwards either way.
  std::optional<std::string> Close();

 private:
  struct TZipState;
  // Appends an entry's local record; EndEntry completes it once its data follows.
  size_t BeginEntry(const std::string& StoredName, std::time_t Utc);
  bool EndEntry(size_t At, std::optional<uint32_t> Mode);

  std::unique_ptr<TZipState> Zip;
  int32_t ZipCount = 0;
  int64_t ZipSize = 0;
  int64_t TotalSize = 0;
  core::TDateTime LastFileTime = 0;
  uint32_t LastFileMode = 0;
  bool IsStoredCopy = false;
};

namespace MyZipUtil {
// The permission bits of an entry whose Unix attributes ("version made by" host |Host|,
// |External| attributes) say it is a regular file; nothing for any other entry.
std::optional<uint32_t> getUnixMode(uint8_t Host, uint32_t External);
// The entry names of the pack in archive order, "\" converted to "/"; the names read so
// far when the archive is damaged (possibly none). Never throws.
std::vector<std::string> getPathList(const std::string& ZipStream);

// One entry of a plain pack, as its central directory gives it.
struct TPackEntry {
  std::string Name;  // as stored ("\" separators)
  uint64_t Size = 0;
  uint32_t Crc = 0;
  size_t DataOffset = 0;  // of its bytes in the pack
  uint16_t DosTime = 0;
  uint16_t DosDate = 0;
  std::optional<int64_t> ModTime;  // the exact UTC second its time field carries
  std::optional<uint32_t> Mode;    // the bits it carries
};
// The entries of a pack whose every entry is stored uncompressed, unencrypted, with a UTF-8
// or plain ASCII name and within the archive: what every pack written here is. Nothing for
// any other zip, which the zip library reads. Bounds are checked before each read.
std::optional<std::vector<TPackEntry>> ReadPlainPack(const std::string& ZipStream);
// The UTC time an entry carries: its time field's, else its DOS fields' (packs hold UTC
// date-time fields).
std::time_t getEntryUtc(const TPackEntry& Entry);
// The same for entry |Index| of a zip the zip library opened (a zip_t*); nothing when the
// entry carries no time.
std::optional<std::time_t> getLibraryEntryUtc(void* Archive, uint64_t Index);
// True when the entry's bytes match its checksum.
bool getIsEntryWhole(const std::string& ZipStream, const TPackEntry& Entry);
}  // namespace MyZipUtil

}  // namespace stow::transfer
