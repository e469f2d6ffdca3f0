// Line framing of a connection: the peer's bytes read as lines, long texts, values and
// envelopes, and the accepting half of the handshake. The first byte picks the reader.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "network/socket_util.h"
#include "network/tcp_conn.h"

using namespace stow;
namespace Sock = network::MySocketUtil;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 4;
  fuzz::PeerFeed peer(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (mode == 3) {
    // The handshake ends with a dispatch; a registered type takes the socket.
    network::AcceptDispatch::SetHandler(network::ConnType::kCloudFileRequest, [](std::unique_ptr<platform::TcpSocket> s) {
      Sock::RevData(s.get(), 1);
    });
    network::TAcceptSocketHandle(peer.TakeSocket()).Update();
    network::AcceptDispatch::ClearHandlers();
    return 0;
  }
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
