#pragma once
// Questions about stored files asked over a storage connection, both ends: does one file
// exist and with which size and time (request "0"), what a folder holds, one level or a
// deep part of the tree (request "1"), and which deleted editions of one file exist
// (request "20"); plus the listing text in which folder contents travel.
//
// The asking ends send the request code themselves. The answering ends (the "Access"
// classes) run after the storage dispatcher has read the code, the path and the deleted
// flag; they take the stored path from that dispatcher, which must already have confined
// it beneath the owner's folder: nothing here maps or checks a peer's path.
//
// Listings leave out the partial files of transfers in progress ("<name>.qx_part"); a
// lookup of such a path (request "0") answers its size, which is how a resuming sender
// learns where to continue.
//
// Names in a listing text are escaped (core/list_name.h), and so is every path on a raw
// request line; both ends of each request here apply it.
//
// Listing texts are bounded: a deep listing reads at most about kDeepListMax entries, a
// text is at most one line (network::kMaxLineBytes), and a parser reads at most
// kMaxListLevel nested folder levels.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "core/file_edition.h"
#include "transfer/net_transfer.h"
#include "transfer/scan_compare.h"

namespace stow::transfer {

// Entry budget of a deep listing.
inline constexpr int32_t kDeepListMax = 5000;
// Deepest nesting a listing parser follows; deeper folders are left unread.
inline constexpr int32_t kMaxListLevel = 512;
// Most lost pieces a parser names (getLostList); more are lost without a name.
inline constexpr int32_t kMaxLostList = 100;

// ---- One file ------------------------------------------------------------------------------

class TFileFindHandle {
 public:
  virtual ~TFileFindHandle() = default;
  void SetFilePath(const std::string& Path) { FilePath = Path; }
  virtual void Update() = 0;
  bool getIsExist() const { return IsExist; }
  int64_t getFileSize() const { return FileSize; }
  core::TDateTime getFileTime() const { return FileTime; }

 protected:
  std::string FilePath;
  bool IsExist = false;
  int64_t FileSize = 0;
  core::TDateTime FileTime = 0;
};

// Looks the file up on this computer (a regular file; UTC last-write time, whole seconds).
class TLocalFileFindHandle : public TFileFindHandle {
 public:
  void Update() override;
};

// Asks request "0". The socket is not owned.
class TNetworkFileFindHandle : public TFileFindHandle {
 public:
  void SetTcpSocket(TcpSocket* Socket) { TcpSocket_ = Socket; }
  void SetIsDeleted(bool Deleted) { IsDeleted = Deleted; }
  void Update() override;

 private:
  TcpSocket* TcpSocket_ = nullptr;
  bool IsDeleted = false;
};

// Answers request "0" for a stored path.
class TNetworkFileAccessFindHandle {
 public:
  explicit TNetworkFileAccessFindHandle(std::string FilePath) : FilePath(std::move(FilePath)) {}
  void SetTcpSocket(TcpSocket* Socket) { TcpSocket_ = Socket; }
  void Update();

 private:
  std::string FilePath;
  TcpSocket* TcpSocket_ = nullptr;
};

// ---- Folder listing ------------------------------------------------------------------------

// Asks request "1" for FolderPath and fills the two tables (set both; not owned). When no
// answer comes within 60 seconds (keep-alive lines included) the connection is closed and
// the tables stay as they were.
class TNetworkFolderFindHandle : public TFolderFindHandle {
 public:
  void SetTcpSocket(TcpSocket* Socket) { TcpSocket_ = Socket; }
  void SetIsDeep(bool Deep) { IsDeep = Deep; }
  void SetIsDeleted(bool Deleted) { IsDeleted = Deleted; }
  void SetIsFilter(bool Filter) { IsFilter = Filter; }
  void SetEnctyptedInfo(bool Encrypted, const std::string& Ext) {
    IsEncrypted = Encrypted;
    PasswordExt = Ext;
  }
  void SetEditionInfo(bool Edition) { IsEdition = Edition; }
  // Asks for the stored files' bits too (ListingLineUtil::DeepLine); a storage computer of
  // an earlier build answers without them (FileMode stays unknown).
  void SetIsFileModes(bool FileModes) { IsFileModes = FileModes; }
  void Update();
  // True when an answer was read (false also leaves the connection closed).
  bool getIsAnswered() const { return IsAnswered; }
  // True when every piece of the answer was read; else getLostList names what was not.
  bool getIsWhole() const { return LostList.empty(); }
  const std::vector<std::string>& getLostList() const { return LostList; }

