#pragma once
// The handles behind NetworkPcApi (network/my_pc_info_api.h): each changes the peer table,
// then the state file, the events and the screen, in the order of its kind. The read
// handles do only the model step; the reload of saved state uses them.
#include <string>
#include <vector>

namespace stow::network {

class TNetPcChangeHandle {
 public:
  explicit TNetPcChangeHandle(std::string pc_id) : PcID(std::move(pc_id)) {}
  virtual ~TNetPcChangeHandle() = default;

 protected:
  std::string PcID;
};

// Creates the computer when absent, names it and marks it activated. A computer whose key is
// not pinned may find no room (see TNetPcAddInfo): then it is not added.
class TNetPcReadHandle : public TNetPcChangeHandle {
 public:
  using TNetPcChangeHandle::TNetPcChangeHandle;
  void SetPcName(const std::string& pc_name) { PcName = pc_name; }
  virtual void Update();
  bool getRefused() const { return Refused; }
  // Rows that made room for it.
  const std::vector<std::string>& getDropped() const { return Dropped; }

 protected:
  std::string PcName;
  bool Refused = false;
  std::vector<std::string> Dropped;
};

// Model, XML (the rows that made room leave it), add event, status row; a computer other
// than this one hides the no-other-computer page. Nothing but the log when it found no room.
class TNetPcAddHandle : public TNetPcReadHandle {
 public:
  using TNetPcReadHandle::TNetPcReadHandle;
  void Update() override;
};

// Address, port and LAN flag; the computer becomes connected.
class TNetPcSocketReadHandle : public TNetPcChangeHandle {
 public:
  using TNetPcChangeHandle::TNetPcChangeHandle;
  void SetSocket(const std::string& ip, const std::string& port) {
    Ip = ip;
    Port = port;
  }
  void SetIsLanConn(bool is_lan_conn) { IsLanConn = is_lan_conn; }
  virtual void Update();

 protected:
  std::string Ip, Port;
  bool IsLanConn = false;
};

// Model, XML, status row (always shown connected).
class TNetPcSetSocketHandle : public TNetPcSocketReadHandle {
 public:
  using TNetPcSocketReadHandle::TNetPcSocketReadHandle;
  void Update() override;
};

// Model, online event, status row. With an account (the server program) the event carries it.
class TNetPcOnlineHandle : public TNetPcChangeHandle {
 public:
  using TNetPcChangeHandle::TNetPcChangeHandle;
  void SetAccount(const std::string& account) {
    Account = account;
    HasAccount = true;
  }
  void Update();

 private:
  std::string Account;
  bool HasAccount = false;
};

// Model, offline event, status row.
class TNetPcOfflineHandle : public TNetPcChangeHandle {
 public:
  using TNetPcChangeHandle::TNetPcChangeHandle;
  void Update();
};

// Model, status row.
class TNetPcBeServerHandle : public TNetPcChangeHandle {
 public:
  using TNetPcChangeHandle::TNetPcChangeHandle;
  void Update();
};

// Model only.
class TNetPcSetCanConnectToHandle : public TNetPcChangeHandle {
 public:
  using TNetPcChangeHandle::TNetPcChangeHandle;
  void SetCanConnectTo(bool can_connect_to) { CanConnectTo = can_connect_to; }
  void Update();

 private:
  bool CanConnectTo = true;
};

// Model only.
class TNetPcSetCanConnectFromHandle : public TNetPcChangeHandle {
 public:
  using TNetPcChangeHandle::TNetPcChangeHandle;
  void SetCanConnectFrom(bool can_connect_from) { CanConnectFrom = can_connect_from; }
  void Update();

 private:
  bool CanConnectFrom = true;
};

namespace NetworkPcApi {
// The server program's PcOnline: the computer's account goes to the online event.
void PcOnline(const std::string& PcID, const std::string& Account);
}  // namespace NetworkPcApi

}  // namespace stow::network
