// A client computer for scenario scripts: the client program's layers built from the
// libraries and run headless as the program runs them, driven by one command a line on
// standard input instead of its windows. Each command calls the operations the window in
// question calls and answers with exactly one line beginning "= "; events of the running
// client (message boxes, relay notices of interest) are lines beginning "* ".
//
// Settings come from the environment as for the program (STOWHAVEN_DATA_DIR, _BIND_ADDRESS,
// _LOCAL_IP, _BROADCAST, _UDP_PORT, _TIME_SCALE, _STATUS_FILE, ...) and from the settings
// window's section of the settings file (the security id; see security-id below).
//
// Message boxes are answered as without a display (No), except the question at a first
// meeting with a server: it is answered Yes when the key it shows is one of those in the file
// that CLIENT_HOST_SERVER_KEYS names (one fingerprint a line, spaces ignored, read at each
// question), as a person accepts the key the server's administrator gave.
//
// Commands (waits are bounded by their SECONDS):
//   whoami                                   "= pc <computer id>"
//   copy-count                               the copy count this computer shows:
//                                            "= copy-count N"
//   signup HOST PORT ACCOUNT PASSWORD        "= signup <result>" (AccountSignupApi::ResultText;
//                                            TooMany is followed by the minutes to wait)
//   login HOST PORT CLOUD ACCOUNT PASSWORD   "= login started" (the login window's "Log In";
//                                            CLOUD "-": the window knows no cloud name)
//   wait-login SECONDS [NOT_ID]              "= login OK <server id>" once logged in and
//                                            linked (to a server other than NOT_ID), else
//                                            "= login FAIL <last warning or timeout>"
//   mark-login                               the login as it stands counts as the last one
//                                            asked for: a later wait-login waits for the
//                                            next network cycle's login (the client's own
//                                            login again): "= login marked"
//   backup PATH [PASSWORD]                   adds PATH as a network item on the linked
//                                            server's storage folder (enciphered with
//                                            PASSWORD) and starts it: "= backup started <des>"
//   backup-local PATH DES [PASSWORD]         adds the folder DES as a local destination (the
//                                            backup page's "Add Local Destination"), PATH as an
//                                            item on it, and starts it: "= backup started DES"
//   backup-at PC_ID PATH [PASSWORD]          the same on the storage folder of server PC_ID
//                                            (linked or not)
//   wait-backup PATH SECONDS                 "= backup done PATH" | "= backup FAIL PATH"
//   copies N                                 the account's copy count: "= copies N"
//   hold-notices [PATH]                      the notices of completed runs ("nb_abi"), or
//                                            those of PATH only, wait until
//                                            release-notices sends them: "= holding notices"
//   release-notices                          "= released <count>"
//   wait-item PATH SECONDS                   a restore row for PATH from the linked server:
//                                            "= item <owner> <source> <0|1>"
//   restore PATH SAVE SECONDS [PASSWORD]     restores that row to SAVE and waits:
//                                            "= restore done PATH" | "= restore FAIL PATH ..."
//                                            (the question whether to replace files at
//                                            SAVE is answered OK with every row ticked);
//                                            "* restore-from <source>" names the source the
//                                            restore took (the newest in reach)
//   restore-local PATH DES SAVE SECONDS [PASSWORD]
//                                            restores the folder item PATH from the local
//                                            destination DES to SAVE and waits:
//                                            "= restore done PATH" | "= restore FAIL PATH"
//   change-password OLD NEW                  the password change dialog's OK with the new
//                                            password typed twice, once the server answered:
//                                            "= change-password Completed" or the dialog's
//                                            warning
//   forge-password ACCOUNT PASSWORD          the account settings' password change, sent for
//                                            ACCOUNT whatever this computer is logged into
//                                            (without waiting for an answer)
//   notices TYPE                             "= notices TYPE <count received>"
//   network-mode lan                         the network menu's "Local Network" (the login
//                                            stays): "= network-mode lan"
//   account-of PC_ID                         the account this computer holds for PC_ID:
//                                            "= account-of PC_ID <account>" ("-" for none)
//   key-of PC_ID                             the key pinned for PC_ID:
//                                            "= key-of PC_ID <fingerprint>" ("-" for none)
//   quit
//
// One-shot commands (no core; the result on standard output, exit 0):
//   client_host signup HOST PORT ACCOUNT PASSWORD
//     the sign-up window's "Sign up" with the security id of the settings file:
//     "= signup <result>" as the command above
//   client_host security-id ID
//     the settings window's Apply with "Network Security ID Number" checked and ID typed:
//     the section is written to the settings file of STOWHAVEN_DATA_DIR, "= security-id set"
//   client_host probe-read HOST PORT FOLDER OWNER SOURCE FILE
//     an item dialogue for OWNER's data, then file information of FILE:
//     "= probe-read LEAK ..." when the size came back, else "= probe-read REFUSED ..."
//   client_host probe-write HOST PORT FOLDER OWNER SOURCE PATH
//   client_host probe-delete HOST PORT FOLDER OWNER SOURCE FILE
//     an item dialogue for OWNER's data, then "3" to create the folder PATH (or "4" to
//     delete the file FILE), handled once a last request is answered:
//     "= probe-write header <answer>"; what it did shows on the storage computer's disk
//   client_host probe-copy HOST PORT FOLDER PATH...
//     a dialogue with no owner (as servers copy), asking to create each PATH as a folder:
//     "= probe-copy <header answer>"
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/network_status_file.h"
#include "backup/backup_events.h"
#include "backup/backup_item_api.h"
#include "backup/backup_model.h"
#include "core/app_data.h"
#include "core/backup_config.h"
#include "core/main_thread.h"
#include "core/settings.h"
#include "core/shared_helpers.h"
#include "core/stowhaven.h"
#include "core/system_integration.h"
#include "core/xml_state.h"
#include "network/account_api.h"
#include "network/account_signup_api.h"
#include "network/my_pc_info_api.h"
#include "network/peer_key.h"
#include "network/peer_model.h"
#include "network/network_status_api.h"
#include "network/password_change_engine.h"
#include "network/pc_info.h"
#include "network/relay_client.h"
#include "network/relay_msgs.h"
#include "network/search_master.h"
#include "network/socket_util.h"
#include "network/tcp_conn.h"
#include "restore/ops/restore_down_ops.h"
#include "restore/state/restore_model.h"
#include "restore/restore_steps.h"
#include "faces/account_settings.h"
#include "faces/network_view.h"
#include "faces/restore_confirm.h"
#include "faces/restore_page.h"

