#pragma once
// The scan tree (what a folder holds, level by level), the scan results (what must be
// added to or removed from a destination), the rule that decides whether two copies of a
// file are the same, and the local folder scanner.
//
// Equality: equal 64-bit sizes and the same last-write second (MyDatetime::Equals); a
// stored time kept in two-second steps (IsTimeTwoSecond) is equal within 2 seconds. Where a
// comparison is told to (IsCompareModes) and both sides' permission bits are known, they
// must be equal too. Every time here is a UTC last-write time with the milliseconds zeroed.
//
// What the local scanner lists: regular files and real folders, and by its setting:
// - a backup's source (IsSourceEntries) lists a symbolic link as an entry of its own, under
//   its entry name (core::MyFilePath::getEntryName), with its own size (its target's
//   length) and time, never followed; special files (pipes, sockets, devices) are left out
//   and counted in the SpecialFileList, so a backup never opens them, as are entries whose
//   stored name cannot be: too long once its marks and suffix are added, or the name of a
//   folder beside it (a link "y" beside a folder "y.qx_link");
// - a stored tree or a restore's save location (IsLinkAsFile) lists links and special files
//   as files of their kind (FileKind), so whatever stands where a copy belongs is replaced
//   or removed, never followed;
// - otherwise links and special files are left out.
// The folder a scanner is given is opened as named (a source root that is itself a link is
// followed, the user chose it); every folder below is opened without following a link.
//
// Unread is not empty: a folder that cannot be listed (permissions, I/O error, an entry
// whose kind cannot be told, a link where a folder was) is "unread". A compare level whose
// source or destination is unread yields no result at all, for itself or anything below
// it, and its path is recorded in UnreadFolderList so the run can tell. A destination
// folder that does not exist is empty. A source root that is missing, or that lies on
// another device than the one recorded, sets IsSourceMissing and yields no result.
//
// Every class is used by one thread: create, set, Update, read back, destroy.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/date_time.h"
#include "core/file_edition.h"
#include "core/file_filter.h"
#include "transfer/data_cipher.h"

namespace stow::transfer {

// What a scanned entry is on disk.
enum class TFileKind : uint8_t { File, Link, Other };

// One scanned file.
class TScanFileInfo {
 public:
  explicit TScanFileInfo(std::string file_name) : FileName(std::move(file_name)) {}
  std::string FileName;  // without any folder part
  int64_t FileSize = 0;
  core::TDateTime FileTime = 0;  // UTC last write, milliseconds zeroed
  int32_t FileNsec = 0;          // what FileTime leaves out, where a source listing told it
  // Set by a comparison once a source file was matched with this stored one.
  bool IsMatched = false;
  // A regular file unless a listing that tells kinds said otherwise.
  TFileKind FileKind = TFileKind::File;
  // The permission bits of a regular file where the listing told them.
  std::optional<uint32_t> FileMode;
  // The time was kept where only even seconds are (this is a stored copy there).
  bool IsTimeTwoSecond = false;

