#pragma once
// What the network faces (faces/network_faces.h) show, as plain data: the status bar's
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

// A node of the network status window's peer tree. A root is one known computer, keyed by
// computer id; its children are further addresses tried for it without success (only
// Ip, Port, IsConnect and IsLanConn are used on a child).
struct TNetworkStatusRow {
  std::string PcID;
  std::string PcName;
  std::string Ip;
  std::string Port;
  bool IsConnect = false;
  bool IsLanConn = false;
  bool IsOnline = false;
  bool IsServer = false;
  std::vector<TNetworkStatusRow> Children;
};

// Columns of the peer tree, in order.
enum TNetworkStatusColumn : int32_t {
  kNsComputerName,
  kNsIp,
  kNsPort,
  kNsMode,
  kNsCanConnect,
  kNsStatus,
  kNsColumnCount,
};
// What a cell of the peer tree shows; IsRoot tells a computer from one of its tried addresses.
std::string NetworkStatusText(const TNetworkStatusRow& Row, bool IsRoot, int32_t Column);
// The picture of a cell in the small network picture list, -1 for none.
int32_t NetworkStatusImage(const TNetworkStatusRow& Row, bool IsRoot, int32_t Column);

// A row of the network status window's list about this computer. Icon -1 = none; a row
// with IsError on shows hint page ErrorPage when selected.
struct TMyPcStatusRow {
  std::string Caption;
  std::string Status;
  int32_t Icon = -1;
  bool IsError = false;
  int32_t ErrorPage = 0;
};
// Row indexes of that list; rows 1, 4, 8 and 12 are empty separators.
enum TMyPcStatusRowIndex : int32_t {
  kMpsNetworkMode = 0,
  kMpsBroadcastPort = 2,
  kMpsBroadcastReceive = 3,
  kMpsLanIp = 5,
  kMpsLanPort = 6,
  kMpsLanAccept = 7,
  kMpsInternetIp = 9,
  kMpsInternetPort = 10,
  kMpsInternetAccept = 11,
  kMpsUpnpServer = 13,
  kMpsUpnpPortMap = 14,
  kMpsRowCount = 15,
};
// The list as the window makes it: captions, empty status, no error.
std::vector<TMyPcStatusRow> MyPcStatusStartRows();
// The hint pages' texts (0 to 3).
inline constexpr int32_t kMyPcStatusHintCount = 4;
const char* MyPcStatusHint(int32_t Page);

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
  int32_t RemainSecond = 0;     // the connect-to-computer countdown
  bool IsNewEdition = false;    // kEdition: a newer (true) or an older program was seen
  // The countdown labels of the connect-to-computer pages; they change without turning the
  // page or showing the board.
  std::string RemainText;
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

// The menu has two separators: servers found on the network stand before the first; typed-in
// servers with a cloud name, then typed-in addresses without one, between them (Entries holds
// the entries in that order, without the separators and the closing command).
struct TLoginServerList {
  std::vector<TLoginServerEntry> Entries;
  std::string ButtonIp;    // what the login button shows; empty until a named server arrives
  std::string ButtonName;

  // Adds an entry unless one already shows that caption (the cloud name, or the address
  // when there is none); a named server also goes onto the login button while the button
  // shows nothing, and an entry of the server the button shows is checked again.
  void AddIpToFace(const std::string& IpStr, const std::string& CloudName, bool IsAuto);
  // Puts a server on the login button; entries captioned with its cloud name are checked.
  void ShowIpButton(const std::string& IpStr, const std::string& CloudName);
  // Checked and bold in the menu.
  bool IsChecked(const TLoginServerEntry& Entry) const { return !ButtonName.empty() && Entry.Caption == ButtonName; }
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

// A window that a face asks the widgets to open, with what it opens on.
struct TNetworkWindowAsk {
  enum Kind {
    kGroupNotExist,   // the group window's join page: Value1 the group
    kGroupPassword,   // the group window for a new password: Value1 the group
    kSecurityID,      // the settings window at the security id
    kConnPcDnsError,  // the connect-to-computer dialog: Value1 the domain, Value2 the port
  };
  Kind kind;
  std::string Value1, Value2;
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
  std::string ConnStatus = "Not Connected";  // "Not Connected", "Connecting" and 0-3 dots, "Connected"
  int32_t ConnCounter = 0;                   // connecting steps since the last (not) connected
  int32_t ConnImage = 6;                     // picture of the connection box
  std::string NetworkModeShow;               // the mode box, with " ( Security )" when on
  int32_t NetworkModeImage = -1;             // picture of the mode box, -1 for none
  std::string LoginShow;                     // the login box: the account
  std::string CopyCountShow;                 // the copy-count box
  bool NetworkModeEnabled = false;           // the network-mode button
  bool ServerNotConnVisible = false;
  // While the panel shows: the server ("name (address)") whose changed key the person
  // declined; the panel then says so and offers the question again. Empty: none declined.
  std::string ServerKeyDeclined;

