/*
 * Holds the two handler pointers, null until something sets them, and turns the key check's
 * outcome into a yes or no, queueing a proof contact for a key still unproven.
 */
#include "network/contact_queues.h"

#include "network/peer_key.h"

namespace stow::network {

TMasterSendQueue* MyMasterSendHandler = nullptr;
TContactReceiver* MyMasterReceiveHandler = nullptr;

TMasterSendConnInfo::TMasterSendConnInfo(std::string pc_id, std::string ip, std::string port)
    : PcID(std::move(pc_id)), Ip(std::move(ip)), Port(std::move(port)), SendTime(core::DateTimeNow()) {}

bool AdmitOrAskProof(const std::string& PcID, const std::string& Ip, const std::string& Port,
                     const TcpSocket* socket) {
  switch (PeerKeyUtil::Check(PcID, socket)) {
    case PeerKeyUtil::TAdmit::kAdmitted:
      return true;
    case PeerKeyUtil::TAdmit::kUnproven:
      // Without a queue or an address there is nowhere to send a proof contact, so the answer is
      // just false.
      if (MyMasterSendHandler && !Ip.empty())
        MyMasterSendHandler->AddMasterSend(std::make_unique<TMasterSendProveInfo>(PcID, Ip, Port));
      return false;
    case PeerKeyUtil::TAdmit::kRefused:
      return false;
  }
  return false;
}

}  // namespace stow::network
