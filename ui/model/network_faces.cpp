/*
 * Applies queued network changes to the single shared TNetworkView that the widgets draw from. A
 * face carries its new values as members, and TNetworkFace::Update hands the view to that face's
 * Apply and then notifies the observer, so an Apply body only edits fields. Faces share no state
 * except the view, which makes their order matter: a menu entry must exist before it can be
 * marked, a status row before it can take an address, and the security suffix must follow the mode
 * text it is attached to. The warning panel holds one page at a time, so several faces test the
 * current page before showing or hiding it.
 */
#include "ui/model/network_faces.h"

#include <algorithm>

#include "core/shared_helpers.h"

namespace stow::ui {

namespace {

constexpr char kSecuritySuffix[] = " ( Security )";

// Keeps a list free of duplicates while preserving arrival order; adding a value that is already
// there changes nothing, so a repeated add face is harmless.
template <class T>
void AddUnique(std::vector<T>& list, const T& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// Erases one match and ignores a value that is not in the list. One is enough for the lists filled
// through AddUnique, which hold a value at most once.
template <class T>
void RemoveFirst(std::vector<T>& list, const T& value) {
  auto it = std::find(list.begin(), list.end(), value);
  if (it != list.end()) list.erase(it);
}

// Replaces only the first "%s" and does not scan the inserted value, so a group name that itself
// contains "%s" or other percent signs is shown literally. A pattern without "%s" comes back
// unchanged.
std::string Format(const std::string& pattern, const std::string& value) {
  std::string out = pattern;
  size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// Overwrites whatever page was up, since the panel has room for one. RemainSecond and IsNewEdition
// are not touched here; the faces whose page uses them set them after this call.
void ShowWarning(TNetworkView& view, TNetworkWarningPage page, const std::string& text) {
  view.WarningPanel.Visible = true;
  view.WarningPanel.Page = page;
  view.WarningPanel.Text = text;
}

// Resets the page along with the visibility, so that a later test of Page does not see the page of
// a warning that is already gone.
void HideWarning(TNetworkView& view) {
  view.WarningPanel.Visible = false;
  view.WarningPanel.Page = TNetworkWarningPage::kNone;
  view.WarningPanel.Text.clear();
}

}  // namespace

// Notifies after Apply has returned, so the observer reads a finished change. It does so even when
// Apply found nothing to do, for example when the computer has no status row.
void TNetworkFace::Update() {
  TNetworkView& view = NetworkView();
  Apply(view);
  view.Changed();
}

// ---- Status bar and network-mode button ----

void TSbMyStatusNotConnInfo::Apply(TNetworkView& View) {
  View.ConnStatus = "Not Connected";
  View.ConnectingDots = 0;
}

void TSbMyStatusConningInfo::Apply(TNetworkView& View) {
  // Cycles 1, 2, 3, 1: from 0 it gives 0 % 3 + 1 = 1, and from 3 it gives 3 % 3 + 1 = 1. The other
  // two status faces set the count to 0, so the next attempt starts again with one dot.
  View.ConnectingDots = View.ConnectingDots % 3 + 1;
  View.ConnStatus = "Connecting" + std::string(View.ConnectingDots, '.');
}

void TSbMyStatusConnInfo::Apply(TNetworkView& View) {
  View.ConnStatus = "Connected";
  View.ConnectingDots = 0;
}

void TPmNetworkOpenChangeInfo::Apply(TNetworkView& View) { View.NetworkModeEnabled = true; }
void TPmNetworkCloseChangeInfo::Apply(TNetworkView& View) { View.NetworkModeEnabled = false; }

// ---- Network mode ----

void TPmNetworkModeSelectFace::Apply(TNetworkView& View) {
  // The old mark goes first, so a selection that matches no menu entry leaves the menu unmarked. A
  // group or computer must therefore have been added to the menu before this face runs.
  View.MenuMarked.clear();
  View.MenuMarkedType.clear();
  if (SelectType == "Local") {
    View.MenuMarked = "Local";
  } else if (SelectType == "Group") {
    auto& groups = View.MenuGroups;
    if (std::find(groups.begin(), groups.end(), SelectValue1) != groups.end()) View.MenuMarked = SelectValue1;
  } else if (SelectType == "ConnPc") {
    // Has to be built in the same "domain:port" form that TPmPcConnAddFace stores, because the
    // lookup compares whole captions.
    std::string caption = SelectValue1 + ":" + SelectValue2;
    auto& pcs = View.MenuConnToPcs;
    if (std::find(pcs.begin(), pcs.end(), caption) != pcs.end()) View.MenuMarked = caption;
  }
  // The type is recorded only when something was marked, so the two fields are either both filled
  // or both empty for a found, non-empty caption.
  if (!View.MenuMarked.empty()) View.MenuMarkedType = SelectType;
}

void TCbbNetworkModeSelectFace::Apply(TNetworkView& View) {
  // Replaces the whole mode text, including any security suffix, so TSbNetworkSecuritySetFace has
  // to be applied again afterwards. A SelectType other than these three leaves the view as it was.
  if (SelectType == "Local") {
    View.ModeIndex = 0;
    View.NetworkModeShow = "Local Network";
  } else if (SelectType == "Group") {
    View.ModeIndex = 1;
    View.SelectedGroup = SelectValue1;
    View.NetworkModeShow = "Group: " + SelectValue1;
  } else if (SelectType == "ConnPc") {
    View.ModeIndex = 2;
    View.SelectedConnToPc = {SelectValue1, SelectValue2};
    View.NetworkModeShow = "Connect: " + SelectValue1;
  }
}

void TPmGroupAddFace::Apply(TNetworkView& View) { AddUnique(View.MenuGroups, GroupName); }
void TPmGroupRemoveFace::Apply(TNetworkView& View) { RemoveFirst(View.MenuGroups, GroupName); }
void TPmPcConnAddFace::Apply(TNetworkView& View) { AddUnique(View.MenuConnToPcs, Domain + ":" + Port); }
void TPmPcConnRemoveFace::Apply(TNetworkView& View) { RemoveFirst(View.MenuConnToPcs, Domain + ":" + Port); }

void TCbbGroupAddFace::Apply(TNetworkView& View) { AddUnique(View.SettingGroups, GroupName); }
void TCbbGroupRemoveFace::Apply(TNetworkView& View) { RemoveFirst(View.SettingGroups, GroupName); }

void TCbbGroupSetPasswordFace::Apply(TNetworkView& View) {
  // Counts a change only for a group that the settings list holds; the password itself is not put
  // into the view.
  auto& groups = View.SettingGroups;
  if (std::find(groups.begin(), groups.end(), GroupName) != groups.end()) ++View.GroupPasswordChanges;
}

// Entries are equal only when both domain and port match, so the same domain with two different
// ports makes two entries.
void TCbbConnToPcAddFace::Apply(TNetworkView& View) { AddUnique(View.SettingConnToPcs, TConnToPcEntry{Domain, Port}); }
void TCbbConnToPcRemoveFace::Apply(TNetworkView& View) {
  RemoveFirst(View.SettingConnToPcs, TConnToPcEntry{Domain, Port});
}

void TSbNetworkSecuritySetFace::Apply(TNetworkView& View) {
  // Searching for the suffix first makes the face repeatable: switching on twice appends it once,
  // and switching off without it does nothing. "Local Network" becomes "Local Network ( Security
  // )" and back again.
  size_t at = View.NetworkModeShow.find(kSecuritySuffix);
  if (IsSecurity) {
    if (at == std::string::npos) View.NetworkModeShow += kSecuritySuffix;
  } else if (at != std::string::npos) {
    View.NetworkModeShow.erase(at);
  }
}

void TStandardPasswordError::Apply(TNetworkView& View) {
  View.JoinGroupPage = "ResetPassword";
  View.JoinGroupName = AccountName;
}

void TStandardAccountError::Apply(TNetworkView& View) {
  View.JoinGroupPage = "GroupNotExist";
  View.JoinGroupName = AccountName;
}

void TAdvanceDnsError::Apply(TNetworkView& View) { View.ConnPcDnsError = Domain + ":" + Port; }
void TAdvanceSecurityIDError::Apply(TNetworkView& View) { View.SecurityIDErrorShown = true; }

// ---- This computer ----

void TMyPcInfoRaadFace::Apply(TNetworkView& View) {
  View.PcID = PcID;
  View.PcName = PcName;
  View.LanIp = LanIp;
  View.LanPort = LanPort;
  View.InternetPort = InternetPort;
  View.FacePcID = PcID;
}

void TAccountSetFace::Apply(TNetworkView& View) {
  View.LoginAccount = Account;
  View.LoginServer = ServerSocket;
  View.LoginShow = Account;
}

// Changes only the text in the login box; LoginAccount and LoginServer keep what TAccountSetFace
// stored.
void TAccountNameSetFace::Apply(TNetworkView& View) { View.LoginShow = Account; }
void TAccountLoginAgainFace::Apply(TNetworkView& View) { ++View.LoginAgainCount; }

void TMyPcInfoSetLanIpFace::Apply(TNetworkView& View) {
  View.LanIp = LanIp;
  ++View.LanIpRefreshes;
}

void TMyPcInfoSetLanPortFace::Apply(TNetworkView& View) { View.LanPort = LanPort; }
void TMyPcInfoSetInternetPortFace::Apply(TNetworkView& View) { View.InternetPort = InternetPort; }
void TInternetSocketChangeInfo::Apply(TNetworkView& View) { View.InternetIp = InternetIp; }

// ---- Copy count ----

void TNetStatusCopyCountInfo::Update() {
  TNetworkView& view = NetworkView();
  view.CopyCountShow = ShowStr;
  view.Changed();
}
void TSetttingCopyQtyInfo::Apply(TNetworkView& View) { View.CopyCount = CopyCount; }

// ---- Network status window ----

void TNetworkStatusAddFace::Apply(TNetworkView& View) {
  // A known computer only gets its name renewed; its address and its flags survive a repeated add.
  // This keeps one row for each PcID.
  if (TNetworkStatusRow* row = View.FindStatusRow(PcID)) {
    row->PcName = PcName;
    return;
  }
  TNetworkStatusRow row;
  row.PcID = PcID;
  row.PcName = PcName;
  View.StatusRows.push_back(row);
}

void TNetworkStatusSetConnectInfoFace::Apply(TNetworkView& View) {
  TNetworkStatusRow* row = View.FindStatusRow(PcID);
  if (!row) return;
  if (row->Ip.empty() || (row->Ip == Ip && row->Port == Port)) {
    row->Ip = Ip;
    row->Port = Port;
  } else {
    AddUnique(row->OtherSockets, Ip + ":" + Port);
  }
  // The flags follow the latest report, even when its address went to OtherSockets.
  row->IsLanConn = IsLanConn;
  row->IsConnect = IsConnect;
}

void TNetworkStatusSetIsOnlineFace::Apply(TNetworkView& View) {
  TNetworkStatusRow* row = View.FindStatusRow(PcID);
  if (!row) return;
  row->IsOnline = IsOnline;
  // Going offline also drops the addresses, since the row would otherwise keep a stale main
  // address and file the next one under OtherSockets. Going online only sets the flag.
  if (IsOnline) return;
  row->Ip.clear();
  row->Port.clear();
  row->OtherSockets.clear();
  row->IsConnect = false;
  row->IsServer = false;
}

void TNetworkStatusSetIsServerFace::Apply(TNetworkView& View) {
  if (TNetworkStatusRow* row = View.FindStatusRow(PcID)) row->IsServer = IsServer;
}

void TNetworkStatusClearFace::Apply(TNetworkView& View) { View.StatusRows.clear(); }
void TServerNotConnShowFace::Apply(TNetworkView& View) { View.ServerNotConnVisible = true; }
void TServerNotConnHideFace::Apply(TNetworkView& View) { View.ServerNotConnVisible = false; }

void TMyPcStatusNetworkModeSetFace::Apply(TNetworkView& View) {
  // An empty detail leaves out the separator: "Group" with "Office" gives "Group: Office", and
  // without a detail just "Group".
  View.MyPcStatus.NetworkMode = DetailShow.empty() ? NetworkModeShow : NetworkModeShow + ": " + DetailShow;
}

void TMyPcStatusBroadcastDisableFace::Apply(TNetworkView& View) {
  View.MyPcStatus.BroadcastPort = "N/A";
  View.MyPcStatus.BroadcastReceive = "N/A";
}

void TMyPcStatusBroadcastSetPortFace::Apply(TNetworkView& View) {
  View.MyPcStatus.BroadcastPort = BroadcastPort;
  // An empty ErrorStr means that the port was opened; otherwise the error text itself is
  // displayed.
  View.MyPcStatus.BroadcastReceive = ErrorStr.empty() ? "Success" : ErrorStr;
}

void TMyPcStatusLanSetSocketFace::Apply(TNetworkView& View) {
  View.MyPcStatus.LanIp = LanIp;
  View.MyPcStatus.LanPort = LanPort;
  // A new socket has not accepted anything yet, so an earlier "Success" is withdrawn. The success
  // face must come after this one to be seen.
  View.MyPcStatus.LanAccept = "No connection accepted from LAN computers yet";
}

void TMyPcStatusLanSuccessFace::Apply(TNetworkView& View) { View.MyPcStatus.LanAccept = "Success"; }

void TMyPcStatusInternetSetSocketFace::Apply(TNetworkView& View) {
  View.MyPcStatus.InternetIp = InternetIp;
  View.MyPcStatus.InternetPort = InternetPort;
  View.MyPcStatus.InternetAccept = "No connection accepted from Internet computers yet";
}

void TMyPcStatusInternetSuccessFace::Apply(TNetworkView& View) { View.MyPcStatus.InternetAccept = "Success"; }

void TMyPcStatusUpnpServerFace::Apply(TNetworkView& View) {
  View.MyPcStatus.UpnpServer = IsExist ? "Yes. Control Url: " + ControlUrl : "No.";
}

void TMyPcStatusUpnpPortMapFace::Apply(TNetworkView& View) {
  View.MyPcStatus.UpnpPortMap = IsCompleted ? "Success" : "Failure";
}

// ---- Warning panel ----

void TPlNetworkConnHideInfo::Apply(TNetworkView& View) { HideWarning(View); }

void TPlNetworkNoPcErrorHindeInfo::Apply(TNetworkView& View) {
  // The version warning does not depend on whether computers are found, so it stays up; any other
  // page is closed.
  if (View.WarningPanel.Page != TNetworkWarningPage::kEdition) HideWarning(View);
}

void TPlNetworkNotPcShowInfo::Apply(TNetworkView& View) {
  // The weakest of the warnings: it appears only when the panel is free and does not replace a
  // more specific error.
  if (!View.WarningPanel.Visible) ShowWarning(View, TNetworkWarningPage::kNoPc, "No other computer was found.");
}

void TPlNetworkConnPcError::Apply(TNetworkView& View) {
  // Stored apart from the panel, so the address outlives HideWarning and remains until the next
  // error that names a computer.
  View.LastErrorDomain = Domain;
  View.LastErrorPort = Port;
  ShowWarning(View, TNetworkWarningPage::kConnPcError, Format("Remote computer \"%s\" cannot connect.", PcShow()));
}

void TPlNetworkConnPcIpError::Apply(TNetworkView& View) {
  View.LastErrorDomain = Domain;
  View.LastErrorPort = Port;
  ShowWarning(View, TNetworkWarningPage::kConnPcIpError, Format("Can not parse \"%s\" to ip address.", PcShow()));
}

void TPlNetworkConnPcSecurityNumberError::Apply(TNetworkView& View) {
  View.LastErrorDomain = Domain;
  View.LastErrorPort = Port;
  // The wording depends on which side has set an id: "MySet" for this computer only, "OtherSet"
  // for the other only. Any other ErrorType falls through to the mismatch text.
  std::string pattern;
  if (ErrorType == "MySet") {
    pattern = "You set up Security ID Number but %s did not";
  } else if (ErrorType == "OtherSet") {
    pattern = "%s set up Security ID Number but You did not";
  } else {
    pattern = "Your Security ID Number and %s Security ID Number are not matched";
  }
  ShowWarning(View, TNetworkWarningPage::kSecurityError, Format(pattern, PcShow()));
}

void TPlNetworkGroupNotExist::Apply(TNetworkView& View) {
  View.LastErrorGroupName = GroupName;
  ShowWarning(View, TNetworkWarningPage::kGroupNotExist, Format("Group \"%s\" does not exist.", GroupName));
}

void TPlNetworkGroupPasswordError::Apply(TNetworkView& View) {
  View.LastErrorGroupName = GroupName;
  ShowWarning(View, TNetworkWarningPage::kGroupPasswordError, Format("Group \"%s\" password is incorrect.", GroupName));
}

void TPlNetworkConnRemainInfo::Apply(TNetworkView& View) {
  ShowWarning(View, TNetworkWarningPage::kConnRemain,
              Format("It will connect again after %s or you can ", core::TimeTypeUtil::getSecondShowStr(ShowTime)));
  // Keeps the raw number of seconds next to the formatted text, so a reader need not parse it out
  // of the message.
  View.WarningPanel.RemainSecond = ShowTime;
}

void TPlNetworkPcExistNewEditionInfo::Apply(TNetworkView& View) {
  ShowWarning(View, TNetworkWarningPage::kEdition, "A newer version of the program runs on the network.");
  // The newer and older cases share the kEdition page, so this flag is what tells them apart and
  // both faces must set it.
  View.WarningPanel.IsNewEdition = true;
}

void TPlNetworkPcExistOldEditionInfo::Apply(TNetworkView& View) {
  ShowWarning(View, TNetworkWarningPage::kEdition, "An older version of the program runs on the network.");
  View.WarningPanel.IsNewEdition = false;
}

// ---- Version-mismatch list ----

void TConnEditionAddFace::Apply(TNetworkView& View) {
  auto& rows = View.EditionRows;
  // The address alone identifies a row; a second report from the same Ip under another name keeps
  // the first name.
  if (std::none_of(rows.begin(), rows.end(), [&](const TConnEditionRow& r) { return r.Ip == Ip; }))
    rows.push_back({Ip, PcName});
}

void TConnEditionRemoveFace::Apply(TNetworkView& View) {
  auto& rows = View.EditionRows;
  auto it = std::find_if(rows.begin(), rows.end(), [&](const TConnEditionRow& r) { return r.Ip == Ip; });
  if (it == rows.end()) return;
  rows.erase(it);
  // The warning goes with the last mismatched computer, but only while the panel still shows the
  // version page. If a connection error has replaced it meanwhile, that error stays.
  if (rows.empty() && View.WarningPanel.Visible && View.WarningPanel.Page == TNetworkWarningPage::kEdition)
    HideWarning(View);
}

void TConnEditionClearFace::Apply(TNetworkView& View) { View.EditionRows.clear(); }

}  // namespace stow::ui
