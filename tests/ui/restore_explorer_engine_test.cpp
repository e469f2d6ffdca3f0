// The explorer window on the real restore layer: a local destination laid out as the backup
// engine stores it, browsed, searched and previewed through the restore queues, with the
// faces run on the GUI thread as in the program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QTreeView>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/change_queue.h"
#include "core/my_file_path.h"
#include "restore/queue/restore_queue.h"
#include "restore/restore_steps.h"
#include "support/queue_fixture.h"
#include "support/test_support.h"
#include "tests/ui/offscreen_app.h"
#include "ui/widgets/preview_window.h"
#include "ui/widgets/qt_dispatcher.h"
#include "ui/widgets/restore_explorer_window.h"

namespace stow::ui {
namespace {

using Tab = TRestoreExplorerTab;
using namespace std::chrono_literals;

class ExplorerOnTheRestoreLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    test::OffscreenApp();
    // Installed before the handlers are created, so that changes coming from their queues already
    // find a way to the GUI thread.
    core::SetDispatcher(&dispatcher_);
    RestoreExplorerView().Reset();
    PreviewView().Reset();
    des_ = queues_.dir().Sub("des");
    std::filesystem::create_directories(des_);
    restore::WireRestoreQueues();
    restore::MyRestoreExplorerHandler = new restore::TMyRestoreExplorerHandler;
    restore::MyRestoreSearchHandler = new restore::TMyRestoreSearchHandler;
    restore::MyRestorePreviewHandler = new restore::TMyRestorePreviewHandler;
  }
  void TearDown() override {
    // All three queues are told to stop before the first is deleted. The casts give the braced
    // list one element type, which the loop needs.
    for (restore::TMyRestoreHandler* q :
         {static_cast<restore::TMyRestoreHandler*>(restore::MyRestoreExplorerHandler),
          static_cast<restore::TMyRestoreHandler*>(restore::MyRestoreSearchHandler),
          static_cast<restore::TMyRestoreHandler*>(restore::MyRestorePreviewHandler)})
      q->StopRun();
    dispatcher_.BeginShutdown();
    delete restore::MyRestoreExplorerHandler;
    restore::MyRestoreExplorerHandler = nullptr;
    delete restore::MyRestoreSearchHandler;
    restore::MyRestoreSearchHandler = nullptr;
    delete restore::MyRestorePreviewHandler;
    restore::MyRestorePreviewHandler = nullptr;
    // The thread that carries the face changes ends before the dispatcher is taken away, and the
    // views are reset last, when no change can still arrive from it.
    core::MyFaceChange->StopThread();
    core::SetDispatcher(nullptr);
    RestoreExplorerView().Reset();
    PreviewView().Reset();
  }

  // Runs the GUI thread's events until |done| holds (at most 20 s).
  bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      QApplication::processEvents();
      std::this_thread::sleep_for(10ms);
    }
    // One more round of events and a fresh call of the condition, so that a change arriving during
    // the last sleep still counts.
    QApplication::processEvents();
    return done();
  }

  // Takes the place of a backup run: the engine's own path mapping decides where the copy lies, so
  // the test does not spell out the storage layout.
  void Store(const std::string& source, const std::string& data) {
    stow::test::PutFile(core::MyFilePath::getLocalBackupPath(des_, source), data);
  }

  stow::test::QueueFixture queues_;
  QtDispatcher dispatcher_;
  std::string des_;
};

TEST_F(ExplorerOnTheRestoreLayer, ListsTheTreeSearchesAndPreviewsAText) {
  const std::string item = "/home/ann/work";
  Store(item + "/notes.txt", "meeting notes\n");
  Store(item + "/sub/deep.txt", "deep");
  Store(item + "/sub/report.doc", "x");

  // Both windows are locals of the test, so they are destroyed before TearDown stops and deletes
  // the handlers.
  TfrmPreView preview(queues_.dir().Sub("preview.dat"));
  // The window tests pass a recorder as the first argument. The null here leaves the window on the
  // real restore layer.
  TfrmRestoreExplorer w(nullptr, queues_.dir().Sub("MyConfig.dat"));
  TRestoreSelectParams p;
  p.RestorePath = item;
  p.OwnerID = "My Computer";
  p.RestoreFrom = des_;
  p.IsLocal = true;
  w.Prepare(p);
  w.show();

  TExplorerTreeModel* m = w.Model(Tab::kExplorer);
  // The listing comes from a queue, so the test waits for its final shape: one top row for the
  // item, with "sub" and "notes.txt" below it.
  ASSERT_TRUE(WaitFor([&] { return m->rowCount() == 1 && m->rowCount(m->index(0, 0)) == 2; }));
  const QModelIndex top = m->index(0, 0);
  EXPECT_EQ(m->index(0, 0, top).data().toString(), "sub");
  EXPECT_EQ(m->index(1, 0, top).data().toString(), "notes.txt");

  w.Tree(Tab::kExplorer)->expand(m->index(0, 0, top));
  // The index is looked up anew on each poll, because a plain QModelIndex is not kept valid when
  // the model changes.
  ASSERT_TRUE(WaitFor([&] { return m->rowCount(m->index(0, 0, m->index(0, 0))) == 2; }));
  EXPECT_EQ(m->index(0, 0, m->index(0, 0, m->index(0, 0))).data().toString(), "deep.txt");

  w.SearchBox()->setCurrentText("report");
  w.SearchClicked();
  TExplorerTreeModel* s = w.Model(Tab::kSearch);
  // The hit by itself could show while the search is still running. The Search button being
  // visible again tells that it has ended.
  ASSERT_TRUE(WaitFor([&] { return s->rowCount() == 1 && RestoreExplorerView().SearchButtons.SearchVisible; }));
  EXPECT_EQ(s->index(0, 0).data().toString(), "report.doc");

  // Row 1 is notes.txt, because the folder "sub" is sorted before the files.
  w.Tree(Tab::kExplorer)->setCurrentIndex(m->index(1, 0, m->index(0, 0)));
  w.PreviewClicked(Tab::kExplorer);
  auto* memo = preview.findChild<QPlainTextEdit*>("mmoPreview");
  // Compares the whole text including the final line break, so a cut or altered preview does not
  // pass.
  ASSERT_TRUE(WaitFor([&] { return memo->toPlainText() == "meeting notes\n"; }));
  EXPECT_TRUE(getIsPreviewOpen());
  preview.close();
  w.hide();
}

}  // namespace
}  // namespace stow::ui
