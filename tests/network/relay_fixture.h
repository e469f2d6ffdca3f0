#pragma once
// Scripted peers for the relay tests: both ends of a local connection, lines read with a
// bound, envelopes built by hand, and this computer's record.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/computer_key.h"
#include "core/msg_base.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "network/socket_util.h"
#include "support/tls_peer.h"

namespace stow::network::relay_test {

// The key of the code's end of a link: stored nowhere, never the fakes' key.
inline const platform::TlsContext* OursTls() {
  static const std::shared_ptr<platform::TlsContext> context = core::ComputerKey::EphemeralTls();
  return context.get();
}

// Runs the TLS handshake of both ends, as every link between the programs starts, |peer|
// with |peer_key| (default the fakes' key); an end whose handshake fails is closed.
inline void StartTls(TcpSocket* peer, TcpSocket* ours, const platform::TlsContext* peer_key = nullptr) {
  std::thread accept([ours] {
    if (!stow::test::AcceptTls(ours, OursTls())) ours->Close();
  });
  if (!stow::test::ConnectTls(peer, peer_key)) peer->Close();
  accept.join();
}

// Two ends of one connection inside TLS: |peer| is the scripted side, |ours| goes to the
// code. A link of this computer to itself passes OursTls() as |peer_key|.
struct Link {
  explicit Link(const platform::TlsContext* peer_key = nullptr) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    peer = std::make_unique<TcpSocket>(fds[0]);
    ours = std::make_unique<TcpSocket>(fds[1]);
    StartTls(peer.get(), ours.get(), peer_key);
  }
  // Both ends inside TLS over loopback, each with its own key (|peer_key| for the peer when
  // given); |ours| opened the connection when |OursCalls|. Null ends when that failed.
  static Link Tls(bool OursCalls, const platform::TlsContext* peer_key = nullptr) {
    Link link(nullptr);
    stow::test::TTlsPair pair = !peer_key  ? stow::test::MakeTlsPair()
                                : OursCalls ? stow::test::MakeTlsPair(OursTls(), peer_key)
                                            : stow::test::MakeTlsPair(peer_key, OursTls());
    link.ours = std::move(OursCalls ? pair.Caller : pair.Receiver);
    link.peer = std::move(OursCalls ? pair.Receiver : pair.Caller);
    return link;
  }
  std::unique_ptr<TcpSocket> peer, ours;

 private:
  explicit Link(std::nullptr_t) {}
};

// A loopback TCP link whose caller's end has the address |from_ip| and the key |peer_key|.
inline Link TcpLinkFrom(const std::string& from_ip, const platform::TlsContext* peer_key) {
  Link link;
  platform::TcpListener listener;
  if (!listener.Listen("127.0.0.1", 0)) return link;
  std::unique_ptr<TcpSocket> ours;
  // One handshake, as Link's: the code's end with its key, the caller's with |peer_key|.
  std::thread accept([&] {
    ours = listener.Accept(5000);
    if (ours && !stow::test::AcceptTls(ours.get(), OursTls())) ours.reset();
  });
  auto peer = stow::test::ConnectTlsTcp("127.0.0.1", listener.port(), 5000, from_ip, peer_key);
  accept.join();
  if (!peer || !ours) return link;
  link.peer = std::move(peer);
  link.ours = std::move(ours);
  return link;
}

// The next line the peer gets, waiting at most 20 s; empty once the link is closed.
inline std::string Next(TcpSocket* s) { return MySocketUtil::RevData(s, 20); }

inline void SendLine(TcpSocket* s, const std::string& line) { MySocketUtil::SendData(s, line); }
inline void SendValue(TcpSocket* s, const std::string& type, const std::string& value) {
  MySocketUtil::SendJsonStr(s, type, value);
}

inline core::TMsgInfo Envelope(const std::string& line) {
  core::TMsgInfo info;
  info.SetMsg(line);
  return info;
}

// "MsgType=MsgStr" of an envelope line.
inline std::string TypeAndValue(const std::string& line) {
  core::TMsgInfo info = Envelope(line);
  return info.MsgType + "=" + info.MsgStr;
}

// Messages are not copied or moved: each is read into one of its own.
template <class T>
std::unique_ptr<T> Parse(const std::string& envelope) {
  auto msg = std::make_unique<T>();
  msg->SetMsg(envelope);
  return msg;
}

// True once |cond| holds; gives up after 20 s.
inline bool Eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 2000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// This computer's record and the peer table.
class OwnPc {
 public:
  explicit OwnPc(const std::string& id = "OWNPC001") {
    CreatePcInfo();
    PcInfo->SetPcInfo(id, "own-name");
    PcInfo->SetLanInfo("127.0.0.5", "8383");
    PcInfo->SetInternetInfo("127.0.0.6", "9393");
  }
  ~OwnPc() { FreePcInfo(); }
  OwnPc(const OwnPc&) = delete;
  OwnPc& operator=(const OwnPc&) = delete;
};

}  // namespace stow::network::relay_test