  void SetFileInfo(int64_t file_size, core::TDateTime file_time) {
    FileSize = file_size;
    FileTime = file_time;
  }
  // This source file and the stored copy |other| have the same size and time (by the
  // stored copy's rule) and, with |IsCompareModes|, no two known permission bits that differ.
  // |SourceModeMask|: the bits the store can hold of this file's (a local store's copies are
  // made less the umask).
  bool getEquals(const TScanFileInfo& other, bool IsCompareModes = false, uint32_t SourceModeMask = 0777) const;
  // Not the same time, and |other|'s is later.
  bool getIsOlderThan(const TScanFileInfo& other) const;
};

// Keyed by FileName, exact and case-sensitive; owns its entries.
using TScanFileHash = core::TStringDictionary<TScanFileInfo>;

class TScanFolderInfo;
// Keyed by FolderName; owns its entries.
using TScanFolderHash = core::TStringDictionary<TScanFolderInfo>;

// One scanned sub-folder. IsReaded false means its contents were not read, not that it
// is empty.
class TScanFolderInfo {
 public:
  explicit TScanFolderInfo(std::string folder_name);
  std::string FolderName;
  std::unique_ptr<TScanFileHash> ScanFileHash;
  std::unique_ptr<TScanFolderHash> ScanFolderHash;
  bool IsReaded = false;
  // The permission bits of the folder's source where a listing told them (a source folder's
  // own, a stored folder's record).
  std::optional<uint32_t> FolderMode;
};

// ---- Scan results -------------------------------------------------------------------

// For a remove result SourceFilePath is the source folder joined with the destination
// entry's name, so it carries the stored name's suffixes (".e_XXX").
class TScanResultInfo {
 public:
  explicit TScanResultInfo(std::string source_file_path) : SourceFilePath(std::move(source_file_path)) {}
  virtual ~TScanResultInfo() = default;
  // The class name, for the thread registry ("TScanResultAddFileInfo", ...).
  virtual const char* ClassName() const { return "TScanResultInfo"; }
  std::string SourceFilePath;
};

// Copy or send this source file.
class TScanResultAddFileInfo : public TScanResultInfo {
 public:
  using TScanResultInfo::TScanResultInfo;
  const char* ClassName() const override { return "TScanResultAddFileInfo"; }
  void SetFileSize(int64_t file_size, core::TDateTime file_time) {
    FileSize = file_size;
    FileTime = file_time;
  }
  int64_t FileSize = 0;
  core::TDateTime FileTime = 0;
};

// Create this folder at the destination.
class TScanResultAddFolderInfo : public TScanResultInfo {
 public:
  using TScanResultInfo::TScanResultInfo;
  const char* ClassName() const override { return "TScanResultAddFolderInfo"; }
  std::optional<uint32_t> FolderMode;  // the source folder's bits where its listing told them
};

// This destination file has no source any more, or is an outdated copy.
class TScanResultRemoveFileInfo : public TScanResultInfo {
 public:
  using TScanResultInfo::TScanResultInfo;
  const char* ClassName() const override { return "TScanResultRemoveFileInfo"; }
};

// This destination folder has no source any more.
class TScanResultRemoveFolderInfo : public TScanResultInfo {
 public:
  using TScanResultInfo::TScanResultInfo;
  const char* ClassName() const override { return "TScanResultRemoveFolderInfo"; }
};

// One packed file: its source path and the last-write time it was packed with.
struct TZipFileInfo {
  std::string FilePath;
  core::TDateTime FileTime = 0;
  uint32_t FileMode = 0;  // permission bits of the packed file where known, else 0
};

// Send and unpack this pack of small files. The pack's bytes belong to the result, so
// freeing the result frees them. A run that sends the pack may hold it framed instead
// (ZipStream then empty).
class TScanResultAddZipInfo : public TScanResultInfo {
 public:
  using TScanResultInfo::TScanResultInfo;
  const char* ClassName() const override { return "TScanResultAddZipInfo"; }
  void SetZipStream(std::string zip_stream) { ZipStream = std::move(zip_stream); }
  void SetTotalSize(int64_t total_size) { TotalSize = total_size; }
  std::string ZipStream;
  TFramedStream FramedStream;
  int64_t TotalSize = 0;  // the packed files' size before packing
  std::vector<TZipFileInfo> ZipFileList;  // the packed files in pack order, for the log
};

// Fetch a pack of small files (restore side).
class TScanResultGetZipInfo : public TScanResultInfo {
 public:
  using TScanResultInfo::TScanResultInfo;
  const char* ClassName() const override { return "TScanResultGetZipInfo"; }
  void SetTotalSize(int64_t total_size) { TotalSize = total_size; }
  int64_t TotalSize = 0;
  int32_t FileCount = 0;  // the files asked into the pack
};

// Owns its results, in the order found. The folder comparison's add-file results, which a
// first backup has one of per file, are held compactly (the folder shared with the
// neighbours, the name in a block of names, about 40 bytes a file) and made into their
// objects when first looked at; Release frees such an object again once nothing refers to
// it. A result looked at stays where it is while others are made or released; a walk that
// goes forward once may give back what it passed (ForgetBefore). One thread at a time.
class TScanResultList {
 public:
  TScanResultList() = default;
  TScanResultList(const TScanResultList&) = delete;
  TScanResultList& operator=(const TScanResultList&) = delete;

