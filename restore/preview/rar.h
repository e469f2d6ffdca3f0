#pragma once
// The binding of the archive library (librarlist.so, built and installed with the
// programs): rar archives are listed through it, entry by entry.
//
// The library is loaded only by absolute path, and only when the file and the folder
// holding it belong to root or to the user running the program and neither is writable by
// the group or by others; a library that lacks any of the eleven entry points counts as not
// loaded. Nothing is ever downloaded.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/date_time.h"

namespace stow::restore::preview {

namespace MyPreviewUtil {
// The archive library of the running program: "<folder of the program>/../lib/
// stowhaven-cloud/librarlist.so", the program being /proc/self/exe. Empty when the program's
// path cannot be read.
std::string getRarDllPath();
// The library ships with the program: nothing is downloaded and nothing is written. The
// first call of a run writes one log line.
void DownloadRarDll(const std::string& Url);
}  // namespace MyPreviewUtil

enum class TRAROperation { roInitArchive, roListFiles, roExtract, roTest };

// The code the binding reports for a library that is not loaded or an archive that did not
// open; the library's own codes are those of rarlist.h (10 end of archive, 11 to 22).
inline constexpr int kRarNotLoaded = 99;

// One entry of an archive as OnListFile reports it.
struct TRARFileItem {
  std::string FileName;    // UTF-8, the path inside the archive, "/" between its parts
  std::wstring FileNameW;  // the same, at most 1023 characters
  uint64_t CompressedSize = 0;
  uint64_t UnCompressedSize = 0;
  std::string HostOS;  // "DOS", "IBM OS/2", "Windows", "Unix" or "unknown"
  std::string CRC32;   // hexadecimal, lower case
  uint32_t Attributes = 0;  // 16 = directory
  std::string Comment;
  core::TDateTime Time = 0;  // the entry's time as local wall-clock time; 0 when invalid
  uint32_t CompressionStrength = 0;
  uint32_t ArchiverVersion = 0;  // version needed to unpack, 10 * major + minor
  bool Encrypted = false;
};

// What the last OpenFile learnt about the archive. Nothing in the program reads it.
struct TRARArchiveInformation {
  bool Opened = false;
  std::string FileName;
  uint32_t ArchiverMajorVersion = 0;
  uint32_t ArchiverMinorVersion = 0;
  int64_t DictionarySize = 0;
  bool Encryption = false;
  bool Solid = false;
  std::string HostOS;
  uint32_t TotalFiles = 0;
  uint64_t CompressedSize = 0;  // sums over the files; they wrap rather than overflow
  uint64_t UnCompressedSize = 0;
  bool HeaderEncrypted = false;
  bool MultiVolume = false;
  bool ArchiveComment = false;
  bool FileComment = false;
  std::string Comment;
  bool Signed = false;
  bool Locked = false;
  bool Recovery = false;
  bool SFX = false;
};

// Opens one archive through the library and reports each entry to OnListFile. One thread
// uses an object at a time; each object loads and frees its own handle of the library.
class TRAR {
 public:
  TRAR();  // DLLName(): MyPreviewUtil::getRarDllPath()
  ~TRAR();
  TRAR(const TRAR&) = delete;
  TRAR& operator=(const TRAR&) = delete;

  // Set before OpenFile. The item lives only for the call.
  std::function<void(TRAR& Sender, const TRARFileItem& Item)> OnListFile;
  // Every code of the listing, 0 included.
  std::function<void(TRAR& Sender, int ErrorCode, TRAROperation Operation)> OnError;
  // Handed to the library when not empty.
  std::string Password;
  // Lists the parts of a multi-volume archive to the end (open mode 2).
  bool ReadMultiVolumeToEnd = false;

  // Loads the library when needed and lists the archive: true when its end was reached
  // without error. A missing library reports kRarNotLoaded; a missing archive, or one
  // that is not a regular file, gives false. Entries reported before an error stay
  // reported. Never throws.
  bool OpenFile(const std::string& FileName);

  bool LoadDLL();
  void UnloadDLL();
  bool isDLLLoaded() const { return RARDLLInstance != nullptr; }
  // The library's interface version; 0 when it cannot be loaded.
  int GetDllVersion();
  // Stops the listing after the current entry (OnListFile may call it).
  void Abort() { fAbort = true; }
  static std::string GetVersion() { return "1.2"; }

  // Any path that is not absolute is refused when loading.
  const std::string& DLLName() const { return fDLLName; }
  void SetDLLName(const std::string& Path);
  const TRARArchiveInformation& ArchiveInformation() const { return fArchiveInformation; }

 private:
  struct Api;
  struct Records;

  void ClearArchiveInformation();
  bool List();
  bool OpenArchive(bool Extract);
  void CloseArchive();
  void ProcessFileHeader();
  void ReportError(int Code, TRAROperation Operation);
  static int UnRarCallback(unsigned int Msg, intptr_t UserData, intptr_t P1, intptr_t P2);

  void* RARDLLInstance = nullptr;
  std::unique_ptr<Api> fApi;
  bool fAbort = false;
  std::string fDLLName;
  std::vector<char> Comment;  // allocated on first open
  TRARArchiveInformation fArchiveInformation;
  std::unique_ptr<Records> fRecords;  // the library's open-archive and header records
  void* ArchiveHandle = nullptr;
};

// The most entries ListRarFiles returns.
inline constexpr size_t kMaxRarListEntries = 65536;

// Every entry of the archive in archive order (at most kMaxRarListEntries): all of them
// when the listing reached the end, those before the fault of a damaged archive, none when
// the library cannot be loaded or the archive cannot be opened. Never throws.
std::vector<TRARFileItem> ListRarFiles(const std::string& ArchivePath,
                                       const std::string& LibraryPath = MyPreviewUtil::getRarDllPath());

}  // namespace stow::restore::preview
