#pragma once
// This computer with its contact handlers and a listener on loopback, plus a scripted peer
// that speaks the other side of a contact line by line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/system_integration.h"
#include "network/contact_dialogues.h"
#include "network/lan_search.h"
#include "network/master_contact.h"
#include "network/my_pc_info_api.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "network/relay_server.h"
#include "network/source_penalty.h"
#include "network/tcp_conn.h"
#include "support/test_support.h"
#include "support/tls_peer.h"

namespace stow::network::test_contact {

inline constexpr char kOwnId[] = "OWNPC001";
inline constexpr char kPeerId[] = "PEERPC01";

// Polls |cond| until it holds; false after |seconds|.
inline bool Eventually(const std::function<bool()>& cond, int seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

// The other computer, speaking by hand. As receiver it answers the handshake of each
// connection it accepts; as sender it connects to this computer.
class ScriptedPeer {
 public:
  ScriptedPeer() { listening_ = listener_.Listen("127.0.0.1", 0); }
  int port() const { return listener_.port(); }
  std::string port_text() const { return std::to_string(listener_.port()); }

  // Accepts one connection and answers its handshake; null when none came within |wait_ms|.
  std::unique_ptr<TcpSocket> AcceptContact(std::string* conn_type = nullptr, int wait_ms = 20000) {
    if (!listening_) return nullptr;
    auto s = listener_.Accept(wait_ms);
    if (!s || !stow::test::AcceptTls(s.get())) return nullptr;
    MySocketUtil::SendJsonStr(s.get(), "ConnResult", "OK");
    TTcpConnInfo info;
    info.SetMsg(MySocketUtil::RevData(s.get(), 5));
    if (conn_type) *conn_type = info.ConnType;
    MySocketUtil::SendJsonStr(s.get(), "ConnEdition", "OK");
    return s;
  }

  // A "SearchServer" contact to |port| (at |ip|, from |from_ip| when given) up to the
  // "IsBusy" answer. |pc_id_connect| gets the id the receiver named.
  static std::unique_ptr<TcpSocket> Contact(int port, bool confirm, bool* is_busy,
                                            std::string* pc_id_connect = nullptr,
                                            const platform::TlsContext* key = nullptr,
                                            const std::string& ip = "127.0.0.1", const std::string& from_ip = {}) {
    // The connection handshake by hand: the peer shows the fakes' key (or |key|), not this
    // computer's.
    auto s = stow::test::ConnectTlsTcp(ip, port, 5000, from_ip, key);
    if (!s || MySocketUtil::RevJsonStr(s.get()) != "OK") return nullptr;
    TTcpConnInfo info;
    info.ConnEdiiton = kConnEdition;
    info.ConnType = ConnType::kSearchServer;
    if (!MySocketUtil::SendData(s.get(), info.getMsg()) || MySocketUtil::RevJsonStr(s.get()) != "OK") return nullptr;
    std::string id = MySocketUtil::RevJsonStr(s.get());
    if (pc_id_connect) *pc_id_connect = id;
    MySocketUtil::SendJsonStr(s.get(), "PcIDConfirm", confirm);
    if (confirm && is_busy) *is_busy = MySocketUtil::RevJsonBool(s.get());
    return s;
  }

  // The receiving opening on an accepted contact |s|: names |pc_id|, is not busy, and returns
  // the dialogue type the sender asked for ("" when it did not confirm the id).
  static std::string AnswerOpening(TcpSocket* s, const std::string& pc_id) {
    MySocketUtil::SendJsonStr(s, "PcID_Connect", pc_id);
    if (!MySocketUtil::RevJsonBool(s)) return "";
    MySocketUtil::SendJsonStr(s, "IsBusy", false);
    return MySocketUtil::RevJsonStr(s);
  }

  // The same from another computer: the connection shows the fakes' key, not this
  // computer's own.
  static std::unique_ptr<TcpSocket> ForeignContact(int port, bool* is_busy) {
    auto s = stow::test::ConnectTlsTcp("127.0.0.1", port);
    if (!s || MySocketUtil::ReadMsgToMsgStr(MySocketUtil::RevData(s.get(), 10)) != "OK") return nullptr;
    TTcpConnInfo info;
    info.ConnEdiiton = kConnEdition;
    info.ConnType = ConnType::kSearchServer;
    MySocketUtil::SendData(s.get(), info.getMsg());
    if (MySocketUtil::ReadMsgToMsgStr(MySocketUtil::RevData(s.get(), 10)) != "OK") return nullptr;
    MySocketUtil::RevJsonStr(s.get());  // "PcID_Connect"
    MySocketUtil::SendJsonStr(s.get(), "PcIDConfirm", true);
    *is_busy = MySocketUtil::RevJsonBool(s.get());
    return s;
  }

 private:
  platform::TcpListener listener_;
  bool listening_ = false;
};

// This computer: its record, both handlers and a listener that hands "SearchServer"
// contacts to the receiving handler.
class ContactTest : public ::testing::Test {
 protected:
  ContactTest()
      : data_("STOWHAVEN_DATA_DIR", dir_.path()),
        web_("STOWHAVEN_WEB_ROOT", ""),
        bind_("STOWHAVEN_BIND_ADDRESS", "127.0.0.1") {}

  void SetUp() override {
    // Every contact of these tests comes from loopback addresses: no record of another test
    // holds it back.
    SourcePenalties().Clear();
    CreatePcInfo();
    PcInfo->SetPcInfo(kOwnId, "Own Pc");
    PcInfo->SetInternetInfo("127.0.0.3", "7001");
    old_safe_ = core::CloudSafeSettingInfo;
    core::CloudSafeSettingInfo = &safe_;
    MyServer = &server_;
    MyMasterSendHandler = new TMyMasterSendHandler;
    MyMasterReceiveHandler = new TMyMasterReceiveHandler;
    AcceptDispatch::SetHandler(ConnType::kSearchServer, [](std::unique_ptr<TcpSocket> s) {
      if (MyMasterReceiveHandler) MyMasterReceiveHandler->ReceiveConn(std::move(s));
    });
    listener_ = std::make_unique<TMyListener>();
    for (port_ = 37000; port_ < 37200 && !listener_->StartListenLan(port_); ++port_) {
    }
    ASSERT_LT(port_, 37200);
    PcInfo->SetLanInfo("127.0.0.1", std::to_string(port_));
    MasterInfo->ResetMasterPc();
  }

  void TearDown() override {
    MyMasterSendHandler->StopRun();
    listener_->StopRun();
    MyMasterReceiveHandler->StopRun();
    SendBroadcastUtil::StopSettingsMsg();
    listener_.reset();
    AcceptDispatch::ClearHandlers();
    delete MyMasterSendHandler;
    MyMasterSendHandler = nullptr;
    delete MyMasterReceiveHandler;
    MyMasterReceiveHandler = nullptr;
    MyServer = nullptr;
    core::CloudSafeSettingInfo = old_safe_;
    FreePcInfo();
  }

  // Adds a computer as a broadcast or announcement would.
  static void KnowPeer(const std::string& id) { NetworkPcApi::AddItem(id, "Peer"); }

  // The daily log is written only where its folder is there.
  void KeepDailyLog() { std::filesystem::create_directories(dir_.Sub("Log")); }
  // Today's daily log as written so far.
  std::string DailyLog() {
    std::string all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Sub("Log"), ec))
      all += stow::test::ReadFile(entry.path());
    return all;
  }

  stow::test::TempDir dir_;
  stow::test::ScopedEnv data_, web_, bind_;
  core::TCloudSafeSettingInfo safe_;
  core::TCloudSafeSettingInfo* old_safe_ = nullptr;
  TMyServer server_;
  std::unique_ptr<TMyListener> listener_;
  int port_ = 0;
};

}  // namespace stow::network::test_contact
