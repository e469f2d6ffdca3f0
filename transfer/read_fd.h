#pragma once
// A file opened for reading that closes with its scope.
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace stow::transfer {

class TReadFd {
 public:
  // |ExtraFlags|: e.g. O_NOFOLLOW where a link must not be followed.
  explicit TReadFd(const std::string& path, int ExtraFlags = 0)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | ExtraFlags)) {}
  // Takes over a descriptor the caller opened (-1: none).
  struct Adopt {
    int fd;
  };
  explicit TReadFd(Adopt Opened) : fd_(Opened.fd) {}
  ~TReadFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TReadFd(const TReadFd&) = delete;
  TReadFd& operator=(const TReadFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace stow::transfer
