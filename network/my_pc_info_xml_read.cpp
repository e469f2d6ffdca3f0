#include "network/my_pc_info_xml_read.h"

#include <string>

#include <pugixml.hpp>

#include "core/xml_state.h"
#include "network/my_pc_info_api.h"
#include "network/my_pc_info_xml.h"
#include "network/state_xml_lock.h"

namespace stow::network {

using core::MyXmlUtil::GetChildBoolValue;
using core::MyXmlUtil::GetChildValue;

void TMyPcXmlReadHandle::Update() {
  const TMyPcInfoVariant variant = GetMyPcInfoVariant();
  std::string pc_id, pc_name, lan_ip, lan_port, internet_port, account, password, server_ip, server_socket,
      login_server, login_master;
  bool is_login = false;
  bool was_clear = false;
  {
    TStateXmlLock lock;
    pugi::xml_node mpi = core::MyXmlUtil::getRoot().child("mpi");
    if (mpi) {
      pc_id = GetChildValue(mpi, "pi");
      pc_name = GetChildValue(mpi, "pn");
      lan_ip = GetChildValue(mpi, "li");
      lan_port = GetChildValue(mpi, "lp");
      internet_port = GetChildValue(mpi, "ip");
    }
    // The server program's record has no account part: whatever such elements hold is
    // neither read nor written back.
    if (mpi && variant.HasAccount) {
      account = GetChildValue(mpi, "ac");
      password = ReadAccountPassword(mpi, &was_clear);
      server_ip = GetChildValue(mpi, "as");
      server_socket = GetChildValue(mpi, "ass");
      login_server = GetChildValue(mpi, "lsi");
      login_master = GetChildValue(mpi, "lmi");
      is_login = GetChildBoolValue(mpi, "is");
    }
  }
  if (pc_id.empty()) {
    // A record without an id is set as on a first run, but with the variant's LAN port.
    MyPcInfoApi::FirstSet(variant.MissingIdLanPort ? variant.MissingIdLanPort() : std::string("9393"));
    return;
  }
  TMyPcInfoReadHandle handle(pc_id, pc_name);
  handle.SetSocketInfo(lan_ip, lan_port, internet_port);
  handle.SetAccountInfo(account, password);
  handle.SetAccountServer(server_ip, server_socket.empty() ? server_ip : server_socket);
  handle.SetLoginServerPcID(login_server);
  handle.SetLoginMasterPcID(login_master);
  handle.SetIsLogin(is_login);
  handle.Update();
  if (was_clear) (new TMyPcInfoSetPasswordXml(password))->AddChange();
}

}  // namespace stow::network
