// The network event hooks: layers install and remove their hooks while events arrive.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "network/network_events.h"

namespace stow::network {
namespace {

TEST(NetworkEventHooks, LayersChangeTheirHooksWhileEventsRunAndKeepEachOthers) {
  std::atomic<int> backup_calls{0}, restore_calls{0};
  std::atomic<bool> done{false};
  std::thread events([&] {
    while (!done) {
      NetworkPcEvent::PcOnline("PCEVENT1");
      NetworkPcEvent::PcOffline("PCEVENT1");
    }
  });
  // Two layers install and remove their own members at the same time, ending installed.
  auto layer = [](int rounds, auto change) {
    // Installs on even i and removes on odd i, over rounds + 1 passes. With 400 rounds the last
    // pass is i = 400, which is even, so the layer ends installed; an odd count would end on a
    // removal and fail the asserts below.
    for (int i = 0; i <= rounds; ++i) ChangeNetworkEventHooks([&](NetworkEventHooks& h) { change(h, i % 2 == 0); });
  };
  std::thread backup([&] {
    layer(400, [&](NetworkEventHooks& h, bool on) {
      h.PcOnlineBackup = on ? std::function<void(const std::string&)>([&](const std::string&) { ++backup_calls; })
                            : nullptr;
    });
  });
  std::thread restore([&] {
    layer(400, [&](NetworkEventHooks& h, bool on) {
      h.RestoreDesSetPcOffline =
          on ? std::function<void(const std::string&)>([&](const std::string&) { ++restore_calls; }) : nullptr;
    });
  });
  // The layers finish before done is set, so events keep arriving during their changes. The event
  // thread is joined before the counters are read, or its late calls would blur the difference of
  // one checked at the end.
  backup.join();
  restore.join();
  done = true;
  events.join();

  const NetworkEventHooks hooks = GetNetworkEventHooks();
  ASSERT_TRUE(hooks.PcOnlineBackup) << "the restore layer's change lost the backup layer's hook";
  ASSERT_TRUE(hooks.RestoreDesSetPcOffline) << "the backup layer's change lost the restore layer's hook";
  const int backup_before = backup_calls, restore_before = restore_calls;
  NetworkPcEvent::PcOnline("PCEVENT1");
  NetworkPcEvent::PcOffline("PCEVENT1");
  EXPECT_EQ(backup_calls, backup_before + 1);
  EXPECT_EQ(restore_calls, restore_before + 1);
  // The installed hooks hold references to this test's local counters, so they must be gone before
  // the test returns.
  SetNetworkEventHooks({});
}

}  // namespace
}  // namespace stow::network
