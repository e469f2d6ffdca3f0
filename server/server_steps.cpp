#include "server/server_steps.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "core/app_data.h"
#include "core/daily_log.h"
#include "core/settings.h"
#include "core/system_integration.h"
#include "core/web_report.h"
#include "network/my_pc_info_api.h"
#include "network/net_pc_xml.h"
#include "network/net_pc_xml_read.h"
#include "network/network_mode_xml.h"
#include "network/network_mode_xml_read.h"
#include "network/network_steps.h"
#include "network/pc_info.h"
#include "network/relay_client.h"
#include "restore/restore_steps.h"
#include "server/account_signup.h"
#include "server/account_store.h"
#include "server/account_xml_read.h"
#include "server/key_change_xml.h"
#include "server/election_variants.h"
#include "server/file_notify.h"
#include "server/replication.h"
#include "server/server_msgs.h"
#include "server/server_relay.h"
#include "server/settings_new.h"
#include "storage/cloud_file_handler.h"
#include "storage/cloud_ops.h"
#include "storage/cloud_steps.h"

namespace stow::server {

namespace {

// The election's record variant gives the Internet port its server rule.
void FirstSetMyPcInfo() { network::MyPcInfoApi::FirstSet(std::to_string(core::Settings().server_port)); }

// The first storage folder lies in the data folder, which this program may write for sure.
void AddFirstCloudPath() {
  try {
    const std::string data = core::MyAppDataUtil::getPath();
    if (data.empty()) return;
    const std::string path = data + kFirstCloudFolder;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      core::WriteLog("First storage folder could not be created: " + path);
      return;
    }
    storage::MyCloudPathUserApi::AddItem(path);
  } catch (...) {
  }
}

}  // namespace

void SetServerProgramNames() {
  core::SetProgramName(kServerProgramName);
  core::MyFireWall::SetRuleName(kServerRuleName);
  core::UsageReport::SetAccount(kServerUsageAccount);
}

void StartExitWatchdog(std::chrono::milliseconds limit) {
  std::thread([limit] {
    std::this_thread::sleep_for(limit);
    const std::string text =
        "Exit did not finish within " + std::to_string(limit.count()) + " ms; ending the process";
    core::WriteLog(text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }).detach();
}

void StartCloudPathWatcher() {
  try {
    const std::string folder = ReadFirstCloudPath();
    if (folder.empty()) return;
    // The watcher is freed before the relay client goes (StopNetworkThreads).
    // Not written to the daily log: it would grow with every file a client stores.
    CreateFrmFileNotify(folder, [](const std::string& text) {
      if (network::MyClient) network::MyClient->FileChangeHandle(text);
    });
  } catch (...) {
  }
}

void StopCloudPathWatcher() { FreeFrmFileNotify(); }

void FillServerSteps(core::TStowhavenSteps& steps) {
  restore::FillClientLayerSteps(steps);

  // The settings window is not a Qt form here: the settings objects read the file directly.
  steps.LoadSettings = [] {
    core::SettingInfoIni::Load();
    core::SettingInfoIni::ApplyFirst();
    LoadServerLinkSecret();
    LogCloudIdHint();
    LogServerSecretHint();
  };
  // The account store exists before any network object that hands it work, and goes after them.
  steps.CreateNetworkInfo = [create = steps.CreateNetworkInfo] {
    if (!MyAccountInfo) MyAccountInfo = new TMyAccountInfo;
    InstallServerAccounts();
    InstallServerRelay();
    // "nb_abi" on the master starts the account's copies.
    SetCloudServerBackupAllHook(&BackupItemUserApi::CloudServerBackupAll);
    SetCloudCopyResumeHook(&BackupItemUserApi::CloudServerBackupWaiting);
    // Newer data held here goes to the other servers whoever is master.
    SetCloudItemCopyHook(&BackupItemUserApi::CloudServerCopyItem);
    storage::CloudAccessUtil::SetCopyKeptOutHook(&BackupItemUserApi::CloudServerCopyBack);
    InstallServerElection();
    if (create) create();
    if (network::PcInfo) {
      TfrmSettingsNew* form = FrmSettingsNew();
      network::PcInfo->CloudName = form ? form->ReadCloudName() : std::string(kDefaultCloudName);
      core::SetProofCloudName(network::PcInfo->CloudName.get());
    }
  };
  steps.FreeNetworkInfo = [free = steps.FreeNetworkInfo] {
    if (free) free();
    UninstallServerElection();
    SetCloudServerBackupAllHook(nullptr);
    SetCloudCopyResumeHook(nullptr);
    SetCloudItemCopyHook(nullptr);
    storage::CloudAccessUtil::SetCopyKeptOutHook(nullptr);
    UninstallServerRelay();
    UninstallServerAccounts();
    TMyAccountInfo* doomed = MyAccountInfo;
    MyAccountInfo = nullptr;
    delete doomed;
  };
  steps.ReadNetworkInfo = [] {
    network::ReadStateSubtree<network::TNetPcXmlRead>("mnpi");
    network::ReadStateSubtree<TAccountXmlRead>("mai");
    network::ReadStateSubtree<TKeyChangeXmlRead>("mkc");
    network::ReadStateSubtree<network::TNetworkModeXmlRead>("network mode");
  };
  steps.ReadCloudInfo = [read = steps.ReadCloudInfo] {
    if (read) read();
    // The used space of each account from what the storage folders hold now.
    for (const std::string& account : MyAccountReadUtil::ReadAccountList()) NetworkAccountApi::RefreshUsedSpace(account);
    StartCloudPathWatcher();
  };
  steps.FirstSetMyPcInfo = &FirstSetMyPcInfo;
  steps.FirstSetNetworkMode = [] {
    network::NetworkModeApi::SelectLocalNetwork();
    AddFirstCloudPath();
    StartCloudPathWatcher();
  };
  // The watcher's notices go out through the relay client, so it stops first.
  steps.StopNetworkThreads = [stop = steps.StopNetworkThreads] {
    // No copy starts once shut-down began; queued ones end with the backup queue.
    SetCloudServerBackupAllHook(nullptr);
    SetCloudCopyResumeHook(nullptr);
    SetCloudItemCopyHook(nullptr);
    storage::CloudAccessUtil::SetCopyKeptOutHook(nullptr);
    StopCloudPathWatcher();
    if (stop) stop();
  };
  // The server has no login.
  steps.ReadIsLogin = nullptr;
  steps.EnterLan = nullptr;
}

}  // namespace stow::server
