/*
 * Turns queued network events into changes of the single TNetworkView that the widgets draw from.
 * TNetworkFace::Update fetches that view, lets the subclass's Apply edit it and then reports the
 * change; windows are asked for through AskWindow. Order matters between some faces, because later
 * ones overwrite or extend what earlier ones wrote: a mode change rewrites the text that the
 * security face extends, and a new socket resets the accept row that a success face fills. The
 * menu and the settings dialog keep separate lists, each with its own faces.
 */
#include "faces/network_faces.h"

#include <algorithm>

#include "core/shared_helpers.h"

namespace stow::ui {

namespace {

// Serves both as the text to append and as the text to search for when it is cut off again, so
// both uses must share this constant.
constexpr char kSecuritySuffix[] = " ( Security )";

// Keeps the order of insertion, and a repeated value stays at its first place.
template <class T>
void AddUnique(std::vector<T>& list, const T& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// Lists filled through AddUnique hold a value at most once, so removing the first match is enough.
// An absent value changes nothing.
template <class T>
void RemoveFirst(std::vector<T>& list, const T& value) {
  auto it = std::find(list.begin(), list.end(), value);
  if (it != list.end()) list.erase(it);
}

// Replaces the first "%s" only and does not scan the inserted value, so a group whose name
// contains "%s" is shown as typed. A pattern without "%s" comes back unchanged.
std::string Format(const std::string& pattern, const std::string& value) {
  std::string out = pattern;
  size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// Selects a combo item when the combo holds it and shows its "Delete" button.
void SelectGroup(TNetworkView& view, const std::string& name) {
  auto& groups = view.SettingGroups;
  // An unknown name leaves the earlier selection and its button as they were.
  if (std::find(groups.begin(), groups.end(), name) == groups.end()) return;
  view.SelectedGroup = name;
  view.GroupDeleteVisible = true;
}

// Follows the same rule as SelectGroup, but the entry has to match in both address and port.
void SelectConnToPc(TNetworkView& view, const TConnToPcEntry& pc) {
  auto& pcs = view.SettingConnToPcs;
  if (std::find(pcs.begin(), pcs.end(), pc) == pcs.end()) return;
  view.SelectedConnToPc = pc;
  view.ConnToPcDeleteVisible = true;
}

// Replaces whatever warning is showing. The countdown fields and IsNewEdition are not touched; the
// faces that need them set them separately.
void ShowWarning(TNetworkView& view, TNetworkWarningPage page, const std::string& text) {
  view.WarningPanel.Visible = true;
  view.WarningPanel.Page = page;
  view.WarningPanel.Text = text;
}

// The page is reset along with Visible because TPlNetworkNoPcErrorHindeInfo looks at the page
// alone.
void HideWarning(TNetworkView& view) {
  view.WarningPanel.Visible = false;
  view.WarningPanel.Page = TNetworkWarningPage::kNone;
  view.WarningPanel.Text.clear();
}

}  // namespace

void TNetworkFace::Update() {
  TNetworkView& view = NetworkView();
  Apply(view);
  // Comes after Apply so that the observer sees the finished state. It runs even when Apply
  // returned early without changing anything.
  view.Changed();
}

// ---- Status bar and network-mode button ----

void TSbMyStatusNotConnInfo::Apply(TNetworkView& View) {
  View.ConnStatus = "Not Connected";
  View.ConnImage = 6;
  // Restarts the animation, so the next attempt begins again with one dot.
  View.ConnCounter = 0;
}

void TSbMyStatusConningInfo::Apply(TNetworkView& View) {
  // Counted before use: step 1 shows "Connecting." with picture 7, step 3 shows three dots with
  // picture 7, and step 4 shows no dots with picture 6.
  ++View.ConnCounter;
  View.ConnStatus = "Connecting" + std::string(View.ConnCounter % 4, '.');
  View.ConnImage = View.ConnCounter % 2 == 1 ? 7 : 6;
}

void TSbMyStatusConnInfo::Apply(TNetworkView& View) {
  View.ConnStatus = "Connected";
  View.ConnImage = 7;
  View.ConnCounter = 0;
}

void TPmNetworkOpenChangeInfo::Apply(TNetworkView& View) { View.NetworkModeEnabled = true; }
void TPmNetworkCloseChangeInfo::Apply(TNetworkView& View) { View.NetworkModeEnabled = false; }

// ---- Network mode ----

// The mode is kept even when its entry is not (yet) in the menu: entries added later are
// marked as they come, and one in use but never remembered is shown (MenuEntries).
void TPmNetworkModeSelectFace::Apply(TNetworkView& View) {
  // Cleared first, so an unknown type or a group with an empty name leaves nothing marked.
  View.MenuMarked.clear();
  View.MenuMarkedType.clear();
  if (SelectType == "Local") {
    View.MenuMarked = "Local";
  } else if (SelectType == "Group") {
    View.MenuMarked = SelectValue1;
  } else if (SelectType == "ConnPc") {
    // Must be joined exactly as TPmPcConnAddFace joins its entries, or the mark would not match
    // the menu text.
    View.MenuMarked = SelectValue1 + ":" + SelectValue2;
  }
  // The type is kept beside the text because the text alone is ambiguous: a group could itself be
  // called "Local".
  if (!View.MenuMarked.empty()) View.MenuMarkedType = SelectType;
}

// An unknown SelectType leaves the mode index, text and picture as they are.
void TCbbNetworkModeSelectFace::Apply(TNetworkView& View) {
  if (SelectType == "Local") {
    View.ModeIndex = 0;
    View.NetworkModeShow = "Local Network";
    View.NetworkModeImage = 1;
  } else if (SelectType == "Group") {
    View.ModeIndex = 1;
    // Does nothing if the combo lacks the group; the mode index, text and picture still change.
    SelectGroup(View, SelectValue1);
    View.NetworkModeShow = "Group: " + SelectValue1;
    View.NetworkModeImage = 8;
  } else if (SelectType == "ConnPc") {
    View.ModeIndex = 2;
    SelectConnToPc(View, {SelectValue1, SelectValue2});
    // The computer logged in at is in use without being remembered in the combo: its
    // address and port still show, or Apply would refuse an empty address.
    if (!(View.SelectedConnToPc == TConnToPcEntry{SelectValue1, SelectValue2})) {
      View.SelectedConnToPc = {SelectValue1, SelectValue2};
      // This computer is not in the combo's list, so there is no remembered entry for the button
      // to delete.
      View.ConnToPcDeleteVisible = false;
    }
    // Only the address goes into the status bar; the port is kept in SelectedConnToPc.
    View.NetworkModeShow = "Connect: " + SelectValue1;
    View.NetworkModeImage = 8;
  }
}

// Touches the menu's list only. The settings combo has its own list, changed by the TCbb faces, so
// a new group needs a face of each kind to appear in both places.
void TPmGroupAddFace::Apply(TNetworkView& View) { AddUnique(View.MenuGroups, GroupName); }
void TPmGroupRemoveFace::Apply(TNetworkView& View) { RemoveFirst(View.MenuGroups, GroupName); }
// The menu holds computers as joined "address:port" text, while the settings combo holds address
// and port as a pair. Removal has to build the same text to find the entry.
void TPmPcConnAddFace::Apply(TNetworkView& View) { AddUnique(View.MenuConnToPcs, Domain + ":" + Port); }
void TPmPcConnRemoveFace::Apply(TNetworkView& View) { RemoveFirst(View.MenuConnToPcs, Domain + ":" + Port); }

void TCbbGroupAddFace::Apply(TNetworkView& View) {
  auto& groups = View.SettingGroups;
  // Added again: only the stored password is replaced.
  if (std::find(groups.begin(), groups.end(), GroupName) != groups.end())
    ++View.GroupPasswordChanges;
  else
    groups.push_back(GroupName);
}

void TCbbGroupSelectFace::Apply(TNetworkView& View) { SelectGroup(View, GroupName); }

void TCbbGroupRemoveFace::Apply(TNetworkView& View) {
  auto& groups = View.SettingGroups;
  auto it = std::find(groups.begin(), groups.end(), GroupName);
  if (it == groups.end()) return;
  // The position is saved as an index because the erase below invalidates the iterator.
  size_t at = static_cast<size_t>(it - groups.begin());
  groups.erase(it);
  if (groups.empty()) {
    View.SelectedGroup.clear();
    return;
  }
  // After the erase, the same index names the following item. With a, b, c: removing b selects c
  // at index 1, and removing c gives min(2, 1) = 1, which is b. The list is not empty here, so
  // size() - 1 cannot wrap around.
  SelectGroup(View, groups[std::min(at, groups.size() - 1)]);
}

// The face carries no password, so the counter is what shows that one was replaced, even twice in
// a row. A group the combo does not hold is not counted.
void TCbbGroupSetPasswordFace::Apply(TNetworkView& View) {
  auto& groups = View.SettingGroups;
  if (std::find(groups.begin(), groups.end(), GroupName) != groups.end()) ++View.GroupPasswordChanges;
}

void TCbbConnToPcAddFace::Apply(TNetworkView& View) { AddUnique(View.SettingConnToPcs, TConnToPcEntry{Domain, Port}); }
void TCbbConnToPcSelectFace::Apply(TNetworkView& View) { SelectConnToPc(View, {Domain, Port}); }

// Works like TCbbGroupRemoveFace, matching address and port together, so the same address under
// another port stays listed.
void TCbbConnToPcRemoveFace::Apply(TNetworkView& View) {
  auto& pcs = View.SettingConnToPcs;
  auto it = std::find(pcs.begin(), pcs.end(), TConnToPcEntry{Domain, Port});
  if (it == pcs.end()) return;
  size_t at = static_cast<size_t>(it - pcs.begin());
  pcs.erase(it);
  if (pcs.empty()) {
    View.SelectedConnToPc = {};
    return;
  }
  SelectConnToPc(View, pcs[std::min(at, pcs.size() - 1)]);
}

void TSbNetworkSecuritySetFace::Apply(TNetworkView& View) {
  // Searching first makes repeated faces harmless: a second "on" adds no second suffix, and "off"
  // without a suffix changes nothing. TCbbNetworkModeSelectFace rewrites the whole text, so this
  // face has to run after it for the suffix to show.
  size_t at = View.NetworkModeShow.find(kSecuritySuffix);
  if (IsSecurity) {
    if (at == std::string::npos) View.NetworkModeShow += kSecuritySuffix;
  } else if (at != std::string::npos) {
    View.NetworkModeShow.erase(at);
  }
}

void TStandardPasswordError::Apply(TNetworkView& View) {
  // The page and group name are in place before the window is asked for.
  View.JoinGroupPage = "ResetPassword";
  View.JoinGroupName = AccountName;
  View.AskWindow({TNetworkWindowAsk::kGroupPassword, AccountName, ""});
}

void TStandardAccountError::Apply(TNetworkView& View) {
  View.JoinGroupPage = "GroupNotExist";
  View.JoinGroupName = AccountName;
  View.AskWindow({TNetworkWindowAsk::kGroupNotExist, AccountName, ""});
}

void TAdvanceDnsError::Apply(TNetworkView& View) {
  // The view keeps the address as one joined text, while the window request carries address and
  // port separately.
  View.ConnPcDnsError = Domain + ":" + Port;
  View.AskWindow({TNetworkWindowAsk::kConnPcDnsError, Domain, Port});
}

void TAdvanceSecurityIDError::Apply(TNetworkView& View) {
  View.SecurityIDErrorShown = true;
  View.AskWindow({TNetworkWindowAsk::kSecurityID, "", ""});
}

// ---- This computer ----

void TMyPcInfoRaadFace::Apply(TNetworkView& View) {
  // The internet address is not part of this record; TInternetSocketChangeInfo delivers it on its
  // own.
  View.PcID = PcID;
  View.PcName = PcName;
  View.LanIp = LanIp;
  View.LanPort = LanPort;
  View.InternetPort = InternetPort;
  View.FaceMyPcID = PcID;
}

void TAccountSetFace::Apply(TNetworkView& View) {
  View.LoginAccount = Account;
  // A counter makes setting the same account again visible as a new event, which comparing names
  // would miss.
  ++View.LoginAccountSets;
  View.LoginServer = ServerSocket;
  View.LoginShow = Account;
}

// Changes the status bar's text only; the login dialog's account, its server and the counter stay.
void TAccountNameSetFace::Apply(TNetworkView& View) { View.LoginShow = Account; }
void TAccountLoginAgainFace::Apply(TNetworkView& View) {
  // Counted rather than flagged, so a second request still differs from the first. LoginAccount
  // and LoginServer keep their values.
  ++View.LoginAgainCount;
  // Logged out: the status bar names no account and no copy count.
  View.LoginShow.clear();
  View.CopyCountShow.clear();
}

void TMyPcInfoSetLanIpFace::Apply(TNetworkView& View) {
  View.LanIp = LanIp;
  // Counts each refresh, including one that brings the same address.
  ++View.LanIpRefreshes;
}

void TMyPcInfoSetLanPortFace::Apply(TNetworkView& View) { View.LanPort = LanPort; }
void TMyPcInfoSetInternetPortFace::Apply(TNetworkView& View) { View.InternetPort = InternetPort; }
void TInternetSocketChangeInfo::Apply(TNetworkView& View) { View.InternetIp = InternetIp; }

// ---- Copy count ----

void TNetStatusCopyCountInfo::Update() {
  // The base class here is not TNetworkFace, so its sequence is repeated by hand: fetch the view,
  // change it, then report the change.
  TNetworkView& view = NetworkView();
  view.CopyCountShow = ShowStr;
  view.Changed();
}
void TSetttingCopyQtyInfo::Apply(TNetworkView& View) { View.CopyCount = CopyCount; }

// ---- Network status window ----

void TNetworkStatusAddFace::Apply(TNetworkView& View) {
  // Rows are identified by PcID. A known row gets only its name replaced and keeps its address,
  // marks and tried addresses.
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
  // A connected row ignores every further report, failures included. It has to go offline through
  // TNetworkStatusSetIsOnlineFace before it can take another address.
  if (!row || row->IsConnect) return;
  TNetworkStatusRow* target = row;
  if (IsConnect) {
    row->Children.clear();
  } else if (!row->Ip.empty() && (row->Ip != Ip || row->Port != Port)) {
    auto& children = row->Children;
    auto it = std::find_if(children.begin(), children.end(),
                           [&](const TNetworkStatusRow& c) { return c.Ip == Ip && c.Port == Port; });
    // The iterator must be taken from insert, since growing the list can invalidate the old one.
    if (it == children.end()) it = children.insert(children.end(), TNetworkStatusRow{});
    target = &*it;
  }
  target->Ip = Ip;
  target->Port = Port;
  target->IsConnect = IsConnect;
  target->IsLanConn = IsLanConn;
}

void TNetworkStatusSetIsOnlineFace::Apply(TNetworkView& View) {
  TNetworkStatusRow* row = View.FindStatusRow(PcID);
  if (!row) return;
  row->IsOnline = IsOnline;
  // Coming online sets just the mark; the address arrives with TNetworkStatusSetConnectInfoFace.
  if (IsOnline) return;
  // The tried addresses under the row stay.
  row->Ip.clear();
  // Clearing the address and the connected mark lets the next connection report write to this row
  // again.
  row->Port.clear();
  row->IsConnect = false;
  row->IsServer = false;
}

void TNetworkStatusSetIsServerFace::Apply(TNetworkView& View) {
  if (TNetworkStatusRow* row = View.FindStatusRow(PcID)) row->IsServer = IsServer;
}

void TNetworkStatusClearFace::Apply(TNetworkView& View) { View.StatusRows.clear(); }
void TServerNotConnShowFace::Apply(TNetworkView& View) {
  // A new wait: a key declined in an earlier one is asked about again when met.
  View.ServerNotConnVisible = true;
  View.ServerKeyDeclined.clear();
}
void TServerNotConnHideFace::Apply(TNetworkView& View) {
  View.ServerNotConnVisible = false;
  View.ServerKeyDeclined.clear();
}
// One server is remembered at a time, so a second decline replaces the first.
void TServerKeyDeclinedFace::Apply(TNetworkView& View) { View.ServerKeyDeclined = Shown; }

void TMyPcStatusNetworkModeSetFace::Apply(TNetworkView& View) {
  // The rows are addressed by fixed index, so nothing is written until all of them exist. A face
  // that runs earlier is dropped, not kept for later.
  if (View.MyPcStatus.size() < kMpsRowCount) return;
  TMyPcStatusRow& row = View.MyPcStatus[kMpsNetworkMode];
  // These texts must match what the producer passes; any other value leaves the row unchanged.
  if (NetworkModeShow == "LAN") {
    row.Status = "LAN";
    row.Icon = 5;
  } else if (NetworkModeShow == "Group") {
    row.Status = "Group: " + DetailShow;
    row.Icon = 6;
  } else if (NetworkModeShow == "Connect to pc") {
    row.Status = "Connect to pc: " + DetailShow;
    row.Icon = 7;
  }
}

namespace {

// An icon of -1 keeps the row's present picture. The index is not checked here, so callers test
// HasMyPcRows first.
void SetMyPcRow(TNetworkView& view, int32_t index, const std::string& status, int32_t icon = -1) {
  TMyPcStatusRow& row = view.MyPcStatus[index];
  row.Status = status;
  if (icon >= 0) row.Icon = icon;
}

// Clearing an error leaves the old ErrorPage in place, so the page has meaning only while IsError
// is true.
void SetMyPcError(TNetworkView& view, int32_t index, bool is_error, int32_t page = 0) {
  view.MyPcStatus[index].IsError = is_error;
  if (is_error) view.MyPcStatus[index].ErrorPage = page;
}

bool HasMyPcRows(const TNetworkView& view) { return view.MyPcStatus.size() >= kMpsRowCount; }

}  // namespace

void TMyPcStatusBroadcastDisableFace::Apply(TNetworkView& View) {
  if (!HasMyPcRows(View)) return;
  SetMyPcRow(View, kMpsBroadcastPort, "N/A");
  SetMyPcRow(View, kMpsBroadcastReceive, "N/A", 4);
  // Being disabled is reported as an error with page 0, which keeps it apart from page 1, used
  // when the broadcast port reports an error.
  SetMyPcError(View, kMpsBroadcastReceive, true, 0);
}

void TMyPcStatusBroadcastSetPortFace::Apply(TNetworkView& View) {
  if (!HasMyPcRows(View)) return;
  SetMyPcRow(View, kMpsBroadcastPort, BroadcastPort);
  if (ErrorStr.empty()) {
    SetMyPcRow(View, kMpsBroadcastReceive, "Success", 4);
    SetMyPcError(View, kMpsBroadcastReceive, false);
  } else {
    SetMyPcRow(View, kMpsBroadcastReceive, ErrorStr, 3);
    // The producer's own error text becomes the row's status, and page 1 goes with it.
    SetMyPcError(View, kMpsBroadcastReceive, true, 1);
  }
}

void TMyPcStatusLanSetSocketFace::Apply(TNetworkView& View) {
  if (!HasMyPcRows(View)) return;
  SetMyPcRow(View, kMpsLanIp, LanIp);
  SetMyPcRow(View, kMpsLanPort, LanPort);
  // A new socket starts out as not yet reached, so an earlier "Success" is withdrawn.
  // TMyPcStatusLanSuccessFace has to run after this face, or its result would be overwritten.
  SetMyPcRow(View, kMpsLanAccept, "have not accept any connections from other LAN computers", 2);
  SetMyPcError(View, kMpsLanAccept, true, 2);
}

// Changes the accept row only; the address and port written by the socket face stay.
void TMyPcStatusLanSuccessFace::Apply(TNetworkView& View) {
  if (!HasMyPcRows(View)) return;
  SetMyPcRow(View, kMpsLanAccept, "Success", 4);
  SetMyPcError(View, kMpsLanAccept, false);
}

void TMyPcStatusInternetSetSocketFace::Apply(TNetworkView& View) {
  if (!HasMyPcRows(View)) return;
  SetMyPcRow(View, kMpsInternetIp, InternetIp);
  SetMyPcRow(View, kMpsInternetPort, InternetPort);
  // Resets the accept row as the LAN face does, but with error page 3 instead of 2.
  SetMyPcRow(View, kMpsInternetAccept, "have not accept any connections from other Internet computers", 2);
  SetMyPcError(View, kMpsInternetAccept, true, 3);
}

void TMyPcStatusInternetSuccessFace::Apply(TNetworkView& View) {
  if (!HasMyPcRows(View)) return;
  SetMyPcRow(View, kMpsInternetAccept, "Success", 4);
  SetMyPcError(View, kMpsInternetAccept, false);
}

void TMyPcStatusUpnpServerFace::Apply(TNetworkView& View) {
  if (!HasMyPcRows(View)) return;
  // The control URL is used only when a server exists; otherwise it is ignored, whatever it holds.
  // No icon is passed, so the row's picture stays.
  SetMyPcRow(View, kMpsUpnpServer, IsExist ? "Yes. Control Url: " + ControlUrl : "No.");
}

void TMyPcStatusUpnpPortMapFace::Apply(TNetworkView& View) {
  if (!HasMyPcRows(View)) return;
  SetMyPcRow(View, kMpsUpnpPortMap, IsCompleted ? "Success" : "Failure");
}

// ---- Warning panel ----

void TPlNetworkConnHideInfo::Apply(TNetworkView& View) { HideWarning(View); }

void TPlNetworkNoPcErrorHindeInfo::Apply(TNetworkView& View) {
  if (View.WarningPanel.Page != TNetworkWarningPage::kEdition) HideWarning(View);
}

void TPlNetworkNotPcShowInfo::Apply(TNetworkView& View) {
  // The general message never replaces a warning already on display, whereas the specific errors
  // below overwrite whatever is there.
  if (!View.WarningPanel.Visible) ShowWarning(View, TNetworkWarningPage::kNoPc, "No other computer was found.");
}

void TPlNetworkConnPcError::Apply(TNetworkView& View) {
  // The address and port are also kept on their own, beside the finished message, so they need not
  // be parsed back out of it.
  View.LastErrorDomain = Domain;
  View.LastErrorPort = Port;
  ShowWarning(View, TNetworkWarningPage::kConnPcError, Format("Remote computer \"%s\" cannot connect.", PcShow()));
}

void TPlNetworkConnPcIpError::Apply(TNetworkView& View) {
  View.LastErrorDomain = Domain;
  View.LastErrorPort = Port;
  // Names the address without the port, because only the address had to be resolved.
  ShowWarning(View, TNetworkWarningPage::kConnPcIpError, Format("Can not parse \"%s\" to ip address.", Domain));
}

void TPlNetworkConnPcSecurityNumberError::Apply(TNetworkView& View) {
  View.LastErrorDomain = Domain;
  View.LastErrorPort = Port;
  std::string pattern;
  if (ErrorType == "MySet") {
    pattern = "You set up Security ID Number but %s did not";
  } else if (ErrorType == "OtherSet") {
    pattern = "%s set up Security ID Number but You did not";
  } else {
    // Any type other than the two above ends here, "NotMatch" included.
    pattern = "Your Security ID Number and %s Security ID Number are not matched";
  }
  // PcShow fills the placeholder: "OtherSet" with address "office" and port "5000" reads
  // "office:5000 set up Security ID Number but You did not".
  ShowWarning(View, TNetworkWarningPage::kSecurityError, Format(pattern, PcShow()));
}

void TPlNetworkGroupNotExist::Apply(TNetworkView& View) {
  // Both group errors store the name in this one field, so it holds the group of the latest error.
  View.LastErrorGroupName = GroupName;
  ShowWarning(View, TNetworkWarningPage::kGroupNotExist, Format("Group \"%s\" does not exist.", GroupName));
}

void TPlNetworkGroupPasswordError::Apply(TNetworkView& View) {
  View.LastErrorGroupName = GroupName;
  ShowWarning(View, TNetworkWarningPage::kGroupPasswordError, Format("Group \"%s\" password is incorrect.", GroupName));
}

// Ticks every second under an address error: the page and its message stay.
void TPlNetworkConnRemainInfo::Apply(TNetworkView& View) {
  // The countdown has its own field, so a tick does not overwrite the error message in Text.
  View.WarningPanel.RemainText =
      Format("It will connect again after %s or you can ", core::TimeTypeUtil::getSecondShowStr(ShowTime));
  View.WarningPanel.RemainSecond = ShowTime;
}

void TPlNetworkPcExistNewEditionInfo::Apply(TNetworkView& View) {
  ShowWarning(View, TNetworkWarningPage::kEdition, "A newer version of the program runs on the network.");
  // Newer and older versions share one page, and this flag tells them apart. ShowWarning does not
  // set it, so each of the two faces must.
  View.WarningPanel.IsNewEdition = true;
}

void TPlNetworkPcExistOldEditionInfo::Apply(TNetworkView& View) {
  ShowWarning(View, TNetworkWarningPage::kEdition, "An older version of the program runs on the network.");
  View.WarningPanel.IsNewEdition = false;
}

// ---- Version-mismatch list ----

void TConnEditionAddFace::Apply(TNetworkView& View) {
  auto& rows = View.EditionRows;
  // The address alone identifies a row: a second report under another name keeps the first name.
  if (std::none_of(rows.begin(), rows.end(), [&](const TConnEditionRow& r) { return r.Ip == Ip; }))
    rows.push_back({Ip, PcName});
}

void TConnEditionRemoveFace::Apply(TNetworkView& View) {
  auto& rows = View.EditionRows;
  auto it = std::find_if(rows.begin(), rows.end(), [&](const TConnEditionRow& r) { return r.Ip == Ip; });
  if (it == rows.end()) return;
  rows.erase(it);
  // With no mismatch left, the warning has lost its cause. The page test keeps a different error,
  // shown in the meantime, from being hidden.
  if (rows.empty() && View.WarningPanel.Visible && View.WarningPanel.Page == TNetworkWarningPage::kEdition)
    HideWarning(View);
}

// Empties the list only; unlike removing the last row, it leaves the warning panel as it is.
void TConnEditionClearFace::Apply(TNetworkView& View) { View.EditionRows.clear(); }

}  // namespace stow::ui
