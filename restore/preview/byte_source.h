#pragma once
// Random-access reads of the file a reader looks at, so that a reader takes only the few
// pieces it needs and never a whole (possibly huge) file into memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace stow::restore::preview {

class TByteSource {
 public:
  TByteSource() = default;
  TByteSource(const TByteSource&) = delete;
  TByteSource& operator=(const TByteSource&) = delete;
  virtual ~TByteSource() = default;

  // Whether the data can be read at all (the file opened).
  virtual bool IsOpen() const = 0;
  virtual uint64_t Size() const = 0;
  // Exactly |len| bytes at |offset| into |out|; false, nothing promised in |out|, when the
  // range is not wholly inside the data or the read fails.
  virtual bool ReadAt(uint64_t offset, void* out, size_t len) const = 0;

  // The range as a string, or false; |len| is bounded by the caller.
  bool ReadString(uint64_t offset, size_t len, std::string* out) const;
  // Whether [offset, offset + len) lies inside the data, without overflow.
  bool Contains(uint64_t offset, uint64_t len) const { return offset <= Size() && len <= Size() - offset; }
};

// A regular file, opened read-only without blocking (a pipe or device at the path is
// refused, so opening never waits). Closed when destroyed.
class TFileByteSource : public TByteSource {
 public:
  explicit TFileByteSource(const std::string& path);
  ~TFileByteSource() override;

  bool IsOpen() const override { return fd_ >= 0; }
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* out, size_t len) const override;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Bytes held by the caller, who keeps them alive while the source is used.
class TMemoryByteSource : public TByteSource {
 public:
  explicit TMemoryByteSource(std::string_view data) : data_(data) {}
  explicit TMemoryByteSource(std::string&&) = delete;  // would not outlive the source

  bool IsOpen() const override { return true; }
  uint64_t Size() const override { return data_.size(); }
  bool ReadAt(uint64_t offset, void* out, size_t len) const override;

 private:
  std::string_view data_;
};

// Little-endian numbers out of a byte buffer; the caller has checked the bounds.
inline uint16_t ReadLe16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t ReadLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t ReadLe64(const unsigned char* p) {
  return static_cast<uint64_t>(ReadLe32(p)) | (static_cast<uint64_t>(ReadLe32(p + 4)) << 32);
}
inline uint16_t ReadLe16(std::string_view s, size_t at) {
  return ReadLe16(reinterpret_cast<const unsigned char*>(s.data()) + at);
}
inline uint32_t ReadLe32(std::string_view s, size_t at) {
  return ReadLe32(reinterpret_cast<const unsigned char*>(s.data()) + at);
}
inline uint64_t ReadLe64(std::string_view s, size_t at) {
  return ReadLe64(reinterpret_cast<const unsigned char*>(s.data()) + at);
}

}  // namespace stow::restore::preview