  void push_back(std::unique_ptr<TScanResultInfo> Result);
  // An add-file result for Folder + Name (Folder ends with "/").
  void AddFile(const std::string& Folder, const std::string& Name, int64_t FileSize, core::TDateTime FileTime);
  size_t size() const { return Count; }
  bool empty() const { return Count == 0; }
  // The result at Index (made now when it is held compactly).
  const std::unique_ptr<TScanResultInfo>& operator[](size_t Index) const;
  // Frees the object of a compactly held result; looked at again, it is made anew.
  void Release(size_t Index);
  // Gives back every result before Index, as far as whole blocks of them are passed: they
  // are never looked at again (std::out_of_range).
  void ForgetBefore(size_t Index);

  class const_iterator {
   public:
    const_iterator(const TScanResultList* List, size_t Index) : List(List), Index(Index) {}
    const std::unique_ptr<TScanResultInfo>& operator*() const { return (*List)[Index]; }
    const std::unique_ptr<TScanResultInfo>* operator->() const { return &(*List)[Index]; }
    const_iterator& operator++() {
      ++Index;
      return *this;
    }
    bool operator!=(const const_iterator& other) const { return Index != other.Index; }
    bool operator==(const const_iterator& other) const { return Index == other.Index; }

   private:
    const TScanResultList* List;
    size_t Index;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, Count}; }

 private:
  static constexpr uint32_t kNoFolder = 0xffffffffu;
  // Blocks past the allocator's mapping mark: each is a mapping of its own, so a forgotten
  // one goes back to the system at once, whatever the heap around it holds.
  static constexpr size_t kNameBlockSize = 256 << 10;
  static constexpr size_t kEntryBlockSize = 8192;
  // A name in the blocks: its length in two bytes, then its bytes; never across blocks.
  static constexpr size_t kNameLengthSize = 2;
  static constexpr size_t kMaxNameLength = 0xffff;
  // No initialisers: a block's room is touched only as entries are written into it.
  struct TEntry {
    int64_t FileSize;
    core::TDateTime FileTime;
    uint32_t Folder;  // kNoFolder: pushed, its object in Made
    uint32_t Name;    // block * kNameBlockSize + offset of the name
  };
  const TEntry& Entry(size_t Index) const;
  void PushEntry(const TEntry& Entry);
  std::vector<std::unique_ptr<TEntry[]>> EntryBlocks;
  // Per entry block, the last name block any compact entry up to its end points into.
  std::vector<size_t> EntryBlockNameEnd;
  size_t Count = 0;
  size_t ForgottenEntryBlocks = 0, ForgottenNameBlocks = 0;
  // The objects of pushed results and of compact ones being looked at, by index; a node
  // never moves, so a result handed out stays put.
  mutable std::unordered_map<size_t, std::unique_ptr<TScanResultInfo>> Made;
  std::vector<std::string> Folders;
  std::vector<std::unique_ptr<char[]>> NameBlocks;
  size_t NameBlockUsed = kNameBlockSize;
};

// The special files a source scan left out: how many, and the first kMaxNamed paths; and
// so the entries whose names cannot be stored, each named with its reason.
struct TSpecialFileList {
  static constexpr size_t kMaxNamed = 100;
  int64_t Count = 0;
  std::vector<std::string> Paths;
  int64_t UnstorableCount = 0;
  std::vector<std::pair<std::string, std::string>> Unstorable;  // path, reason
  void Add(const std::string& Path) {
    ++Count;
    if (Paths.size() < kMaxNamed) Paths.push_back(Path);
  }
  void AddUnstorable(const std::string& Path, const std::string& Reason) {
    ++UnstorableCount;
    if (Unstorable.size() < kMaxNamed) Unstorable.emplace_back(Path, Reason);
  }
};

// What reading one folder level gave.
enum class TFolderReadState {
  Read,     // listed completely
  Missing,  // the folder does not exist
  Unread,   // could not be listed; its contents are unknown
};

// ---- Comparison of a folder tree ------------------------------------------------------