namespace {

using namespace stow;
using namespace std::chrono_literals;

std::mutex g_out_mu;

void Say(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_out_mu);
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}
void Answer(const std::string& text) { Say("= " + text); }
void Event(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  Say("* " + text);
}

// Whether |text| is the question at a first meeting with a server that shows a key the
// administrators gave (see the head of this file).
bool IsGivenServerKey(const std::string& text) {
  if (text.rfind("This computer has not met server ", 0) != 0) return false;
  const char* file = std::getenv("CLIENT_HOST_SERVER_KEYS");
  if (!file || !*file) return false;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::string key;
    for (char c : line)
      if (c != ' ' && c != '\r') key += c;
    if (network::PeerKeyUtil::IsKeyText(key) && text.find(network::PeerKeyUtil::ShowKey(key)) != std::string::npos)
      return true;
  }
  return false;
}

// Message boxes are answered as without a display, and shown as events.
class HostDispatcher : public core::HeadlessDispatcher {
 public:
  bool ShowMessage(core::MessageKind kind, const std::string& caption, const std::string& text) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      last_ = text;
    }
    Event("message " + text);
    const bool answer = core::HeadlessDispatcher::ShowMessage(kind, caption, text);
    if (kind == core::MessageKind::kConfirm && IsGivenServerKey(text)) {
      Event("accepted the server's key");
      return true;
    }
    return answer;
  }
  std::string LastMessage() {
    std::lock_guard<std::mutex> lock(mu_);
    return last_;
  }

 private:
  std::mutex mu_;
  std::string last_;
};

HostDispatcher* g_dispatcher = nullptr;

// What the login window holds: the server as typed and the cloud name chosen.
std::mutex g_login_mu;
std::string g_login_host, g_login_cloud;

