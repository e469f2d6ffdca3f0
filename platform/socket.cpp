#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/line_budget.h"
#include "platform/tls.h"
#include "platform/tls_key.h"

namespace stow::platform {
namespace {

void Tune(int fd) {
  int one = 1;
  // Dialogues are strict alternations of short lines: never wait to fill a segment.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
}

bool Resolve(const std::string& host, int port, sockaddr_in* out) {
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  out->sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  ::freeaddrinfo(res);
  return true;
}

int MsUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(std::min<long>(left.count(), 1 << 30));
}

// The most encrypted bytes a send holds back before it hands them to the kernel: a run of
// 16 KiB records then leaves in one system call instead of one call each.
constexpr size_t kHeldBytes = 256 * 1024;

// What the socket's BIO works on. While |corked|, records are held in |held| (from |sent| on)
// and go out together; records written while some are held go behind them, so the order on
// the wire stays that of the writes.
struct BioState {
  int fd = -1;
  bool corked = false;
  std::string held;
  size_t sent = 0;
  // What the peer sent, for telling why a handshake failed: the count and the first bytes.
  size_t received = 0;
  unsigned char head[2] = {0, 0};

  size_t Waiting() const { return held.size() - sent; }
  // Hands held records to the kernel without waiting: 1 none left, 0 the kernel's buffer is
  // full, -1 the connection failed.
  int Flush() {
    while (sent < held.size()) {
      const ssize_t n = ::send(fd, held.data() + sent, held.size() - sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
      }
      sent += static_cast<size_t>(n);
    }
    held.clear();
    sent = 0;
    return 1;
  }
};

// OpenSSL's own socket layer writes with write(2), which raises SIGPIPE on a connection the
// peer closed: this one sends with MSG_NOSIGNAL, as the plain path does.
int BioWrite(BIO* bio, const char* data, int size) {
  auto* state = static_cast<BioState*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (!state->corked && state->Waiting() == 0) {
    ssize_t n;
    do {
      n = ::send(state->fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(bio);
    return static_cast<int>(n);
  }
  if (state->Waiting() > 0 && state->Waiting() + static_cast<size_t>(size) > kHeldBytes) {
    if (state->Flush() < 0) return -1;
    if (state->Waiting() > 0 && state->Waiting() + static_cast<size_t>(size) > kHeldBytes) {
      BIO_set_retry_write(bio);
      return -1;
    }
  }
  state->held.append(data, static_cast<size_t>(size));
  return size;
}

int BioRead(BIO* bio, char* data, int size) {
  auto* state = static_cast<BioState*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  ssize_t n;
  do {
    n = ::recv(state->fd, data, static_cast<size_t>(size), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
  for (ssize_t i = 0; i < n && state->received + static_cast<size_t>(i) < sizeof state->head; ++i)
    state->head[state->received + static_cast<size_t>(i)] = static_cast<unsigned char>(data[i]);
  if (n > 0) state->received += static_cast<size_t>(n);
  return static_cast<int>(n);
}

long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "stow socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioCtrl);
    BIO_meth_set_create(m, BioCreate);
    return m;
  }();
  return method;
}

}  // namespace

// The session and its lock: OpenSSL allows one call at a time on a session, so a sender
// and a reader on two threads take turns for each call, never across a wait.
struct TcpSocket::Tls {
  BioState bio;  // the BIO's, lives as long as the session
  SSL* ssl = nullptr;
  mutable std::mutex mu;
  bool eof = false;           // the peer ended the stream
  bool failed = false;        // a read broke the session; nothing more goes through it
  bool write_failed = false;  // a send failed; what the peer sent before may still be read
  std::string own_key;        // of the context the handshake began with
  ~Tls() {
    if (ssl) SSL_free(ssl);
  }
};

TcpSocket::TcpSocket(int fd) : fd_(fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (fd >= 0 && ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
    remote_ip_ = ip;
    remote_port_ = ntohs(addr.sin_port);
  }
  if (fd >= 0) Tune(fd);
}

void TcpSocket::MarkProven() {
  proven_.store(true);
  EndOpening();
}

void TcpSocket::SetOpening(int wait_seconds, std::function<void()> on_end) {
  EndOpening();
  opening_wait_seconds_.store(wait_seconds);
  std::lock_guard<std::mutex> lock(opening_mu_);
  opening_end_ = std::move(on_end);
}

void TcpSocket::SetOpeningDeadline(std::chrono::steady_clock::time_point deadline) {
  opening_deadline_.store(std::max<std::chrono::steady_clock::rep>(deadline.time_since_epoch().count(), 1));
}

void TcpSocket::EndOpening() {
  opening_wait_seconds_.store(0);
  opening_deadline_.store(0);
  std::function<void()> on_end;
  {
    std::lock_guard<std::mutex> lock(opening_mu_);
    on_end.swap(opening_end_);
  }
  if (on_end) on_end();
}

TcpSocket::~TcpSocket() {
  EndOpening();
  if (tls_ && !closed_.load()) {
    // Best effort, never waits: the peer then sees a clean end rather than a cut.
    std::lock_guard<std::mutex> lock(tls_->mu);
    if (!tls_->failed && !tls_->write_failed) {
      ERR_clear_error();
      SSL_shutdown(tls_->ssl);
      ERR_clear_error();
      tls_->bio.Flush();
    }
  }
  tls_.reset();
  int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

bool TcpSocket::SetDeadPeerSeconds(int seconds) {
  const int fd = fd_.load();
  if (fd < 0 || seconds <= 0) return false;
  // Probes start after a third of the time and three of them go unanswered within the rest;
  // the user time-out ends both an idle wait and a send the peer never acknowledges.
  const int one = 1, idle = std::max(1, seconds / 3), interval = std::max(1, seconds / 6), count = 3;
  const unsigned int user_timeout_ms = static_cast<unsigned int>(seconds) * 1000u;
  return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms) == 0;
}

void TcpSocket::Close() {
  closed_.store(true);
  int fd = fd_.load();
  // shutdown wakes a reader blocked in another thread; the descriptor is closed with the object.
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

int TcpSocket::PollFor(short events, int timeout_ms) {
  int fd = fd_.load();
  if (fd < 0 || closed_.load()) return -1;
  // An opening past its deadline ends here, whatever the caller was waiting for.
  bool until_deadline = false;
  if (const auto deadline = opening_deadline_.load(); deadline != 0 && !proven_.load()) {
    const int left = MsUntil(std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(deadline)));
    if (left <= 0) {
      Close();
      return -1;
    }
    if (timeout_ms < 0 || timeout_ms >= left) {
      timeout_ms = left;
      until_deadline = true;
    }
  }
  const int cancel_fd = cancel_fd_.load();
  pollfd p[2] = {{fd, events, 0}, {cancel_fd, POLLIN, 0}};
  int rc;
  do {
    rc = ::poll(p, cancel_fd >= 0 ? 2 : 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return -1;
  if (rc == 0) {
    if (!until_deadline || proven_.load() || opening_deadline_.load() == 0) return 0;
    Close();
    return -1;
  }
  if (cancel_fd >= 0 && p[1].revents) return -1;
  if (p[0].revents & (POLLERR | POLLNVAL)) return -1;
  return closed_.load() ? -1 : 1;  // ready, or closed by the peer (the next call tells)
}

namespace {

// A TLS record begins with a content type of 20 to 23 and a major version of 3.
bool LooksLikeTls(const BioState& bio) {
  if (bio.received == 0) return true;
  if (bio.head[0] < 20 || bio.head[0] > 23) return false;
  return bio.received < 2 || bio.head[1] == 3;
}

bool IsCertificateReason(int reason) {
  switch (reason) {
    case SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE:
    case SSL_R_CERTIFICATE_VERIFY_FAILED:
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
    case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
      return true;
    default:
      return false;
  }
}

// Why a handshake step failed, from SSL_get_error, the first error OpenSSL queued and what
// the peer sent. Empty for a peer that closed before sending a byte (a port probe).
std::string HandshakeFailure(int ssl_error, unsigned long lib_error, const BioState& bio) {
  if (!LooksLikeTls(bio)) return "not TLS";
  const int reason = ERR_GET_LIB(lib_error) == ERR_LIB_SSL ? ERR_GET_REASON(lib_error) : 0;
  if (IsCertificateReason(reason)) return "certificate refused";
  if (ssl_error == SSL_ERROR_ZERO_RETURN || (ssl_error == SSL_ERROR_SYSCALL && lib_error == 0) ||
      reason == SSL_R_UNEXPECTED_EOF_WHILE_READING)
    return bio.received == 0 ? std::string() : "closed during the handshake";
  const char* text = lib_error ? ERR_reason_error_string(lib_error) : nullptr;
  return text ? std::string("TLS error: ") + text : std::string("TLS error");
}

}  // namespace

bool TcpSocket::StartTls(const TlsContext& context, bool accepting, int timeout_ms) {
  if (!BeginTls(context, accepting)) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    TlsStep step = StepTls();
    if (step == TlsStep::kDone) return true;
    if (step == TlsStep::kFailed) return false;
    // Waits happen in poll, where the deadline and the cancel descriptor apply.
    const int w = PollFor(step == TlsStep::kWantRead ? POLLIN : POLLOUT, MsUntil(deadline));
    if (w == 0) {
      AbandonTls();
      return false;
    }
    if (w < 0) {
      // A stop is no failure of the peer's; a connection that broke tells why in one more step.
      const int cancel_fd = cancel_fd_.load();
      pollfd p{cancel_fd, POLLIN, 0};
      const bool stopped = closed_.load() || (cancel_fd >= 0 && ::poll(&p, 1, 0) > 0);
      step = stopped ? TlsStep::kFailed : StepTls();
      if (step == TlsStep::kDone) return true;
      if (step != TlsStep::kFailed || stopped) FailTls({});
      return false;
    }
  }
}

bool TcpSocket::BeginTls(const TlsContext& context, bool accepting) {
  const int fd = fd_.load();
  if (tls_ || handshake_ || fd < 0 || buffer_pos_ < buffer_.size()) return false;
  auto tls = std::make_unique<Tls>();
  tls->ssl = SSL_new(context.native());
  BIO* bio = tls->ssl ? BIO_new(SocketBioMethod()) : nullptr;
  if (!bio) {
    ERR_clear_error();
    return false;
  }
  tls->bio.fd = fd;
  BIO_set_data(bio, &tls->bio);
  SSL_set_bio(tls->ssl, bio, bio);
  tls->own_key = context.OwnKey();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  accepting_ = accepting;
  tls_failure_.clear();
  handshake_ = std::move(tls);
  return true;
}

TcpSocket::TlsStep TcpSocket::StepTls() {
  if (tls_) return TlsStep::kDone;
  if (!handshake_) return TlsStep::kFailed;
  SSL* ssl = handshake_->ssl;
  ERR_clear_error();
  const int rc = accepting_ ? SSL_accept(ssl) : SSL_connect(ssl);
  if (rc != 1) {
    const int err = SSL_get_error(ssl, rc);
    const unsigned long lib_error = ERR_peek_error();
    ERR_clear_error();
    if (err == SSL_ERROR_WANT_READ) return TlsStep::kWantRead;
    if (err == SSL_ERROR_WANT_WRITE) return TlsStep::kWantWrite;
    return FailTls(HandshakeFailure(err, lib_error, handshake_->bio));
  }
  X509* peer = SSL_get1_peer_certificate(ssl);
  std::string peer_key = KeyFingerprint(peer);
  X509_free(peer);
  if (peer_key.empty()) return FailTls("certificate refused");
  peer_key_ = std::move(peer_key);
  own_key_ = handshake_->own_key;
  tls_ = std::move(handshake_);
  return TlsStep::kDone;
}

void TcpSocket::AbandonTls() {
  if (!handshake_) return;
  const BioState& bio = handshake_->bio;
  FailTls(!LooksLikeTls(bio) ? "not TLS" : bio.received > 0 ? "handshake timed out" : "handshake timed out, nothing received");
}

TcpSocket::TlsStep TcpSocket::FailTls(std::string why) {
  handshake_.reset();
  tls_failure_ = std::move(why);
  return TlsStep::kFailed;
}

std::string TcpSocket::ExportKeyingMaterial(const std::string& label, size_t size) const {
  if (!tls_ || size == 0 || size > 1024) return {};
  std::string raw(size, '\0');
  {
    std::lock_guard<std::mutex> lock(tls_->mu);
    ERR_clear_error();
    if (SSL_export_keying_material(tls_->ssl, reinterpret_cast<unsigned char*>(raw.data()), size, label.data(),
                                   label.size(), nullptr, 0, 0) != 1) {
      ERR_clear_error();
      return {};
    }
  }
  return LowerHex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

namespace {

// One OpenSSL read or write attempt, under the session's lock: bytes moved (> 0), or 0 with
// |*err| what OpenSSL wants next.
template <class Call>
int TlsAttempt(std::mutex& mu, SSL* ssl, bool* eof, bool* failed, Call call, int* err, bool is_read = true) {
  std::lock_guard<std::mutex> lock(mu);
  if (*failed) {
    *err = SSL_ERROR_SSL;
    return 0;
  }
  // The peer's end of its stream ends reads only: it may still read what this side sends.
  if (*eof && is_read) {
    *err = SSL_ERROR_ZERO_RETURN;
    return 0;
  }
  ERR_clear_error();
  const int n = call(ssl);
  if (n > 0) return n;
  *err = SSL_get_error(ssl, n);
  ERR_clear_error();
  if (*err == SSL_ERROR_ZERO_RETURN)
    *eof = true;
  else if (*err != SSL_ERROR_WANT_READ && *err != SSL_ERROR_WANT_WRITE)
    *failed = true;
  return 0;
}

}  // namespace

bool TcpSocket::RawSend(const void* data, size_t size) {
  if (tls_) {
    const char* p = static_cast<const char*>(data);
    BioState& bio = tls_->bio;
    while (size > 0) {
      const int chunk = static_cast<int>(std::min<size_t>(size, 1 << 20));
      int err = 0;
      // A failed send leaves the reads alone: the peer's last words (a refusal, say) may
      // already be on their way.
      const int n = TlsAttempt(tls_->mu, tls_->ssl, &tls_->eof, &tls_->write_failed,
                               [&](SSL* ssl) {
                                 bio.corked = true;
                                 const int rc = SSL_write(ssl, p, chunk);
                                 bio.corked = false;
                                 return rc;
                               },
                               &err, false);
      if (n > 0) {
        p += n;
        size -= static_cast<size_t>(n);
        continue;
      }
      // A read wanted by a write is the reader thread's to do: look again shortly.
      if (err == SSL_ERROR_WANT_WRITE) {
        if (PollFor(POLLOUT, -1) < 0) return false;
      } else if (err == SSL_ERROR_WANT_READ) {
        // The peer may answer only what this side holds back.
        {
          std::lock_guard<std::mutex> lock(tls_->mu);
          if (bio.Flush() < 0) tls_->write_failed = true;
        }
        if (PollFor(POLLIN, 100) < 0) return false;
      } else {
        return false;
      }
    }
    // What the writes held back leaves now; the lock is let go while the kernel's buffer is
    // full, so that a reader on another thread can drain the peer meanwhile.
    for (;;) {
      int rc;
      {
        std::lock_guard<std::mutex> lock(tls_->mu);
        rc = bio.Flush();
        if (rc < 0) tls_->write_failed = true;
      }
      if (rc != 0) return rc > 0;
      if (PollFor(POLLOUT, -1) < 0) return false;
    }
  }
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd_.load(), p, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

long TcpSocket::RawRecv(void* data, size_t size) {
  if (tls_) {
    for (;;) {
      int err = 0;
      const int want = static_cast<int>(std::min<size_t>(size, 1 << 30));
      const int n = TlsAttempt(tls_->mu, tls_->ssl, &tls_->eof, &tls_->failed,
                               [&](SSL* ssl) { return SSL_read(ssl, data, want); }, &err);
      if (n > 0) return n;
      if (err == SSL_ERROR_ZERO_RETURN) return 0;
      int w;
      if (err == SSL_ERROR_WANT_READ)
        w = PollFor(POLLIN, -1);
      else if (err == SSL_ERROR_WANT_WRITE)
        w = PollFor(POLLOUT, -1);
      else
        return -1;
      if (w < 0) return -1;
    }
  }
  for (;;) {
    ssize_t n = ::recv(fd_.load(), data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

bool TcpSocket::SendAll(const void* data, size_t size) { return fd_.load() >= 0 && RawSend(data, size); }

long TcpSocket::RecvSome(void* data, size_t size) {
  if (size == 0) return 0;
  if (buffer_pos_ < buffer_.size()) {
    size_t n = std::min(size, buffer_.size() - buffer_pos_);
    std::memcpy(data, buffer_.data() + buffer_pos_, n);
    buffer_pos_ += n;
    if (buffer_pos_ == buffer_.size()) {
      buffer_.clear();
      buffer_pos_ = 0;
    }
    // Records that OpenSSL already holds are deciphered straight into the caller's memory.
    if (tls_ && n < size) n += TlsTake(static_cast<char*>(data) + n, size - n);
    return static_cast<long>(n);
  }
  return RawRecv(data, size);
}

size_t TcpSocket::TlsTake(char* data, size_t size) {
  size_t got = 0;
  std::lock_guard<std::mutex> lock(tls_->mu);
  // Only what OpenSSL already holds: a read that would wait is the next call's.
  while (got < size && !tls_->failed && !tls_->eof && SSL_has_pending(tls_->ssl)) {
    ERR_clear_error();
    const int n = SSL_read(tls_->ssl, data + got, static_cast<int>(std::min<size_t>(size - got, 1 << 30)));
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    const int err = SSL_get_error(tls_->ssl, n);
    ERR_clear_error();
    // The end or a broken session is told by the next read, after these bytes.
    if (err == SSL_ERROR_ZERO_RETURN)
      tls_->eof = true;
    else if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE)
      tls_->failed = true;
    break;
  }
  return got;
}

int TcpSocket::TlsFill(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char tmp[65536];
  for (;;) {
    int err = 0;
    const int n = TlsAttempt(tls_->mu, tls_->ssl, &tls_->eof, &tls_->failed,
                             [&](SSL* ssl) { return SSL_read(ssl, tmp, sizeof tmp); }, &err);
    if (n > 0) {
      if (buffer_pos_ >= buffer_.size()) {
        buffer_.clear();
        buffer_pos_ = 0;
      }
      buffer_.append(tmp, static_cast<size_t>(n));
      return 1;
    }
    // The end or a broken session: readable, and the read tells which.
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return err == SSL_ERROR_ZERO_RETURN ? 1 : -1;
    const int left = timeout_ms < 0 ? -1 : MsUntil(deadline);
    const int w = PollFor(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, left);
    if (w <= 0) return w;
  }
}

int TcpSocket::WaitReadable(int timeout_ms) {
  if (buffer_pos_ < buffer_.size()) return 1;
  const auto wait_start = std::chrono::steady_clock::now();
  peer_wait_start_.store(std::max<std::chrono::steady_clock::rep>(wait_start.time_since_epoch().count(), 1));
  // A TLS record may arrive in pieces: only decrypted bytes count as readable.
  const int ready = tls_ ? TlsFill(timeout_ms) : PollFor(POLLIN, timeout_ms);
  const auto waited = std::chrono::steady_clock::now() - wait_start;
  // In this order a reader of PeerWaitTime may miss the wait that just ended, never count it twice.
  peer_wait_start_.store(0);
  peer_waited_.fetch_add(waited.count());
  return ready;
}

TcpSocket::LineStatus TcpSocket::ReadLine(std::string* line, size_t max_bytes,
                                          std::chrono::steady_clock::time_point deadline) {
  line->clear();
  std::optional<LineHold> hold;
  if (!IsProven()) hold.emplace();
  // The rest of the stream is out of step: nothing of it is worth keeping.
  auto too_long = [&] {
    std::string().swap(*line);
    std::string().swap(buffer_);
    buffer_pos_ = 0;
    return LineStatus::kTooLong;
  };
  for (;;) {
    // Take what the buffer holds first.
    if (buffer_pos_ < buffer_.size()) {
      size_t nl = buffer_.find('\n', buffer_pos_);
      size_t end = nl == std::string::npos ? buffer_.size() : nl;
      const size_t need = line->size() + (end - buffer_pos_);
      if (need > max_bytes + 1) return too_long();
      if (need > line->capacity()) {
        // Grown here rather than by append, so that the hold covers what is allocated.
        size_t grow = std::max(need, std::min(line->capacity() * 2, max_bytes + 1));
        if (hold && !hold->Reserve(grow)) {
          grow = need;
          if (!hold->Reserve(grow)) return too_long();
        }
        line->reserve(grow);
      }
      line->append(buffer_, buffer_pos_, end - buffer_pos_);
      buffer_pos_ = nl == std::string::npos ? buffer_.size() : nl + 1;
      if (buffer_pos_ >= buffer_.size()) {
        buffer_.clear();
        buffer_pos_ = 0;
      }
      if (nl != std::string::npos) {
        if (!line->empty() && line->back() == '\r') line->pop_back();
        if (line->size() > max_bytes) return too_long();
        return LineStatus::kOk;
      }
    }
    int w = WaitReadable(MsUntil(deadline));
    if (w == 0) return LineStatus::kTimeout;
    if (w < 0) return LineStatus::kClosed;
    if (buffer_pos_ < buffer_.size()) continue;
    char tmp[65536];
    long n = RawRecv(tmp, sizeof tmp);
    if (n <= 0) return LineStatus::kClosed;
    buffer_.assign(tmp, static_cast<size_t>(n));
    buffer_pos_ = 0;
  }
}

std::chrono::steady_clock::duration TcpSocket::PeerWaitTime() const {
  using Clock = std::chrono::steady_clock;
  Clock::duration waited(peer_waited_.load());
  const Clock::rep start = peer_wait_start_.load();
  if (start != 0) waited += std::max(Clock::duration::zero(), Clock::now() - Clock::time_point(Clock::duration(start)));
  return waited;
}

TcpSocket::LineStatus TcpSocket::PollLine(size_t max_bytes) {
  for (;;) {
    if (size_t nl = buffer_.find('\n', buffer_pos_); nl != std::string::npos) {
      // A read brings up to a buffer more than was asked for: the line that came whole with
      // it may still be too long.
      size_t size = nl - buffer_pos_;
      if (size > 0 && buffer_[nl - 1] == '\r') --size;
      return size > max_bytes ? LineStatus::kTooLong : LineStatus::kOk;
    }
    // The line itself, its CR and what a read may bring beyond: bounded all the same.
    if (buffer_.size() - buffer_pos_ > max_bytes + 1) return LineStatus::kTooLong;
    char tmp[4096];
    long n;
    if (tls_) {
      int err = 0;
      n = TlsAttempt(tls_->mu, tls_->ssl, &tls_->eof, &tls_->failed,
                     [&](SSL* ssl) { return SSL_read(ssl, tmp, static_cast<int>(sizeof tmp)); }, &err);
      if (n <= 0) return err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE ? LineStatus::kTimeout : LineStatus::kClosed;
    } else {
      n = ::recv(fd_.load(), tmp, sizeof tmp, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return LineStatus::kTimeout;
      if (n <= 0) return LineStatus::kClosed;
    }
    if (buffer_pos_ > 0) {
      buffer_.erase(0, buffer_pos_);
      buffer_pos_ = 0;
    }
    buffer_.append(tmp, static_cast<size_t>(n));
  }
}

std::unique_ptr<TcpSocket> ConnectTcp(const std::string& host, int port, int timeout_ms,
                                      const std::atomic<bool>* cancel, const std::string& local_address,
                                      int cancel_fd) {
  if (port <= 0 || port > 65535) return nullptr;
  sockaddr_in addr;
  if (!Resolve(host, port, &addr)) return nullptr;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  if (!local_address.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, local_address.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return nullptr;
    }
  }
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return nullptr;
  }
  if (rc != 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (cancel && cancel->load()) {
        ::close(fd);
        return nullptr;
      }
      int left = MsUntil(deadline);
      if (left <= 0) {
        ::close(fd);
        return nullptr;
      }
      pollfd p[2] = {{fd, POLLOUT, 0}, {cancel_fd, POLLIN, 0}};
      int pr = ::poll(p, cancel_fd >= 0 ? 2 : 1, std::min(left, 100));
      if (pr < 0 && errno != EINTR) {
        ::close(fd);
        return nullptr;
      }
      if (pr > 0 && cancel_fd >= 0 && p[1].revents) {
        ::close(fd);
        return nullptr;
      }
      if (pr > 0) break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      ::close(fd);
      return nullptr;
    }
  }
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::make_unique<TcpSocket>(fd);
}

TcpListener::~TcpListener() {
  Close();
  for (int fd : {wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
  int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

bool TcpListener::Listen(const std::string& address, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (address.empty() || address == "0.0.0.0") {
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    ::close(fd);
    return false;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return false;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

std::unique_ptr<TcpSocket> TcpListener::Accept(int timeout_ms) {
  accept_failed_ = false;
  int fd = fd_.load();
  if (fd < 0) return nullptr;
  pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  int rc;
  do {
    rc = ::poll(p, 2, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0 || p[1].revents) return nullptr;
  int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) {
    accept_failed_ = errno != EAGAIN && errno != EINTR && errno != ECONNABORTED;
    return nullptr;
  }
  return std::make_unique<TcpSocket>(c);
}

void TcpListener::Close() {
  if (wake_[1] >= 0) {
    char c = 'q';
    (void)!::write(wake_[1], &c, 1);
  }
}

bool PortAvailable(const std::string& address, int port) {
  TcpListener probe;
  return probe.Listen(address, port);
}

}  // namespace stow::platform
