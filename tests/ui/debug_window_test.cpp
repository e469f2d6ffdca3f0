// The debug window: threads listed by id, the receive log bounded at 1000 lines, and
// received secrets shown only masked.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <chrono>
#include <thread>

#include "core/change_queue.h"
#include "core/debug_thread.h"
#include "core/main_thread.h"
#include "network/socket_util.h"
#include "tests/ui/offscreen_app.h"
#include "faces/debug_view.h"
#include "faces/main_faces.h"
#include "ui/widgets/debug_window.h"
#include "ui/widgets/file_compare.h"
#include "ui/widgets/qt_dispatcher.h"

namespace stow::ui {
namespace {

using namespace std::chrono_literals;

// Writes each row as its id directly followed by its name, so one string compare checks order and
// pairing together: rows {120, "a"} and {250, "b"} give "120a 250b", and no rows give "".
std::string Order(const std::vector<TDebugThreadRow>& rows) {
  std::string out;
  for (const TDebugThreadRow& r : rows) out += (out.empty() ? "" : " ") + std::to_string(r.ThreadId) + r.ThreadName;
  return out;
}

TEST(DebugView, ThreadsAreListedByAscendingIdKeepingRegistryOrderOfEqualIds) {
  struct Case {
    std::vector<std::pair<uint32_t, std::string>> threads;
    const char* listed;
  } cases[] = {
      {{{300, "c"}, {120, "a"}, {250, "b"}}, "120a 250b 300c"},
      {{{7, "x"}, {0, "new"}, {7, "y"}, {3, "z"}}, "0new 3z 7x 7y"},
      {{}, ""},
  };
  // The second case guards the order of equal ids: x and y both have id 7, and a sort that isn't
  // stable could return "7y 7x".
  for (const Case& c : cases) EXPECT_EQ(Order(getDebugThreadRows(c.threads)), c.listed);
}

struct DebugFixture {
  std::unique_ptr<TfrmDebug> form;
  // The application object has to exist before any widget is built, and the log view is shared
  // between tests, so lines left by an earlier one are dropped first.
  DebugFixture() {
    test::OffscreenApp();
    FormLogView().Clear();
    form = std::make_unique<TfrmDebug>();
  }
  ~DebugFixture() {
    // Members are destroyed only after this body has run, so without the explicit reset the window
    // would still be there during the last Clear.
    form.reset();
    FormLogView().Clear();
  }
  // Skipping empty parts makes an empty log count as zero lines, where a plain split would give
  // one empty string.
  QStringList Lines() { return form->mmoReceive()->toPlainText().split('\n', Qt::SkipEmptyParts); }
};

TEST(DebugWindow, RefreshListsRegisteredThreadsSortedById) {
  DebugFixture f;
  EXPECT_EQ(f.form->pcMain()->currentIndex(), 2);
  core::DebugLock()->AddDebug(4000300, "ThreadC");
  core::DebugLock()->AddDebug(4000120, "ThreadA");
  core::DebugLock()->AddDebug(4000250, "ThreadB");
  f.form->findChild<QPushButton*>("btnRefresh")->click();
  // The ids can leave the registry already: the checks below read what the click put into the
  // window.
  for (uint32_t id : {4000300u, 4000120u, 4000250u}) core::DebugLock()->RemoveDebug(id);

  std::vector<std::string> ours;
  QTreeWidget* list = f.form->lvDebug();
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    // The registry may hold other threads too, so only rows with this test's id prefix are
    // compared.
    if (list->topLevelItem(i)->text(0).startsWith("4000"))
      ours.push_back(list->topLevelItem(i)->text(0).toStdString() + " " + list->topLevelItem(i)->text(1).toStdString());
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"4000120 ThreadA", "4000250 ThreadB", "4000300 ThreadC"}));
  EXPECT_TRUE(f.form->mmoResult()->toPlainText().contains("ThreadB"));
}

TEST(DebugWindow, TheLineAfterAThousandAndOneStartsTheLogOver) {
  DebugFixture f;
  for (int i = 1; i <= 1001; ++i) TFormLogAddFace("line " + std::to_string(i)).Update();
  EXPECT_EQ(f.Lines().size(), 1001);
  // The log isn't trimmed line by line: it still holds all 1001 lines here, and the next one
  // empties it and stands alone.
  TFormLogAddFace("line 1002").Update();
  EXPECT_EQ(f.Lines(), QStringList{"line 1002"});
  f.form->findChild<QPushButton*>("btnClear")->click();
  EXPECT_TRUE(f.form->mmoReceive()->toPlainText().isEmpty());
  TFormLogAddFace("after").Update();
  EXPECT_EQ(f.Lines(), QStringList{"after"});
}

TEST(DebugWindow, ReceivedLinesArriveMaskedWhileTheBoxIsTicked) {
  DebugFixture f;
  QtDispatcher dispatcher;
  core::SetDispatcher(&dispatcher);
  {
    // A queue of the test's own replaces the global one. The inner block ends its life while the
    // dispatcher still exists.
    core::TMyFaceChange queue;
    core::TMyFaceChange* old = core::MyFaceChange;
    core::MyFaceChange = &queue;
    // Runs the main thread's events until enough lines have arrived, for at most 300 rounds of 5
    // ms, about 1.5 seconds. A timeout isn't reported here; the line count checked later shows it.
    auto wait_for = [&](int lines) {
      for (int i = 0; i < 300 && f.Lines().size() < lines; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(5ms);
      }
    };
    network::ReceiveLog("before the box");  // the log is off
    f.form->chkMarkReceive()->click();
    EXPECT_TRUE(network::IsMarkReceive);
    std::thread reader([] {
      network::ReceiveLog(R"({"MsgType":"Login","AccountPassword":"hunter2","PcID":"PC000001"})");
    });
    reader.join();
    wait_for(1);
    f.form->chkMarkReceive()->click();
    EXPECT_FALSE(network::IsMarkReceive);
    network::ReceiveLog("after the box");
    // An unwanted line would also arrive through the event loop, so it gets 20 rounds to show up
    // before the count. Exactly one line proves that neither unticked call was logged.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();

    ASSERT_EQ(f.Lines().size(), 1);
    const QString shown = f.Lines()[0];
    EXPECT_TRUE(shown.contains("AccountPassword")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("***")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("hunter2")) << shown.toStdString();
    queue.StopThread();
    core::MyFaceChange = old;
  }
  core::SetDispatcher(nullptr);
}

TEST(DebugWindow, CtrlRightClickOpensItAndItOpensTheCompareWindow) {
  DebugFixture f;
  // The button is never handed this window, so it must exist before the click for the test to see
  // it shown.
  TfrmFileCompare compare;
  QWidget target;
  InstallDebugWindowOpener(&target);
  // The plain click comes first, because after the Ctrl click the window would be visible anyway.
  QTest::mouseClick(&target, Qt::RightButton);
  EXPECT_FALSE(f.form->isVisible());
  QTest::mouseClick(&target, Qt::RightButton, Qt::ControlModifier);
  EXPECT_TRUE(f.form->isVisible());
  f.form->findChild<QPushButton*>("btnFileCompare")->click();
  EXPECT_TRUE(compare.isVisible());
}

}  // namespace
}  // namespace stow::ui