 private:
  TcpSocket* TcpSocket_ = nullptr;
  bool IsDeep = false;
  bool IsDeleted = false;
  bool IsFilter = false;
  bool IsEncrypted = false;
  std::string PasswordExt;
  bool IsEdition = false;
  bool IsFileModes = false;
  bool IsAnswered = false;
  std::vector<std::string> LostList;
};

// The folder |Path| as the listing of the folder above it shows it (of the recycled area
// with |IsDeleted|). A path with no folder above is not asked about: answered, not found.
struct TFolderEntry {
  bool Answered = false;  // false: the connection is closed
  bool Found = false;
  std::optional<uint32_t> FolderMode;
};
TFolderEntry ReadFolderEntry(TcpSocket* Socket, const std::string& Path, bool IsDeleted);

// Answers request "1" (after the dispatcher read the code, path, deleted flag, "IsDeep"
// and "IsFilter"): reads the filter lines when IsFilter, scans FolderPath (sending "<23>"
// during long scans) and sends "FolderResponse". The edition table is borrowed.
class TNetworkFolderAccessFindHandle {
 public:
  explicit TNetworkFolderAccessFindHandle(std::string FolderPath);
  void SetTcpSocket(TcpSocket* Socket) { TcpSocket_ = Socket; }
  void SetIsDeep(bool Deep) { IsDeep = Deep; }
  void SetIsFilter(bool Filter) { IsFilter = Filter; }
  void SetFileEditionHash(const core::TFileEditionHash* Hash) { FileEditionHash = Hash; }
  // The asker reads the stored files' bits (its "IsDeep" line said so).
  void SetIsFileModes(bool FileModes) { IsFileModes = FileModes; }
  void Update();

  TScanFileHash ScanFileHash;
  TScanFolderHash ScanFolderHash;

 private:
  std::string FolderPath;
  TcpSocket* TcpSocket_ = nullptr;
  bool IsDeep = false;
  bool IsFilter = false;
  bool IsFileModes = false;
  const core::TFileEditionHash* FileEditionHash = nullptr;
};

// ---- Deleted editions of one file ----------------------------------------------------------

class TFileDeletedListFindHandle {
 public:
  explicit TFileDeletedListFindHandle(std::string FilePath) : FilePath(std::move(FilePath)) {}
  virtual ~TFileDeletedListFindHandle() = default;
  // The result table; not owned.
  void SetScanFileHash(TScanFileHash* Hash) { ScanFileHash = Hash; }
  virtual void Update() = 0;

 protected:
  std::string FilePath;
  TScanFileHash* ScanFileHash = nullptr;
};

// Every file beside FilePath whose name is FilePath's name or one of its stored forms.
class TLocalFileDeletedListFindHandle : public TFileDeletedListFindHandle {
 public:
  using TFileDeletedListFindHandle::TFileDeletedListFindHandle;
  void Update() override;
};

// Asks request "20".
class TNetworkFileDeletedListFindHandle : public TFileDeletedListFindHandle {
 public:
  using TFileDeletedListFindHandle::TFileDeletedListFindHandle;
  void SetTcpSocket(TcpSocket* Socket) { TcpSocket_ = Socket; }
  void Update() override;
  bool getIsWhole() const { return LostList.empty(); }
  const std::vector<std::string>& getLostList() const { return LostList; }

 private:
  TcpSocket* TcpSocket_ = nullptr;
  std::vector<std::string> LostList;
};

// Answers request "20" for a stored (or recycle) path.
class TNetworkFileDeletedListAccessFindHandle {
 public:
  explicit TNetworkFileDeletedListAccessFindHandle(std::string FilePath) : FilePath(std::move(FilePath)) {}
  void SetTcpSocket(TcpSocket* Socket) { TcpSocket_ = Socket; }
  void Update();

  TScanFileHash ScanFileHash;

 private:
  std::string FilePath;
  TcpSocket* TcpSocket_ = nullptr;
};

// ---- Scanners that keep the asker waiting ---------------------------------------------------

// A local scan that sends "<23>" through the helper (not owned) while it runs; its
// sub-folder scans do the same.
class TLocalFolderFindAdvanceHandle : public TLocalFolderFindHandle {
 public:
  void SetHeatBeatHelper(THeatBeatHelper* Helper) { HeatBeatHelper = Helper; }

 protected:
  void CheckSleep() override;
  std::unique_ptr<TLocalFolderFindHandle> CreateChildHandle() override;

 private:
  THeatBeatHelper* HeatBeatHelper = nullptr;
};

class TLocalFolderFilterFindAdvanceHandle : public TLocalFolderFilterFindHandle {
 public:
  void SetHeatBeatHelper(THeatBeatHelper* Helper) { HeatBeatHelper = Helper; }

 protected:
  void CheckSleep() override;
  std::unique_ptr<TLocalFolderFindHandle> CreateChildHandle() override;

