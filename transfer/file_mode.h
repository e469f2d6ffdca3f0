#pragma once
// Permission bits of backed-up files: the read, write and execute bits of user, group and
// other (never setuid, setgid or sticky). They travel with a file as an added value beside
// its time ("FileMode" on the "FileTime" line, Unix attributes of a pack entry) and are kept
// with a stored copy on a storage computer in a record beside it (the copy itself stays
// 0600), so that a restore gives them back. Where they are not known (a copy stored by an
// older build, a file system that keeps no records) a restore never gives more than the
// user had: 0600 for a new file, the existing bits in place.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stow::transfer {

inline constexpr uint32_t kFileModeBits = 0777;
// Every partial file, every stored copy, and a restored new file whose source's bits are
// not known.
inline constexpr uint32_t kPrivateFileMode = 0600;
// A folder made where its source's bits are not known.
inline constexpr uint32_t kPrivateFolderMode = 0700;
// The name of the record a stored copy keeps its source's bits in.
inline constexpr char kFileModeRecord[] = "stowhaven.mode";

namespace FileModeUtil {
// Four octal digits ("0640"): the text on the wire and in the record.
std::string ToText(uint32_t Mode);
// One to four octal digits; the bits beyond kFileModeBits are dropped. Nothing for
// anything else (the empty text of a sender that sends no bits included).
std::optional<uint32_t> FromText(std::string_view Text);
// The source's bits kept with the stored copy open at |Fd|.
std::optional<uint32_t> ReadStoredMode(int Fd);
// Keeps |Mode| with the stored copy at |Path| (a regular file, never through a link), or
// removes what it kept when |Mode| is nothing. False when it could not be kept.
bool WriteStoredMode(const std::string& Path, std::optional<uint32_t> Mode);
// The bits of a file this computer backs up.
std::optional<uint32_t> ReadOwnMode(int Fd);
// The bits a restored file gets: |Source| when known; else those of a regular file already
// at |Target| (restored in place); else kPrivateFileMode.
uint32_t getRestoredMode(std::optional<uint32_t> Source, const std::string& Target);

// Folders keep their bits as files do: in the same record beside a stored folder (at a
// local destination the folder has them as its own bits too, but only the record counts:
// earlier builds made those folders with the umask's bits), and on the wire beside the
// folder's path (request "3") and in a listing. A folder made where its bits are not known
// is kPrivateFolderMode; one already there keeps its own.
//
// The bits of the folder at |Path| (never through a link): its own, or the record kept
// beside it (a stored folder).
std::optional<uint32_t> ReadOwnFolderMode(const std::string& Path);
std::optional<uint32_t> ReadStoredFolderMode(const std::string& Path);
// Keeps |Mode| with the stored folder at |Path|, or removes what it kept when |Mode| is
// nothing. False when it could not be kept.
bool WriteStoredFolderMode(const std::string& Path, std::optional<uint32_t> Mode);
// Makes the folder |Path| and every missing folder above it, each kPrivateFolderMode (the
// umask never widens that); folders on the way may be links, as with "mkdir -p". True when
// a folder stands at |Path|.
bool MakeFolders(const std::string& Path);
// Makes the folder |Path| (as MakeFolders) and gives it |Mode| where known, else leaves
// the bits of a folder that was there; never through a link at |Path|. The owner always
// keeps reading, writing and opening the folder, or its files could not be put into it:
// |Mode| with kPrivateFolderMode added. Group and other never get more than |Mode|. True
// when a folder stands at |Path|.
bool MakeFolderWithMode(const std::string& Path, std::optional<uint32_t> Mode);

// The "FilePath" line of request "3" (create folder) in its value-line form: the path as
// its body, "FileMode" beside it only when the folder's bits are known. A storage computer
// that does not know the member reads the line as before.
std::string FolderPathLine(const std::string& Path, std::optional<uint32_t> Mode);
// Reads such a line: the path into |Path|, the bits as the result.
std::optional<uint32_t> ReadFolderPathLine(const std::string& Line, std::string* Path);
}  // namespace FileModeUtil

}  // namespace stow::transfer