// Stores keep whole seconds, so a file written again at its size within the second its copy
// was read looks unchanged afterwards. A run notes the nanoseconds of each source file whose
// last write falls between the second it began and now; once those seconds are over, it
// forgets the files still as noted (no later write can share their second), and the next
// run takes a file of that span as equal to its copy only where it is still as noted.
struct TRecentWrites {
  static constexpr size_t kMaxKept = 4096;       // noted files a completed run keeps
  static constexpr size_t kMaxNoted = 1 << 20;   // noted while a run goes on
  int64_t Since = 0;  // UTC second from which writes are noted: about when the run began
  int64_t Until = 0;  // the last second noted: when the run settled its notes
  std::unordered_map<std::string, int32_t> Noted;  // source entry (Folder + Name) -> nanoseconds
  bool IsOverflow = false;  // more were written than are kept: every file of the span is unsure
  // A run that began at this second was storing files when it was cut off (its computer
  // stopped) and never settled: every file of a second from then on is unsure. 0: none.
  int64_t OpenFrom = 0;
  int64_t LastNoted = 0;    // the latest second noted (not kept)

  void Note(const std::string& Folder, const std::string& Name, core::TDateTime Time, int32_t Nsec);
  // Whether the file, equal to its copy in size and second, may hold a later write.
  bool IsUnsure(const std::string& Folder, const std::string& Name, core::TDateTime Time, int32_t Nsec) const;
  // At a run's end: waits for the noted seconds to be over, then keeps only the files whose
  // last write is no longer the noted one (they changed while the run read them).
  void Settle();
};

// The last completed run's notes (none: no file is unsure) and this run's (none: not noted).
struct TRecentCheck {
  const TRecentWrites* Last = nullptr;
  TRecentWrites* Next = nullptr;
};

// Compares one source folder level with its destination and recurses depth first into the
// source's sub-folders. Variants supply the reads, the stored names and the child handler.
// The caller owns the result list and keeps it alive for Update. A result list from a
// compare that was stopped (CheckNextScan answered false, IsStopped) is incomplete: it holds
// no removals for what was not visited, and must not be applied as a whole.
class TFolderCompareHandler {
 public:
  TFolderCompareHandler();
  virtual ~TFolderCompareHandler() = default;
  TFolderCompareHandler(const TFolderCompareHandler&) = delete;
  TFolderCompareHandler& operator=(const TFolderCompareHandler&) = delete;

  // Runs the comparison of this level and every level below it.
  virtual void Update();

  void SetSourceFolderPath(const std::string& path) { SourceFolderPath = path; }
  void SetResultList(TScanResultList* list) { ScanResultList = list; }
  void SetIsSupportDeleted(bool value) { IsSupportDeleted = value; }
  // A destination file later than the source's (not equal) stays as it is and is counted
  // in KeptNewerCount. Only for a server's copy of an item whose version is unknown on
  // either side (transfer/item_version.h): known versions decide which side is newer,
  // never the file times.
  void SetIsKeepNewerDes(bool value) { IsKeepNewerDes = value; }
  void SetIsDesEmpty(bool value) { IsDesEmpty = value; }
  void SetIsDesReaded(bool value) { IsDesReaded = value; }
  // Permission bits are part of a file's and a folder's state: a file whose known bits
  // differ from its copy's is sent again, and a stored folder whose bits differ from its
  // source's (or are not recorded) gets an add-folder result, which only records them.
  // The variant's reads must then tell the bits (source: its own; destination: the stored).
  void SetIsCompareModes(bool value) { IsCompareModes = value; }
  // The destination keeps times in two-second steps (its file system does).
  void SetIsDesTwoSecondTimes(bool value) { IsDesTwoSecondTimes = value; }
  void SetRecentCheck(TRecentCheck value) { RecentCheck = value; }
  // The device the source root must lie on (from stat st_dev); unset = not checked.
  void SetSourceDevice(uint64_t device) {
    SourceDevice = device;
    IsCheckSourceDevice = true;
  }

