#include "platform/system.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <limits.h>
#include <malloc.h>
#include <net/if.h>
#include <netdb.h>
#include <netpacket/packet.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

extern char** environ;

namespace stow::platform {

bool RandomBytes(void* out, size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

uint32_t RandomBelow(uint32_t bound) {
  if (bound <= 1) return 0;
  // Rejection sampling keeps the draw uniform.
  const uint32_t limit = UINT32_MAX - (UINT32_MAX % bound);
  for (;;) {
    uint32_t v = 0;
    if (!RandomBytes(&v, sizeof v)) {
      v = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    if (v < limit) return v % bound;
  }
}

std::string RandomHex(size_t bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::vector<unsigned char> buf(bytes);
  if (!RandomBytes(buf.data(), bytes)) {
    auto t = std::chrono::steady_clock::now().time_since_epoch().count();
    for (size_t i = 0; i < bytes; ++i) buf[i] = static_cast<unsigned char>(t >> ((i % 8) * 8));
  }
  std::string out;
  for (unsigned char c : buf) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

uint32_t TickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  return static_cast<uint32_t>(ms);
}

namespace {
// Asked for on every progress note of busy threads: the kernel is asked once per thread. A
// forked child's one thread has an id of its own, so the child forgets the parent's.
thread_local uint32_t CachedThreadId = 0;
void ForgetThreadId() { CachedThreadId = 0; }
}  // namespace

uint32_t CurrentThreadId() {
  static const bool registered = ::pthread_atfork(nullptr, nullptr, ForgetThreadId) == 0;
  (void)registered;
  if (CachedThreadId == 0) CachedThreadId = static_cast<uint32_t>(::syscall(SYS_gettid));
  return CachedThreadId;
}

std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::vector<Adapter> ListAdapters(bool* ok) {
  std::vector<Adapter> result;
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    if (ok) *ok = false;
    return result;
  }
  std::map<std::string, size_t> index;
  auto entry = [&](const char* name) -> Adapter& {
    auto it = index.find(name);
    if (it != index.end()) return result[it->second];
    index[name] = result.size();
    result.push_back(Adapter{name, {}, {}, {}});
    return result.back();
  };
  for (auto* ifa = list; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr || (ifa->ifa_flags & IFF_LOOPBACK)) continue;
    if (ifa->ifa_addr->sa_family == AF_INET) {
      Adapter& a = entry(ifa->ifa_name);
      if (!a.ipv4.empty()) continue;  // the first address of an adapter counts
      char ip[INET_ADDRSTRLEN] = {}, mask[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ifa->ifa_addr)->sin_addr, ip, sizeof ip);
      if (ifa->ifa_netmask)
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ifa->ifa_netmask)->sin_addr, mask, sizeof mask);
      a.ipv4 = ip;
      a.mask = mask;
    } else if (ifa->ifa_addr->sa_family == AF_PACKET) {
      auto* ll = reinterpret_cast<sockaddr_ll*>(ifa->ifa_addr);
      Adapter& a = entry(ifa->ifa_name);
      if (a.mac.empty() && ll->sll_halen > 0)
        a.mac.assign(ll->sll_addr, ll->sll_addr + ll->sll_halen);
    }
  }
  ::freeifaddrs(list);
  if (ok) *ok = true;
  return result;
}

std::vector<std::string> ResolveIPv4(const std::string& name) {
  std::vector<std::string> out;
  struct addrinfo hints {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0) return out;
  for (auto* p = res; p; p = p->ai_next) {
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr, ip, sizeof ip);
    std::string s = ip;
    bool seen = false;
    for (auto& o : out) seen = seen || o == s;
    if (!seen) out.push_back(s);
  }
  ::freeaddrinfo(res);
  return out;
}

std::string ExecutablePath() {
  char buf[PATH_MAX] = {};
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

int CountProcessesNamed(const std::string& exe_name) {
  int count = 0;
  DIR* d = ::opendir("/proc");
  if (!d) return 0;
  while (auto* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string link = std::string("/proc/") + e->d_name + "/exe";
    char buf[PATH_MAX] = {};
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) continue;
    std::string path(buf, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
    auto slash = path.find_last_of('/');
    if (path.substr(slash == std::string::npos ? 0 : slash + 1) == exe_name) ++count;
  }
  ::closedir(d);
  return count;
}

int64_t FreeSpace(const std::string& path) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

int64_t TotalSpace(const std::string& path) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.f_blocks) * static_cast<int64_t>(st.f_frsize);
}

void ReturnFreedMemoryPromptly() {
  // glibc's own starting values, fixed: left alone it raises both after each large free,
  // and from then on keeps every block freed below the raised mark (a thread's arena may
  // hold tens of MiB after one long line). Fixed, larger blocks are mapped of their own and
  // unmapped when freed, and a heap whose free top passes the trim mark shrinks.
  ::mallopt(M_MMAP_THRESHOLD, 128 << 10);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 10);
}

namespace {
constexpr uintptr_t kHugePage = 2u << 20;
// A smaller buffer holds at most one whole huge page: too little to ask for.
constexpr size_t kLargeBuffer = 2 * kHugePage;

// Advises the whole huge pages inside [data, data + size).
void AdviseHugePages(void* data, size_t size) {
  const auto at = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (at + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (at + size) & ~(kHugePage - 1);
  if (end > first) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}
}  // namespace

void ReserveLargeBuffer(std::string& buffer, size_t capacity) {
  if (capacity <= buffer.capacity()) return;
  if (capacity < kLargeBuffer) {
    buffer.reserve(capacity);
    return;
  }
  // Only the huge pages that lie wholly inside the room asked for are advised: one that
  // reached past its end would hold up to 2 MiB that is never written. A fresh string
  // takes exactly the room: growing this one could double it.
  std::string fresh;
  fresh.reserve(capacity);
  AdviseHugePages(fresh.data(), capacity);
  fresh.append(buffer);
  buffer.swap(fresh);
}

void SizeChunkBuffer(std::string& buffer, size_t size) {
  ReserveLargeBuffer(buffer, size);
  buffer.resize(size);
}

std::unique_ptr<char[]> NewLargeBuffer(size_t size) {
  if (size < kLargeBuffer) return std::unique_ptr<char[]>(new char[size]);
  std::unique_ptr<char[]> buffer(new char[size]);
  AdviseHugePages(buffer.get(), size);
  return buffer;
}

bool OpenWithDefaultHandler(const std::string& target) {
  // Arguments go straight to the handler; no shell sees them.
  std::string prog = "xdg-open";
  char* argv[] = {prog.data(), const_cast<char*>(target.c_str()), nullptr};
  if (target.empty() || target[0] == '-') return false;  // never read as an option
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  // Reap the handler so that it leaves no zombie behind.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return true;
}

}  // namespace stow::platform
