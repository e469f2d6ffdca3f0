// Placeholder until the contact dialogues and the LAN search land.
#include "core/date_time.h"
#include "network/master_contact.h"
#include "network/search_server_run.h"

namespace stow::network {
// Builds the record of one outgoing contact and gives the contact handlers and the LAN search
// forms that do no network work. The constructor takes its texts by value, moves them into the
// members and stamps SendTime from the clock, so the time is that of creation, not of a later
// send.
TMasterSendConnInfo::TMasterSendConnInfo(std::string pc_id, std::string ip, std::string port)
    : PcID(std::move(pc_id)), Ip(std::move(ip)), Port(std::move(port)), SendTime(core::DateTimeNow()) {}

TMyMasterSendHandler* MyMasterSendHandler = nullptr;
TMyMasterReceiveHandler* MyMasterReceiveHandler = nullptr;
struct TMyMasterSendHandler::Impl {};
TMyMasterSendHandler::TMyMasterSendHandler() = default;
TMyMasterSendHandler::~TMyMasterSendHandler() = default;
// The unnamed parameter owns the info, which is destroyed when the call ends.
void TMyMasterSendHandler::AddMasterSend(std::unique_ptr<TMasterSendInfo>) {}
void TMyMasterSendHandler::AddMasterBusySend(std::unique_ptr<TMasterSendInfo>) {}
bool TMyMasterSendHandler::getIsRuning() { return false; }
void TMyMasterSendHandler::StopRun() {}
struct TMyMasterReceiveHandler::Impl {};
TMyMasterReceiveHandler::TMyMasterReceiveHandler() = default;
TMyMasterReceiveHandler::~TMyMasterReceiveHandler() = default;
void TMyMasterReceiveHandler::ReceiveConn(std::unique_ptr<TcpSocket> socket) {
  // The socket is owned here from the call on; a null one is let through.
  if (socket) socket->Close();
}
void TMyMasterReceiveHandler::ReceiveBroadcast(const std::string&, const std::string&, const std::string&) {}
bool TMyMasterReceiveHandler::getIsRuning() { return false; }
void TMyMasterReceiveHandler::StopRun() {}

namespace {
class TNoSearch : public TSearchServerRun {
 public:
  void Update() override {}
};
}  // namespace
// Returns a real object whose Update does nothing, so a caller can run the search without a null
// test.
std::unique_ptr<TSearchServerRun> NewLanSearchServer() { return std::make_unique<TNoSearch>(); }
namespace SendBroadcastUtil {
void SendBroadcast() {}
void SendCloudSearch(const std::function<void(const std::string&, const std::string&, const std::string&)>&) {}
}  // namespace SendBroadcastUtil
}  // namespace stow::network
