#include "network/socket_util.h"

#include "network/relay_receive_log.h"

#include <charconv>
#include <chrono>
#include <optional>
#include <thread>

#include "core/cancel_signal.h"
#include "core/msg_base.h"
#include "core/settings.h"
#include "platform/line_budget.h"

namespace stow::network {

std::atomic<bool> IsMarkReceive{false};

namespace {

std::atomic<void (*)(const std::string&)> g_receive_log{nullptr};

template <class T>
T ParseDecimal(const std::string& text) {
  T value = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  auto r = std::from_chars(begin, end, value, 10);
  return (r.ec == std::errc() && r.ptr == end) ? value : 0;
}

using Clock = std::chrono::steady_clock;

}  // namespace

void SetReceiveLogHook(void (*hook)(const std::string& line)) { g_receive_log.store(hook); }

void ReceiveLog(const std::string& text) {
  if (!IsMarkReceive.load()) return;
  if (auto hook = g_receive_log.load()) hook(MaskSecrets(text));
}

void RelayReceiveLog(const std::string& text) { ReceiveLog(text); }

namespace MySocketUtil {

int32_t TextToInt(const std::string& text) { return ParseDecimal<int32_t>(text); }
int64_t TextToInt64(const std::string& text) { return ParseDecimal<int64_t>(text); }

bool TextToBool(const std::string& text) {
  if (text.empty()) return false;
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "true") return true;
  if (lower == "false") return false;
  int64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && v != 0;
}

int SendString(TcpSocket* socket, const std::string& text) {
  if (!socket) return -1;
  std::string line = text + "\r\n";
  return socket->SendAll(line.data(), line.size()) ? static_cast<int>(line.size()) : -1;
}

bool SendData(TcpSocket* socket, const std::string& text) {
  try {
    return SendString(socket, text) >= 0;
  } catch (...) {
    return false;
  }
}
bool SendData(TcpSocket* socket, const char* text) { return SendData(socket, std::string(text)); }
bool SendData(TcpSocket* socket, int32_t value) { return SendData(socket, std::to_string(value)); }
bool SendData(TcpSocket* socket, int64_t value) { return SendData(socket, std::to_string(value)); }
bool SendData(TcpSocket* socket, bool value) { return SendData(socket, std::string(value ? "-1" : "0")); }

bool SendLines(TcpSocket* socket, std::initializer_list<std::string_view> lines) {
  if (!socket) return false;
  try {
    std::string text;
    for (std::string_view line : lines) {
      text.append(line);
      text += "\r\n";
    }
    return socket->SendAll(text.data(), text.size());
  } catch (...) {
    return false;
  }
}

bool SendJsonStr(TcpSocket* socket, const std::string& msg_type, const std::string& body) {
  try {
    return SendData(socket, core::MsgUtil::getMsg(msg_type, body));
  } catch (...) {
    return false;
  }
}
bool SendJsonStr(TcpSocket* socket, const std::string& msg_type, const char* body) {
  return SendJsonStr(socket, msg_type, std::string(body));
}
bool SendJsonStr(TcpSocket* socket, const std::string& msg_type, int32_t value) {
  return SendJsonStr(socket, msg_type, std::to_string(value));
}
bool SendJsonStr(TcpSocket* socket, const std::string& msg_type, int64_t value) {
  return SendJsonStr(socket, msg_type, std::to_string(value));
}
bool SendJsonStr(TcpSocket* socket, const std::string& msg_type, bool value) {
  return SendJsonStr(socket, msg_type, std::string(value ? "-1" : "0"));
}

namespace {

// Reads one raw line once data is there; empty on a closed peer, an overlong line or a
// line that does not complete in time.
std::string ReadOneLine(TcpSocket* socket, size_t max_bytes = kMaxLineBytes) {
  std::string line;
  auto status = socket->ReadLine(&line, max_bytes, Clock::now() + std::chrono::seconds(kLineCompleteSeconds));
  if (status != TcpSocket::LineStatus::kOk) {
    // A line that cannot be read whole leaves the stream out of step: end the dialogue.
    if (status != TcpSocket::LineStatus::kTimeout || !line.empty()) socket->Close();
    return {};
  }
  return line;
}

// For one read: the calling thread's stop signal (core/cancel_signal.h) ends the socket's
// waits, so a stop never waits out a silent peer. Set per read, since the socket may outlive
// the signal.
class TReadCancelAttach {
 public:
  explicit TReadCancelAttach(TcpSocket* socket) {
    const core::TCancelSignal* signal = core::CurrentCancelSignal();
    if (socket && signal && signal->fd() >= 0) {
      socket_ = socket;
      socket_->SetCancelFd(signal->fd());
    }
  }
  ~TReadCancelAttach() {
    if (socket_) socket_->SetCancelFd(-1);
  }
  TReadCancelAttach(const TReadCancelAttach&) = delete;
  TReadCancelAttach& operator=(const TReadCancelAttach&) = delete;