  std::string SourceFolderPath;
  int32_t SleepCount = 0;
  core::TDateTime ScanTime;  // last progress report; now at creation
  TScanFileHash SourceFileHash, DesFileHash;
  TScanFolderHash SourceFolderHash, DesFolderHash;
  int32_t FileCount = 0;      // source files visited in the whole comparison
  int64_t FileSize = 0;       // their total size
  int64_t CompletedSize = 0;  // size of the source files found equal
  int32_t KeptNewerCount = 0;  // destination files kept as later (IsKeepNewerDes)
  TScanResultList* ScanResultList = nullptr;  // not owned
  bool IsSupportDeleted = true;
  bool IsKeepNewerDes = false;
  bool IsDesEmpty = false;
  bool IsDesReaded = false;
  bool IsCompareModes = false;
  bool IsDesTwoSecondTimes = false;
  TRecentCheck RecentCheck;
  uint32_t DesFileModeMask = 0777;  // the bits a stored file can get of its source's

  // Checks on the source root, made by the top level only.
  bool IsCheckSourceDevice = false;
  uint64_t SourceDevice = 0;
  // Results (carried up from every level).
  bool IsSourceMissing = false;                // the root was missing or on another device
  bool IsStopped = false;                      // CheckNextScan answered false somewhere
  std::vector<std::string> UnreadFolderList;   // source paths of levels left unread
  // Where the source scans count the special files they leave out (not owned; set on the
  // top level, handed down); null counts nothing.
  TSpecialFileList* SpecialFileList = nullptr;
  // False for the levels below the top (set when a child is prepared).
  bool IsRootLevel = true;

 protected:
  // Fill SourceFileHash and SourceFolderHash with one level.
  virtual TFolderReadState ReadSourceFolder() = 0;
  // Fill DesFileHash and DesFolderHash; variants answer Read without reading when
  // IsDesReaded. Missing counts as an empty destination.
  virtual TFolderReadState ReadDesFolder() = 0;
  // Before each source file; false stops the whole comparison. Base: the throttle step.
  virtual bool CheckNextScan();
  // Called in place of ReadDesFolder when the destination is known to be empty.
  virtual void DesEmptyHandle() {}
  // The name the file bears at the destination; empty skips the file (still counted).
  virtual std::string getDesFileName(const std::string& source_name) { return source_name; }
  // Whether the destination entry matched by name is of the kind the source entry stands
  // for; one that is not is never equal. Base: yes.
  virtual bool getIsSameKind(const TScanFileInfo& source, const TScanFileInfo& des) { return true; }
  // A handler of the same variant and settings for the named sub-folder; it should hand
  // over the destination tables already read (HandOverDesFolder).
  virtual std::unique_ptr<TFolderCompareHandler> CreateChildHandler(const std::string& name) = 0;
  // Top level only: true when the source root is there (and on the recorded device).
  // Base: true.
  virtual bool CheckSourceRoot() { return true; }

  // Gives |child| the destination tables of sub-folder |name| when the deep read filled
  // them (the parent's entry keeps fresh empty tables), and marks it IsDesReaded.
  void HandOverDesFolder(TFolderCompareHandler& child, const std::string& name);
  // The throttle: every 100 calls give the processor away once.
  void CheckSleepStep();

 private:
  void CompareFiles();
  void CompareFolders();
  void CompareChild(const std::string& name);
  void AddUnread();
};

// Compares one source file with its destination copy.
class TFileCompareHandler {
 public:
  virtual ~TFileCompareHandler() = default;
  TFileCompareHandler() = default;
  TFileCompareHandler(const TFileCompareHandler&) = delete;
  TFileCompareHandler& operator=(const TFileCompareHandler&) = delete;

  virtual void Update();
  void SetSourceFilePath(const std::string& path) { SourceFilePath = path; }
  void SetResultList(TScanResultList* list) { ScanResultList = list; }
  // As TFolderCompareHandler::SetIsKeepNewerDes.
  void SetIsKeepNewerDes(bool value) { IsKeepNewerDes = value; }
  void SetRecentCheck(TRecentCheck value) { RecentCheck = value; }

