// The server program's entry routine: one-shot tasks, hand-over to a running copy, or
// becoming the running copy with its core object and event loop. With a display it shows
// its main window and creates its forms; without one, or with "--headless", it runs
// without windows (offscreen), and a later start that asks for the window is only logged.
#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

#include "apps/network_status_file.h"
#include "apps/program_shell.h"
#include "core/app_data.h"
#include "core/computer_key.h"
#include "core/daily_log.h"
#include "core/main_thread.h"
#include "core/stowhaven.h"
#include "core/system_integration.h"
#include "core/web_url.h"
#include "core/xml_state.h"
#include "network/pc_info.h"
#include "network/peer_key.h"
#include "platform/image/thumbnail.h"
#include "platform/single_instance.h"
#include "platform/system.h"
#include "restore/preview/preview_util.h"
#include "server/account_store.h"
#include "server/password_hash.h"
#include "server/server_list.h"
#include "server/server_steps.h"
#include "server/settings_new.h"
#include "server/widgets/server_main_form.h"
#include "ui/widgets/qt_dispatcher.h"

namespace {

using namespace stow;

// Faces run on the event loop's thread; with no window to show them, message boxes are
// logged and answered with the safe default.
class ServerDispatcher : public ui::QtDispatcher {
 public:
  bool ShowMessage(core::MessageKind kind, const std::string& caption, const std::string& text) override {
    return headless_.ShowMessage(kind, caption, text);
  }
  bool SelectFolder(const std::string&, const std::string&, std::string*) override { return false; }

 private:
  core::HeadlessDispatcher headless_;
};

// What an administrator compares with the key a client or another server is shown.
void LogOwnKey() {
  const std::string key = core::ComputerKey::OwnKey();
  if (!key.empty()) core::WriteLog("This server's key: " + network::PeerKeyUtil::ShowKey(key));
}

std::string Join(const std::vector<std::string>& items, char separator) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : std::string(1, separator)) + item;
  return text;
}

