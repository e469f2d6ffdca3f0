// One datagram received on the broadcast port. The input's first line is the sender's
// address and port ("127.0.0.9 9542"), the rest the datagram's bytes. The contact queue is
// a stopped handler (a queued ping is dropped) and no relay server exists, so the answers
// and restart tests of a master are never reached and nothing is sent; what is queued for
// the screen is dropped.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/msg_base.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/held_queues.h"
#include "fuzz/own_pc.h"
#include "network/lan_search.h"
#include "network/master_contact.h"

using namespace stow;
using network::TBroadcastResult;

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
  fuzz::FreshPeerTable();

  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t eol = input.find('\n');
  std::string source = input.substr(0, eol);
  std::string datagram = eol == std::string::npos ? std::string() : input.substr(eol + 1);
  size_t blank = source.find(' ');
  std::string ip = source.substr(0, blank);
  std::string port = blank == std::string::npos ? std::string() : source.substr(blank + 1);

  // The listener hands over 7-bit text.
  std::string text = network::BytesToAsciiText(datagram);
  TBroadcastResult result = network::TRevBroadcastMsgHandle(text, ip, port).Update();

  // Whatever was acted on claimed the address it came from.
  if (result != TBroadcastResult::kIgnored && result != TBroadcastResult::kOtherEdition &&
      result != TBroadcastResult::kAddressMismatch) {
    network::TLanBroadcastMsg body;
    body.SetMsg(text);
    if (body.LanIp != ip) {
      std::fprintf(stderr, "acted on a datagram from %s that claims %s\n", ip.c_str(), body.LanIp.c_str());
      std::abort();
    }
  }
  queues.faces.Drain(false);
  queues.xmls.Drain(false);
  return 0;
}
