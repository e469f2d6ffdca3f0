// The main window and the GUI-thread dispatcher, in this process on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAction>
#include <QPointer>
#include <QTabWidget>
#include <QThread>

#include <atomic>
#include <filesystem>
#include <optional>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/daily_log.h"
#include "core/main_thread.h"
#include "core/stowhaven.h"
#include "core/system_integration.h"
#include "platform/single_instance.h"
#include "support/test_support.h"
#include "tests/ui/offscreen_app.h"
#include "ui/widgets/account_settings.h"
#include "ui/widgets/forms.h"
#include "ui/widgets/setting_window.h"
#include "ui/widgets/window_hooks.h"
#include "ui/widgets/qt_dispatcher.h"

namespace stow::ui {
namespace {

using namespace std::chrono_literals;

// The program's one application, shared with the other tests of this program.
QApplication& App() { return stow::ui::test::OffscreenApp(); }

// Processes events until |cond| holds; false after two seconds.
bool PumpUntil(const std::function<bool()>& cond) {
  for (int i = 0; i < 200 && !cond(); ++i) {
    App().processEvents();
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

TEST(MainForm, HiddenStartShowsItselfWhenALaterStartAsks) {
  App();
  stow::test::TempDir dir;
  QtDispatcher dispatcher;
  TfrmMainForm form(&dispatcher, /*start_hidden=*/true);
  EXPECT_EQ(form.objectName(), "Stowhaven_Cloud_Client");
  EXPECT_FALSE(form.isVisible());

  platform::SingleInstance running(dir.path());
  ASSERT_TRUE(running.TryAcquire());
  running.Listen([&form] {
    QMetaObject::invokeMethod(&form, [&form] { form.ShowFromOtherStart(); }, Qt::QueuedConnection);
  });
  platform::SingleInstance later(dir.path());
  ASSERT_FALSE(later.TryAcquire());
  ASSERT_TRUE(later.NotifyRunning());
  EXPECT_TRUE(PumpUntil([&] { return form.isVisible(); }));
}

TEST(MainForm, FormsAreCreatedOnceEachInTheirOrder) {
  App();
  stow::test::TempDir dir;
  stow::test::ScopedEnv data("STOWHAVEN_DATA_DIR", dir.path());
  auto forms = CreateForms();
  ASSERT_EQ(forms.size(), 33u);
  EXPECT_EQ(forms.front()->objectName(), "TfrmAbout");
  EXPECT_EQ(forms.back()->objectName(), "TfrmChangePassword");
  // The file-compare window is made twice into one reference: only the second lives on.
  EXPECT_TRUE(forms[26].isNull());
  ASSERT_FALSE(forms[27].isNull());
  EXPECT_EQ(forms[27]->objectName(), "TfrmFileCompare");
  ASSERT_NE(SettingForm(), nullptr);
  // The warning board asks for the security id again through its hook.
  WindowHooks().ShowSettings(TSettingsAsk::kSecurityID);
  EXPECT_TRUE(SettingForm()->isVisible());
  EXPECT_EQ(SettingForm()->findChild<QTabWidget*>("PcMain")->currentIndex(), 1);
  {
    // The toolbar's "Settings" opens the account settings window.
    TfrmMainForm main(nullptr, true);
    main.findChild<QAction*>("tbtnSettings")->trigger();
    ASSERT_NE(NewSettingsForm(), nullptr);
    EXPECT_TRUE(NewSettingsForm()->isVisible());
  }
  for (auto& f : forms) delete f.data();
  EXPECT_EQ(SettingForm(), nullptr);
  EXPECT_EQ(NewSettingsForm(), nullptr);
}

TEST(QtDispatcher, RunsWorkOnTheGuiThreadAndReleasesWaitersAtShutdown) {
  App();
  QtDispatcher dispatcher;
  std::atomic<bool> ran_on_gui{false}, done{false};
  std::thread worker([&] {
    dispatcher.Invoke([&] { ran_on_gui = QThread::currentThread() == App().thread(); });
    done = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(ran_on_gui);

  // A worker waiting for the GUI thread while that thread is busy stopping must not hang it.
  std::atomic<bool> released{false};
  std::thread waiting([&] {
    dispatcher.Invoke([] {});
    released = true;
  });
  std::this_thread::sleep_for(50ms);  // no events processed: the worker waits
  dispatcher.BeginShutdown();
  waiting.join();
  EXPECT_TRUE(released);
  // After shut-down began, a message box from a worker is not shown and answers No.
  bool answer = true;
  std::thread asking([&] { answer = dispatcher.ShowMessage(core::MessageKind::kConfirm, "Confirm", "Sure?"); });
  asking.join();
  EXPECT_FALSE(answer);
  App().processEvents();
}

// Run in a child process: a core whose shut-down hangs is ended by the watchdog after five
// seconds, with an error exit code and a line in the daily log.
TEST(MainFormDeathTest, AnExitStalledPastFiveSecondsEndsNonZeroWithALogLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test again from the start: it must reuse the parent's folder.
  const char* inherited = std::getenv("STOW_EXIT_STALL_DIR");
  std::optional<stow::test::TempDir> own;
  if (!inherited) own.emplace();
  const std::string folder = inherited ? inherited : own->path();
  stow::test::ScopedEnv marker("STOW_EXIT_STALL_DIR", folder);
  stow::test::ScopedEnv env("STOWHAVEN_DATA_DIR", folder);
  std::filesystem::create_directories(folder + "/Log");
  EXPECT_EXIT(
      {
        App();
        QtDispatcher dispatcher;
        core::SetDispatcher(&dispatcher);
        core::StowhavenSteps().StopBackupThreads = [] { std::this_thread::sleep_for(60s); };
        TfrmMainForm form(&dispatcher, /*start_hidden=*/true);
        form.CreateStowhaven();
        form.ExitWithoutQuestion();
        std::_Exit(0);  // not reached while the stall holds
      },
      testing::ExitedWithCode(3), "");
  std::string log;
  for (auto& e : std::filesystem::directory_iterator(folder + "/Log")) log += stow::test::ReadFile(e.path().string());
  EXPECT_NE(log.find("Exit did not finish within 5 seconds"), std::string::npos) << log;
}

}  // namespace
}  // namespace stow::ui
