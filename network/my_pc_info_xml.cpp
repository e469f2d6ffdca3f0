#include "network/my_pc_info_xml.h"

#include <pugixml.hpp>

#include "core/computer_id.h"
#include "core/hosts.h"
#include "core/xml_state.h"
#include "network/my_pc_info_api.h"
#include "network/pc_info.h"

namespace stow::network {

using core::MyXmlUtil::AddChild;
using core::MyXmlUtil::GetChildBoolValue;
using core::MyXmlUtil::GetChildValue;

void TMyPcInfoWriteXml::Update() {
  pugi::xml_node root = core::MyXmlUtil::getRoot();
  if (!root) return;
  pugi::xml_node mpi = AddChild(root, "mpi");
  WriteTo(mpi);
}

TMyPcInfoSetXml::TMyPcInfoSetXml(std::string pc_id, std::string pc_name)
    : PcID(std::move(pc_id)), PcName(std::move(pc_name)) {}

void TMyPcInfoSetXml::SetSocketInfo(const std::string& lan_ip, const std::string& lan_port,
                                    const std::string& internet_port) {
  LanIp = lan_ip;
  LanPort = lan_port;
  InternetPort = internet_port;
}

void TMyPcInfoSetXml::WriteTo(pugi::xml_node mpi) {
  AddChild(mpi, "pi", PcID);
  AddChild(mpi, "pn", PcName);
  AddChild(mpi, "li", LanIp);
  AddChild(mpi, "lp", LanPort);
  AddChild(mpi, "ip", InternetPort);
}

TNetworkModeChangeXml::TNetworkModeChangeXml(std::string select_type) : SelectType(std::move(select_type)) {}

void TNetworkModeChangeXml::SetValue(const std::string& value1, const std::string& value2) {
  SelectValue1 = value1;
  SelectValue2 = value2;
}

void TNetworkModeChangeXml::Update() {
  pugi::xml_node root = core::MyXmlUtil::getRoot();
  if (!root) return;
  pugi::xml_node mnci = AddChild(root, "mnci");
  AddChild(mnci, "st", SelectType);
  AddChild(mnci, "sv1", SelectValue1);
  AddChild(mnci, "sv2", SelectValue2);
}

void TMyPcXmlReadHandle::Update() {
  pugi::xml_node root = core::MyXmlUtil::getRoot();
  pugi::xml_node mpi = root ? root.child("mpi") : pugi::xml_node();
  std::string pc_id = GetChildValue(mpi, "pi");
  if (pc_id.empty()) {
    // A record without an id is set as on a first run, but with LAN port "9393".
    MyPcInfoApi::FirstSet("9393");
    return;
  }
  TMyPcInfoReadHandle handle(pc_id, GetChildValue(mpi, "pn"));
  handle.SetSocketInfo(GetChildValue(mpi, "li"), GetChildValue(mpi, "lp"), GetChildValue(mpi, "ip"));
  handle.SetAccountInfo(GetChildValue(mpi, "ac"), GetChildValue(mpi, "ap"));
  std::string server_ip = GetChildValue(mpi, "as");
  std::string server_socket = GetChildValue(mpi, "ass");
  handle.SetAccountServer(server_ip, server_socket.empty() ? server_ip : server_socket);
  handle.SetIsLogin(GetChildBoolValue(mpi, "is"));
  handle.Update();
}

void TNetworkModeXmlRead::Update() {
  pugi::xml_node root = core::MyXmlUtil::getRoot();
  pugi::xml_node mnci = root ? root.child("mnci") : pugi::xml_node();
  std::string type = GetChildValue(mnci, "st");
  if (type.empty()) type = "Local";
  if (!MyNetworkConnInfo) return;
  MyNetworkConnInfo->SelectType = type;
  MyNetworkConnInfo->SelectValue1 = GetChildValue(mnci, "sv1");
  MyNetworkConnInfo->SelectValue2 = GetChildValue(mnci, "sv2");
}

}  // namespace stow::network
