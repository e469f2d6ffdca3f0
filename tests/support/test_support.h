#pragma once
// Small fixtures shared by the test programs.
#include <cstdint>
#include <string>

namespace stow::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + rel
  std::string Sub(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Sets (or, with unset, removes) an environment variable for one scope and re-reads the
// program's settings on entry and exit.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::string& value);
  explicit ScopedEnv(const std::string& name);  // unset
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

std::string ReadFile(const std::string& path);
// Every file of |folder|, one after the other (a daily log folder, say); empty when absent.
std::string ReadFolderFiles(const std::string& folder);
// How often |part| occurs in |text|, overlaps counted.
size_t CountOf(const std::string& text, const std::string& part);
// |n| bytes that differ by |seed|, the same on every run.
std::string Bytes(size_t n, uint32_t seed);
// Writes the file, making its folders, with a last-write time |age| seconds ago.
void PutFile(const std::string& path, const std::string& data, int age = 3600);
void WriteFile(const std::string& path, const std::string& data);

}  // namespace stow::test
