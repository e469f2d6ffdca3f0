/*
 * Fits the shared network code to the server program by handing it callbacks, constants and flags
 * through its setters. Installing only stores these; the network code calls them later, during its
 * cycle, its LAN search or an election offer. Uninstalling passes empty or default values to the
 * same setters.
 */
#include "server/election_variants.h"

#include <memory>
#include <string>

#include "core/settings.h"
#include "core/system_integration.h"
#include "network/conn_to_pc.h"
#include "network/contact_dialogues.h"
#include "network/lan_search.h"
#include "network/master_contact.h"
#include "network/my_pc_info_api.h"
#include "network/proven_keys.h"
#include "network/search_master.h"
#include "network/upnp_mapping.h"
#include "server/account_store.h"
#include "server/election_conn_to_pc.h"
#include "server/lan_broadcast.h"
#include "server/server_list.h"

namespace stow::server {

void InstallServerElection() {
  network::TMasterCycleVariant cycle;
  cycle.ServerWaitSeconds = kElectionServerWaitSeconds;
  cycle.LanPortFallback = kServerLanPortFallback;
  // The callbacks here capture nothing, so they stay valid after this function's locals are gone.
  cycle.AfterReset = [] {
    NetworkAccountServerApi::ClearServer();
    ConnPcNotServerCycleReset();
  };
  cycle.ShowAddresses = [](const std::string& LanIp, const std::string& LanPort, const std::string& InternetIp,
                           const std::string& InternetPort) {
    NetworkAccountApi::SetIpInfo(LanIp, LanPort, InternetIp, InternetPort);
  };
  cycle.AfterSearch = [] {};  // the master announces itself instead
  cycle.Announce = [] { SendBroadcastUtil::SendBroadcastReturn(); };
  cycle.AnnounceDelayMs = kAnnounceDelayMs;
  // A server proves within its own cloud in every mode.
  cycle.ProofSaltFollowsMode = false;
  network::SetMasterCycleVariant(std::move(cycle));

  network::TLanRunnerSends sends;
  sends.SendStart = [] { SendBroadcastUtil::SendStartLan(); };
  sends.SendRepeat = [] { SendBroadcastUtil::SendSearchPc(); };
  sends.RepeatSeconds = kSearchPcSeconds;
  network::SetLanRunnerSends(std::move(sends));
  network::SetBroadcastHandler(&HandleBroadcastMsg);

  network::SetConnToPcMaker([] { return std::make_unique<TConnToPcSearchServer>(); });
  network::SetPingListsServers(false);
  // Without a security id and link secret a server elects no other computer: it stays its
  // own master. With them, only servers that proved the secret in this run take part.
  network::SetElectionOfferCheck([](const network::TcpSocket& socket) {
    // Both values are read at each offer, so the answer follows their present state rather than
    // the one at installation.
    if (core::ReadCloudID().empty() || core::ReadServerLinkSecret().empty()) return network::TElectionOffer::kRefuse;
    if (network::IsOwnKey(socket) || network::ProvenKeys::IsServerProven(socket.PeerKey()))
      return network::TElectionOffer::kTake;
    // A proof is looked up by peer key, so a socket without a key has nothing to be matched by and
    // is refused. A keyed peer not yet proven gets kProveFirst; once its key counts as proven, the
    // same check gives kTake.
    return socket.PeerKey().empty() ? network::TElectionOffer::kRefuse : network::TElectionOffer::kProveFirst;
  });
  network::SetUpnpMappingDescription(kServerMappingDescription);

  network::TMyPcInfoVariant record;
  record.HasAccount = false;
  record.UpnpPortBase = kServerUpnpPortBase;
  // The port is read when asked for, not at installation; a setting of 9494 gives the text "9494".
  record.MissingIdLanPort = [] { return std::to_string(core::Settings().server_port); };
  network::SetMyPcInfoVariant(std::move(record));
}

// Each setter called by InstallServerElection needs its counterpart here, or that server variant
// would stay in force.
void UninstallServerElection() {
  network::SetMasterCycleVariant({});
  network::SetLanRunnerSends({});
  network::SetBroadcastHandler({});
  network::SetConnToPcMaker({});
  // The default of this flag is true, so an empty value would not restore it.
  network::SetPingListsServers(true);
  network::SetElectionOfferCheck({});
  network::SetUpnpMappingDescription("");
  network::SetMyPcInfoVariant({});
}

}  // namespace stow::server
