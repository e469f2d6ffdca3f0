#pragma once
// Contacts between computers on connections of type "SearchServer": outgoing contact jobs
// (ping, confirm-connect, and the master's linking of a client) run on up to 5 send
// threads; incoming contacts on up to 5 receive threads. The pings feed the master
// election (TMasterInfo). The receiving handler also queues received LAN broadcasts.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/date_time.h"
#include "network/contact_queues.h"
#include "network/socket_util.h"

namespace stow::network {

// ---- Handlers ----

// The contact-job queue (MyMasterSendHandler) with its send threads.
class TMyMasterSendHandler : public TMasterSendQueue {
 public:
  TMyMasterSendHandler();
  ~TMyMasterSendHandler() override;
  TMyMasterSendHandler(const TMyMasterSendHandler&) = delete;
  TMyMasterSendHandler& operator=(const TMyMasterSendHandler&) = delete;

  // Queues a job and starts another send thread while fewer than kMaxThreads run; once
  // stopping the job is freed at once.
  void AddMasterSend(std::unique_ptr<TMasterSendInfo> job) override;
  // Queues a job again, due 1000 ms from now.
  void AddMasterBusySend(std::unique_ptr<TMasterSendInfo> job);
  // Running and at least one send thread busy.
  bool getIsRuning() override;
  // No new jobs; waits until every send thread has ended.
  void StopRun() override;

  static constexpr size_t kMaxThreads = 5;
  // Proof contacts and pings that a datagram or an unproven caller prompted are bounded as
  // network/prompted_contacts.h says, toward the address the job goes to (the sender's own,
  // as a datagram must claim); more are dropped (and logged per address).
  // A receiver that answered busy is tried again after this delay.
  static constexpr int kBusyDelayMs = 1000;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The incoming contacts (MyMasterReceiveHandler): receive threads and the broadcast thread.
class TMyMasterReceiveHandler : public TContactReceiver {
 public:
  // |proof_seconds|: the deadline from hand-over to proof (tests that hold contacts lengthen
  // it); |drop_grace|: how long an unproven contact may keep this computer waiting for its
  // lines before it may be dropped to make room.
  explicit TMyMasterReceiveHandler(int proof_seconds = kProofSeconds,
                                   std::chrono::milliseconds drop_grace = kDropGrace);
  ~TMyMasterReceiveHandler() override;
  TMyMasterReceiveHandler(const TMyMasterReceiveHandler&) = delete;
  TMyMasterReceiveHandler& operator=(const TMyMasterReceiveHandler&) = delete;

  // The handler of connection type "SearchServer"; owns |socket| and returns at once. The
  // contact waits for its "PcIDConfirm" in a stage without a thread, kProofSeconds at most;
  // its dialogue then holds a receive thread (or is told busy), and from the thread's start
  // until the dialogue proved the caller (its socket became a relay link) the contact has
  // kProofSeconds in all, however it spaces its lines. A ping or a ConfirmConnect gives its
  // thread back once it named its kind: the lines it sends before any answer are gathered in
  // the stage, within the same time. Where a caller finds no thread, an unproven stranger
  // that has kept this computer waiting past kDropGrace, chosen at random, is dropped and the
  // caller gets its thread.
  void ReceiveConn(std::unique_ptr<TcpSocket> socket) override;
  // Queues one received datagram (text, sender address, sender port).
  void ReceiveBroadcast(const std::string& text, const std::string& ip, const std::string& port) override;
  // Running and a contact waiting or on a receive thread, or the broadcast thread busy.
  bool getIsRuning() override;
  // No new contacts; waits until the receive threads and the broadcast thread have ended.
  void StopRun() override;
  // Receive threads' places held now, by known and unknown callers.
  size_t ReadHeldPlaces();

  // Receive threads for callers whose keys this computer does not know (not proven in this
  // run, nor pinned with a proof); of those, what one address's callers may hold at once.
  static constexpr size_t kMaxThreads = 5;
  static constexpr size_t kMaxThreadsPerAddress = 2;
  // Threads that only known keys take, so that strangers never keep them out.
  static constexpr size_t kMaxKnownThreads = 5;
  // What one caller (its key) may hold at once, known or not.
  static constexpr size_t kMaxThreadsPerKey = 2;
  // What an unproven contact may take for its "PcIDConfirm", and then on its thread to its
  // proof. A genuine caller sends each line at once; this leaves room for the caller's
  // proof on a loaded machine.
  static constexpr int kProofSeconds = 10;
  // A genuine caller answers each line within milliseconds; one slow on purpose waits most of
  // its time.
  static constexpr std::chrono::milliseconds kDropGrace{2000};
  // Datagrams waiting for the broadcast thread; more are dropped (a flood must not grow
  // the queue without end).
  static constexpr size_t kMaxQueuedBroadcasts = 256;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// How the broadcast thread handles one received datagram (text, sender address, sender
// port). Empty: the client's TRevBroadcastMsgHandle. The server program installs its own.
using TBroadcastHandler = std::function<void(const std::string& text, const std::string& ip, const std::string& port)>;
void SetBroadcastHandler(TBroadcastHandler handler);

}  // namespace stow::network