// The server's part of the status file: its cloud, the server list, and each account with
// its copy count and backup paths ("account.<name>=<copies>|<path>|...").
std::string ServerStatusLines() {
  std::string s;
  if (network::PcInfo) s += "cloud=" + network::PcInfo->CloudName.get() + "\n";
  std::vector<std::string> servers;
  for (const server::TServerAddParams& row : server::NetworkAccountServerApi::ReadServerList())
    servers.push_back(row.PcID);
  s += "servers=" + Join(servers, ',') + "\n";
  const std::vector<std::string> accounts = server::MyAccountReadUtil::ReadAccountList();
  s += "accounts=" + Join(accounts, ',') + "\n";
  for (const std::string& account : accounts) {
    std::vector<std::string> fields{std::to_string(server::MyAccountReadUtil::ReadCopyCount(account))};
    for (const std::string& path : server::MyAccountReadUtil::ReadPathList(account)) fields.push_back(path);
    s += "account." + account + "=" + Join(fields, '|') + "\n";
  }
  s += "hash_peak=" + std::to_string(server::PasswordHash::ReadGateState().Peak) + "\n";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  stow::platform::ReturnFreedMemoryPromptly();
  server::SetServerProgramNames();
  core::ProductVariant = "Normal";
  core::MyFireWall::MakeThrough();
  // "--headless" is an option, not the argument word.
  bool force_headless = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::string(argv[i]) == "--headless")
      force_headless = true;
    else
      args.push_back(argv[i]);
  }
  core::LastArgument = args.size() > 1 ? args.back() : "";
  if (core::MyAppAdminRunasUtil::getIsRunAsAdmin(core::LastArgument)) return 0;

  const std::string data_dir = core::MyAppDataUtil::getPath();
  platform::SingleInstance instance(data_dir.empty() ? "." : data_dir);
  if (!instance.TryAcquire()) {
    apps::TellAlreadyRunning(argc, argv, "Stowhaven Cloud Server", instance.NotifyRunning(), core::LastArgument == "h");
    return 0;
  }

  // Without a display, or when asked, the program runs offscreen and makes no window.
  const bool headless = force_headless || apps::NoDisplay();
  if (headless && (force_headless || !apps::IsEnvSet("QT_QPA_PLATFORM"))) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (headless) apps::QuietOffscreenPlatform();
  const bool start_hidden = core::LastArgument == "h";

  try {
    int qt_argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    QApplication app(qt_argc, args.data());
    app.setQuitOnLastWindowClosed(false);

    core::TStowhavenSteps& steps = core::StowhavenSteps();
    server::FillServerSteps(steps);
    restore::preview::MyPictureUtil::SetPreviewPictureBuilder(platform::image::MakePreviewThumbnail);
    apps::SetStatusFileExtraLines(&ServerStatusLines);
    apps::AddStatusFileSteps(steps);
    core::MyProductUrl::IniUrl(server::kServerUpdateFile);

    if (!headless) {
      ui::QtDispatcher dispatcher;
      core::SetDispatcher(&dispatcher);
      server::InstallServerVariants();
      server::TServerMainForm main_form(&dispatcher, start_hidden);
      // The settings window among them is created before the core, which takes its cloud name.
      auto forms = server::CreateServerForms(main_form);
      core::MyProductUrl::IniUrl(server::kServerUpdateFile);

      auto notifier = apps::BindMainWindow(main_form, instance);

      // Before the core starts: once its status shows it running, its key is in the log.
      LogOwnKey();
      main_form.CreateStowhaven();
      if (network::PcInfo) {
        core::WriteLog("Cloud name: " + network::PcInfo->CloudName.get());
        main_form.ShowCloudName(network::PcInfo->CloudName.get());
      }
      app.exec();
      instance.StopListening();
      core::SetDispatcher(nullptr);
      for (auto& f : forms) delete f.data();
      return 0;
    }

    ServerDispatcher dispatcher;
    core::SetDispatcher(&dispatcher);
    // Created before the core, which takes its cloud name.
    server::TfrmSettingsNew settings_form;
    server::SetFrmSettingsNew(&settings_form);

    std::unique_ptr<core::TStowhaven> stowhaven;
    bool exiting = false;
    // The exit sequence: save, release waiting workers, stop and free the core, save what
    // the writer queue applied meanwhile, quit. Runs once.
    auto exit_command = [&] {
      if (exiting) return;
      exiting = true;
      server::StartExitWatchdog();
      core::MyXmlUtil::LastSaveXml();
      dispatcher.BeginShutdown();
      stowhaven.reset();
      core::MyXmlUtil::LastSaveXml();
      core::MyProductUrl::UniniUrl();
      QApplication::quit();
    };

    // SIGTERM and SIGINT close the program as its exit command does.
    const int signal_fd = apps::InstallTerminateSignals();
    QSocketNotifier notifier(signal_fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
      apps::DrainTerminateSignal(signal_fd);
      exit_command();
    });

    instance.Listen([] { core::WriteLog("A later start asked for the main window; the server has none to show"); });

    LogOwnKey();
    try {
      stowhaven = std::make_unique<core::TStowhaven>();
    } catch (...) {
    }
    if (network::PcInfo) core::WriteLog("Cloud name: " + network::PcInfo->CloudName.get());
    std::printf("Stowhaven Cloud Server runs without a window (data folder %s).\n"
                "Stop it with Ctrl+C or: kill %d\n",
                data_dir.c_str(), static_cast<int>(::getpid()));
    std::fflush(stdout);
    app.exec();
    // A later start must not reach this copy while it is torn down.
    instance.StopListening();
    core::SetDispatcher(nullptr);
    server::SetFrmSettingsNew(nullptr);
  } catch (...) {
    // An error while starting ends the program silently, as in the client.
  }
  return 0;
}
