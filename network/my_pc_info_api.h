#pragma once
// Operations on this computer's record and on the network mode that start-up needs.
#include <string>

namespace stow::network {

// Loads a saved record into this computer's record.
class TMyPcInfoReadHandle {
 public:
  TMyPcInfoReadHandle(std::string pc_id, std::string pc_name);
  virtual ~TMyPcInfoReadHandle() = default;
  void SetSocketInfo(const std::string& lan_ip, const std::string& lan_port, const std::string& internet_port);
  void SetAccountInfo(const std::string& account, const std::string& password);
  void SetAccountServer(const std::string& server_ip, const std::string& server_socket);
  void SetIsLogin(bool is_login);
  virtual void Update();

 protected:
  virtual void SetToFace();

  std::string PcID, PcName, LanIp, LanPort, InternetPort, Account, Password, ServerIp, ServerSocket;
  bool IsLogin = false;
};

// First start: the same, then the record is written to the state file.
class TMyPcInfoFirstSetHandle : public TMyPcInfoReadHandle {
 public:
  using TMyPcInfoReadHandle::TMyPcInfoReadHandle;
  void Update() override;
};

namespace MyPcInfoApi {
// Sets this computer from the first-run defaults with the given LAN port and saves it.
void FirstSet(const std::string& lan_port);
}  // namespace MyPcInfoApi

namespace NetworkModeApi {
// The mode becomes LAN ("Local") and is saved; the network is not restarted.
void SelectLocalNetwork();
// SelectLocalNetwork, then a network restart (through the restart hook of the bring-up).
void EnterLan();
}  // namespace NetworkModeApi

// Filled by the network bring-up once it exists.
void SetRestartNetworkHook(void (*restart)());

}  // namespace stow::network
