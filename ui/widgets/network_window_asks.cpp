/*
 * Turns the asks queued in NetworkView() into calls of the main window's hooks. A permanent
 * observer empties the queue at each view change, and installing it empties the queue once for
 * asks made earlier.
 */
#include "ui/widgets/network_window_asks.h"

#include <utility>
#include <vector>

#include "faces/network_view.h"
#include "ui/widgets/window_hooks.h"

namespace stow::ui {
namespace {

class TAskObserver : public TNetworkViewObserver {
 public:
  void NetworkViewChanged() override { OpenNetworkWindowAsks(); }
};

}  // namespace

void OpenNetworkWindowAsks() {
  // Taken first: a window opened here may run faces that ask again.
  std::vector<TNetworkWindowAsk> asks = std::exchange(NetworkView().WindowAsks, {});
  TWindowHooks& hooks = WindowHooks();
  // Walks the local list, so a nested call that empties the view's queue cannot disturb this loop.
  for (const TNetworkWindowAsk& a : asks) {
    switch (a.kind) {
      case TNetworkWindowAsk::kGroupNotExist:
        // The ask has already left the queue, so with no hook set it is dropped and not retried.
        if (hooks.ShowJoinGroup) hooks.ShowJoinGroup(TJoinGroupAsk::kNotExist, a.Value1);
        break;
      case TNetworkWindowAsk::kGroupPassword:
        if (hooks.ShowJoinGroup) hooks.ShowJoinGroup(TJoinGroupAsk::kPasswordAgain, a.Value1);
        break;
      case TNetworkWindowAsk::kSecurityID:
        if (hooks.ShowSettings) hooks.ShowSettings(TSettingsAsk::kSecurityID);
        break;
      case TNetworkWindowAsk::kConnPcDnsError:
        if (hooks.ShowConnComputer) hooks.ShowConnComputer(a.Value1, a.Value2);
        break;
    }
  }
}

void InstallNetworkWindowAsks() {
  static TAskObserver* observer = nullptr;
  // A second observer would stay registered for good, so later calls stop here.
  if (observer) return;
  // Lives as long as the program's view.
  observer = new TAskObserver;
  NetworkView().AddObserver(observer);
  OpenNetworkWindowAsks();
}

}  // namespace stow::ui
