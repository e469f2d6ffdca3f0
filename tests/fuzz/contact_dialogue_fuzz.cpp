// The receiving side of a "SearchServer" contact, fed the peer's lines over a socket pair
// whose other end closes after them, so every read ends at once. The first byte picks what
// runs: the whole contact (the receiving handler's opening and a receive thread, which picks
// the dialogue from the next line), or one dialogue handle alone. The contact queue is a
// stopped handler (a queued contact is dropped), and no relay client or server exists, so
// the dialogues never link, hand on or send beyond the socket; what is queued for the
// screen and the state file is dropped. kKnownPeer's address is already confirmed, so a
// claim of another one is checked, not taken.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "fuzz/fuzz_support.h"
#include "fuzz/held_queues.h"
#include "fuzz/own_pc.h"
#include "network/contact_dialogues.h"
#include "network/master_contact.h"
#include "network/my_pc_info_api.h"

using namespace stow;

namespace {

constexpr char kKnownPeer[] = "PEERPC01";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    fuzz::ScratchDir();
    auto* contacts = new network::TMyMasterSendHandler;  // lives as long as the process
    contacts->StopRun();
    network::MyMasterSendHandler = contacts;
    return true;
  }();
  (void)ready;
  static fuzz::HeldQueues queues;
  if (size == 0) return 0;
  fuzz::FreshPeerTable();
  network::NetworkPcApi::AddItem(kKnownPeer, "peer");
  network::NetworkPcApi::SetSocketInfo(kKnownPeer, "127.0.0.7", "9393", true);

  fuzz::PeerFeed peer(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  std::unique_ptr<network::TcpSocket> socket = peer.TakeSocket();
  switch (data[0] % 4) {
    case 0: {
      network::TMyMasterReceiveHandler handler;
      handler.ReceiveConn(std::move(socket));
      while (handler.getIsRuning()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      handler.StopRun();
      break;
    }
    case 1:
      network::TReceivePingMsgHandle(socket).Update();
      break;
    case 2:
      network::TReceiveConfirmConnectMsgHandle(socket).Update();
      break;
    case 3:
      network::TReceiveAdvanceMsgHandle(socket).Update();
      break;
  }
  if (socket) socket->Close();
  peer.Finish();
  queues.faces.Drain(false);
  queues.xmls.Drain(false);
  return 0;
}
