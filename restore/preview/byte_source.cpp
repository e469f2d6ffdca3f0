/*
 * Reads byte ranges for previews from a regular file or from memory the caller owns. Both sources
 * check the range against Size() first, then deliver all of it or return false.
 */
#include "restore/preview/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace stow::restore::preview {

bool TByteSource::ReadString(uint64_t offset, size_t len, std::string* out) const {
  // Checked before the resize, so a length beyond the data allocates nothing.
  if (!Contains(offset, len)) return false;
  out->resize(len);
  if (len == 0) return true;
  return ReadAt(offset, out->data(), len);
}

TFileByteSource::TFileByteSource(const std::string& path) {
  // Previews read stored copies: a link at the name is not followed.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return;
  struct stat st {};
  // Asks the open descriptor, not the path, so the file checked is the file read later.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
}

TFileByteSource::~TFileByteSource() {
  if (fd_ >= 0) ::close(fd_);
}

bool TFileByteSource::ReadAt(uint64_t offset, void* out, size_t len) const {
  if (fd_ < 0 || !Contains(offset, len)) return false;
  auto* p = static_cast<char*>(out);
  while (len > 0) {
    // pread may return less than asked: 60 of 100 bytes leaves 40 to read at offset + 60.
    ssize_t n = ::pread(fd_, p, len, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // an error, or the file shrank under us
    p += n;
    len -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool TMemoryByteSource::ReadAt(uint64_t offset, void* out, size_t len) const {
  if (!Contains(offset, len)) return false;
  if (len > 0) std::memcpy(out, data_.data() + offset, len);
  return true;
}

}  // namespace stow::restore::preview