 private:
  THeatBeatHelper* HeatBeatHelper = nullptr;
};

// ---- Listing text ---------------------------------------------------------------------------

inline constexpr char kListEmpty[] = "<Empty>";

// The file text of a table: items "name<fi>size<fi>time" joined by "<f>"; "<Empty>".
class TGetNetworkFileResultStrHandle {
 public:
  explicit TGetNetworkFileResultStrHandle(const TScanFileHash* Hash) : ScanFileHash(Hash) {}
  std::string get();

 private:
  const TScanFileHash* ScanFileHash;
};

// The folder text of a table at a level (1 = the listed folder's own sub-folders).
class TGetNetworkFolderResultStrHandle {
 public:
  explicit TGetNetworkFolderResultStrHandle(const TScanFolderHash* Hash) : ScanFolderHash(Hash) {}
  void SetFolderLevel(int32_t Level) { FolderLevel = Level; }
  std::string get();

 private:
  const TScanFolderHash* ScanFolderHash;
  int32_t FolderLevel = 1;
};

// Folder text of level 1, "<t>", file text.
class TGetNetworkFullFolderResultStrHandle {
 public:
  void SetFileHash(const TScanFileHash* Hash) { ScanFileHash = Hash; }
  void SetFolderHash(const TScanFolderHash* Hash) { ScanFolderHash = Hash; }
  // Every file item carries a fourth part, its bits ("name<fi>size<fi>time<fi>0640"; empty
  // when not known).
  void SetIsFileModes(bool FileModes) { IsFileModes = FileModes; }
  std::string get();

 private:
  const TScanFileHash* ScanFileHash = nullptr;
  const TScanFolderHash* ScanFolderHash = nullptr;
  bool IsFileModes = false;
};

// The "IsDeep" line of request "1": the flag as its body and, from an asker that reads the
// stored files' bits, "FileModes" beside it; a storage computer that does not know the
// member reads the line as before.
namespace ListingLineUtil {
std::string DeepLine(bool IsDeep, bool IsFileModes);
// Reads such a line: the flag as the result, whether the bits were asked into |IsFileModes|.
bool ReadDeepLine(const std::string& Line, bool* IsFileModes);
// Gives each regular file listed below |Path| (and below the folders read with it) the bits
// its stored copy's record keeps, or none.
void AddStoredFileModes(const std::string& Path, TScanFileHash* Files, TScanFolderHash* Folders);
}  // namespace ListingLineUtil

// Parsers: the text is split at its marks, then each name is unescaped. Malformed pieces
// are skipped and noted: getIsWhole is false after Update when one was, and getLostList
// names each such piece by its path relative to the parsed folder, as far as the piece
// tells it ("" when nothing of the text could be told apart). Entries are added or replaced
// in the tables (not owned, set before Update).
class TFindNetworkFileResultHandle {
 public:
  explicit TFindNetworkFileResultHandle(std::string FileStr) : FileStr(std::move(FileStr)) {}
  void SetScanFile(TScanFileHash* Hash) { ScanFileHash = Hash; }
  void Update();
  bool getIsWhole() const { return LostList.empty(); }
  const std::vector<std::string>& getLostList() const { return LostList; }

 private:
  std::string FileStr;
  TScanFileHash* ScanFileHash = nullptr;
  std::vector<std::string> LostList;
};

class TFindNetworkFolderResultHandle {
 public:
  explicit TFindNetworkFolderResultHandle(std::string FolderStr) : FolderStr(std::move(FolderStr)) {}
  void SetScanFolder(TScanFolderHash* Hash) { ScanFolderHash = Hash; }
  void SetFolderLevel(int32_t Level) { FolderLevel = Level; }
  void Update();
  bool getIsWhole() const { return LostList.empty(); }
  const std::vector<std::string>& getLostList() const { return LostList; }

 private:
  std::string FolderStr;
  TScanFolderHash* ScanFolderHash = nullptr;
  int32_t FolderLevel = 1;
  std::vector<std::string> LostList;
};

class TFindNetworkFullFolderResultHandle {
 public:
  explicit TFindNetworkFullFolderResultHandle(std::string ReadResultStr) : ReadResultStr(std::move(ReadResultStr)) {}
  void SetScanFile(TScanFileHash* Hash) { ScanFileHash = Hash; }
  void SetScanFolder(TScanFolderHash* Hash) { ScanFolderHash = Hash; }
  void Update();
  bool getIsWhole() const { return LostList.empty(); }
  const std::vector<std::string>& getLostList() const { return LostList; }

 private:
  std::string ReadResultStr;
  TScanFileHash* ScanFileHash = nullptr;
  TScanFolderHash* ScanFolderHash = nullptr;
  std::vector<std::string> LostList;
};

}  // namespace stow::transfer
