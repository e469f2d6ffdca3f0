#pragma once
// The faces of the network: what the network operations queue to show the connection, the
// network mode, this computer's record and account, the known computers and the network
// errors. A producer on any thread creates one with new, fills it and hands it over with
// AddChange (core/change_queue.h); the UI change queue runs Update on the main thread,
// where it changes NetworkView() (faces/network_view.h), and frees it.
//
// Faces carry plain values only; their fields are public so that what was queued can be
// read back. No face carries a password or a security id: a window that needs a stored
// password reads it from the model itself.
#include <cstdint>
#include <string>

#include "core/change_queue.h"
#include "faces/backup_run_faces.h"
#include "faces/network_view.h"

namespace stow::ui {

// Runs Apply on the program's view, then tells its observer.
class TNetworkFace : public core::TFaceChangeInfo {
 public:
  void Update() final;

 protected:
  virtual void Apply(TNetworkView& View) = 0;
};

// ---- Status bar and network-mode button ----

class TSbMyStatusNotConnInfo : public TNetworkFace {
 protected:
  void Apply(TNetworkView& View) override;
};
// Counts a step: "Connecting" with the count modulo 4 dots, picture 7 on odd counts, else 6.
class TSbMyStatusConningInfo : public TNetworkFace {
 protected:
  void Apply(TNetworkView& View) override;
};
class TSbMyStatusConnInfo : public TNetworkFace {
 protected:
  void Apply(TNetworkView& View) override;
};
class TPmNetworkOpenChangeInfo : public TNetworkFace {
 protected:
  void Apply(TNetworkView& View) override;
};
class TPmNetworkCloseChangeInfo : public TNetworkFace {
 protected:
  void Apply(TNetworkView& View) override;
};

// ---- Network mode ----

class TNetworkModeSelectFace : public TNetworkFace {
 public:
  explicit TNetworkModeSelectFace(std::string SelectType) : SelectType(std::move(SelectType)) {}
  void SetValue(const std::string& Value1, const std::string& Value2) {
    SelectValue1 = Value1;
    SelectValue2 = Value2;
  }
  std::string SelectType, SelectValue1, SelectValue2;
};
// Marks the menu entry of the current mode.
class TPmNetworkModeSelectFace : public TNetworkModeSelectFace {
 public:
  using TNetworkModeSelectFace::TNetworkModeSelectFace;

 protected:
  void Apply(TNetworkView& View) override;
};
// Selects the mode in the settings dialog and writes the status bar's mode box (without
// the security suffix; the next security face puts it back).
class TCbbNetworkModeSelectFace : public TNetworkModeSelectFace {
 public:
  using TNetworkModeSelectFace::TNetworkModeSelectFace;

 protected:
  void Apply(TNetworkView& View) override;
};

class TPmGroupWriteFace : public TNetworkFace {
 public:
  explicit TPmGroupWriteFace(std::string GroupName) : GroupName(std::move(GroupName)) {}
  std::string GroupName;
};
class TPmGroupAddFace : public TPmGroupWriteFace {
 public:
  using TPmGroupWriteFace::TPmGroupWriteFace;

 protected:
  void Apply(TNetworkView& View) override;
};
class TPmGroupRemoveFace : public TPmGroupWriteFace {
 public:
  using TPmGroupWriteFace::TPmGroupWriteFace;

 protected:
  void Apply(TNetworkView& View) override;
};

class TPmPcConnWriteFace : public TNetworkFace {
 public:
  TPmPcConnWriteFace(std::string Domain, std::string Port) : Domain(std::move(Domain)), Port(std::move(Port)) {}
  std::string Domain, Port;
};
class TPmPcConnAddFace : public TPmPcConnWriteFace {
 public:
  using TPmPcConnWriteFace::TPmPcConnWriteFace;

 protected:
  void Apply(TNetworkView& View) override;
};
class TPmPcConnRemoveFace : public TPmPcConnWriteFace {
 public:
  using TPmPcConnWriteFace::TPmPcConnWriteFace;