  std::string SourceFilePath;
  int64_t SourceFileSize = 0;
  core::TDateTime SourceFileTime = 0;
  int32_t SourceFileNsec = 0;
  int64_t DesFileSize = 0;
  core::TDateTime DesFileTime = 0;
  int64_t CompletedSize = 0;  // the source size when the copies are equal
  bool IsKeptNewer = false;   // the destination copy was kept as later (IsKeepNewerDes)
  TScanResultList* ScanResultList = nullptr;  // not owned
  bool IsKeepNewerDes = false;
  bool IsDesTwoSecondTimes = false;  // as TFolderCompareHandler::SetIsDesTwoSecondTimes
  TRecentCheck RecentCheck;

 protected:
  // Fill the source size and time; false when the source is not there (no result then).
  virtual bool ReadSourceFile() = 0;
  // Fill the destination size and time; false when there is no stored copy.
  virtual bool ReadDesFile() = 0;
  virtual std::string getAddFilePath() = 0;
  virtual std::string getRemoveFilePath() = 0;
  // After both reads: whether the destination copy is of the kind the source stands for;
  // one that is not is never equal. Base: yes.
  virtual bool getIsSameKind() { return true; }
};

// ---- Folder scanners --------------------------------------------------------------------

class TFolderFindBaseHandle {
 public:
  virtual ~TFolderFindBaseHandle() = default;
  void SetFolderPath(const std::string& path) { FolderPath = path; }
  std::string FolderPath;
  TScanFileHash* ScanFileHash = nullptr;      // not owned
  TScanFolderHash* ScanFolderHash = nullptr;  // not owned
};

class TFolderFindHandle : public TFolderFindBaseHandle {
 public:
  void SetScanFile(TScanFileHash* hash) { ScanFileHash = hash; }
  void SetScanFolder(TScanFolderHash* hash) { ScanFolderHash = hash; }

 protected:
  // True leaves the file out. |rec| is what the filters know of it.
  virtual bool IsFileFilter(const std::string& file_path, const core::TFileSearchRec& rec) { return false; }
  // True leaves the folder out.
  virtual bool IsFolderFilter(const std::string& folder_path) { return false; }
};

// Lists a folder of this computer into the two tables (set both before Update). With an
// entry budget (SetDeepInfo) it also reads sub-folders, depth first, while fewer entries
// than the budget were counted, and marks each sub-folder read completely as IsReaded.
// On Unread or Missing the two tables are left empty.
class TLocalFolderFindHandle : public TFolderFindHandle {
 public:
  void SetSleepCount(int32_t count) { SleepCount = count; }
  void SetDeepInfo(int32_t deep_count, int32_t deep_max) {
    DeepCount = deep_count;
    DeepMax = deep_max;
  }
  // False opens FolderPath without following a link in its last element.
  void SetIsFollowLink(bool value) { IsFollowLink = value; }
  // True lists a stored tree: links and special files as files of their kind (with their
  // own size and time) instead of leaving them out, and copies in progress (".qx_part") not
  // at all; sub-folder scanners inherit it.
  void SetIsLinkAsFile(bool value) { IsLinkAsFile = value; }
  // True lists a backup's source: every file and link under its entry name, special files
  // left out and counted in |Specials| (when given); sub-folder scanners inherit both.
  void SetIsSourceEntries(bool value, TSpecialFileList* Specials = nullptr) {
    IsSourceEntries = value;
    SpecialFileList = Specials;
  }
  // What a stored file's name gets after its entry name (an encrypted item's suffix): a
  // source entry whose stored name would not fit, or would be a sub-folder's, is left out
  // and named in the SpecialFileList; sub-folder scanners inherit it.
  void SetStoredSuffix(const std::string& value) { StoredSuffix = value; }
  // True tells the permission bits of regular files and folders (their own); sub-folder
  // scanners inherit it.
  void SetIsReadModes(bool value) { IsReadModes = value; }
  void Update();

  int32_t SleepCount = 0;
  int32_t DeepCount = 0;
  int32_t DeepMax = 0;  // 0 reads one level only
  bool IsFollowLink = true;
  bool IsLinkAsFile = false;
  bool IsSourceEntries = false;
  bool IsReadModes = false;
  TSpecialFileList* SpecialFileList = nullptr;  // not owned
  std::string StoredSuffix;
  TFolderReadState ReadState = TFolderReadState::Unread;  // of FolderPath itself, after Update