std::string LoginCloud() {
  std::lock_guard<std::mutex> lock(g_login_mu);
  return g_login_cloud;
}

std::string SignupText(const network::TSignupAnswer& answer) {
  std::string text = "signup " + network::AccountSignupApi::ResultText(answer.Result);
  if (answer.Result == network::TSignupResult::kTooMany) text += " " + std::to_string(answer.WaitMinutes);
  return text;
}

std::mutex g_notice_mu;
std::map<std::string, int> g_notices;

void NoteNotice(const std::string& type) {
  std::lock_guard<std::mutex> lock(g_notice_mu);
  ++g_notices[type];
}

// hold-notices: the notices of completed runs ("nb_abi"), of every item or of one, wait
// here, as if the computer stopped between its last write and its notice, until
// release-notices sends them.
std::mutex g_held_mu;
std::vector<std::unique_ptr<core::TMsgBase>> g_held;
std::string g_held_path;  // empty: every item's

void SendToAllNow(std::unique_ptr<core::TMsgBase> msg) {
  if (network::MyClient && network::MyClient->getIsConnServer()) network::MyClient->SendMsgToAll(std::move(msg));
}

void HoldNotices(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(g_held_mu);
    g_held_path = path;
  }
  backup::SetBackupMsgSender({[](std::unique_ptr<core::TMsgBase> msg) {
                                auto* notice = dynamic_cast<network::TNetworkBackupAddCloudMsg*>(msg.get());
                                std::lock_guard<std::mutex> lock(g_held_mu);
                                if (!notice || (!g_held_path.empty() && notice->BackupPath != g_held_path))
                                  return SendToAllNow(std::move(msg));
                                g_held.push_back(std::move(msg));
                              },
                              {}});
  Answer("holding notices");
}

void ReleaseNotices() {
  backup::SetBackupMsgSender({});
  std::vector<std::unique_ptr<core::TMsgBase>> held;
  {
    std::lock_guard<std::mutex> lock(g_held_mu);
    held.swap(g_held);
  }
  const size_t count = held.size();
  for (auto& msg : held) SendToAllNow(std::move(msg));
  Answer("released " + std::to_string(count));
}

template <class F>
bool WaitUntil(int seconds, F done) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
       std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string LinkedServer() {
  network::TMyClient* client = network::MyClient;
  if (!client || !client->getIsConnServer() || !client->getIsLinkAlive()) return "";
  return client->ServerPcID.get();
}

bool LoggedIn() { return network::PcInfo && network::PcInfo->IsLogin.load(); }

int LoginAgainCount() {
  int count = 0;
  core::Dispatcher()->Invoke([&] { count = ui::NetworkView().LoginAgainCount; });
  return count;
}

int g_login_again_at_start = 0;

uint64_t NetworkCycles() {
  return network::MySearchMasterHandler ? network::MySearchMasterHandler->getCycleCount() : 0;
}

// The network cycle running when the last login was asked for: until a later one begins,
// the link and login seen are still those of the earlier login.
uint64_t g_cycle_at_login = 0;

// The network destination on the storage folder of |server| (empty: the linked one).
std::string ServerDes(std::string server = "") {
  if (server.empty()) server = LinkedServer();
  if (server.empty()) return "";
  for (const std::string& des : backup::DesItemInfoReadUtil::ReadNetworkDesList())
    if (core::NetworkDesItemUtil::getPcID(des) == server) return des;
  return "";
}

std::mutex g_items_mu;
std::map<std::string, std::string> g_item_des;  // backup path -> destination it was added on

struct RestoreRow {
  std::string owner, owner_name, from;
  bool is_file = false, encrypted = false;
};

// The restore page's row for |path| under a source on the linked server.
bool FindRestoreRow(const std::string& path, RestoreRow* row) {
  const std::string server = LinkedServer();
  if (server.empty()) return false;
  bool found = false;
  core::Dispatcher()->Invoke([&] {
    for (const auto& source : ui::RestorePage().vstRestoreShow.Roots()) {
      if (core::NetworkDesItemUtil::getPcID(source->Data.ItemID) != server) continue;
      for (const auto& item : source->Children) {
        if (item->Data.ItemID != path) continue;
        *row = {item->Data.OwnerID, item->Data.OwnerName, source->Data.ItemID, item->Data.IsFile,
                item->Data.IsEncrypted};
        found = true;
        return;
      }
    }
  });
  return found;
}

