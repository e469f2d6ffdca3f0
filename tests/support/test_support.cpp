/*
 * Gives tests a scratch folder, scoped environment variables and simple file helpers. TempDir and
 * ScopedEnv undo their work in their destructors, so nested scopes restore in reverse order.
 * ScopedEnv reloads the settings after each change to the environment, which keeps the program's
 * view in step with the variables.
 */
#include "support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>

#include "core/settings.h"

namespace stow::test {

TempDir::TempDir() {
  // mkdtemp overwrites the X characters in place, so it needs this writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "stowtest-XXXXXX").string();
  char* p = ::mkdtemp(tmpl.data());
  path_ = p ? p : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only entries behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Rights are added on the visit to a folder, before the increment opens it, so locked folders
    // can be entered too. An error here does not end the walk, because increment sets ec afresh
    // before the loop tests it.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ec);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name_(name) {
  if (const char* v = std::getenv(name.c_str())) {
    // Remembers that the variable existed, since one set to an empty value must come back as set.
    // The text is copied because setenv may invalidate getenv's pointer.
    had_ = true;
    old_ = v;
  }
  ::setenv(name.c_str(), value.c_str(), 1);
  core::ReloadSettings();
}

ScopedEnv::ScopedEnv(const std::string& name) : name_(name) {
  if (const char* v = std::getenv(name.c_str())) {
    had_ = true;
    old_ = v;
  }
  ::unsetenv(name.c_str());
  core::ReloadSettings();
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    ::setenv(name_.c_str(), old_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
  core::ReloadSettings();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string ReadFolderFiles(const std::string& folder) {
  std::string all;
  std::error_code ec;
  // The order of the files is unspecified, so callers can't rely on names or dates to order the
  // text.
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) all += ReadFile(e.path().string());
  return all;
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Moving on by one character finds overlaps: "aa" occurs twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string Bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat after short periods.
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

void PutFile(const std::string& path, const std::string& data, int age) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The write comes before the times are set, as writing would move the last-write time back to
  // now.
  WriteFile(path, data);
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - age;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

}  // namespace stow::test