 protected:
  void Apply(TNetworkView& View) override;
};

class TCbbGroupWriteFace : public TNetworkFace {
 public:
  explicit TCbbGroupWriteFace(std::string GroupName) : GroupName(std::move(GroupName)) {}
  std::string GroupName;
};
// A group the combo holds already counts as a replaced password.
class TCbbGroupAddFace : public TCbbGroupWriteFace {
 public:
  using TCbbGroupWriteFace::TCbbGroupWriteFace;

 protected:
  void Apply(TNetworkView& View) override;
};
// Selects the group when the combo holds it and shows its "Delete" button.
class TCbbGroupSelectFace : public TCbbGroupWriteFace {
 public:
  using TCbbGroupWriteFace::TCbbGroupWriteFace;

 protected:
  void Apply(TNetworkView& View) override;
};
// Then selects the item now at the same place, or the one before when the last went.
class TCbbGroupRemoveFace : public TCbbGroupWriteFace {
 public:
  using TCbbGroupWriteFace::TCbbGroupWriteFace;

 protected:
  void Apply(TNetworkView& View) override;
};
// The group's password was replaced; the dialog reads the new one from the model.
class TCbbGroupSetPasswordFace : public TCbbGroupWriteFace {
 public:
  using TCbbGroupWriteFace::TCbbGroupWriteFace;

 protected:
  void Apply(TNetworkView& View) override;
};

class TCbbConnToPcWriteFace : public TNetworkFace {
 public:
  TCbbConnToPcWriteFace(std::string Domain, std::string Port) : Domain(std::move(Domain)), Port(std::move(Port)) {}
  std::string Domain, Port;
};
class TCbbConnToPcAddFace : public TCbbConnToPcWriteFace {
 public:
  using TCbbConnToPcWriteFace::TCbbConnToPcWriteFace;

 protected:
  void Apply(TNetworkView& View) override;
};
// Selects the computer with both address and port equal; shows its "Delete" button.
class TCbbConnToPcSelectFace : public TCbbConnToPcWriteFace {
 public:
  using TCbbConnToPcWriteFace::TCbbConnToPcWriteFace;

 protected:
  void Apply(TNetworkView& View) override;
};
// Selects the neighbour as the group face does.
class TCbbConnToPcRemoveFace : public TCbbConnToPcWriteFace {
 public:
  using TCbbConnToPcWriteFace::TCbbConnToPcWriteFace;

 protected:
  void Apply(TNetworkView& View) override;
};

// Appends " ( Security )" to the mode box when on and absent; cuts it (and what follows) when off.
class TSbNetworkSecuritySetFace : public TNetworkFace {
 public:
  void SetIsSecurity(bool Value) { IsSecurity = Value; }
  bool IsSecurity = false;

 protected:
  void Apply(TNetworkView& View) override;
};

// The join-group dialog's error pages; AccountName is the group name.
class TStandardError : public TNetworkFace {
 public:
  explicit TStandardError(std::string AccountName) : AccountName(std::move(AccountName)) {}
  std::string AccountName;
};
class TStandardPasswordError : public TStandardError {
 public:
  using TStandardError::TStandardError;

 protected:
  void Apply(TNetworkView& View) override;
};
// The group was not found; the user types the password again.
class TStandardAccountError : public TStandardError {
 public:
  using TStandardError::TStandardError;

 protected:
  void Apply(TNetworkView& View) override;
};
class TAdvanceDnsError : public TNetworkFace {
 public:
  TAdvanceDnsError(std::string Domain, std::string Port) : Domain(std::move(Domain)), Port(std::move(Port)) {}
  std::string Domain, Port;

 protected:
  void Apply(TNetworkView& View) override;
};
class TAdvanceSecurityIDError : public TNetworkFace {
 protected:
  void Apply(TNetworkView& View) override;
};

// ---- This computer ----

// Fills the settings dialog's fields and sets the user interface's copy of the id.
class TMyPcInfoRaadFace : public TNetworkFace {
 public:
  TMyPcInfoRaadFace(std::string PcID, std::string PcName) : PcID(std::move(PcID)), PcName(std::move(PcName)) {}
  void SetSocketInfo(const std::string& Ip, const std::string& Port, const std::string& InetPort) {
    LanIp = Ip;
    LanPort = Port;
    InternetPort = InetPort;
  }
  std::string PcID, PcName, LanIp, LanPort, InternetPort;

