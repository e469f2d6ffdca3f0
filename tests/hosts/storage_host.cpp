// A storage computer for two-process tests and benchmarks: the storage service of the
// program built from the libraries, with its own data folder and port, one registered
// storage folder, and a peer model that knows the computers named on the command line.
//
//   storage_host --data DIR --cloud FOLDER --pc-id ID [--port N]
//                [--peer ID=IP:PORT]... [--key ID=KEY]... [--account ID=NAME]...
//                [--server-key KEY]... [--item ID=VERSION=PATH]... [--lines FILE]
//
// Listens on loopback only (unless STOWHAVEN_BIND_ADDRESS says otherwise) and prints
// "READY <port>" once connections are accepted. Commands on standard input, one a line:
// "backconn <id>" / "backconn-restore <id>" (computer <id> asked through the relay to be
// connected back for a backup / a restore), "quit". End of input also quits. The relay
// notices the service would send are printed instead: "bbcb <id>" / "rbcb <id>" (busy),
// "bbce <id>" / "rbce <id>" (connecting back failed).
// --key pins the key (fingerprint) a computer is known by: owners reach their stored data
// only with it (a computer is its key). --account seeds the account that a computer
// announced (known computers, or owners known only by their account): a computer of the
// owner's account (by its key) may then read its backups. --server-key names the key of a
// server of the cloud: dialogues with it without an owner (server copies) are served;
// without the option every such dialogue is refused. --item registers a stored item of
// owner ID with that version (0: unknown) in the storage folder, as a saved state would.
// With --lines, every line the service reads is appended to FILE as
// "<thread id> <line>" (thread ids tell the connections apart).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "network/socket_util.h"
#include "network/tcp_conn.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "restore/preview/preview_util.h"
#include "restore/workers/preview_request.h"
#include "storage/cloud_file_handler.h"
#include "storage/cloud_registry.h"
#ifdef STOW_HOST_THUMBNAILS
#include "platform/image/thumbnail.h"
#endif

namespace {

using namespace stow;

std::mutex g_out_mu;
FILE* g_lines = nullptr;

void Say(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_out_mu);
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void LogLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_out_mu);
  if (!g_lines) return;
  std::string shown = line.substr(0, 400);
  std::fprintf(g_lines, "%u %s\n", platform::CurrentThreadId(), shown.c_str());
  std::fflush(g_lines);
}

struct Peer {
  std::string id, ip, port;
};

int Usage() {
  std::fprintf(stderr,
               "usage: storage_host --data DIR --cloud FOLDER --pc-id ID [--port N] [--peer ID=IP:PORT]... "
               "[--key ID=KEY]... [--account ID=NAME]... [--server-key KEY]... [--item ID=VERSION=PATH]... "
               "[--lines FILE]\n");
  return 2;
}

// A free loopback port, or 0.
int PickPort() {
  platform::TcpListener probe;
  if (!probe.Listen(core::Settings().bind_address, 0)) return 0;
  int port = probe.port();
  probe.Close();
  return port;
}

}  // namespace

