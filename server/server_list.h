#pragma once
// The servers of this server's cloud, as the Server page lists them: a locked model that
// the "as_" notices fill, the network reset clears and the relay reads. Observers (the
// page's faces) hear of every change; they are called after the lock is released.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace stow::server {

struct TServerAddParams {
  std::string PcID, PcName, Ip;
  bool IsServer = false;  // the master
  int64_t AvailableSpace = 0;
};

namespace NetworkAccountServerApi {
// Adds a row unless one has the PcID (the first announcement's values stay).
void AddServer(const TServerAddParams& params);
void RemoveServer(const std::string& PcID);
void ClearServer();
// The Ip of every row, in row order.
std::vector<std::string> ReadServerIpList();
// Every row, in row order (diagnostics and tests).
std::vector<TServerAddParams> ReadServerList();
}  // namespace NetworkAccountServerApi

}  // namespace stow::server
