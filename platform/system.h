#pragma once
// Small operating-system queries: randomness, clocks, thread ids, host name, adapters,
// processes, free space and opening things with the desktop's default handler.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace stow::platform {

// Fills |out| from the system's secure random source; false when it cannot.
bool RandomBytes(void* out, size_t size);
// A uniform value in [0, bound) from the secure source; bound must be > 0.
uint32_t RandomBelow(uint32_t bound);
// |bytes| random bytes as upper-case hexadecimal.
std::string RandomHex(size_t bytes);

// Milliseconds of a monotonic clock, wrapping at 2^32 (like a tick counter).
uint32_t TickCount();
// The kernel's id of the calling thread.
uint32_t CurrentThreadId();

std::string HostName();

struct Adapter {
  std::string name;
  std::string ipv4;   // dotted; empty when the adapter has none
  std::string mask;   // dotted; empty when the adapter has none
  std::vector<uint8_t> mac;  // empty when the adapter has no link-layer address
};
// The adapters in the order the system lists them, loopback left out. |ok| (optional)
// says whether the list could be read.
std::vector<Adapter> ListAdapters(bool* ok = nullptr);

// IPv4 addresses of |name| in the resolver's order; empty on any failure.
std::vector<std::string> ResolveIPv4(const std::string& name);

// Absolute path of the running executable.
std::string ExecutablePath();
// Number of running processes whose executable file name equals |exe_name|.
int CountProcessesNamed(const std::string& exe_name);

// Free bytes available to the caller at |path|; -1 when the query fails.
int64_t FreeSpace(const std::string& path);
// Total bytes of the filesystem holding |path|; -1 when the query fails.
int64_t TotalSpace(const std::string& path);

// Makes the allocator give freed memory back to the system soon, not keep it for later:
// a peer that makes the process gather long lines would otherwise leave it large for
// good. Called once at start, before other threads run.
void ReturnFreedMemoryPromptly();

// Buffers of several MiB that transfers fill again and again (chunks, packs, frames): the
// kernel is asked to back them with huge pages where it can, so that filling one costs a
// few page faults instead of one per 4 KiB page, each one dear on a virtual machine. Advice
// only: contents stay, and where huge pages are off these behave as their plain forms.
//
// buffer.reserve(capacity), the new room advised.
void ReserveLargeBuffer(std::string& buffer, size_t capacity);
// buffer.resize(size) (new bytes zero), the new room advised.
void SizeChunkBuffer(std::string& buffer, size_t size);
// new char[size], uninitialised, advised.
std::unique_ptr<char[]> NewLargeBuffer(size_t size);

// Hands |target| (a file, folder or URL) to the desktop's default handler without a
// shell; false when it could not be started.
bool OpenWithDefaultHandler(const std::string& target);

}  // namespace stow::platform