 protected:
  void Apply(TNetworkView& View) override;
};
// The login dialog's account and server, and the status bar's login box.
class TAccountSetFace : public TNetworkFace {
 public:
  TAccountSetFace(std::string Account, std::string ServerSocket)
      : Account(std::move(Account)), ServerSocket(std::move(ServerSocket)) {}
  std::string Account, ServerSocket;

 protected:
  void Apply(TNetworkView& View) override;
};
class TAccountNameSetFace : public TNetworkFace {
 public:
  explicit TAccountNameSetFace(std::string Account) : Account(std::move(Account)) {}
  std::string Account;

 protected:
  void Apply(TNetworkView& View) override;
};
// Hides the main window and shows the login window.
class TAccountLoginAgainFace : public TNetworkFace {
 protected:
  void Apply(TNetworkView& View) override;
};
class TMyPcInfoSetLanIpFace : public TNetworkFace {
 public:
  explicit TMyPcInfoSetLanIpFace(std::string LanIp) : LanIp(std::move(LanIp)) {}
  std::string LanIp;

 protected:
  void Apply(TNetworkView& View) override;
};
class TMyPcInfoSetLanPortFace : public TNetworkFace {
 public:
  explicit TMyPcInfoSetLanPortFace(std::string LanPort) : LanPort(std::move(LanPort)) {}
  std::string LanPort;

 protected:
  void Apply(TNetworkView& View) override;
};
class TMyPcInfoSetInternetPortFace : public TNetworkFace {
 public:
  explicit TMyPcInfoSetInternetPortFace(std::string InternetPort) : InternetPort(std::move(InternetPort)) {}
  std::string InternetPort;

 protected:
  void Apply(TNetworkView& View) override;
};
class TInternetSocketChangeInfo : public TNetworkFace {
 public:
  explicit TInternetSocketChangeInfo(std::string InternetIp) : InternetIp(std::move(InternetIp)) {}
  std::string InternetIp;

 protected:
  void Apply(TNetworkView& View) override;
};

// ---- Copy count ----

// A status-bar text like the speed faces', so it shares their one base class; it writes the
// network view itself.
class TNetStatusCopyCountInfo : public TStatusBarChangeInfo {
 public:
  using TStatusBarChangeInfo::TStatusBarChangeInfo;
  void Update() override;
};
class TSetttingCopyQtyInfo : public TNetworkFace {
 public:
  void SetCopyCount(int32_t Value) { CopyCount = Value; }
  int32_t CopyCount = 0;

 protected:
  void Apply(TNetworkView& View) override;
};

// ---- Network status window: one row per known computer ----

class TNetworkStatusWriteFace : public TNetworkFace {
 public:
  explicit TNetworkStatusWriteFace(std::string PcID) : PcID(std::move(PcID)) {}
  std::string PcID;
};
// Renames the row, or adds one: empty address, not connected, not online, not server.
class TNetworkStatusAddFace : public TNetworkStatusWriteFace {
 public:
  using TNetworkStatusWriteFace::TNetworkStatusWriteFace;
  void SetPcName(const std::string& Value) { PcName = Value; }
  std::string PcName;

 protected:
  void Apply(TNetworkView& View) override;
};
// A connection replaces the tried addresses under the row; an address tried without
// success that differs from the row's goes under it. A row already connected stays.
class TNetworkStatusSetConnectInfoFace : public TNetworkStatusWriteFace {
 public:
  using TNetworkStatusWriteFace::TNetworkStatusWriteFace;
  void SetConnectInfo(const std::string& ip, const std::string& port, bool is_lan_conn, bool is_connect) {
    Ip = ip;
    Port = port;
    IsLanConn = is_lan_conn;
    IsConnect = is_connect;
  }
  std::string Ip, Port;
  bool IsLanConn = false;
  bool IsConnect = false;

