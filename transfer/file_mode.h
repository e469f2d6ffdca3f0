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
}  // namespace FileModeUtil

}  // namespace stow::transfer
