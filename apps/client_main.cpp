// The client program's entry routine: one-shot tasks, hand-over to a running copy, or
// becoming the running copy with its windows, core object and message loop.
#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "apps/network_status_file.h"
#include "apps/program_shell.h"
#include "core/app_data.h"
#include "core/main_thread.h"
#include "core/settings.h"
#include "core/stowhaven.h"
#include "core/system_integration.h"
#include "platform/image/thumbnail.h"
#include "platform/single_instance.h"
#include "platform/system.h"
#include "restore/preview/preview_util.h"
#include "restore/restore_steps.h"
#include "ui/widgets/forms.h"
#include "ui/widgets/qt_dispatcher.h"
#include "ui/widgets/setting_window.h"

int main(int argc, char** argv) {
  using namespace stow;
  platform::ReturnFreedMemoryPromptly();
  core::SetProgramName("Stowhaven_Cloud_Client");
  core::ProductVariant = "Normal";
  core::MyFireWall::MakeThrough();
  core::LastArgument = argc > 1 ? argv[argc - 1] : "";
  if (core::MyAppAdminRunasUtil::getIsRunAsAdmin(core::LastArgument)) return 0;

  const std::string data_dir = core::MyAppDataUtil::getPath();
  platform::SingleInstance instance(data_dir.empty() ? "." : data_dir);
  if (!instance.TryAcquire()) {
    apps::TellAlreadyRunning(argc, argv, "Stowhaven Cloud Client", instance.NotifyRunning(), core::LastArgument == "h");
    return 0;
  }

  const bool start_hidden = core::LastArgument == "h";
  // Without a desktop the program runs offscreen, as a storage computer without one does.
  const bool headless = apps::NoDisplay();
  if (headless && !apps::IsEnvSet("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (headless) apps::QuietOffscreenPlatform();

  try {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    ui::QtDispatcher dispatcher;
    core::SetDispatcher(&dispatcher);
    restore::preview::MyPictureUtil::SetPreviewPictureBuilder(platform::image::MakePreviewThumbnail);
    restore::FillClientLayerSteps(core::StowhavenSteps());
    // The network comes up with the core, also without a display.
    apps::AddStatusFileSteps(core::StowhavenSteps());
    core::StowhavenSteps().LoadSettings = [] {
      if (ui::SettingForm()) {
        ui::SettingForm()->LoadIni();
        ui::SettingForm()->SetFirstApplySettings();
      }
    };

    ui::TfrmMainForm main_form(&dispatcher, start_hidden);
    auto forms = ui::CreateForms();

    auto notifier = apps::BindMainWindow(main_form, instance);

    main_form.CreateStowhaven();
    if (headless) {
      std::printf("Stowhaven Cloud Client runs without a display (data folder %s).\n"
                  "Stop it with Ctrl+C or: kill %d\n",
                  data_dir.c_str(), static_cast<int>(::getpid()));
      std::fflush(stdout);
    }
    app.exec();
    // A later start must not reach the main window while it is torn down.
    instance.StopListening();
    core::SetDispatcher(nullptr);
    for (auto& f : forms) delete f.data();
  } catch (...) {
  }
  return 0;
}