 private:
  TcpSocket* socket_ = nullptr;
};

// True once a line has begun within |seconds|; false on time-out, a closed connection or a
// raised stop signal.
bool WaitForLine(TcpSocket* socket, int seconds) {
  // An accepted connection that has not proven itself yet may keep a reader only briefly.
  if (const int opening = socket->OpeningWaitSeconds(); opening > 0 && opening < seconds) seconds = opening;
  auto start = Clock::now();
  for (;;) {
    if (core::IsCurrentCancelled()) return false;
    if (Clock::now() - start >= std::chrono::seconds(seconds)) return false;
    auto poll_start = Clock::now();
    int w = socket->WaitReadable(100);
    if (w > 0) return true;
    // A poll that ends early without data means the connection is gone.
    if (w < 0 || Clock::now() - poll_start < std::chrono::milliseconds(90)) return false;
  }
}

}  // namespace

std::string RevString(TcpSocket* socket) {
  if (!socket) return {};
  std::string line = ReadOneLine(socket);
  if (line != kBigStrStart) return line;
  std::string big;
  // Parts of a long text gather like one line: until the peer is proven, from the budget.
  std::optional<platform::LineHold> hold;
  if (!socket->IsProven()) hold.emplace();
  for (;;) {
    // Parts are plain lines: a start mark inside does not open another level, so a peer
    // cannot deepen the call stack line by line.
    if (!WaitForLine(socket, 60)) return {};
    std::string part = ReadOneLine(socket);
    if (part.empty()) return {};
    if (part == kBigStrStop) return big;
    if (big.size() + part.size() > kMaxLineBytes || (hold && !hold->Reserve(big.size() + part.size()))) {
      socket->Close();
      return {};
    }
    big += part;
  }
}

std::string RevData(TcpSocket* socket, int seconds) {
  try {
    TReadCancelAttach attach(socket);
    if (!socket || !WaitForLine(socket, seconds)) return {};
    return RevString(socket);
  } catch (...) {
    return {};
  }
}

std::string RevLine(TcpSocket* socket, int seconds, size_t max_bytes) {
  try {
    TReadCancelAttach attach(socket);
    if (!socket || !WaitForLine(socket, seconds)) return {};
    return ReadOneLine(socket, max_bytes);
  } catch (...) {
    return {};
  }
}

std::string RevData(TcpSocket* socket) {
  std::string line = RevData(socket, 60);
  ReceiveLog(line);
  return line;
}

int32_t RevIntData(TcpSocket* socket) { return TextToInt(RevData(socket)); }
int64_t RevInt64Data(TcpSocket* socket) { return TextToInt64(RevData(socket)); }
bool RevBoolData(TcpSocket* socket) { return TextToBool(RevData(socket)); }

std::string ReadMsgToMsgStr(const std::string& envelope) {
  if (envelope.empty()) return {};
  try {
    core::TMsgInfo info;
    info.SetMsg(envelope);
    return info.MsgStr;
  } catch (...) {
    return {};
  }
}

std::string RevJsonStr(TcpSocket* socket) { return ReadMsgToMsgStr(RevData(socket)); }
bool RevJsonBool(TcpSocket* socket) { return TextToBool(RevJsonStr(socket)); }
int32_t RevJsonInt(TcpSocket* socket) { return TextToInt(RevJsonStr(socket)); }
int64_t RevJsonInt64(TcpSocket* socket) { return TextToInt64(RevJsonStr(socket)); }

long RevBuf(TcpSocket* socket, void* buffer, size_t size) {
  try {
    TReadCancelAttach attach(socket);
    if (!socket || !WaitForLine(socket, 60)) return -1;
    long n = socket->RecvSome(buffer, size);
    return n > 0 ? n : -1;
  } catch (...) {
    return -1;
  }
}

}  // namespace MySocketUtil

namespace MyTcpUtil {
bool getPortAvaialble(int port) { return platform::PortAvailable(core::Settings().bind_address, port); }
}  // namespace MyTcpUtil

}  // namespace stow::network