  // Network-mode menu: captions of its group and connect-to sections (as remembered), and
  // the mode in use, marked whether or not it is remembered.
  std::vector<std::string> MenuGroups;
  std::vector<std::string> MenuConnToPcs;
  std::string MenuMarked;  // "Local", a group name or "domain:port"; empty for none
  // The section of the mark: "Local", "Group" or "ConnPc" (a group may be called "Local").
  std::string MenuMarkedType;
  // The entries the menu shows in the section of |Type| ("Group" or "ConnPc"): the
  // remembered ones, then the one in use when it is not remembered (a server chosen at
  // login is used without being remembered), so that the mode in use is always marked.
  std::vector<std::string> MenuEntries(const std::string& Type) const;

  // Settings dialog.
  int32_t ModeIndex = 0;  // 0 LAN, 1 group, 2 connect-to computer; the mode page follows it
  std::string SelectedGroup;  // empty for none
  bool GroupDeleteVisible = false;
  TConnToPcEntry SelectedConnToPc;  // empty for none
  bool ConnToPcDeleteVisible = false;
  std::vector<std::string> SettingGroups;
  // Group entries whose stored password was replaced (added again, or re-passworded); the
  // dialog reads the password from the model.
  int32_t GroupPasswordChanges = 0;
  std::vector<TConnToPcEntry> SettingConnToPcs;
  std::string PcID, PcName, LanIp, LanPort, InternetPort, InternetIp;
  int32_t CopyCount = 0;
  int32_t LanIpRefreshes = 0;  // the address list was reloaded
  bool SecurityIDErrorShown = false;

  // The user interface's copy of this computer's id.
  std::string FaceMyPcID;

  // Login window.
  std::string LoginAccount;
  int32_t LoginAccountSets = 0;  // times LoginAccount was set for the login window to take
  std::string LoginServer;  // the server as the user typed it
  int32_t LoginAgainCount = 0;  // times the login window was asked for again
  TLoginServerList LoginServerList;

  // Join-group and connect-to-computer dialogs.
  std::string JoinGroupPage;  // "", "ResetPassword" or "GroupNotExist"
  std::string JoinGroupName;
  std::string ConnPcDnsError;  // "domain:port" that did not resolve
  // Windows asked for and not yet opened, oldest first; only the last few are kept when no
  // window takes them.
  std::vector<TNetworkWindowAsk> WindowAsks;
  void AskWindow(TNetworkWindowAsk Ask);

  // Network status window.
  std::vector<TNetworkStatusRow> StatusRows;
  std::vector<TMyPcStatusRow> MyPcStatus = MyPcStatusStartRows();

  TNetworkWarningPanel WarningPanel;
  // What the warning board's buttons reopen: the group, and the address and port, of the
  // last error that named one.
  std::string LastErrorGroupName;
  std::string LastErrorDomain;
  std::string LastErrorPort;
  std::vector<TConnEditionRow> EditionRows;

  // Not owned; null for none. Must outlive its registration.
  TNetworkViewObserver* Observer = nullptr;
  // Further observers (the windows besides the main one); each must remove itself before
  // it goes.
  void AddObserver(TNetworkViewObserver* o);
  void RemoveObserver(TNetworkViewObserver* o);

  TNetworkStatusRow* FindStatusRow(const std::string& PcID);
  // Back to the start state; the observer stays.
  void Reset();
  void Changed();

 private:
  std::vector<TNetworkViewObserver*> observers_;
};

// The program's one view (main thread only).
TNetworkView& NetworkView();

}  // namespace stow::ui