int main(int argc, char** argv) {
  // As the server program does.
  stow::platform::ReturnFreedMemoryPromptly();
  std::string data, cloud, pc_id, lines;
  int port = 0;
  std::vector<Peer> peers;
  std::vector<std::pair<std::string, std::string>> accounts;
  std::vector<std::string> server_keys;
  std::vector<std::pair<std::string, std::string>> keys;
  struct Item {
    std::string owner, path;
    int64_t version;
  };
  std::vector<Item> items;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--data") data = next();
    else if (a == "--cloud") cloud = next();
    else if (a == "--pc-id") pc_id = next();
    else if (a == "--port") port = std::atoi(next().c_str());
    else if (a == "--lines") lines = next();
    else if (a == "--server-key") {
      std::string v = next();
      if (v.empty()) return Usage();
      server_keys.push_back(v);
    }
    else if (a == "--key") {
      std::string v = next();
      size_t eq = v.find('=');
      if (eq == std::string::npos) return Usage();
      keys.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    }
    else if (a == "--item") {
      std::string v = next();
      size_t eq = v.find('='), eq2 = eq == std::string::npos ? eq : v.find('=', eq + 1);
      if (eq2 == std::string::npos) return Usage();
      items.push_back({v.substr(0, eq), v.substr(eq2 + 1), std::atoll(v.substr(eq + 1, eq2 - eq - 1).c_str())});
    }
    else if (a == "--account") {
      std::string v = next();
      size_t eq = v.find('=');
      if (eq == std::string::npos) return Usage();
      accounts.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (a == "--peer") {
      std::string v = next();
      size_t eq = v.find('='), colon = v.rfind(':');
      if (eq == std::string::npos || colon == std::string::npos || colon < eq) return Usage();
      peers.push_back({v.substr(0, eq), v.substr(eq + 1, colon - eq - 1), v.substr(colon + 1)});
    } else {
      return Usage();
    }
  }
  if (data.empty() || cloud.empty() || pc_id.empty()) return Usage();

  std::filesystem::create_directories(data + "/Log");
  std::filesystem::create_directories(cloud);
  ::setenv("STOWHAVEN_DATA_DIR", data.c_str(), 1);
  ::setenv("STOWHAVEN_WEB_ROOT", "", 1);
  ::setenv("STOWHAVEN_UPNP", "off", 1);
  if (!std::getenv("STOWHAVEN_BIND_ADDRESS")) ::setenv("STOWHAVEN_BIND_ADDRESS", "127.0.0.1", 1);
  core::ReloadSettings();

  if (!lines.empty()) {
    g_lines = std::fopen(lines.c_str(), "a");
    network::SetReceiveLogHook(&LogLine);
    network::IsMarkReceive = true;
  }

  network::CreatePcInfo();
  network::PcInfo->SetPcInfo(pc_id, "storage-" + pc_id);
  for (const Peer& p : peers) {
    network::TNetPcAddInfo add(p.id);
    add.SetPcName("peer-" + p.id);
    add.Update();
    network::TNetPcSocketInfo socket(p.id);
    socket.SetSocket(p.ip, p.port);
    socket.SetIsLanConn(true);
    socket.Update();
    network::TNetPcOnlineInfo(p.id).Update();
  }

  for (const auto& [id, key] : keys) network::TNetPcPinKeyInfo(id).Update(key);

  for (const auto& [id, account] : accounts) {
    network::TNetPcAddInfo add(id);
    add.SetPcName("peer-" + id);
    add.Update();
    network::TNetPcSetAccountInfo set(id);
    set.SetAccount(account);
    set.Update();
  }

  storage::CreateMyCloudInfo();
  storage::TCloudPathAddInfo(cloud).Update();
  for (const Item& item : items) {
    storage::TCloudBackupPathAddInfo add(cloud);
    add.SetBackupPath(item.path, item.owner);
    add.SetItemVersion(item.version);
    add.Update();
  }
  storage::MyCloudFileHandler = new storage::TMyCloudFileHandler;
  // The preview answers, built as the client's storage side builds them.
#ifdef STOW_HOST_THUMBNAILS
  restore::preview::MyPictureUtil::SetPreviewPictureBuilder(platform::image::MakePreviewThumbnail);
#endif
  restore::InstallCloudPreviewHooks();
  storage::CloudBackConnHooks hooks;
  hooks.BackupConnBusy = [](const std::string& id) { Say("bbcb " + id); };
  hooks.BackupConnError = [](const std::string& id) { Say("bbce " + id); };
  hooks.RestoreConnBusy = [](const std::string& id) { Say("rbcb " + id); };
  hooks.RestoreConnError = [](const std::string& id) { Say("rbce " + id); };
  storage::SetCloudBackConnHooks(hooks);
  if (!server_keys.empty()) {
    storage::CloudAccessUtil::SetServerCopyRule([server_keys](const std::string& key) {
      return std::find(server_keys.begin(), server_keys.end(), key) != server_keys.end();
    });
  }
  network::AcceptDispatch::SetHandler(network::ConnType::kCloudFileRequest,
                                      [](std::unique_ptr<platform::TcpSocket> socket) {
                                        storage::MyCloudFileHandler->ReceiveConn(std::move(socket));
                                      });

  auto* listener = new network::TMyListener;
  bool listening = false;
  // A port given again after a restart may still be held for a moment.
  for (int attempt = 0; attempt < 50 && !listening; ++attempt) {
    int p = port > 0 ? port : PickPort();
    if (p > 0 && listener->StartListenLan(p)) {
      port = p;
      listening = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (!listening) {
    std::fprintf(stderr, "storage_host: cannot listen\n");
    return 1;
  }
  Say("READY " + std::to_string(port));

  std::string command;
  while (std::getline(std::cin, command)) {
    if (command == "quit") break;
    if (command.rfind("backconn ", 0) == 0) storage::MyCloudFileHandler->ReceiveBackConnBackup(command.substr(9));
    if (command.rfind("backconn-restore ", 0) == 0)
      storage::MyCloudFileHandler->ReceiveBackConnRestore(command.substr(17));
  }

  listener->StopListen();
  listener->StopRun();
  delete listener;
  storage::MyCloudFileHandler->StopRun();
  storage::CloudAccessUtil::SetServerCopyRule(nullptr);
  network::AcceptDispatch::ClearHandlers();
  delete storage::MyCloudFileHandler;
  storage::MyCloudFileHandler = nullptr;
  storage::FreeMyCloudInfo();
  network::FreePcInfo();
  if (g_lines) {
    network::IsMarkReceive = false;
    std::lock_guard<std::mutex> lock(g_out_mu);
    std::fclose(g_lines);
    g_lines = nullptr;
  }
  return 0;
}
