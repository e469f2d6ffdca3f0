/*
 * Holds the display state of the network windows as plain data and turns parts of it into menu
 * entries, cell texts and picture numbers. Code that changes the fields calls Changed()
 * afterwards, which tells the observers to read the view again; the other methods here change data
 * without notifying. The login server list keeps its entries sorted by section at insertion, so
 * readers can take them in stored order.
 */
#include "faces/network_view.h"

#include <algorithm>

namespace stow::ui {

std::vector<std::string> TNetworkView::MenuEntries(const std::string& Type) const {
  std::vector<std::string> entries = Type == "Group" ? MenuGroups : Type == "ConnPc" ? MenuConnToPcs : std::vector<std::string>();
  // The mark is added only to its own section: with groups A and B and mark C of type "Group", the
  // result is A, B, C, while the "ConnPc" list stays without C.
  if (MenuMarkedType == Type && !MenuMarked.empty() && std::find(entries.begin(), entries.end(), MenuMarked) == entries.end())
    entries.push_back(MenuMarked);
  return entries;
}

void TLoginServerList::AddIpToFace(const std::string& IpStr, const std::string& CloudName, bool IsAuto) {
  const std::string caption = CloudName.empty() ? IpStr : CloudName;
  // Duplicates are judged by caption, not address, so two addresses with the same cloud name give
  // one entry, the first.
  bool shown = std::any_of(Entries.begin(), Entries.end(), [&](const TLoginServerEntry& e) { return e.Caption == caption; });
  if (!shown) {
    TLoginServerEntry entry{IpStr, caption, IsAuto, !CloudName.empty()};
    // Sections: named servers found on the LAN; then named typed-in ones; then everything
    // still without a name, at the end.
    auto at = Entries.end();
    // With named LAN server A, named typed-in B and an unnamed address stored, a new LAN server
    // goes to index 1, a new typed-in one to index 2, and an unnamed one to the end.
    if (!CloudName.empty()) {
      auto first_section_end = std::find_if(Entries.begin(), Entries.end(),
                                            [](const TLoginServerEntry& e) { return !(e.IsAuto && e.Enabled); });
      at = IsAuto ? first_section_end
                  : std::find_if(first_section_end, Entries.end(), [](const TLoginServerEntry& e) { return !e.Enabled; });
    }
    Entries.insert(at, entry);
  }
  // Runs even when no entry was added, so a known server can still fill an empty button.
  if (ButtonIp.empty() && ButtonName.empty() && !CloudName.empty()) {
    ButtonIp = IpStr;
    ButtonName = CloudName;
  }
}

void TLoginServerList::ShowIpButton(const std::string& IpStr, const std::string& CloudName) {
  ButtonIp = IpStr;
  ButtonName = CloudName;
}

void TLoginServerList::RemoveIpFromFace(const std::string& IpStr) {
  for (auto it = Entries.rbegin(); it != Entries.rend(); ++it) {
    if (it->Hint == IpStr) {
      // A reverse iterator's base() is one element further on, so it is advanced first to get the
      // forward iterator of this same entry. Erasing invalidates the iterators, hence the
      // immediate return.
      Entries.erase(std::next(it).base());
      return;
    }
  }
}

void TLoginServerList::RemoveInputIpFromFace(const std::string& IpStr) {
  for (auto it = Entries.rbegin(); it != Entries.rend(); ++it) {
    // A named entry with the same address is passed over and stays.
    if (!it->Enabled && it->Hint == IpStr) {
      Entries.erase(std::next(it).base());
      return;
    }
  }
}

std::vector<std::string> TLoginServerList::ReadIpList() const {
  std::vector<std::string> list;
  for (const auto& e : Entries) list.push_back(e.Hint);
  return list;
}

std::string NetworkStatusText(const TNetworkStatusRow& Row, bool IsRoot, int32_t Column) {
  switch (Column) {
    case kNsComputerName: return IsRoot ? Row.PcName : std::string();
    case kNsIp: return Row.Ip;
    case kNsPort: return Row.Port;
    case kNsMode:
      if (Row.Ip.empty()) return {};
      return Row.IsLanConn ? "LAN" : "Internet";
    case kNsCanConnect:
      // A connected row says "Yes" even without an address; "No" needs an address that was tried.
      if (Row.IsConnect) return "Yes";
      return Row.Ip.empty() ? "" : "No";
    case kNsStatus:
      if (!IsRoot) return {};
      if (Row.IsServer) return "Server";
      return Row.IsOnline ? "Online" : "Offline";
    default: return {};
  }
}

int32_t NetworkStatusImage(const TNetworkStatusRow& Row, bool IsRoot, int32_t Column) {
  if (Column == kNsComputerName && IsRoot) {
    if (Row.IsServer) return 2;
    return Row.IsOnline ? 1 : 0;
  }
  if (Column == kNsCanConnect) {
    if (Row.IsConnect) return 9;
    if (!Row.Ip.empty()) return 7;
  }
  return -1;
}

std::vector<TMyPcStatusRow> MyPcStatusStartRows() {
  // The order must match TMyPcStatusRowIndex: index 5, "LAN IP", is kMpsLanIp. A missing caption
  // would leave a null pointer, which must not be assigned to a string.
  static const char* const kCaptions[kMpsRowCount] = {
      "Network Connections", "", "Broadcast Port ( UDP )", "Broadcast Revceive", "", "LAN IP", "LAN Port ( TCP )",
      "LAN Socket Accept", "", "Internet IP", "Internet Port ( TCP )", "nternet Socket Accept", "", "Upnp Route",
      "Upnp Port Mapping"};
  std::vector<TMyPcStatusRow> rows(kMpsRowCount);
  for (int32_t i = 0; i < kMpsRowCount; ++i) rows[i].Caption = kCaptions[i];
  return rows;
}

const char* MyPcStatusHint(int32_t Page) {
  static const char* const kHints[kMyPcStatusHintCount] = {
      "Broadcast message only for LAN network connections to search LAN computers",
      "Broadcast port is occupied by other application.",
      "If other LAN computers cannot connect to your computers, please check your firewall. ",
      "If other Internet computers cannot connect to your computers, please make sure your router internet port number "
      "is mapping to your computer port number"};
  if (Page < 0 || Page >= kMyPcStatusHintCount) return "";
  return kHints[Page];
}

// Searches root rows only, not their Children. The pointer is good only until StatusRows is
// resized or replaced, as Reset() does.
TNetworkStatusRow* TNetworkView::FindStatusRow(const std::string& pc_id) {
  for (auto& row : StatusRows)
    if (row.PcID == pc_id) return &row;
  return nullptr;
}

void TNetworkView::Reset() {
  // The assignment below overwrites every field, registrations included, so both kinds are saved
  // first and put back.
  TNetworkViewObserver* observer = Observer;
  std::vector<TNetworkViewObserver*> observers = observers_;
  *this = TNetworkView();
  Observer = observer;
  observers_ = std::move(observers);
}

void TNetworkView::AskWindow(TNetworkWindowAsk Ask) {
  constexpr size_t kKept = 8;
  // The ninth request pushes out the oldest, which keeps the list bounded when nothing takes
  // requests.
  if (WindowAsks.size() >= kKept) WindowAsks.erase(WindowAsks.begin());
  WindowAsks.push_back(std::move(Ask));
}

void TNetworkView::AddObserver(TNetworkViewObserver* o) {
  if (o && std::find(observers_.begin(), observers_.end(), o) == observers_.end()) observers_.push_back(o);
}

void TNetworkView::RemoveObserver(TNetworkViewObserver* o) { std::erase(observers_, o); }

void TNetworkView::Changed() {
  if (Observer) Observer->NetworkViewChanged();
  // A copy: an observer may remove itself while told.
  const std::vector<TNetworkViewObserver*> observers = observers_;
  // Checking the live list skips an observer that an earlier one removed during this round, since
  // it may already be destroyed. One added meanwhile is first told at the next change.
  for (TNetworkViewObserver* o : observers)
    if (std::find(observers_.begin(), observers_.end(), o) != observers_.end()) o->NetworkViewChanged();
}

TNetworkView& NetworkView() {
  // Built on the first call and kept until the program exits, so the reference can be held.
  static TNetworkView view;
  return view;
}

}  // namespace stow::ui
