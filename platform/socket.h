#pragma once
// Blocking TCP streams and listeners. A TcpSocket keeps its own read buffer so that line
// reads and raw reads can follow each other on one connection. Tests wrap or subclass it to
// cut a connection after N bytes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace stow::platform {

class TlsContext;

class TcpSocket {
 public:
  // Takes ownership of a connected descriptor.
  explicit TcpSocket(int fd);
  virtual ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Sends all of |data|; false when the connection failed.
  virtual bool SendAll(const void* data, size_t size);
  // One receive of at most |size| bytes, from the buffer first; 0 = closed, -1 = error.
  virtual long RecvSome(void* data, size_t size);
  // 1 when data can be read (buffered or on the wire), 0 on time-out, -1 when the
  // connection is closed or failed, or the cancel descriptor is readable.
  int WaitReadable(int timeout_ms);
  // How long WaitReadable (and so every read) has waited for the peer's bytes on this
  // connection in all, a wait under way included: a peer that answers each line at once costs
  // next to nothing here. Any thread may ask.
  std::chrono::steady_clock::duration PeerWaitTime() const;
  // A descriptor whose readability ends every wait of this socket as a failed connection
  // (-1: none). The caller keeps it open while it is set.
  void SetCancelFd(int fd) { cancel_fd_.store(fd); }

  enum class LineStatus { kOk, kTimeout, kClosed, kTooLong };
  // Reads one line ended by CR LF (the CR LF is not kept). The whole line must arrive
  // before |deadline| and be at most |max_bytes| long; a bare LF also ends a line. Until
  // the connection is proven, the line is gathered from the process's shared budget
  // (UnprovenLines): a line that the budget cannot hold is too long as well. A line
  // refused as too long gives its memory back.
  LineStatus ReadLine(std::string* line, size_t max_bytes, std::chrono::steady_clock::time_point deadline);

  // The dialogue has seen the peer pass its proof or login: from now on only the per-line
  // limit bounds its lines, and the opening (below) is over.
  void MarkProven();
  bool IsProven() const { return proven_.load(); }

  // An accepted connection's opening, which lasts until it is proven, EndOpening or its
  // destruction: each wait for a line is then at most |wait_seconds| (0: no bound), and
  // |on_end| runs once at its end (on the thread that ends it).
  void SetOpening(int wait_seconds, std::function<void()> on_end);
  void EndOpening();
  // The bound on a wait for a line now; 0 when there is none.
  int OpeningWaitSeconds() const { return proven_.load() ? 0 : opening_wait_seconds_.load(); }
  // One deadline for the whole opening, however the peer spaces its lines: once it has
  // passed, unless the connection was proven (or its opening ended) first, every wait of the
  // socket fails and the connection is closed. Any thread may set it.
  void SetOpeningDeadline(std::chrono::steady_clock::time_point deadline);

  // Runs the TLS handshake as the accepting or the connecting side, within |timeout_ms| (and
  // the cancel descriptor). Nothing may have been sent or read before. False on failure;
  // the socket is then of no further use. From here on every read and send is encrypted;
  // one thread may send while another reads.
  bool StartTls(const TlsContext& context, bool accepting, int timeout_ms);
  bool IsTls() const { return tls_ != nullptr; }

  // The same handshake in steps, for a caller that waits on many connections at once:
  // BeginTls, then StepTls whenever the descriptor is ready for what the last step asked.
  // The descriptor turns non-blocking. After kFailed the socket is of no further use.
  enum class TlsStep { kDone, kWantRead, kWantWrite, kFailed };
  bool BeginTls(const TlsContext& context, bool accepting);
  TlsStep StepTls();
  // Gives up a handshake begun and not done, because its time ran out.
  void AbandonTls();
  // Why the handshake failed, in a few words for the daily log ("not TLS", "handshake timed
  // out", "certificate refused", ...); empty while none failed, and for a failure not worth
  // telling (a stop, a peer that closed before sending a byte).
  const std::string& TlsFailure() const { return tls_failure_; }

