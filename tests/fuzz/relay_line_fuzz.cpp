// One line read from a relay link, at both ends: dispatched through the relay client's
// factories (every notice reaches only recording hooks and a recording contact sink; no
// relay client or server exists, so nothing is sent), through the relay server's factories
// of a link from kLinkPcId (a server with no links, so nothing is passed on), and given to
// the forwarding check directly, alone and as the text a wrapper carries.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/msg_base.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/held_queues.h"
#include "fuzz/own_pc.h"
#include "network/master_contact.h"
#include "network/relay_msgs.h"
#include "network/relay_server.h"

using namespace stow;

namespace {

constexpr char kLinkPcId[] = "LINKPC01";

size_t g_calls = 0;  // hook calls, only so that the hooks do something

void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

void InstallHooks() {
  network::RelayMsgHooks h;
  auto id = [](const std::string&) { ++g_calls; };
  auto id_space = [](const std::string&, int64_t) { ++g_calls; };
  h.AddNetworkDes = id_space;
  h.ReadDesHasBackup = [](const std::string& des) { return des.size() % 2 == 0; };
  h.RemoveNetworkDes = id;
  h.SetNetworkAvailableSpace = id_space;
  h.RestoreDesAddNetwork = id;
  h.RestoreDesRemoveNetwork = id;
  h.RestoreItemAddNetwork = [](const network::TRestoreAddParams&) { ++g_calls; };
  h.RestoreItemRemoveNetwork = [](const std::string&, const std::string&, const std::string&) { ++g_calls; };
  h.CloudAddBackup = [](const network::TCloudAddBackupParams&) { ++g_calls; };
  h.CloudRemoveBackup = [](const std::string&, const std::string&, const std::string&) { ++g_calls; };
  h.AddBackConnBackup = id;
  h.BackupBackConnBusy = id;
  h.BackupBackConnError = id;
  h.AddBackConnRestore = id;
  h.RestoreBackConnBusy = id;
  h.RestoreBackConnError = id;
  network::SetRelayMsgHooks(std::move(h));
  // A contact job is for a named computer; one without a name would contact nobody.
  network::SetRelayContactSink([](std::unique_ptr<network::TMasterSendInfo> job) {
    auto* conn = dynamic_cast<network::TMasterSendConnInfo*>(job.get());
    if (!conn || conn->PcID.empty()) Fail("contact job without a computer", job ? job->getClassName() : "null");
  });
}

// What passes the check must be one envelope line whose notice, read as the receivers
// read it, names no sender but the link's client.
void CheckForward(const std::string& text) {
  const std::string link = kLinkPcId;
  std::string own = network::RelayForwardLine(text, nullptr);
  std::string line = network::RelayForwardLine(text, &link);
  for (const std::string* out : {&own, &line}) {
    if (out->find_first_of("\r\n") != std::string::npos) Fail("forwarded text holds a line break", *out);
  }
  if (line.empty()) return;
  if (own != line) Fail("a checked text changed on the way", line);
  core::TMsgInfo info;
  info.SetMsg(line);
  network::TPcMsgBase named;
  named.SetMsgStr(info.MsgStr);
  if (!named.PcID.empty() && named.PcID != link) Fail("forwarded a notice naming another sender", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    fuzz::ScratchDir();
    InstallHooks();
    return true;
  }();
  (void)ready;
  static network::TMyServer server;  // never master, never linked
  fuzz::FreshPeerTable();
  // What the notices queue for the screen and the state file is dropped.
  static fuzz::HeldQueues queues;
  const std::string line(reinterpret_cast<const char*>(data), size);

  // The receive threads drop a notice that throws and go on; so does this.
  core::TMsgFactoryList client_list;
  network::AddClientMsgFactories(client_list, nullptr);
  try {
    client_list.DispatchMsg(line);
  } catch (const std::exception&) {
  }
  core::TMsgFactoryList server_list;
  network::AddServerMsgFactories(server_list, &server, kLinkPcId);
  try {
    server_list.DispatchMsg(line);
  } catch (const std::exception&) {
  }

  CheckForward(line);
  network::TSendClientMsg wrapper;
  wrapper.SetMsg(line);
  if (!wrapper.SendMsgStr.empty()) CheckForward(wrapper.SendMsgStr);
  queues.faces.Drain(false);
  queues.xmls.Drain(false);
  return 0;
}