// The sign-up window's "Sign up" at a server typed in as HOST:PORT: the window asked the
// server its cloud name first, whose proofs the sign-up then makes.
network::TSignupAnswer SignupAt(const std::string& host, const std::string& port, const std::string& account,
                                const std::string& password) {
  core::SetProofCloudName(network::MyTcpUtil::ReadCloudName(host, port));
  return network::AccountSignupApi::Signup(host, port, account, password);
}

void Login(const std::vector<std::string>& w) {
  const std::string &host = w[1], &port = w[2], &account = w[4], &password = w[5];
  const std::string cloud = w[3] == "-" ? std::string() : w[3];
  {
    std::lock_guard<std::mutex> lock(g_login_mu);
    g_login_host = host;
    g_login_cloud = cloud;
  }
  core::SetProofCloudName(cloud);
  g_login_again_at_start = LoginAgainCount();
  g_cycle_at_login = NetworkCycles();
  network::NetworkAccountApi::AddAccount(host, account);
  network::MyPcInfoApi::SetAccountInfo(account, password, "", host);
  network::NetworkModeApi::EnterConnToPc(host, port);
  Answer("login started");
}

void WaitLogin(const std::vector<std::string>& w) {
  const int seconds = std::atoi(w[1].c_str());
  const std::string not_id = w.size() > 2 ? w[2] : "";
  std::string server;
  bool refused = false;
  auto linked_anew = [&] {
    server = LinkedServer();
    return NetworkCycles() > g_cycle_at_login && LoggedIn() && !server.empty() && server != not_id;
  };
  WaitUntil(seconds, [&] {
    if (linked_anew()) return true;
    refused = LoginAgainCount() != g_login_again_at_start;
    return refused;
  });
  if (!refused && linked_anew())
    Answer("login OK " + server);
  else
    Answer("login FAIL " + (refused ? g_dispatcher->LastMessage() : std::string("timeout")));
}

// Editions kept by the items added from now on ("editions N"; 0 keeps none).
std::atomic<int32_t> g_keep_editions{0};

void SetEditions(core::TBackupConfigInfo& config) {
  if (const int32_t n = g_keep_editions.load(); n > 0) config.SetDeleteInfo(true, n);
}

// backup PATH [PASSWORD], or with |at| the server: backup-at PC_ID PATH [PASSWORD].
void Backup(std::vector<std::string> w, const std::string& at = "") {
  if (!at.empty()) w.erase(w.begin() + 1);
  const std::string& path = w[1];
  std::string des;
  WaitUntil(60, [&] { return !(des = ServerDes(at)).empty(); });
  if (des.empty()) return Answer("backup FAIL no storage folder of the server");
  std::string host;
  {
    std::lock_guard<std::mutex> lock(g_login_mu);
    host = g_login_host;
  }
  const std::string account = network::PcInfo ? network::PcInfo->Account.get() : "";
  // The path joins the account first, so that the item belongs to it.
  network::NetworkAccountApi::AddAccountPath(host, account, path);
  core::TBackupConfigInfo config;
  config.SetIsBackupNow(true);
  if (w.size() > 2) config.SetEncryptInfo(true, w[2], "scenario");
  SetEditions(config);
  backup::BackupItemUserApi::AddItem(des, path, config);
  backup::BackupItemUserApi::BackupSelectItem(des, path);
  {
    std::lock_guard<std::mutex> lock(g_items_mu);
    g_item_des[path] = des;
  }
  Answer("backup started " + des);
}

