#pragma once
// The main window's small network pictures, by the indexes the network views store:
// 0 computer offline, 1 online, 2 server, 3 selected, 4 success, 5 local network,
// 6 not connected, 7 connecting / tried, 8 remote mode, 9 can connect. Main thread only.
#include <QIcon>

#include <cstdint>

namespace stow::ui {

// A null icon for -1 or an index out of range.
QIcon NetworkImage(int32_t index);

}  // namespace stow::ui
