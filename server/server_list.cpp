#include "server/server_list.h"

namespace stow::server::NetworkAccountServerApi {

void AddServer(const TServerAddParams&) {}
void RemoveServer(const std::string&) {}
void ClearServer() {}
std::vector<std::string> ReadServerIpList() { return {}; }
std::vector<TServerAddParams> ReadServerList() { return {}; }

}  // namespace stow::server::NetworkAccountServerApi