void BackupLocal(const std::vector<std::string>& w) {
  const std::string &path = w[1], &des = w[2];
  std::string host;
  {
    std::lock_guard<std::mutex> lock(g_login_mu);
    host = g_login_host;
  }
  const std::string account = network::PcInfo ? network::PcInfo->Account.get() : "";
  network::NetworkAccountApi::AddAccountPath(host, account, path);
  backup::DesItemUserApi::AddLocalItem(des);
  core::TBackupConfigInfo config;
  config.SetIsBackupNow(true);
  if (w.size() > 3) config.SetEncryptInfo(true, w[3], "scenario");
  SetEditions(config);
  backup::BackupItemUserApi::AddItem(des, path, config);
  backup::BackupItemUserApi::BackupSelectItem(des, path);
  {
    std::lock_guard<std::mutex> lock(g_items_mu);
    g_item_des[path] = des;
  }
  Answer("backup started " + des);
}

void WaitBackup(const std::vector<std::string>& w) {
  const std::string& path = w[1];
  std::string des;
  {
    std::lock_guard<std::mutex> lock(g_items_mu);
    des = g_item_des[path];
  }
  auto done = [&] {
    if (des.empty() || backup::BackupItemInfoReadUtil::ReadIsBackuping(des, path)) return false;
    for (const auto& key : backup::BackupItemInfoReadUtil::ReadNetworkIncompletedList())
      if (key->DesItem == des && key->BackupPath == path) return false;
    for (const auto& key : backup::BackupItemInfoReadUtil::ReadLocalIncompletedList())
      if (key->DesItem == des && key->BackupPath == path) return false;
    return backup::BackupItemInfoReadUtil::ReadIsEnable(des, path);
  };
  Answer((WaitUntil(std::atoi(w[2].c_str()), done) ? "backup done " : "backup FAIL ") + path);
}

void WaitItem(const std::vector<std::string>& w) {
  RestoreRow row;
  if (WaitUntil(std::atoi(w[2].c_str()), [&] { return FindRestoreRow(w[1], &row); }))
    Answer("item " + row.owner + " " + row.from + " " + (row.encrypted ? "1" : "0"));
  else
    Answer("item FAIL " + w[1]);
}

void Restore(const std::vector<std::string>& w) {
  const std::string &path = w[1], &save = w[2];
  RestoreRow row;
  if (!FindRestoreRow(path, &row)) return Answer("restore FAIL " + path + " no row");
  restore::TRestoreDownAddParams p;
  p.RestorePath = path;
  p.OwnerPcID = row.owner;
  p.RestoreFrom = row.from;
  p.OwnerName = row.owner_name;
  p.IsFile = row.is_file;
  p.IsEncrypt = row.encrypted;
  p.Password = w.size() > 4 ? w[4] : "";
  p.SavePath = save;
  // The restore may take a source with a later version of the item than the row's.
  p.RestoreFrom = restore::RestoreDownUserApi::AddNetworkItem(p);
  Event("restore-from " + p.RestoreFrom);
  auto ended = [&] {
    return !restore::RestoreDownInfoReadUtil::ReadIsRestoring(path, p.OwnerPcID, p.RestoreFrom) &&
           restore::RestoreDownInfoReadUtil::ReadIsCompleted(path, p.OwnerPcID, p.RestoreFrom);
  };
  Answer((WaitUntil(std::atoi(w[3].c_str()), ended) ? "restore done " : "restore FAIL ") + path);
}

void RestoreLocal(const std::vector<std::string>& w) {
  const std::string &path = w[1], &des = w[2], &save = w[3];
  restore::TRestoreDownAddParams p;
  p.RestorePath = path;
  p.OwnerPcID = backup::kMyComputerOwner;
  p.OwnerName = backup::kMyComputerOwner;
  p.RestoreFrom = des;
  p.IsFile = false;
  p.IsEncrypt = w.size() > 5;
  p.Password = p.IsEncrypt ? w[5] : "";
  p.SavePath = save;
  restore::RestoreDownUserApi::AddLocalItem(p);
  auto ended = [&] {
    return !restore::RestoreDownInfoReadUtil::ReadIsRestoring(path, p.OwnerPcID, p.RestoreFrom) &&
           restore::RestoreDownInfoReadUtil::ReadIsCompleted(path, p.OwnerPcID, p.RestoreFrom);
  };
  Answer((WaitUntil(std::atoi(w[4].c_str()), ended) ? "restore done " : "restore FAIL ") + path);
}

