/*
 * Gathers the network, backup and restore state into text and has a background thread write it to
 * a file again and again until stopped. Each snapshot reads the live objects, except for announced
 * restore items, which a wrapped relay hook collects in a locked set as they pass. Stopping ends
 * the thread first and then takes the hook out. Start and stop share the writer pointer without a
 * lock, so they must not overlap.
 */
#include "apps/network_status_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "backup/backup_model.h"
#include "core/debug_thread.h"
#include "core/shared_helpers.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "network/relay_client.h"
#include "network/relay_msgs.h"
#include "network/relay_server.h"
#include "network/search_master.h"
#include "platform/line_budget.h"

namespace stow::apps {

namespace {

std::string Join(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

// Stored items announced to this computer, noted on their way to the restore side.
std::mutex g_restore_mu;
// Entries are never removed, so the list covers the whole life of the process; the set drops
// repeated announcements and keeps the output sorted.
std::set<std::string> g_restore_items;

void NoteRestoreItem(const network::TRestoreAddParams& params) {
  std::lock_guard<std::mutex> lock(g_restore_mu);
  g_restore_items.insert(params.OwnerID + ":" + params.BackupPath);
}

// The relay hook while the status file is written: notes the item, then hands it on to the
// hook that was there before. Its type tells it apart when it is taken out again.
struct TNoteRestoreItemHook {
  std::function<void(const network::TRestoreAddParams&)> Next;
  void operator()(const network::TRestoreAddParams& params) const {
    NoteRestoreItem(params);
    if (Next) Next(params);
  }
};

std::string RestoreItems() {
  std::lock_guard<std::mutex> lock(g_restore_mu);
  return Join(std::vector<std::string>(g_restore_items.begin(), g_restore_items.end()));
}

std::function<std::string()> g_extra_lines;

// Runs on the writer thread. A network object that does not exist leaves its lines out, so a
// reader must expect missing names; an exception gives up the whole snapshot and the previous file
// stays.
std::string StatusText() {
  using namespace network;
  std::string s;
  auto line = [&s](const char* name, const std::string& value) { s += std::string(name) + "=" + value + "\n"; };
  if (PcInfo) {
    char start[40];
    // Seventeen significant digits let a reader get back exactly the same double.
    std::snprintf(start, sizeof start, "%.17g", PcInfo->StartTime);
    line("pc", PcInfo->PcID.get());
    line("lan", PcInfo->LanIp.get() + ":" + PcInfo->LanPort.get());
    line("internet", PcInfo->InternetIp.get() + ":" + PcInfo->InternetPort.get());
    line("start", start);
    line("ran", std::to_string(PcInfo->RanNum));
  }
  if (MySearchMasterHandler) {
    line("cycles", std::to_string(MySearchMasterHandler->getCycleCount()));
    line("connecting", MySearchMasterHandler->getIsRun() ? "1" : "0");
  }
  if (MyServer) {
    line("master", MyServer->getIsBeServer() ? "1" : "0");
    line("clients", std::to_string(MyServer->getClientCount()));
  }
  if (MyClient) {
    line("linked", MyClient->getIsConnServer() ? "1" : "0");
    line("server", MyClient->ServerPcID.get());
  }
  std::vector<std::string> known = MyNetPcInfoReadUtil::ReadActivatePcList(), online, unreachable;
  // Online and unreachable are filled in this order, so they come out sorted too. Their tests are
  // independent: a computer can be in both or neither.
  std::sort(known.begin(), known.end());
  for (const std::string& pc : known) {
    if (MyNetPcInfoReadUtil::ReadIsOnline(pc)) online.push_back(pc);
    if (!MyNetPcInfoReadUtil::ReadIsCanConnectTo(pc)) unreachable.push_back(pc);
  }
  line("known", Join(known));
  line("online", Join(online));
  line("unreachable", Join(unreachable));
  std::vector<std::string> done, todo;
  for (const std::string& des : backup::DesItemInfoReadUtil::ReadNetworkDesList()) {
    std::set<std::string> unfinished;
    for (const auto& key : backup::BackupItemInfoReadUtil::ReadPcOnline(core::NetworkDesItemUtil::getPcID(des)))
      if (key->DesItem == des) unfinished.insert(key->BackupPath);
    for (const std::string& path : backup::DesItemInfoReadUtil::ReadBackupList(des))
      (unfinished.count(path) ? todo : done).push_back(path);
  }
  line("backup_done", Join(done));
  line("backup_todo", Join(todo));
  line("restore_items", RestoreItems());
  line("line_budget_peak", std::to_string(platform::UnprovenLines().Peak()));
  if (g_extra_lines) s += g_extra_lines();
  return s;
}

// Replaced whole, so a reader never sees half a file.
void WriteWhole(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "w");
  if (!f) return;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose writes out what is still buffered, so a full disk may show only here. It is tested
  // first so that the file is closed even after a short write.
  if (std::fclose(f) == 0 && ok) std::rename(temp.c_str(), path.c_str());
}

class TNetworkStatusFileThread : public core::TDebugThread {
 public:
  explicit TNetworkStatusFileThread(std::string path) : TDebugThread("TNetworkStatusFileThread"), path_(std::move(path)) {}
  // The thread must end here, while path_ and this class's Execute still exist; the base
  // destructor would be too late.
  ~TNetworkStatusFileThread() override { StopAndWait(); }

 protected:
  void Execute() override {
    do {
      try {
        WriteWhole(path_, StatusText());
      } catch (...) {
      }
    } while (SleepUnlessTerminated(200));
  }

 private:
  std::string path_;
};

std::unique_ptr<TNetworkStatusFileThread> g_writer;

}  // namespace

void SetStatusFileExtraLines(std::function<std::string()> lines) { g_extra_lines = std::move(lines); }

void StartNetworkStatusFile() {
  const char* path = std::getenv("STOWHAVEN_STATUS_FILE");
  if (!path || !*path || g_writer) return;
  network::RelayMsgHooks hooks = network::GetRelayMsgHooks();
  hooks.RestoreItemAddNetwork = TNoteRestoreItemHook{std::move(hooks.RestoreItemAddNetwork)};
  network::SetRelayMsgHooks(std::move(hooks));
  g_writer = std::make_unique<TNetworkStatusFileThread>(path);
  g_writer->Start();
}

void StopNetworkStatusFile() {
  if (!g_writer) return;
  g_writer.reset();
  network::RelayMsgHooks hooks = network::GetRelayMsgHooks();
  // Only our own hook is taken out; one that replaced it meanwhile stays.
  if (auto* installed = hooks.RestoreItemAddNetwork.target<TNoteRestoreItemHook>()) {
    // The assignment copies Next before it frees the old target; installed points into that target
    // and must not be used afterwards.
    hooks.RestoreItemAddNetwork = installed->Next;
    network::SetRelayMsgHooks(std::move(hooks));
  }
}

// Each wrapper holds a copy of the step it found, so a step assigned later would replace the
// wrapper and drop the status file.
void AddStatusFileSteps(core::TStowhavenSteps& steps) {
  steps.StartSearchMaster = [start = steps.StartSearchMaster] {
    if (start) start();
    StartNetworkStatusFile();
  };
  steps.StopNetworkThreads = [stop = steps.StopNetworkThreads] {
    // The snapshot reads the network objects, so its thread must be gone first.
    StopNetworkStatusFile();
    if (stop) stop();
  };
}

}  // namespace stow::apps