 protected:
  // The throttle step, once per entry.
  virtual void CheckSleep();
  // A new scanner of the same kind and settings for a sub-folder (not following links).
  virtual std::unique_ptr<TLocalFolderFindHandle> CreateChildHandle();
  // Leaves out the source entries whose stored names are those of sub-folders.
  void LeaveOutFolderNames();

 private:
  // A sub-folder of a deep read: its parent's open folder and its name there.
  int ParentFd = -1;
  std::string NameInParent;
};

// The filter-aware scanner of stored folders: an encrypted item lists only the names that
// carry its suffix; an edition listing lists per file the edition chosen in
// FileEditionHash (keyed by the file's stored path without suffixes), else edition 1.
// Names are judged by their parsed suffixes, never by a text search. Folders are never
// filtered.
class TLocalFolderFilterFindHandle : public TLocalFolderFindHandle {
 public:
  void SetEncryptedInfo(bool is_encrypted, const std::string& password_ext) {
    IsEncrypted = is_encrypted;
    PasswordExt = password_ext;
  }
  void SetEditionInfo(bool is_edition, const core::TFileEditionHash* hash) {
    IsEdition = is_edition;
    FileEditionHash = hash;
  }
  bool IsEncrypted = false;
  std::string PasswordExt;
  bool IsEdition = false;
  const core::TFileEditionHash* FileEditionHash = nullptr;  // not owned

 protected:
  bool IsFileFilter(const std::string& file_path, const core::TFileSearchRec& rec) override;
  std::unique_ptr<TLocalFolderFindHandle> CreateChildHandle() override;
};

// The backup's source scanner: keeps a file only when FileFilterUtil includes and does
// not exclude it, and a folder likewise. The lists are borrowed and must outlive Update.
class TBackupFolderFindHandle : public TLocalFolderFindHandle {
 public:
  void SetFilterInfo(const core::TFileFilterList* include, const core::TFileFilterList* exclude) {
    IncludeFilterList = include;
    ExcludeFilterList = exclude;
  }
  const core::TFileFilterList* IncludeFilterList = nullptr;
  const core::TFileFilterList* ExcludeFilterList = nullptr;

 protected:
  bool IsFileFilter(const std::string& file_path, const core::TFileSearchRec& rec) override;
  bool IsFolderFilter(const std::string& folder_path) override;
  std::unique_ptr<TLocalFolderFindHandle> CreateChildHandle() override;
};

// ---- Local compare (source folder on this computer, local destination) ----------------

class TDesFolderPrefetch;
struct TDesFolderPrefetchItem;

// Compares a source folder with its copy under a local destination root
// (MyFilePath::getLocalBackupPath(DesRootPath, SourceFolderPath)): the source through the
// filters and the destination each with a deep read of 5000 entries, whose sub-folders read
// completely are handed to the sub-levels (ReadSourceFolder then reads nothing).
// Once a level's both sides are read, the deep reads of its sub-folders' destinations that
// the sub-levels will need go to a thread of the comparison's own, which reads them ahead
// in the order the comparison visits them (at most kPrefetchAheadMax entries ahead), so
// that the two trees are read side by side. For an encrypted item a source file "name" is
// matched with the stored "name" + PasswordExt exactly; any other stored form ("name",
// another suffix) is a leftover. Subclasses (progress, cancel, statistics) override
// CheckNextScan / ReadSourceFolder and NewLocalChild. The filter lists are borrowed and
// must outlive Update.
class TLocalFolderCompareHandler : public TFolderCompareHandler {
 public:
  static constexpr int32_t kDesDeepMax = 5000;
  static constexpr int32_t kSourceDeepMax = 5000;
  static constexpr int64_t kPrefetchAheadMax = 10000;

  TLocalFolderCompareHandler();
  ~TLocalFolderCompareHandler() override;