// The restore window's question whether to replace the files at the save location, as a
// user who wants them all back answers it.
class ReplaceAllDialog : public ui::TRestoreConfirmDialog {
 public:
  void ClearItems() override {}
  void SetNote(const std::string& Note) override {
    if (!Note.empty()) Event("confirm-note " + Note);
  }
  void AddItem(const ui::TRestoreConfirmRow&) override {}
  bool getIsConfirm() override { return true; }
  std::vector<std::string> getCancelList() override { return {}; }
};

// The password change dialog's engine; the account window's operations do nothing here.
class HostAccountEngine : public network::TPasswordChangeEngine {
 public:
  void SetRemoteCopyCount(int32_t) override {}
  void BackupAllItem() override {}
  ui::TAccountSpeedLimit ReadSpeedLimit() override { return {}; }
  void SetSpeedLimit(const ui::TAccountSpeedLimit&) override {}
  bool ReadAutoRun() override { return false; }
  bool RunAppStartup(bool) override { return false; }
  bool AdminRunAppStartup(bool) override { return false; }
};

// The dialog's OK with the new password typed twice.
void ChangePassword(const std::vector<std::string>& w) {
  HostAccountEngine engine;
  Answer("change-password " + ui::ChangePasswordUtil::Change(w[1], w[2], w[2], engine).Message);
}

void Command(const std::vector<std::string>& w) {
  const std::string& c = w[0];
  auto need = [&](size_t n) {
    if (w.size() >= n) return true;
    Answer("error " + c + " needs " + std::to_string(n - 1) + " arguments");
    return false;
  };
  if (c == "whoami") {
    Answer("pc " + (network::PcInfo ? network::PcInfo->PcID.get() : std::string()));
  } else if (c == "copy-count") {
    Answer("copy-count " + std::to_string(network::PcInfo ? network::PcInfo->CopyCount.load() : -1));
  } else if (c == "signup") {
    if (need(5)) Answer(SignupText(SignupAt(w[1], w[2], w[3], w[4])));
  } else if (c == "login") {
    if (need(6)) Login(w);
  } else if (c == "mark-login") {
    g_login_again_at_start = LoginAgainCount();
    g_cycle_at_login = NetworkCycles();
    Answer("login marked");
  } else if (c == "wait-login") {
    if (need(2)) WaitLogin(w);
  } else if (c == "backup") {
    if (need(2)) Backup(w);
  } else if (c == "backup-local") {
    if (need(3)) BackupLocal(w);
  } else if (c == "backup-at") {
    if (need(3)) Backup(w, w[1]);
  } else if (c == "editions") {
    if (need(2)) {
      g_keep_editions = std::atoi(w[1].c_str());
      Answer("editions " + w[1]);
    }
  } else if (c == "wait-backup") {
    if (need(3)) WaitBackup(w);
  } else if (c == "copies") {
    if (need(2)) {
      network::NetworkAccountApi::SetRemoteCopyCount(std::atoi(w[1].c_str()));
      Answer("copies " + w[1]);
    }
  } else if (c == "hold-notices") {
    HoldNotices(w.size() > 1 ? w[1] : "");
  } else if (c == "release-notices") {
    ReleaseNotices();
  } else if (c == "wait-item") {
    if (need(3)) WaitItem(w);
  } else if (c == "restore") {
    if (need(4)) Restore(w);
  } else if (c == "restore-local") {
    if (need(5)) RestoreLocal(w);
  } else if (c == "change-password") {
    if (need(3)) ChangePassword(w);
  } else if (c == "forge-password") {
    if (need(3)) {
      network::NetworkAccountMsgApi::ChangePassword(w[1], w[2], 0);
      Answer("sent acs_cp " + w[1]);
    }
  } else if (c == "notices") {
    if (need(2)) {
      std::lock_guard<std::mutex> lock(g_notice_mu);
      Answer("notices " + w[1] + " " + std::to_string(g_notices[w[1]]));
    }
  } else if (c == "network-mode") {
    if (need(2) && w[1] == "lan") {
      network::NetworkModeApi::EnterLan();
      Answer("network-mode lan");
    } else if (w.size() >= 2) {
      Answer("error network-mode knows lan only");
    }
  } else if (c == "account-of") {
    if (need(2)) {
      const std::string account = network::MyNetPcInfoReadUtil::ReadAccount(w[1]);
      Answer("account-of " + w[1] + " " + (account.empty() ? "-" : account));
    }
  } else if (c == "key-of") {
    if (need(2)) {
      const std::string key = network::PeerKeyUtil::ReadKey(w[1]);
      Answer("key-of " + w[1] + " " + (key.empty() ? "-" : key));
    }
  } else {
    Answer("error unknown command " + c);
  }
}

