/*
 * Converts permission bits to octal text and back, keeps that text in a record on stored files and
 * folders, and makes folders with chosen bits. Text from a record or a request line passes through
 * FromText, so malformed text becomes unknown bits, not a wrong mode. Unknown is an empty optional
 * throughout, distinct from a known mode of 0. The functions share no state.
 */
#include "transfer/file_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/msg_base.h"
#include "platform/env.h"

namespace stow::transfer::FileModeUtil {

namespace {
// Used for reading only: the path arrives in the base's MsgStr, and FileMode stays empty when the
// line has no such member.
class TFolderPathLine : public core::TMsgInfo {
 public:
  std::string FileMode;
  void DescribeProperties(core::PropertyList& props) override {
    core::TMsgInfo::DescribeProperties(props);
    props.Text("FileMode", FileMode);
  }
};
}  // namespace

std::string ToText(uint32_t Mode) {
  // The mask leaves at most 0777, so four digits and the terminator fit.
  char text[8];
  std::snprintf(text, sizeof text, "%04o", Mode & kFileModeBits);
  return text;
}

std::optional<uint32_t> FromText(std::string_view Text) {
  // Four digits at most also keep the sum below from overflowing. "0750" runs 0, 7, 61, 488, which
  // is 0750; "4755" is accepted but comes out as 0755.
  if (Text.empty() || Text.size() > 4) return std::nullopt;
  uint32_t mode = 0;
  for (char c : Text) {
    if (c < '0' || c > '7') return std::nullopt;
    mode = mode * 8 + static_cast<uint32_t>(c - '0');
  }
  return mode & kFileModeBits;
}

std::optional<uint32_t> ReadStoredMode(int Fd) {
  std::optional<std::string> text = platform::CurrentEnv()->ReadFileRecord(Fd, kFileModeRecord);
  return text ? FromText(*text) : std::nullopt;
}

bool WriteStoredMode(const std::string& Path, std::optional<uint32_t> Mode) {
  std::optional<std::string> text;
  // A known mode of 0 is written as "0000"; only an empty |Mode| leaves |text| empty.
  if (Mode) text = ToText(*Mode);
  return platform::CurrentEnv()->WriteFileRecord(Path, kFileModeRecord, text);
}

std::optional<uint32_t> ReadOwnMode(int Fd) {
  struct stat st;
  if (Fd < 0 || ::fstat(Fd, &st) != 0) return std::nullopt;
  return static_cast<uint32_t>(st.st_mode) & kFileModeBits;
}

uint32_t getRestoredMode(std::optional<uint32_t> Source, const std::string& Target) {
  if (Source) return *Source & kFileModeBits;
  struct stat st;
  // lstat, so a link at |Target| does not lend the bits of the file it points to.
  if (::lstat(Target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return static_cast<uint32_t>(st.st_mode) & kFileModeBits;
  return kPrivateFileMode;
}

std::optional<uint32_t> ReadOwnFolderMode(const std::string& Path) {
  struct stat st;
  if (::lstat(Path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return static_cast<uint32_t>(st.st_mode) & kFileModeBits;
}

std::optional<uint32_t> ReadStoredFolderMode(const std::string& Path) {
  const int fd = ::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<uint32_t> mode = ReadStoredMode(fd);
  ::close(fd);
  return mode;
}

bool WriteStoredFolderMode(const std::string& Path, std::optional<uint32_t> Mode) {
  if (!ReadOwnFolderMode(Path)) return false;
  return WriteStoredMode(Path, Mode);
}

namespace {
// A folder at |Path|, through links as a path's walk goes.
bool IsFolder(const std::string& Path) {
  struct stat st;
  return ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

bool MakeFolders(const std::string& Path) {
  if (Path.empty()) return false;
  if (IsFolder(Path)) return true;
  const size_t end = Path.find_last_not_of('/');
  // Trailing slashes are skipped first: "/a/b//" recurses on "/a", whose own slash at 0 ends the
  // recursion.
  const size_t slash = end == std::string::npos ? std::string::npos : Path.find_last_of('/', end);
  if (slash != std::string::npos && slash > 0 && !MakeFolders(Path.substr(0, slash))) return false;
  // EEXIST may mean another process made the folder meanwhile, or that a file stands there; the
  // last check tells them apart.
  if (::mkdir(Path.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return false;
  return IsFolder(Path);
}

bool MakeFolderWithMode(const std::string& Path, std::optional<uint32_t> Mode) {
  if (!MakeFolders(Path)) return false;
  // Never through a link standing at the folder's own name.
  if (!Mode || !ReadOwnFolderMode(Path)) return true;
  // 0050 becomes 0750. chmod sets the bits exactly, whatever the umask.
  return ::chmod(Path.c_str(), static_cast<mode_t>((*Mode & kFileModeBits) | kPrivateFolderMode)) == 0;
}

std::string FolderPathLine(const std::string& Path, std::optional<uint32_t> Mode) {
  core::TMsgInfo info;
  info.SetMsgInfo("FilePath", Path);
  nlohmann::ordered_json line = core::JsonUtil::getJsonObj(info);
  if (Mode) line["FileMode"] = ToText(*Mode);
  // With the replace handler, a path that is not valid UTF-8 does not make dump throw.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<uint32_t> ReadFolderPathLine(const std::string& Line, std::string* Path) {
  TFolderPathLine line;
  core::JsonUtil::SetJsobStr(line, Line);
  if (Path) *Path = line.MsgStr;
  return FromText(line.FileMode);
}

}  // namespace stow::transfer::FileModeUtil