 protected:
  void Apply(TNetworkView& View) override;
};
// Going offline also clears the address, port, connected and server marks; the tried
// addresses under the row stay.
class TNetworkStatusSetIsOnlineFace : public TNetworkStatusWriteFace {
 public:
  using TNetworkStatusWriteFace::TNetworkStatusWriteFace;
  void SetIsOnline(bool Value) { IsOnline = Value; }
  bool IsOnline = false;

 protected:
  void Apply(TNetworkView& View) override;
};
class TNetworkStatusSetIsServerFace : public TNetworkStatusWriteFace {
 public:
  using TNetworkStatusWriteFace::TNetworkStatusWriteFace;
  void SetIsServer(bool Value) { IsServer = Value; }
  bool IsServer = false;

 protected:
  void Apply(TNetworkView& View) override;
};
class TNetworkStatusClearFace : public TNetworkFace {
 protected:
  void Apply(TNetworkView& View) override;
};
class TServerNotConnShowFace : public TNetworkFace {
 protected:
  void Apply(TNetworkView& View) override;
};
class TServerNotConnHideFace : public TNetworkFace {
 protected:
  void Apply(TNetworkView& View) override;
};
// The person declined the changed key of server |Shown| ("name (address)"), or, with an
// empty one, took it since.
class TServerKeyDeclinedFace : public TNetworkFace {
 public:
  explicit TServerKeyDeclinedFace(std::string Shown) : Shown(std::move(Shown)) {}
  std::string Shown;

 protected:
  void Apply(TNetworkView& View) override;
};

// ---- Network status window: this computer's rows ----

// "LAN", "Group" or "Connect to pc", with ": " and the detail when there is one.
class TMyPcStatusNetworkModeSetFace : public TNetworkFace {
 public:
  explicit TMyPcStatusNetworkModeSetFace(std::string NetworkModeShow) : NetworkModeShow(std::move(NetworkModeShow)) {}
  void SetDetailShow(const std::string& Value) { DetailShow = Value; }
  std::string NetworkModeShow, DetailShow;

 protected:
  void Apply(TNetworkView& View) override;
};
class TMyPcStatusBroadcastDisableFace : public TNetworkFace {
 protected:
  void Apply(TNetworkView& View) override;
};
// Reception "Success" when ErrorStr is empty, else ErrorStr.
class TMyPcStatusBroadcastSetPortFace : public TNetworkFace {
 public:
  explicit TMyPcStatusBroadcastSetPortFace(std::string BroadcastPort) : BroadcastPort(std::move(BroadcastPort)) {}
  void SetErrorStr(const std::string& Value) { ErrorStr = Value; }
  std::string BroadcastPort, ErrorStr;

 protected:
  void Apply(TNetworkView& View) override;
};
class TMyPcStatusLanSetSocketFace : public TNetworkFace {
 public:
  TMyPcStatusLanSetSocketFace(std::string LanIp, std::string LanPort) : LanIp(std::move(LanIp)), LanPort(std::move(LanPort)) {}
  std::string LanIp, LanPort;

 protected:
  void Apply(TNetworkView& View) override;
};
class TMyPcStatusLanSuccessFace : public TNetworkFace {
 protected:
  void Apply(TNetworkView& View) override;
};
class TMyPcStatusInternetSetSocketFace : public TNetworkFace {
 public:
  TMyPcStatusInternetSetSocketFace(std::string InternetIp, std::string InternetPort)
      : InternetIp(std::move(InternetIp)), InternetPort(std::move(InternetPort)) {}
  std::string InternetIp, InternetPort;

 protected:
  void Apply(TNetworkView& View) override;
};
class TMyPcStatusInternetSuccessFace : public TNetworkFace {
 protected:
  void Apply(TNetworkView& View) override;
};
class TMyPcStatusUpnpServerFace : public TNetworkFace {
 public:
  TMyPcStatusUpnpServerFace(bool IsExist, std::string ControlUrl) : IsExist(IsExist), ControlUrl(std::move(ControlUrl)) {}
  bool IsExist = false;
  std::string ControlUrl;