  void SetDesRootPath(const std::string& path) { DesRootPath = path; }
  void SetFilterInfo(const core::TFileFilterList* include, const core::TFileFilterList* exclude) {
    IncludeFilterList = include;
    ExcludeFilterList = exclude;
  }
  void SetEncryptedInfo(bool is_encrypted, const std::string& password_ext) {
    IsEncrypted = is_encrypted;
    PasswordExt = password_ext;
  }
  // The source is the user's (not a stored tree that a server copies): its links are
  // entries of their own and its special files are left out (TLocalFolderFindHandle).
  void SetIsSourceEntries(bool value) { IsSourceEntries = value; }

  std::string DesRootPath;
  bool IsSourceEntries = false;
  const core::TFileFilterList* IncludeFilterList = nullptr;
  const core::TFileFilterList* ExcludeFilterList = nullptr;
  bool IsEncrypted = false;
  std::string PasswordExt;

 protected:
  TFolderReadState ReadSourceFolder() override;
  TFolderReadState ReadDesFolder() override;
  std::string getDesFileName(const std::string& source_name) override;
  // Only a regular file at the stored name is a copy.
  bool getIsSameKind(const TScanFileInfo& source, const TScanFileInfo& des) override;
  std::unique_ptr<TFolderCompareHandler> CreateChildHandler(const std::string& name) override;
  bool CheckSourceRoot() override;
  // A new, empty handler of the most derived class; CreateChildHandler copies the
  // settings of this class into it. Subclasses copy their own settings here.
  virtual std::unique_ptr<TLocalFolderCompareHandler> NewLocalChild();

 private:
  // Queues the destination reads of the sub-folders the comparison will descend into.
  void PrefetchChildren();

  // The source tables were filled by the parent's deep read.
  bool IsSourceReaded = false;

  // Made by the top level when first needed and shared with the levels below.
  std::shared_ptr<TDesFolderPrefetch> DesPrefetch;
  // This level's destination, read ahead; taken by ReadDesFolder.
  std::shared_ptr<TDesFolderPrefetchItem> PrefetchedDes;
  // The sub-folders' destinations queued by this level, by name; given to the children.
  std::unordered_map<std::string, std::shared_ptr<TDesFolderPrefetchItem>> ChildPrefetch;
};

// Compares a single source file with its copy under a local destination root. A missing
// source, or one on another device than the one recorded, yields no result.
class TLocalFileCompareHandler : public TFileCompareHandler {
 public:
  void SetDesRootPath(const std::string& path) { DesRootPath = path; }
  void SetEncryptedInfo(bool is_encrypted, const std::string& password_ext) {
    IsEncrypted = is_encrypted;
    PasswordExt = password_ext;
  }
  void SetSourceDevice(uint64_t device) {
    SourceDevice = device;
    IsCheckSourceDevice = true;
  }
  // The stored copy's source-side path: SourceFilePath + PasswordExt when encrypted.
  std::string getDesFilePath() const;

  std::string DesRootPath;
  bool IsEncrypted = false;
  std::string PasswordExt;
  bool IsCheckSourceDevice = false;
  uint64_t SourceDevice = 0;
  bool IsSourceMissing = false;  // after Update

 protected:
  bool ReadSourceFile() override;
  bool ReadDesFile() override;
  std::string getAddFilePath() override { return SourceFilePath; }
  std::string getRemoveFilePath() override { return getDesFilePath(); }
};

namespace LocalScanUtil {
// The device (st_dev) of an existing path, following a final link; false when missing.
bool getPathDevice(const std::string& path, uint64_t* device);
// Size and UTC last-write time (milliseconds zeroed) of a regular file, following a final
// link; false when it is missing or not a regular file.
bool getFileInfo(const std::string& path, int64_t* size, core::TDateTime* time, int32_t* nsec = nullptr);
// Whether the file system at |path| keeps last-write times in two-second steps.
bool getIsTwoSecondTimes(const std::string& path);
// The bits a file this program makes can get (the umask taken off 0777).
uint32_t getNewFileModeMask();
// Gives each listed folder below |Path| (and below those read with it) the bits its stored
// folder's record keeps, or none.
void AddStoredFolderModes(const std::string& Path, TScanFolderHash* Folders);
}  // namespace LocalScanUtil

}  // namespace stow::transfer
