#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 (ephemeral port) standing in for the maker's web
// service: it records every request (method, target, body) and answers each with the
// reply of a handler (default: 200 "OK"), one request per connection.
//
// Bounded: requests are read with a 5 s limit and a 1 MiB body cap, at most kMaxRequests
// are served, and the server stops by itself after its lifetime. Header-only so that the
// stand-alone program in tests/fakes can use it too.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace stow::test {

class FakeWebServer {
 public:
  struct Request {
    std::string method;
    std::string target;  // path and query, as sent
    std::string body;
  };
  struct Reply {
    int status = 200;
    std::string body = "OK";
  };
  using Handler = std::function<Reply(const Request&)>;

  static constexpr size_t kMaxBody = 1 << 20;
  static constexpr int kMaxRequests = 10000;

  explicit FakeWebServer(std::chrono::seconds lifetime = std::chrono::seconds(120)) : lifetime_(lifetime) {}
  ~FakeWebServer() { Stop(); }
  FakeWebServer(const FakeWebServer&) = delete;
  FakeWebServer& operator=(const FakeWebServer&) = delete;

  // Set before Start.
  void SetHandler(Handler h) { handler_ = std::move(h); }

  // Listens on 127.0.0.1; returns the port, 0 on failure.
  int Start() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return 0;
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ::close(fd_);
      fd_ = -1;
      return 0;
    }
    port_ = ntohs(a.sin_port);
    running_ = true;
    thread_ = std::thread([this] { Loop(); });
    return port_;
  }

  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int port() const { return port_; }
  // "http://127.0.0.1:<port>/"
  std::string Root() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

  // Waits until at least |count| requests have been recorded; false on time-out.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }

  // Splits a form body into its fields, in order, decoded.
  static std::vector<std::pair<std::string, std::string>> ParseForm(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t pos = 0;
    while (pos <= body.size() && !body.empty()) {
      size_t amp = body.find('&', pos);
      if (amp == std::string::npos) amp = body.size();
      std::string pair = body.substr(pos, amp - pos);
      size_t eq = pair.find('=');
      out.emplace_back(Decode(pair.substr(0, eq)), eq == std::string::npos ? "" : Decode(pair.substr(eq + 1)));
      pos = amp + 1;
    }
    return out;
  }

  static std::string Decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out += ' ';
      } else if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  }

 private:
  void Loop() {
    auto until = std::chrono::steady_clock::now() + lifetime_;
    int served = 0;
    while (running_ && served < kMaxRequests && std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      Serve(c);
      ::close(c);
      ++served;
    }
  }

  // Appends what arrives next to |buf|; false on close, error or when the deadline passes.
  static bool ReadMore(int c, std::string& buf, std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{c, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char tmp[8192];
    ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    return true;
  }

  void Serve(int c) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string buf;
    size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (buf.size() > 65536 || !ReadMore(c, buf, deadline)) return;
    }
    std::string head = buf.substr(0, head_end);
    Request req;
    size_t sp1 = head.find(' ');
    size_t sp2 = head.find(' ', sp1 + 1);
    size_t eol = head.find("\r\n");
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    req.method = head.substr(0, sp1);
    req.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t length = 0;
    std::string lower;
    for (char ch : head.substr(eol == std::string::npos ? head.size() : eol)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    size_t cl = lower.find("\r\ncontent-length:");
    if (cl != std::string::npos) length = std::strtoul(lower.c_str() + cl + 17, nullptr, 10);
    if (length > kMaxBody) return;
    if (lower.find("\r\nexpect: 100-continue") != std::string::npos) SendAll(c, "HTTP/1.1 100 Continue\r\n\r\n");
    std::string body = buf.substr(head_end + 4);
    while (body.size() < length) {
      if (!ReadMore(c, body, deadline)) return;
    }
    req.body = body.substr(0, length);
    Reply reply = handler_ ? handler_(req) : Reply{};
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: text/plain\r\nContent-Length: " +
                      std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(std::move(req));
    }
    cv_.notify_all();
    SendAll(c, out);
  }

  static void SendAll(int c, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

  std::chrono::seconds lifetime_;
  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Request> requests_;
};

}  // namespace stow::test
