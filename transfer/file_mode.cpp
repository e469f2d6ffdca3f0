#include "transfer/file_mode.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/env.h"

namespace stow::transfer::FileModeUtil {

std::string ToText(uint32_t Mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", Mode & kFileModeBits);
  return text;
}

std::optional<uint32_t> FromText(std::string_view Text) {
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
  if (::lstat(Target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return static_cast<uint32_t>(st.st_mode) & kFileModeBits;
  return kPrivateFileMode;
}

}  // namespace stow::transfer::FileModeUtil
