#pragma once
// A small file system (tmpfs) mounted at a folder for as long as the object lives, so that
// a test can put two folders on different file systems, or fill one. Mounting needs root;
// a test skips, saying so, where Mounted() is false.
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace stow::test {

class TmpfsMount {
 public:
  TmpfsMount(const std::string& path, int64_t size) : path_(path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", path.c_str(), "tmpfs", 0, Options(size).c_str()) == 0;
  }
  ~TmpfsMount() {
    // Detached: a program under test may still hold a file there.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool Mounted() const { return mounted_; }
  static constexpr const char* kSkipText = "two file systems need a tmpfs mount, which needs root";

  // Takes all free room but |leave| bytes with a file "filler" at the top; false when it
  // could not.
  bool Fill(int64_t leave) {
    struct statvfs st{};
    if (::statvfs(path_.c_str(), &st) != 0) return false;
    const int64_t free = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
    if (free <= leave) return true;
    std::ofstream out(path_ + "/filler", std::ios::binary);
    const std::string block(65536, 'f');
    for (int64_t left = free - leave; left > 0 && out; left -= static_cast<int64_t>(block.size()))
      out.write(block.data(), static_cast<std::streamsize>(std::min<int64_t>(left, block.size())));
    out.flush();
    return true;  // a short write only means it is fuller still
  }
  void Unfill() {
    std::error_code ec;
    std::filesystem::remove(path_ + "/filler", ec);
  }

 private:
  static std::string Options(int64_t size) { return "size=" + std::to_string(size) + ",mode=0700"; }

  std::string path_;
  bool mounted_ = false;
};

// A folder bind-mounted at another for as long as the object lives: one file system seen at
// two mounts, between which no rename goes. Mounting needs root; a test skips, saying so,
// where Mounted() is false.
class BindMount {
 public:
  BindMount(const std::string& from, const std::string& path) : path_(path) {
    std::error_code ec;
    std::filesystem::create_directories(from, ec);
    std::filesystem::create_directories(path, ec);
    mounted_ = ::geteuid() == 0 && ::mount(from.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~BindMount() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;

  bool Mounted() const { return mounted_; }
  static constexpr const char* kSkipText = "a bind mount needs root and the right to mount";

 private:
  std::string path_;
  bool mounted_ = false;
};

}  // namespace stow::test
