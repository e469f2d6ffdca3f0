#pragma once
// Paths, stored-file naming and small file queries. This is the one owner of how a
// source path becomes a path inside a destination or storage folder:
//   source /home/a/x            -> stored relative path "_Driver/home/a/x"
//   local copy                   -> <destination>/_Driver/home/a/x
//   deleted edition              -> <destination>/Recycled/_Driver/home/a/x.d_N
//   copy in a storage folder     -> <storage>/<owner id>/_Driver/home/a/x
// A stored file name is: source name, then the encryption suffix ".e_XXX" (encrypted
// items only), then the edition suffix ".d_N" (deleted editions only).
// Paths use "/" alone as separator ("\" is an ordinary name character); the root "/"
// plays the drive. File-system queries never throw: they give the documented default.
// Relative paths built here from outside input must still be joined with JoinBeneath
// (core/safe_path.h) before use.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/date_time.h"

namespace stow::core {

namespace MyFilePath {
inline constexpr char kDriverMark[] = "_Driver";
inline constexpr char kRecycledFolder[] = "Recycled";
inline constexpr char kTestModifyFile[] = "Stowhaven_TestModify.zq";
inline constexpr char kEditionMark[] = ".d_";
inline constexpr char kEncryptMark[] = ".e_";
// The longest name (bytes of one path element) a file system here holds.
inline constexpr size_t kMaxNameBytes = 255;

// Empty stays empty; otherwise s with "/" appended when it does not end with one.
std::string getPath(const std::string& s);
// "/home/a/x" -> "_Driver/home/a/x"; a relative path is returned unchanged.
std::string getDownloadPath(const std::string& Path);
// The reverse: "_Driver/home/a/x" -> "/home/a/x", "_Driver" -> "/".
std::string getUploadPath(const std::string& Path);
std::string getLocalBackupPath(const std::string& DesPath, const std::string& SourcePath);
std::string getDesRecyclePath(const std::string& DesPath);
std::string getLocalRecyclePath(const std::string& DesPath, const std::string& SourcePath);
std::string getCloudPcPath(const std::string& CloudPath, const std::string& PcID);
std::string getCloudFilePath(const std::string& CloudPath, const std::string& PcID,
                             const std::string& FilePath);
std::string getCloudRecyclePath(const std::string& CloudPath, const std::string& PcID,
                                const std::string& FilePath);

// Stored names. Suffixes are read from the end of the name.
std::string getEncryptName(const std::string& FileName, const std::string& ExtPassword);
// Whether the last element of |Path| fits kMaxNameBytes.
bool getIsNameFit(const std::string& Path);
// Why an entry whose stored name does not fit is not stored, as logs name it.
std::string getNameTooLongReason();
// The length of a trailing encryption suffix (kEncryptMark and three upper-case hex digits),
// whatever its password; 0 when there is none.
size_t getEncryptSuffixSize(const std::string& FileName);
// FileName less a trailing ExtPassword (also when an edition suffix follows it);
// unchanged when ExtPassword is empty or not there.
std::string getDecryptName(const std::string& FileName, const std::string& ExtPassword);
std::string getDeleteName(const std::string& FileName, int32_t EditionNum);
// FileName less a trailing ".d_<digits>"; unchanged when it has none.
std::string getUndeleteName(const std::string& FileName);
// The number of a trailing ".d_<digits>"; 0 when there is none.
int32_t getDeletedEdition(const std::string& FileName);
std::string getAdvanceName(bool IsEncrypt, bool IsDeleted, const std::string& FileName,
                           const std::string& ExtPassword, int32_t EditionNum);
std::string getOrinalName(bool IsEncrypt, bool IsDeleted, const std::string& FileName,
                          const std::string& ExtPassword);
// True when SelectName is FileName or one of its stored forms (FileName followed by an
// encryption suffix and/or an edition suffix).
bool getIsEquals(const std::string& FileName, const std::string& SelectName);

// Entry names: what a folder holds is stored as files and folders only. A symbolic link
// "x" is stored as the file "x.qx_link" holding its target text (never as a link, which
// something could follow); a file whose own name ends with either mark is stored as
// "<name>.qx_file", so that every stored name reads back as what it stood for. Folders keep
// their names. The stored name of an entry is its entry name followed by the encryption and
// edition suffixes. These work on a name or on a path (its last element counts).
inline constexpr char kLinkMark[] = ".qx_link";
inline constexpr char kFileMark[] = ".qx_file";
// The entry name of the file (IsLink false) or symbolic link |Name|.
std::string getEntryName(const std::string& Name, bool IsLink);
// The name an entry name stands for; *IsLink (when given) tells whether it is a link.
std::string getEntryRealName(const std::string& EntryName, bool* IsLink = nullptr);
// True when the entry name stands for a symbolic link.
bool getIsLinkEntry(const std::string& EntryName);
// How an entry is named on screen: the name it stands for, a link's followed by " (link)".
std::string getEntryShowName(const std::string& EntryName);
// Names such as "report.(3).doc" and their shown form "report.doc".
bool getIsRecycleFile(const std::string& FileName);
std::string getRecycleShowName(const std::string& FileName);
// Extension without its dot, lower case; empty when none.
std::string getExtName(const std::string& FilePath);
// ".zip", ".7z" or ".rar" anywhere in the lower-cased path.
bool getIsZip(const std::string& FilePath);

// File-system queries.
bool getIsExist(const std::string& FullPath);
// Write test of a folder with the file "Stowhaven_TestModify.zq".
bool getIsModify(const std::string& FullPath);
bool getHasChild(const std::string& FullPath);
// Names of the real sub-folders (symlinks left out), in directory order.
std::vector<std::string> getChildFolderList(const std::string& FolderPath);
// The target of a symbolic link (made absolute against the link's folder); LinkFile
// itself when it is no link.
std::string getLinkPath(const std::string& LinkFile);
// The first free name: name(1).ext, name(2).ext ... for a file; folder(1) ... for a
// folder; the path itself when free.
std::string getNowExistPath(const std::string& FilePath, bool IsFile);
std::string getReceivePath(const std::string& SendRoot, const std::string& SendPath,
                           const std::string& ReceiveRoot);
// "Folder" or "File".
std::string getPathType(const std::string& FullPath);
// The drive of an absolute path is "/", which always exists; false for a relative path.
bool getDriverExist(const std::string& FullPath);
std::string getDesklopPath();
// Where the desktop mounts network shares (GVFS); empty when there is no such folder.
std::string getNetworkPcPath();
}  // namespace MyFilePath

// File-name masks and "below this folder" tests.
namespace MyMatchMask {
// "*", "?" and "[set]" (ranges, "!" negates), ASCII case-insensitive; false for a
// malformed mask.
bool Check(const std::string& FileName, const std::string& MaskStr);
// ChildPath starts with ParentPath + "/" (whole path elements, case-sensitive).
bool CheckChild(const std::string& ChildPath, const std::string& ParentPath);
bool CheckEqualsOrChild(const std::string& ChildPath, const std::string& ParentPath);
}  // namespace MyMatchMask

// Path text helpers; positions are 1-based, comparisons case-sensitive.
namespace MyString {
std::string CutStartStr(const std::string& CutStr, const std::string& SourceStr);
std::string CutStopStr(const std::string& CutStr, const std::string& SourceStr);
std::string GetBeforeStr(const std::string& SplitStr, const std::string& SourceStr);
// SplitStr is one character: the text after its last occurrence; empty when none.
std::string GetAfterStr(const std::string& SplitStr, const std::string& SourceStr);
int32_t GetLastPos(const std::string& SubStr, const std::string& SourceStr);
// "/data/sub/" -> "sub"; "/" -> "".
std::string GetLastFolder(const std::string& FilePath);
// "/data/sub" -> "/data"; "/data" -> "/".
std::string CutLastFolder(const std::string& FilePath);
// "/" for an absolute path longer than "/"; otherwise the text before the first "/".
std::string GetRootFolder(const std::string& FilePath);
std::string CutRootFolder(const std::string& FilePath);
}  // namespace MyString

namespace MySplitStr {
// The non-empty pieces of s between occurrences of SplitStr.
std::vector<std::string> getList(const std::string& s, const std::string& SplitStr);
// The Index-th (from 0) of a run of NUL-terminated texts ended by an empty one.
std::string GetDriveString(const std::string& DriveString, int32_t Index);
}  // namespace MySplitStr

// Windows share paths ("\\server") have no counterpart here: nothing is a network folder.
namespace MyNetworkFolderUtil {
bool IsNetworkFolder(const std::string& Path);
// True when the folder can be listed.
bool NetworkFolderExist(const std::string& Path);
}  // namespace MyNetworkFolderUtil

namespace MyFileInfo {
// 0 when the file is missing.
int64_t getFileSize(const std::string& FilePath);
// Last-write time in UTC, whole seconds; the current local time when missing.
TDateTime getFileLastWriteTime(const std::string& FilePath);
// The text after the last "/" (the whole text when there is none).
std::string getFileName(const std::string& FullPath);
// For an existing file: true when it cannot be opened for reading or another process
// holds a write lock on it. False for a missing file.
bool getFileIsInUse(const std::string& FilePath);
}  // namespace MyFileInfo

// The read-only attribute's Linux stand-in: the owner-write bit.
namespace MyFilePath {
// True when the path cannot be written by its owner, also when it cannot be read at all.
bool ReadIsReadOnly(const std::string& FilePath);
bool SetNotReadOnly(const std::string& FilePath);
// Makes a folder tree writable for its owner, depth first; never follows links.
void SetFolderNotReadOnly(const std::string& FolderPath);
}  // namespace MyFilePath

namespace MyFileSetTime {
// Sets the last-write time of an existing file to DateTime taken as UTC (no zone
// conversion), so a copy keeps the source's stored time. False when it could not.
bool SetTime(const std::string& FileName, TDateTime DateTime);
}  // namespace MyFileSetTime

}  // namespace stow::core
