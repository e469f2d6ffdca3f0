#pragma once
// The file cipher of encrypted items and the compression frame of transferred chunks.
//
// The cipher works on one buffer at a time: DES (ECB) over the buffer's whole 8-byte
// blocks from its start, and the password's character codes added to (subtracted from)
// the last size mod 8 bytes. The output therefore depends on where a file is cut into
// buffers: every reader cuts at multiples of kDataBufSize from the file's start, and a
// reader that resumes must start at such a multiple, or the stored file will not decipher.
// Deciphering with a wrong password does not fail; it yields wrong bytes.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace stow::transfer {

// Size of every read, cipher and write step of copies and transfers.
inline constexpr int32_t kDataBufSize = 524288;
// A chunk is at most 16 buffers of source bytes.
inline constexpr int32_t kMaxChunkSize = 16 * kDataBufSize;

// One fixed buffer of kDataBufSize bytes, on the heap (too large for a thread's stack).
class TDataBuf {
 public:
  TDataBuf() : buf_(new char[kDataBufSize]) {}
  char* data() { return buf_.get(); }
  const char* data() const { return buf_.get(); }
  static constexpr int32_t size() { return kDataBufSize; }

 private:
  std::unique_ptr<char[]> buf_;
};

// A frame that is damaged, truncated, inflates to another size than it declares, or
// declares more than the caller allows.
class TFrameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Room for frames, kept for reuse: a process that frames one chunk after another (a run
// sending pack after pack) would otherwise map each frame afresh and fault its pages in
// one by one. Every buffer has room for the frame of a whole chunk. A buffer is made only when
// none is kept, so no more are ever held than were in use at once. Any thread.
class TFrameBufferPool {
 public:
  TFrameBufferPool() = default;
  TFrameBufferPool(const TFrameBufferPool&) = delete;
  TFrameBufferPool& operator=(const TFrameBufferPool&) = delete;

  // FrameCapacity() bytes: a kept buffer, else a new one.
  std::unique_ptr<char[]> Take();
  void Give(std::unique_ptr<char[]> Buffer);
  size_t getKeptCount();
  // The largest frame of a chunk: its length and the compression bound of kMaxChunkSize.
  static size_t FrameCapacity();

 private:
  std::mutex Lock;
  std::vector<std::unique_ptr<char[]>> Kept;
};

// One chunk as a compressing sender puts it on the wire: the frame of SourceSize source
// bytes. Only the frame's own bytes are ever touched, however much room it was given. A
// frame from a pool goes back to it when the chunk is freed; the pool must outlive it.
struct TFramedChunk {
  TFramedChunk() = default;
  TFramedChunk(TFramedChunk&& Other) = default;
  TFramedChunk& operator=(TFramedChunk&& Other) noexcept;
  ~TFramedChunk() { GiveBack(); }

  int64_t SourceSize = 0;
  std::unique_ptr<char[]> Frame;
  size_t FrameSize = 0;
  TFrameBufferPool* Pool = nullptr;  // where Frame came from; null: its own
  std::string_view View() const { return {Frame.get(), FrameSize}; }

 private:
  void GiveBack();
};

// Data held in their wire form: cut into chunks of kMaxChunkSize source bytes from the
// start (the last one shorter), each framed, so that the plain bytes need not be kept
// while the data wait for and go through a send.
struct TFramedStream {
  int64_t Size = 0;  // source bytes
  std::deque<TFramedChunk> Chunks;
};

// The network side's forms: applied in pieces of 1024 bytes. They give exactly the bytes
// of the CopyFileUtil forms for the same buffer.
namespace SendFileUtil {
// Enciphers (deciphers) the first Count bytes of Buf in place. Throws
// std::invalid_argument for an empty password when Count is not a multiple of 8 (the
// tail rule has no character to use).
void Encrypt(char* Buf, int32_t Count, const std::string& Password);
void Deccrypt(char* Buf, int32_t Count, const std::string& Password);
// Appends to Target: the low 32 bits of Source's size (little-endian), then a zlib stream
// of Source at the default level.
void CompressStream(const std::string& Source, std::string& Target);
void CompressStream(const char* Source, size_t Size, std::string& Target);
// Source cut and framed as a compressing sender cuts and frames it: each chunk's frame is
// the CompressStream of its bytes. Whole chunks are framed in room from |Pool| when one is
// given. Throws TFrameError when compression fails.
TFramedStream FrameStream(std::string_view Source, TFrameBufferPool* Pool = nullptr);
// Makes Target hold exactly the bytes the frame at the start of Framed declares. Throws
// TFrameError when the declared size exceeds MaxSize (checked before anything is
// allocated), or the stream is damaged, ends early or inflates to more; Target is then
// untouched.
void DecompressStream(const std::string& Framed, std::string& Target,
                      int64_t MaxSize = kMaxChunkSize);
// Inflates the frame at the start of Framed into the Size bytes at Out, which the caller
// holds: no copy passes through scratch memory. Throws TFrameError when the frame declares
// another size than Size, or is damaged, ends early or inflates to more; Out then holds
// anything.
void DecompressStreamInto(const std::string& Framed, char* Out, int64_t Size);
}  // namespace SendFileUtil

// The local copy's and restore's forms: applied to the whole count in one piece.
namespace CopyFileUtil {
void Encrypt(char* Buf, int32_t Count, const std::string& Password);
void Deccrypt(char* Buf, int32_t Count, const std::string& Password);
// The deciphered content of Stream, cut in pieces of kDataBufSize from its start, each
// deciphered by itself.
std::string DecryptStream(std::string Stream, const std::string& Password);
}  // namespace CopyFileUtil

// The primitives behind the cipher, public for tests and for tools that check stored data.
namespace FileCipherUtil {
using TFileKey = std::array<uint8_t, 8>;
// The LMD digest of Data, DigestLen bytes long (1..256).
std::string LmdDigest(const std::string& Data, int32_t DigestLen);
// The key of a password: the 8-byte digest of the first L bytes of its UTF-16LE text,
// L being its number of UTF-16 code units. Password is UTF-8.
TFileKey getFileKey(const std::string& Password);
// DES (FIPS 46-3) of one 8-byte block in place.
void DesBlock(const TFileKey& Key, uint8_t* Block, bool Encipher);
}  // namespace FileCipherUtil

}  // namespace stow::transfer
