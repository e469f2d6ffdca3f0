// Line framing of a connection: the peer's bytes read as lines, long texts, values and
// envelopes, and the accepting half of the handshake. The first byte picks the reader.
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/computer_key.h"
#include "fuzz/fuzz_support.h"
#include "network/socket_util.h"
#include "network/tcp_conn.h"
#include "platform/tls.h"

using namespace stow;
namespace Sock = network::MySocketUtil;

namespace {

// The accepting half of the handshake against |bytes| sent inside TLS, as every peer's
// lines arrive: the peer starts TLS, sends them, ends its stream and reads until closed.
void FuzzHandshake(const std::string& bytes) {
  fuzz::ScratchDir();  // this computer's key goes to the scratch data folder
  static const std::shared_ptr<platform::TlsContext> peer_key = core::ComputerKey::EphemeralTls();
  int fds[2];
  if (!peer_key || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  auto ours = std::make_unique<platform::TcpSocket>(fds[0]);
  platform::TcpSocket peer(fds[1]);
  std::thread feed([&] {
    if (!peer.StartTls(*peer_key, false, 5000)) return;
    peer.SendAll(bytes.data(), bytes.size());
    ::shutdown(peer.fd(), SHUT_WR);
    char sink[4096];
    while (peer.WaitReadable(5000) == 1 && peer.RecvSome(sink, sizeof sink) > 0) {
    }
  });
  // The handshake ends with a dispatch; a registered type takes the socket.
  network::AcceptDispatch::SetHandler(network::ConnType::kCloudFileRequest, [](std::unique_ptr<platform::TcpSocket> s) {
    Sock::RevData(s.get(), 1);
  });
  network::TAcceptSocketHandle(std::move(ours)).Update();
  network::AcceptDispatch::ClearHandlers();
  feed.join();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 4;
  if (mode == 3) {
    FuzzHandshake(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
  }
  fuzz::PeerFeed peer(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  platform::TcpSocket* s = peer.socket();
  // Every read takes at least one byte or ends the stream; the bound only guards that.
  for (size_t i = 0; i <= size && s->IsOpen(); ++i) {
    switch ((mode + i) % 3) {
      case 0: {
        std::string line = Sock::RevData(s, 1);
        Sock::TextToInt(line);
        Sock::TextToInt64(line);
        Sock::TextToBool(line);
        Sock::ReadMsgToMsgStr(line);
        break;
      }
      case 1:
        Sock::RevJsonInt64(s);
        Sock::RevJsonBool(s);
        break;
      case 2: {
        char buf[7];
        Sock::RevBuf(s, buf, sizeof buf);
        Sock::RevString(s);
        break;
      }
    }
  }
  return 0;
}
