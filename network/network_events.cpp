/*
 * Passes a computer's online and offline events on to the hooks that other layers have filled in.
 * Each event function builds a short-lived object, which takes one copy of the shared hooks and
 * calls them one after another on the caller's thread. The mutex guards only the stored set and is
 * not held while the hooks of an event run.
 */
#include "network/network_events.h"

#include <mutex>

#include "network/pc_info.h"

namespace stow::network {

namespace {
std::mutex g_event_hooks_mu;
NetworkEventHooks g_event_hooks;

// The two packs are deduced separately, from the hook and from the arguments, so a plain
// std::string fits a hook that takes a const reference.
template <class... Args, class... Given>
void Call(const std::function<void(Args...)>& hook, Given&&... args) {
  if (hook) hook(std::forward<Given>(args)...);
}
}  // namespace

void SetNetworkEventHooks(NetworkEventHooks hooks) {
  std::lock_guard<std::mutex> lock(g_event_hooks_mu);
  g_event_hooks = std::move(hooks);
}
NetworkEventHooks GetNetworkEventHooks() {
  std::lock_guard<std::mutex> lock(g_event_hooks_mu);
  return g_event_hooks;
}
// The change runs with the lock held, so it must not call the get or set function above: the mutex
// is not recursive and the thread would block on itself.
void ChangeNetworkEventHooks(const std::function<void(NetworkEventHooks&)>& change) {
  std::lock_guard<std::mutex> lock(g_event_hooks_mu);
  change(g_event_hooks);
}

namespace {

// The event objects live for one call; none remembers anything between events.
class TNetworkPcEventBase {
 public:
  explicit TNetworkPcEventBase(std::string pc_id) : PcID(std::move(pc_id)) {}

 protected:
  std::string PcID;
};

// Adding a computer has no reaction.
class TNetworkPcAddEvent : public TNetworkPcEventBase {
 public:
  using TNetworkPcEventBase::TNetworkPcEventBase;
  void Update() {}
};

class TNetworkPcOnlineEvent : public TNetworkPcEventBase {
 public:
  using TNetworkPcEventBase::TNetworkPcEventBase;
  void SetAccount(const std::string& account) { Account = account; }
  void Update() {
    // Because this is a copy, a hook may itself replace the hooks; the rest of this event still
    // uses the old set.
    const NetworkEventHooks hooks = GetNetworkEventHooks();
    Call(hooks.SetDesPcIsOnline, PcID, true);
    Call(hooks.PcOnlineBackup, PcID);
    // This computer's own announcement comes back through the relay: local backups resume.
    if (PcInfo && PcID == PcInfo->PcID.get()) Call(hooks.LocalOnlineBackup);
    Call(hooks.RestoreSetPcOnline, PcID, true);
    Call(hooks.CheckPcOnlineRestore, PcID);
    // The choice depends on the hook alone: an event raised without an account also comes here
    // when the hook is set, and passes an empty account.
    if (hooks.CloudPcOnlineAccount)
      hooks.CloudPcOnlineAccount(PcID, Account);
    else
      Call(hooks.CloudPcOnline, PcID);
  }

 private:
  std::string Account;
};

class TNetworkPcOfflineEvent : public TNetworkPcEventBase {
 public:
  using TNetworkPcEventBase::TNetworkPcEventBase;
  void Update() {
    const NetworkEventHooks hooks = GetNetworkEventHooks();
    Call(hooks.SetDesPcIsOnline, PcID, false);
    Call(hooks.RestoreSetPcOnline, PcID, false);
    Call(hooks.RestoreDesSetPcOffline, PcID);
  }
};

}  // namespace

namespace NetworkPcEvent {
void AddPc(const std::string& PcID) { TNetworkPcAddEvent(PcID).Update(); }
void PcOnline(const std::string& PcID) { TNetworkPcOnlineEvent(PcID).Update(); }
void PcOnline(const std::string& PcID, const std::string& Account) {
  TNetworkPcOnlineEvent event(PcID);
  event.SetAccount(Account);
  event.Update();
}
void PcOffline(const std::string& PcID) { TNetworkPcOfflineEvent(PcID).Update(); }
}  // namespace NetworkPcEvent

}  // namespace stow::network