  // Takes what has arrived, without waiting: kOk once a whole line of at most |max_bytes| is
  // buffered (ReadLine then returns it at once), kTimeout while none is, kTooLong once the
  // line, whole or not, is longer, kClosed when the connection ended or failed.
  LineStatus PollLine(size_t max_bytes);
  // Fingerprints of the peer's key and of this side's (empty without TLS).
  const std::string& PeerKey() const { return peer_key_; }
  const std::string& OwnKey() const { return own_key_; }
  // |size| bytes of this session's exported keying material for |label|, as lower-case hex;
  // the same on both ends of this session and on no other. Empty without TLS.
  std::string ExportKeyingMaterial(const std::string& label, size_t size = 32) const;

  // Lets the system itself give up on the connection once the peer's machine has
  // acknowledged nothing for about |seconds|, idle or not (keep-alive probes, and a limit on
  // unacknowledged data); a wait then ends as a failed connection. False where the
  // descriptor takes no such options.
  bool SetDeadPeerSeconds(int seconds);

  // Closes the connection; a blocked read or connect in another thread returns.
  void Close();
  // False once Close was called (the descriptor itself lives until destruction).
  bool IsOpen() const { return fd_.load() >= 0 && !closed_.load(); }

  const std::string& RemoteIp() const { return remote_ip_; }
  int RemotePort() const { return remote_port_; }
  int fd() const { return fd_.load(); }

 protected:
  // The raw receive below the buffer (a test layer may cut it short); plain bytes, after
  // decryption on a TLS connection.
  virtual long RawRecv(void* data, size_t size);
  virtual bool RawSend(const void* data, size_t size);

 private:
  struct Tls;
  // One TLS read into the buffer, waiting up to |timeout_ms| (negative: no limit) for it:
  // 1 data buffered, 0 time-out, -1 closed, failed or cancelled (a later read tells which).
  int TlsFill(int timeout_ms);
  // Deciphers into |data| what OpenSSL holds already, without waiting: the bytes taken.
  size_t TlsTake(char* data, size_t size);
  // Waits for |events| on the descriptor: 1 ready, 0 time-out, -1 cancelled or failed.
  int PollFor(short events, int timeout_ms);

  // Ends a handshake in steps as failed, with |why|.
  TlsStep FailTls(std::string why);

  std::unique_ptr<Tls> tls_;
  std::unique_ptr<Tls> handshake_;  // begun, not done
  bool accepting_ = false;
  std::string tls_failure_;
  std::string peer_key_, own_key_;
  std::atomic<int> fd_;
  std::atomic<bool> closed_{false};
  std::atomic<int> cancel_fd_{-1};
  std::atomic<bool> proven_{false};
  std::atomic<int> opening_wait_seconds_{0};
  std::atomic<std::chrono::steady_clock::rep> opening_deadline_{0};  // 0: none
  std::atomic<std::chrono::steady_clock::rep> peer_waited_{0};
  std::atomic<std::chrono::steady_clock::rep> peer_wait_start_{0};  // 0: no wait under way
  std::mutex opening_mu_;
  std::function<void()> opening_end_;
  std::string buffer_;  // received, not yet consumed
  size_t buffer_pos_ = 0;
  std::string remote_ip_;
  int remote_port_ = 0;
};

// Connects to |host| (dotted IPv4 or a name) and |port|. Gives up after |timeout_ms|, or
// at once when |cancel| becomes true or |cancel_fd| readable. Null on failure. A non-empty
// |local_address| (dotted IPv4) is the source address, so that the peer sees the address
// this computer listens on.
std::unique_ptr<TcpSocket> ConnectTcp(const std::string& host, int port, int timeout_ms,
                                      const std::atomic<bool>* cancel = nullptr,
                                      const std::string& local_address = {}, int cancel_fd = -1);

class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds |address| ("" or "0.0.0.0" for all) and |port| (0 picks a free one).
  bool Listen(const std::string& address, int port);
  // Waits up to |timeout_ms| for a connection; null on time-out or once closed.
  std::unique_ptr<TcpSocket> Accept(int timeout_ms);
  // Ends a blocked Accept in another thread.
  void Close();
  // True when the last Accept saw a connection but could not take it.
  bool LastAcceptFailed() const { return accept_failed_; }
  int port() const { return port_; }

 private:
  std::atomic<int> fd_{-1};
  int wake_[2] = {-1, -1};
  int port_ = 0;
  bool accept_failed_ = false;
};

// True when a listener could bind |port| on |address| now.
bool PortAvailable(const std::string& address, int port);

}  // namespace stow::platform
