#include "network/contact_queues.h"

namespace stow::network {

TMasterSendQueue* MyMasterSendHandler = nullptr;
TContactReceiver* MyMasterReceiveHandler = nullptr;

TMasterSendConnInfo::TMasterSendConnInfo(std::string pc_id, std::string ip, std::string port)
    : PcID(std::move(pc_id)), Ip(std::move(ip)), Port(std::move(port)), SendTime(core::DateTimeNow()) {}

}  // namespace stow::network
