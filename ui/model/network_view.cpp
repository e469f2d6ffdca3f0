/*
 * Holds the display state that the network faces edit and the widgets read, together with the
 * ordering rules of the login server menu. Callers obtain the one instance from NetworkView(),
 * change its fields and then call Changed, which passes the news to the observer if one is
 * registered.
 */
#include "ui/model/network_view.h"

#include <algorithm>

namespace stow::ui {

void TLoginServerList::AddIpToFace(const std::string& IpStr, const std::string& CloudName, bool IsAuto) {
  const std::string caption = CloudName.empty() ? IpStr : CloudName;
  bool shown = std::any_of(Entries.begin(), Entries.end(), [&](const TLoginServerEntry& e) { return e.Caption == caption; });
  if (!shown) {
    TLoginServerEntry entry{IpStr, caption, IsAuto, !CloudName.empty()};
    // Sections: named servers found on the LAN; then named typed-in ones; then everything
    // still without a name, at the end.
    auto at = Entries.end();
    if (!CloudName.empty()) {
      auto first_section_end = std::find_if(Entries.begin(), Entries.end(),
                                            [](const TLoginServerEntry& e) { return !(e.IsAuto && e.Enabled); });
      at = IsAuto ? first_section_end
                  : std::find_if(first_section_end, Entries.end(), [](const TLoginServerEntry& e) { return !e.Enabled; });
    }
    Entries.insert(at, entry);
  }
  // Runs even when the caption was already listed, so an empty button can still be filled. Once
  // set, it is not replaced here.
  if (ButtonIp.empty() && ButtonName.empty() && !CloudName.empty()) {
    ButtonIp = IpStr;
    ButtonName = CloudName;
  }
}

void TLoginServerList::RemoveIpFromFace(const std::string& IpStr) {
  for (auto it = Entries.rbegin(); it != Entries.rend(); ++it) {
    if (it->Hint == IpStr) {
      // A reverse iterator's base() points one element past it, so stepping on first yields the
      // forward iterator to this very entry.
      Entries.erase(std::next(it).base());
      return;
    }
  }
}

void TLoginServerList::RemoveInputIpFromFace(const std::string& IpStr) {
  for (auto it = Entries.rbegin(); it != Entries.rend(); ++it) {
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

// The pointer goes into StatusRows and is invalid once a row is added or the list is cleared.
TNetworkStatusRow* TNetworkView::FindStatusRow(const std::string& pc_id) {
  for (auto& row : StatusRows)
    if (row.PcID == pc_id) return &row;
  return nullptr;
}

void TNetworkView::Reset() {
  // Assigning a fresh view would also null the observer, hence the saved copy.
  TNetworkViewObserver* observer = Observer;
  *this = TNetworkView();
  Observer = observer;
}

void TNetworkView::Changed() {
  if (Observer) Observer->NetworkViewChanged();
}

TNetworkView& NetworkView() {
  static TNetworkView view;
  return view;
}

}  // namespace stow::ui