 protected:
  void Apply(TNetworkView& View) override;
};
class TMyPcStatusUpnpPortMapFace : public TNetworkFace {
 public:
  explicit TMyPcStatusUpnpPortMapFace(bool IsCompleted) : IsCompleted(IsCompleted) {}
  bool IsCompleted = false;

 protected:
  void Apply(TNetworkView& View) override;
};

// ---- Warning panel ----

class TPlNetworkConnHideInfo : public TNetworkFace {
 protected:
  void Apply(TNetworkView& View) override;
};
// Hides the panel unless it shows the version-mismatch page.
class TPlNetworkNoPcErrorHindeInfo : public TNetworkFace {
 protected:
  void Apply(TNetworkView& View) override;
};
// Shows the no-other-computer page unless the panel is already visible.
class TPlNetworkNotPcShowInfo : public TNetworkFace {
 protected:
  void Apply(TNetworkView& View) override;
};

class TPlNetworkConnPcInfoFace : public TNetworkFace {
 public:
  void SetConnPcInfo(const std::string& domain, const std::string& port) {
    Domain = domain;
    Port = port;
  }
  std::string Domain, Port;

 protected:
  std::string PcShow() const { return Domain + ":" + Port; }
};
class TPlNetworkConnPcError : public TPlNetworkConnPcInfoFace {
 protected:
  void Apply(TNetworkView& View) override;
};
class TPlNetworkConnPcIpError : public TPlNetworkConnPcInfoFace {
 protected:
  void Apply(TNetworkView& View) override;
};
// ErrorType "MySet", "OtherSet" or "NotMatch".
class TPlNetworkConnPcSecurityNumberError : public TPlNetworkConnPcInfoFace {
 public:
  void SetErrorType(const std::string& Value) { ErrorType = Value; }
  std::string ErrorType;

 protected:
  void Apply(TNetworkView& View) override;
};
class TPlNetworkGroupFace : public TNetworkFace {
 public:
  void SetGroupName(const std::string& Value) { GroupName = Value; }
  std::string GroupName;
};
class TPlNetworkGroupNotExist : public TPlNetworkGroupFace {
 protected:
  void Apply(TNetworkView& View) override;
};
class TPlNetworkGroupPasswordError : public TPlNetworkGroupFace {
 protected:
  void Apply(TNetworkView& View) override;
};
// The countdown text; page and visibility stay.
class TPlNetworkConnRemainInfo : public TNetworkFace {
 public:
  explicit TPlNetworkConnRemainInfo(int32_t ShowTime) : ShowTime(ShowTime) {}
  int32_t ShowTime = 0;  // seconds

 protected:
  void Apply(TNetworkView& View) override;
};
class TPlNetworkPcExistNewEditionInfo : public TNetworkFace {
 protected:
  void Apply(TNetworkView& View) override;
};
class TPlNetworkPcExistOldEditionInfo : public TNetworkFace {
 protected:
  void Apply(TNetworkView& View) override;
};

// ---- Version-mismatch list ----

class TConnEditionWriteFace : public TNetworkFace {
 public:
  explicit TConnEditionWriteFace(std::string Ip) : Ip(std::move(Ip)) {}
  std::string Ip;
};
// Adds (address, name) unless the address is listed.
class TConnEditionAddFace : public TConnEditionWriteFace {
 public:
  using TConnEditionWriteFace::TConnEditionWriteFace;
  void SetPcName(const std::string& Value) { PcName = Value; }
  std::string PcName;

 protected:
  void Apply(TNetworkView& View) override;
};
// Removes the address; an emptied list hides the panel when it shows the mismatch page.
class TConnEditionRemoveFace : public TConnEditionWriteFace {
 public:
  using TConnEditionWriteFace::TConnEditionWriteFace;

 protected:
  void Apply(TNetworkView& View) override;
};
class TConnEditionClearFace : public TNetworkFace {
 protected:
  void Apply(TNetworkView& View) override;
};

// ---- Login window's server list ----

// Changes nothing when run.
class TServerIpClearFace : public TNetworkFace {
 protected:
  void Apply(TNetworkView& View) override {}
};
struct TServerIpReadFirst {
  // Always empty.
  std::string get() const { return {}; }
};

}  // namespace stow::ui