// ---- probes ----

std::unique_ptr<network::TcpSocket> OpenStorage(const std::string& host, const std::string& port) {
  network::TMyTcpConn conn;
  conn.SetConnSocket(host, port);
  conn.SetConnType(network::ConnType::kCloudFileRequest);
  if (!conn.Conn()) return nullptr;
  std::unique_ptr<network::TcpSocket> s = conn.TakeSocket();
  network::MySocketUtil::RevJsonStr(s.get());  // busy flag
  return s;
}

std::string Header(network::TcpSocket* s, const std::string& folder, const std::string& owner,
                   const std::string& source) {
  network::MySocketUtil::SendJsonStr(s, "CloudPath", folder);
  network::MySocketUtil::SendJsonStr(s, "PcID_Cloud", owner);
  network::MySocketUtil::SendJsonStr(s, "SourcePath", source);
  const std::string answer = network::MySocketUtil::RevJsonStr(s);
  return answer.empty() ? "(none)" : answer;
}

void Plain(network::TcpSocket* s, const std::string& code, const std::string& path) {
  network::MySocketUtil::SendData(s, code);
  network::MySocketUtil::SendData(s, path);
  network::MySocketUtil::SendData(s, false);
}

int OneShot(int argc, char** argv) {
  const std::string kind = argv[1];
  if (kind == "signup" && argc == 6) {
    if (core::MyAppDataUtil::getPath().empty()) return std::fprintf(stderr, "client_host: set STOWHAVEN_DATA_DIR\n"), 2;
    static core::TCloudSafeSettingInfo safe;
    core::CloudSafeSettingInfo = &safe;
    core::SetCloudSafe(core::SettingInfoIni::Read().Safe);
    // A first meeting is answered as in the running host; the key taken lasts this call.
    network::CreatePcInfo();
    HostDispatcher dispatcher;
    core::SetDispatcher(&dispatcher);
    Answer(SignupText(SignupAt(argv[2], argv[3], argv[4], argv[5])));
    core::SetDispatcher(nullptr);
    network::FreePcInfo();
    return 0;
  }
  if (kind == "security-id" && argc == 3) {
    if (core::MyAppDataUtil::getPath().empty()) return std::fprintf(stderr, "client_host: set STOWHAVEN_DATA_DIR\n"), 2;
    core::TFrmSettingIniValues values = core::SettingInfoIni::Read();
    values.Safe.IsCloudSafe = true;
    values.Safe.CloudIDNum = argv[2];
    core::SettingInfoIni::Write(values);
    const core::TCloudSafeSettingInfo stored = core::SettingInfoIni::Read().Safe;
    Answer(stored.IsCloudSafe && stored.CloudIDNum == argv[2] ? "security-id set" : "security-id NOT written");
    return 0;
  }
  if (kind == "probe-read" && argc == 8) {
    std::unique_ptr<network::TcpSocket> s = OpenStorage(argv[2], argv[3]);
    if (!s) return Answer("probe-read REFUSED no connection"), 0;
    const std::string header = Header(s.get(), argv[4], argv[5], argv[6]);
    std::string info = "-";
    if (header == "OK") {
      Plain(s.get(), "0", argv[7]);
      // "-1" starts the file's size and time; anything else (or nothing) tells nothing.
      info = network::MySocketUtil::ReadMsgToMsgStr(network::MySocketUtil::RevData(s.get(), 20));
      if (info == "-1") return Answer("probe-read LEAK size " + network::MySocketUtil::RevJsonStr(s.get())), 0;
    }
    Answer("probe-read REFUSED header " + header + " info " + (info.empty() ? "(none)" : info));
    return 0;
  }
  if ((kind == "probe-write" || kind == "probe-delete") && argc == 8) {
    std::unique_ptr<network::TcpSocket> s = OpenStorage(argv[2], argv[3]);
    if (!s) return Answer(kind + " REFUSED no connection"), 0;
    const std::string header = Header(s.get(), argv[4], argv[5], argv[6]);
    if (header == "OK") {
      Plain(s.get(), kind == "probe-write" ? "3" : "4", argv[7]);
      // An answer to a last harmless request shows that the one before was handled.
      Plain(s.get(), "0", argv[7]);
      network::MySocketUtil::RevData(s.get(), 20);
      network::MySocketUtil::SendData(s.get(), "-1");
    }
    Answer(kind + " header " + header);
    return 0;
  }
  if (kind == "probe-copy" && argc >= 6) {
    std::unique_ptr<network::TcpSocket> s = OpenStorage(argv[2], argv[3]);
    if (!s) return Answer("probe-copy REFUSED no connection"), 0;
    const std::string header = Header(s.get(), argv[4], "", argv[5]);
    if (header == "OK") {
      for (int i = 5; i < argc; ++i) Plain(s.get(), "3", argv[i]);
      // An answer to a last harmless request shows that the ones before were read.
      Plain(s.get(), "0", argv[5]);
      network::MySocketUtil::RevData(s.get(), 20);
      network::MySocketUtil::SendData(s.get(), "-1");
    }
    Answer("probe-copy " + header);
    return 0;
  }
  std::fprintf(stderr, "usage: client_host [signup HOST PORT ACCOUNT PASSWORD | security-id ID | "
                       "probe-read|probe-write|probe-delete HOST PORT FOLDER OWNER SOURCE PATH | "
                       "probe-copy HOST PORT FOLDER PATH...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  core::SetProgramName("Stowhaven_Cloud_Client");
  core::ProductVariant = "Normal";
  if (argc > 1) {
    core::ReloadSettings();
    return OneShot(argc, argv);
  }
  if (core::MyAppDataUtil::getPath().empty()) {
    std::fprintf(stderr, "client_host: set STOWHAVEN_DATA_DIR\n");
    return 2;
  }

  HostDispatcher dispatcher;
  g_dispatcher = &dispatcher;
  core::SetDispatcher(&dispatcher);
  ReplaceAllDialog replace;
  ui::SetRestoreConfirmDialog(&replace);
  core::TStowhavenSteps& steps = core::StowhavenSteps();
  restore::FillClientLayerSteps(steps);
  apps::AddStatusFileSteps(steps);
  // The settings window's part: the security id and the other switches, as stored.
  steps.LoadSettings = [] {
    core::SettingInfoIni::Load();
    core::SettingInfoIni::ApplyFirst();
  };
  // The login window's part: its server menu, and the cloud chosen in it.
  network::SetLoginServerListHooks(network::ViewLoginServerListHooks());
  network::RelayClientHooks relay = network::GetRelayClientHooks();
  relay.ReadLoginCloudName = &LoginCloud;
  relay.NoticeReceived = [](const std::string& type) {
    NoteNotice(type);
    if (type == "nb_fcn") Event("notice nb_fcn");
  };
  network::SetRelayClientHooks(relay);

  std::unique_ptr<core::TStowhaven> stowhaven;
  try {
    stowhaven = std::make_unique<core::TStowhaven>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "client_host: %s\n", e.what());
    return 1;
  }
  // As the main window does at start: not logged in means the LAN mode.
  if (!(steps.ReadIsLogin && steps.ReadIsLogin()) && steps.EnterLan) steps.EnterLan();
  Say("READY");

  for (std::string line; std::getline(std::cin, line);) {
    std::vector<std::string> w = Words(line);
    if (w.empty()) continue;
    if (w[0] == "quit") break;
    try {
      Command(w);
    } catch (const std::exception& e) {
      Answer("error " + std::string(e.what()));
    }
  }

  core::MyXmlUtil::LastSaveXml();
  stowhaven.reset();
  core::MyXmlUtil::LastSaveXml();
  ui::SetRestoreConfirmDialog(nullptr);
  core::SetDispatcher(nullptr);
  Answer("bye");
  return 0;
}
