#pragma once
// What the network faces (ui/model/network_faces.h) show, as plain data: the status bar's
// connection, mode, login and copy-count boxes, the network-mode button and menu, the
// settings dialog's network fields and lists, the network status window (one row per known
// computer and the rows about this computer), the main window's warning panel, the list of
// computers that run another version, and the login window's server menu.
//
// Only the main thread touches it: the faces change it from the UI change queue and the
// widgets read it on the observer's call. Nothing here takes a lock. No field holds a
// password or a security id.
#include <cstdint>
#include <string>
#include <vector>

namespace stow::ui {

// One row of the network status window, keyed by computer id.
struct TNetworkStatusRow {
  std::string PcID;
  std::string PcName;
  std::string Ip;
  std::string Port;
  bool IsConnect = false;
  bool IsLanConn = false;
  bool IsOnline = false;
  bool IsServer = false;
  // Addresses ("ip:port") the computer was also reached through, under its row.
  std::vector<std::string> OtherSockets;
};

// The rows of the network status window about this computer; the texts are what they show.
struct TMyPcStatusRows {
  std::string NetworkMode;
  std::string BroadcastPort;
  std::string BroadcastReceive;
  std::string LanIp;
  std::string LanPort;
  std::string LanAccept;
  std::string InternetIp;
  std::string InternetPort;
  std::string InternetAccept;
  std::string UpnpServer;
  std::string UpnpPortMap;
};

enum class TNetworkWarningPage {
  kNone,
  kNoPc,
  kConnPcError,
  kConnPcIpError,
  kSecurityError,
  kGroupNotExist,
  kGroupPasswordError,
  kConnRemain,
  kEdition,
};

// The main window's network warning panel.
struct TNetworkWarningPanel {
  bool Visible = false;
  TNetworkWarningPage Page = TNetworkWarningPage::kNone;
  std::string Text;             // the page's message
  int32_t RemainSecond = 0;     // kConnRemain
  bool IsNewEdition = false;    // kEdition: a newer (true) or an older program was seen
};

// A row of the version-mismatch list.
struct TConnEditionRow {
  std::string Ip;
  std::string PcName;
};

// An entry of the login window's server menu. An entry without a cloud name is disabled
// and captioned with its address.
struct TLoginServerEntry {
  std::string Hint;       // the address or host name, as given
  std::string Caption;    // the cloud name, or the address when there is none
  bool IsAuto = false;    // found on the LAN (true) or typed in / named later (false)
  bool Enabled = true;
};

struct TLoginServerList {
  std::vector<TLoginServerEntry> Entries;
  std::string ButtonIp;    // what the login button shows; empty until a named server arrives
  std::string ButtonName;

  // Adds an entry unless one already shows that caption; a named server also goes onto the
  // login button while the button shows nothing.
  void AddIpToFace(const std::string& IpStr, const std::string& CloudName, bool IsAuto);
  // Removes the last entry whose hint equals IpStr.
  void RemoveIpFromFace(const std::string& IpStr);
  // Removes the last disabled (typed-in, not yet named) entry whose hint equals IpStr.
  void RemoveInputIpFromFace(const std::string& IpStr);
  // The hints, in menu order.
  std::vector<std::string> ReadIpList() const;
};

// A computer of the connect-to list.
struct TConnToPcEntry {
  std::string Domain;
  std::string Port;
  bool operator==(const TConnToPcEntry&) const = default;
};

// Told that something changed; called on the main thread from inside a face's Update.
class TNetworkViewObserver {
 public:
  virtual ~TNetworkViewObserver() = default;
  virtual void NetworkViewChanged() {}
};

class TNetworkView {
 public:
  // Status bar.
  std::string ConnStatus = "Not Connected";  // "Not Connected", "Connecting...", "Connected"
  int32_t ConnectingDots = 0;                // 1..3 while connecting
  std::string NetworkModeShow;               // the mode box, with " ( Security )" when on
  std::string LoginShow;                     // the login box: the account
  std::string CopyCountShow;                 // the copy-count box
  bool NetworkModeEnabled = false;           // the network-mode button
  bool ServerNotConnVisible = false;

  // Network-mode menu: captions of its group and connect-to sections, and the mark.
  std::vector<std::string> MenuGroups;
  std::vector<std::string> MenuConnToPcs;
  std::string MenuMarked;  // "Local", a group name or "domain:port"; empty for none
  // The section of the mark: "Local", "Group" or "ConnPc" (a group may be called "Local").
  std::string MenuMarkedType;

  // Settings dialog.
  int32_t ModeIndex = 0;  // 0 LAN, 1 group, 2 connect-to computer
  std::string SelectedGroup;
  TConnToPcEntry SelectedConnToPc;
  std::vector<std::string> SettingGroups;
  int32_t GroupPasswordChanges = 0;  // group entries whose password was replaced
  std::vector<TConnToPcEntry> SettingConnToPcs;
  std::string PcID, PcName, LanIp, LanPort, InternetPort, InternetIp;
  int32_t CopyCount = 0;
  int32_t LanIpRefreshes = 0;  // the address list was reloaded
  bool SecurityIDErrorShown = false;

  // The user interface's copy of this computer's id.
  std::string FacePcID;

  // Login window.
  std::string LoginAccount;
  std::string LoginServer;  // the server as the user typed it
  int32_t LoginAgainCount = 0;  // times the login window was asked for again
  TLoginServerList LoginServerList;

  // Join-group and connect-to-computer dialogs.
  std::string JoinGroupPage;  // "", "ResetPassword" or "GroupNotExist"
  std::string JoinGroupName;
  std::string ConnPcDnsError;  // "domain:port" that did not resolve

  // Network status window.
  std::vector<TNetworkStatusRow> StatusRows;
  TMyPcStatusRows MyPcStatus;

  TNetworkWarningPanel WarningPanel;
  // What the warning board's buttons reopen: the group, and the address and port, of the
  // last error that named one.
  std::string LastErrorGroupName;
  std::string LastErrorDomain;
  std::string LastErrorPort;
  std::vector<TConnEditionRow> EditionRows;

  // Not owned; null for none. Must outlive its registration.
  TNetworkViewObserver* Observer = nullptr;

  TNetworkStatusRow* FindStatusRow(const std::string& PcID);
  // Back to the start state; the observer stays.
  void Reset();
  void Changed();
};

// The program's one view (main thread only).
TNetworkView& NetworkView();

}  // namespace stow::ui
