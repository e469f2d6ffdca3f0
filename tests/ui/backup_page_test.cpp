// The backup page widget drawn from the Qt-free rows: cell texts, toolbar enabling, keys,
// what the buttons call, and faces that a worker queues.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "core/change_queue.h"
#include "core/main_thread.h"
#include "tests/ui/offscreen_app.h"
#include "faces/backup_faces.h"
#include "faces/backup_tree.h"
#include "ui/widgets/backup_page.h"
#include "ui/widgets/qt_dispatcher.h"

namespace stow::ui {
namespace {

using namespace std::chrono_literals;

// Appends a root at the end, since the insert position equals the number of roots. The page owns
// the node; the pointer is good until the node is deleted or the page is reset.
TBackupNode* AddRoot(TBackupPage& page, const std::string& id, const char* type, bool online = true) {
  TBackupNode* n = page.VstBackup.InsertRoot(page.VstBackup.Roots().size());
  n->Data.ItemID = id;
  n->Data.NodeType = type;
  n->Data.IsOnline = online;
  return n;
}

// The item's type follows from its root, a local destination giving kBackup and any other
// kNetworkBackup, so the root needs its NodeType first.
TBackupNode* AddItem(TBackupPage& page, TBackupNode* root, const std::string& path, bool backuping = false) {
  TBackupNode* n = page.VstBackup.AddChild(root);
  n->Data.ItemID = path;
  n->Data.ShowName = path;
  n->Data.NodeType = root->Data.NodeType == BackupNodeType::kLocalDes ? BackupNodeType::kBackup
                                                                      : BackupNodeType::kNetworkBackup;
  n->Data.IsBackuping = backuping;
  return n;
}

// Engine calls written down as text instead of run.
struct RecordingEngine : TBackupCommandEngine {
  std::vector<std::string> calls;
  void BackupAllItem() override { calls.push_back("all"); }
  void BackupDesItem(const std::string& d) override { calls.push_back("des " + d); }
  void BackupSelectItem(const std::string& d, const std::string& p) override { calls.push_back("item " + d + " " + p); }
  void RemoveLocalDes(const std::string& d) override { calls.push_back("rm-local-des " + d); }
  void RemoveNetworkDes(const std::string& d) override { calls.push_back("rm-net-des " + d); }
  // The " delete" suffix is the only trace of the flag that says whether the backed-up files go
  // too, so the tests can tell the two kinds of removal apart.
  void RemoveLocalItem(const std::string& d, const std::string& p, bool del) override {
    calls.push_back("rm-local " + d + " " + p + (del ? " delete" : ""));
  }
  void RemoveNetworkItem(const std::string& d, const std::string& p, bool del) override {
    calls.push_back("rm-net " + d + " " + p + (del ? " delete" : ""));
  }
  void RemoveAccountPath(const std::string& p) override { calls.push_back("account-path " + p); }
  void AddLocalDes(const std::string& d) override { calls.push_back("add-local-des " + d); }
  std::vector<std::string> ReadStoragePaths() override { return {}; }
};

struct FakeDialogs : TBackupCommandDialogs {
  // Three answers: no value means the dialog was cancelled, false means remove but keep the
  // backed-up files, true means remove them as well.
  std::optional<bool> confirm_answer = true;
  int confirms = 0;
  std::vector<std::string> asked_des;
  // Notes which destinations were offered and then cancels, so that no item is added.
  std::optional<TBackupItemChoice> ShowAddItem(const std::vector<std::string>& des,
                                               const std::vector<std::string>&) override {
    asked_des = des;
    return std::nullopt;
  }
  std::optional<std::string> ChooseLocalDes() override { return std::string("/media/new"); }
  bool ConfirmRemove() override { return confirm_answer.value_or(false); }
  std::optional<core::TBackupConfigInfo> ShowItemProperies(const std::string&, bool,
                                                           const core::TBackupConfigInfo&) override {
    return std::nullopt;
  }
  std::optional<bool> ShowRemove() override {
    ++confirms;
    return confirm_answer;
  }
  bool ShowSelectPc() override { return false; }
};

// A page with a local destination (two items, the second backing up) and a network
// destination with one item; every engine call is recorded instead of run.
struct PageFixture {
  // This is the shared page, not a copy, so the fixture resets it at both ends.
  TBackupPage& page = BackupPage();
  TBackupNode *local, *item, *busy, *network, *net_item;
  std::unique_ptr<TBackupPageWidget> widget;
  RecordingEngine engine;
  FakeDialogs dialogs;
  std::vector<std::string>& calls = engine.calls;

  // The rows are in place before the widget is built, so it starts out with a full tree. Engine
  // and Dialogs are plain pointers to members of this fixture.
  PageFixture() {
    test::OffscreenApp();
    page.Reset();
    local = AddRoot(page, "/des", BackupNodeType::kLocalDes);
    item = AddItem(page, local, "/src/a");
    busy = AddItem(page, local, "/src/b", /*backuping=*/true);
    network = AddRoot(page, "pc1", BackupNodeType::kNetworkDes, /*online=*/false);
    net_item = AddItem(page, network, "/src/n");
    widget = std::make_unique<TBackupPageWidget>(page);
    widget->Commands.Engine = &engine;
    widget->Commands.Dialogs = &dialogs;
  }
  // The widget goes first: its rows stand for nodes that Reset deletes.
  ~PageFixture() {
    widget.reset();
    page.Reset();
  }
  QTreeWidgetItem* Row(TBackupNode* n) { return widget->ItemOf(n); }
  // As a click does: the row becomes the focused and the only selected one.
  void Focus(TBackupNode* n) {
    widget->VstBackup()->setCurrentItem(n ? Row(n) : nullptr, 0,
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  bool Enabled(const char* name) { return widget->Button(name)->isEnabled(); }
};

TEST(BackupPageWidget, ToolbarFollowsTheFocusedRow) {
  PageFixture f;
  // selected, explorer and remove are each one button, while options_log covers both Options and
  // Show Log. An item already backing up loses only Backup Selected. The network item keeps all of
  // its buttons although its destination is offline.
  struct Case {
    const char* what;
    TBackupNode* focused;
    bool selected, explorer, options_log, remove;
  };
  const Case cases[] = {
      {"nothing focused", nullptr, false, false, false, false},
      {"local destination", f.local, false, true, false, false},
      {"network destination", f.network, false, false, false, false},
      {"item", f.item, true, true, true, true},
      {"item backing up", f.busy, false, true, true, true},
      {"network item", f.net_item, true, true, true, true},
  };
  for (const Case& c : cases) {
    f.Focus(c.focused);
    EXPECT_EQ(f.Enabled("tbtnBackupSelected"), c.selected) << c.what;
    EXPECT_EQ(f.Enabled("tbtnBackupExplorer"), c.explorer) << c.what;
    EXPECT_EQ(f.Enabled("tbtnBackupOptions"), c.options_log) << c.what;
    EXPECT_EQ(f.Enabled("tbtnBackupShowLog"), c.options_log) << c.what;
    EXPECT_EQ(f.Enabled("tbtnBackupRemove"), c.remove) << c.what;
  }
  // Remove follows the focus alone, the others need a selection too.
  f.Focus(f.item);
  f.widget->VstBackup()->clearSelection();
  EXPECT_TRUE(f.Enabled("tbtnBackupRemove"));
  EXPECT_FALSE(f.Enabled("tbtnBackupSelected"));
  EXPECT_FALSE(f.Enabled("tbtnBackupOptions"));
}

TEST(BackupPageWidget, LocalDestinationsAreAddedFromTheToolbarAndRemovedFromTheirRowMenu) {
  PageFixture f;
  // The path comes from the folder dialog, which here answers "/media/new".
  f.widget->Button("tbtnBackupAddLocalDes")->trigger();
  EXPECT_EQ(f.calls, std::vector<std::string>{"add-local-des /media/new"});
  f.calls.clear();

  // A local root's row has its own menu; an item row has the toolbar's.
  QTreeWidget* tree = f.widget->VstBackup();
  // The tree needs a size and has to be shown, so that its rows have real positions to aim the
  // menu request at.
  f.widget->resize(900, 400);
  f.widget->show();
  const QPoint at = tree->visualItemRect(f.Row(f.local)).center();
  emit tree->customContextMenuRequested(at);
  QMenu* menu = f.widget->pmLocalDes();
  // The menu may open only once the event loop runs, so the test waits for it instead of checking
  // at once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
  menu->findChild<QAction*>("miRemoveLocalDes")->trigger();
  // Hidden again so that the check after the next request shows that an item row does not open
  // this menu.
  menu->hide();
  EXPECT_EQ(f.calls, std::vector<std::string>{"rm-local-des /des"});
  emit tree->customContextMenuRequested(tree->visualItemRect(f.Row(f.net_item)).center());
  EXPECT_FALSE(menu->isVisible());

  // "Add Backup Item" offers the destination of the focused row.
  f.Focus(f.net_item);
  f.widget->Button("tbtnBackupAdd")->trigger();
  EXPECT_EQ(f.dialogs.asked_des, std::vector<std::string>{"pc1"});
  f.Focus(f.item);
  f.widget->Button("tbtnBackupAdd")->trigger();
  EXPECT_EQ(f.dialogs.asked_des, std::vector<std::string>{"/des"});
}

TEST(BackupPageWidget, DeleteAndEnterClickOnlyEnabledButtons) {
  PageFixture f;
  // Remove and Backup Selected are both disabled for a destination, so the keys must do nothing,
  // not even ask.
  f.Focus(f.local);
  QTest::keyClick(f.widget->VstBackup(), Qt::Key_Delete);
  QTest::keyClick(f.widget->VstBackup(), Qt::Key_Return);
  EXPECT_EQ(f.dialogs.confirms, 0);
  EXPECT_TRUE(f.calls.empty());

  f.Focus(f.item);
  QTest::keyClick(f.widget->VstBackup(), Qt::Key_Return);
  EXPECT_EQ(f.calls, (std::vector<std::string>{"item /des /src/a"}));
  f.calls.clear();
  f.dialogs.confirm_answer = false;  // confirmed, keeping the backed-up files
  QTest::keyClick(f.widget->VstBackup(), Qt::Key_Delete);
  EXPECT_EQ(f.dialogs.confirms, 1);
  // There is no " delete" at the end, because the answer was to keep the files.
  EXPECT_EQ(f.calls, (std::vector<std::string>{"rm-local /des /src/a"}));
}

TEST(BackupPageWidget, BackupSelectionSkipsItemsWhoseDestinationIsSelected) {
  PageFixture f;
  f.Focus(f.item);
  // Three rows are now selected. "des /des" already covers /src/a, so that item gets no call of
  // its own, while /src/n does, as pc1 itself is not selected.
  f.Row(f.local)->setSelected(true);
  f.Row(f.net_item)->setSelected(true);
  f.widget->Button("tbtnBackupSelected")->trigger();
  EXPECT_EQ(f.calls, (std::vector<std::string>{"des /des", "item pc1 /src/n"}));
  // The engine only records here, so the button goes off through the command itself and not
  // through any progress of a backup.
  EXPECT_FALSE(f.Enabled("tbtnBackupSelected"));
}

TEST(BackupPageWidget, RemoveCallsPerRowKindAndOnlyNetworkItemsLeaveTheAccount) {
  PageFixture f;
  f.Focus(f.item);
  // With the focused item this makes four selected rows, one of each kind: local and network
  // destination, local and network item.
  for (TBackupNode* n : {f.local, f.network, f.net_item}) f.Row(n)->setSelected(true);
  f.dialogs.confirm_answer = std::nullopt;  // not confirmed
  f.widget->Button("tbtnBackupRemove")->trigger();
  EXPECT_TRUE(f.calls.empty());

  f.dialogs.confirm_answer = true;
  f.widget->Button("tbtnBackupRemove")->trigger();
  // The cancelled attempt left the selection alone, so the second click works on the same four
  // rows, in tree order. Unlike a backup, a removal does not skip an item whose destination is
  // selected.
  EXPECT_EQ(f.calls, (std::vector<std::string>{"rm-local-des /des", "rm-local /des /src/a delete", "rm-net-des pc1",
                                               "rm-net pc1 /src/n delete", "account-path /src/n"}));
}

TEST(BackupPageWidget, RootsBoldUnlessOfflineNetworkAndBoardHeightFollowsItsPage) {
  PageFixture f;
  EXPECT_TRUE(f.Row(f.local)->font(0).bold());
  EXPECT_FALSE(f.Row(f.network)->font(0).bold());
  // Changing the data alone does not redraw anything; RepaintNode brings the row up to date.
  f.network->Data.IsOnline = true;
  f.page.RepaintNode(*f.network);
  EXPECT_TRUE(f.Row(f.network)->font(0).bold());
  EXPECT_EQ(f.Row(f.local)->text(0), "Backup to local folder /des");
  EXPECT_EQ(f.Row(f.network)->text(0), "Backup to Rozov Ori");

  QStackedWidget* pages = f.widget->pcNetworkWarnning();
  QWidget* no_pc = pages->findChild<QWidget*>("tsNoPc");
  QWidget* edition = pages->findChild<QWidget*>("tsEditionNotMatch");
  // The board takes its height from the page that is current, so switching pages is enough to
  // resize it.
  pages->setCurrentWidget(no_pc);
  EXPECT_EQ(f.widget->plBackupBoard()->height(), 200);
  pages->setCurrentWidget(edition);
  EXPECT_EQ(f.widget->plBackupBoard()->height(), 115);
}

// Moves the mouse over the tree's viewport as the window system reports it.
void MoveMouse(QTreeWidget* tree, QPoint pos) {
  // The event goes to the viewport, the part of the tree that gets mouse events, and pos is in its
  // coordinates. sendEvent delivers at once, so the tooltip can be read right after the call.
  QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(tree->viewport()->mapToGlobal(pos)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(tree->viewport(), &move);
}

// Two servers of one cloud each offer their folder (the link moved to the second while the
// first restarted): the roots must not read alike. One network root keeps the plain caption.
TEST(BackupPageWidget, NetworkRootsOfOneCloudAreToldApartOnlyWhileThereAreTwo) {
  PageFixture f;
  f.network->Data.ShowName = "srv-a ( /store )";
  f.page.LayoutChanged();
  EXPECT_EQ(f.Row(f.network)->text(0), "Backup to Rozov Ori");

  // The caption gets its "on ..." part from ShowName as soon as two network roots are visible. It
  // changes for the first root too, so LayoutChanged has to redraw every root and not just the new
  // one.
  TBackupNode* second = AddRoot(f.page, "pc2", BackupNodeType::kNetworkDes);
  second->Data.ShowName = "srv-b ( /store )";
  f.page.LayoutChanged();
  EXPECT_EQ(f.Row(f.network)->text(0), "Backup to Rozov Ori on srv-a ( /store )");
  EXPECT_EQ(f.Row(second)->text(0), "Backup to Rozov Ori on srv-b ( /store )");
  EXPECT_EQ(f.Row(f.local)->text(0), "Backup to local folder /des") << "a local root is no second cloud";

  // A root the computer filter hides is no neighbour to tell apart from.
  second->IsVisible = false;
  f.page.LayoutChanged();
  EXPECT_EQ(f.Row(f.network)->text(0), "Backup to Rozov Ori");
  second->IsVisible = true;
  // Deleting the root has the same effect as hiding it. The pointer is dead after this line.
  f.page.VstBackup.DeleteNode(second);
  f.page.LayoutChanged();
  EXPECT_EQ(f.Row(f.network)->text(0), "Backup to Rozov Ori");
}

// After a No to a changed server key the panel says so, not to start the server, and its
// button asks the question again.
TEST(BackupPageWidget, ServerPanelTellsOfADeclinedKeyAndOffersTheQuestionAgain) {
  PageFixture f;
  int asked = 0;
  f.widget->Commands.AskServerKeyAgain = [&] { ++asked; };
  QWidget* panel = f.widget->plNotConn();
  // isVisibleTo asks whether the widget would show if the panel did, so the test need not put a
  // window on screen.
  auto shows = [&](const char* name) { return panel->findChild<QWidget*>(name)->isVisibleTo(panel); };
  TNetworkView view;
  view.ServerNotConnVisible = true;
  f.widget->ShowServerNotConn(view);
  EXPECT_TRUE(panel->isVisibleTo(f.widget.get()));
  EXPECT_TRUE(shows("plServerUnreached"));
  EXPECT_FALSE(shows("plServerKeyChanged"));

  // A server name in ServerKeyDeclined is what swaps the advice for the question; the panel itself
  // stays visible.
  view.ServerKeyDeclined = "Harbour (10.0.0.2:8484)";
  f.widget->ShowServerNotConn(view);
  EXPECT_FALSE(shows("plServerUnreached")) << "the server runs: no advice to start it";
  EXPECT_TRUE(shows("plServerKeyChanged"));
  EXPECT_EQ(panel->findChild<QLabel*>("lbServerKeyChanged")->text(),
            "The key of server Harbour (10.0.0.2:8484) has changed.");
  panel->findChild<QPushButton*>("btnServerKeyAgain")->click();
  EXPECT_EQ(asked, 1);

  // The declined key is still set in the view, so it is this flag alone that hides the panel.
  view.ServerNotConnVisible = false;
  f.widget->ShowServerNotConn(view);
  EXPECT_FALSE(panel->isVisibleTo(f.widget.get()));
}

TEST(BackupPageWidget, MouseHintIsTheRowsAndOnlyAChangedTextRestartsTheRefresh) {
  PageFixture f;
  int refreshes = 0;
  f.widget->Commands.OpenRefreshHint = [&refreshes] { ++refreshes; };
  // The name holds markup characters on purpose, so that the end of the test can tell whether the
  // hint escapes them.
  f.item->Data.ShowName = "<b>x&y";
  f.network->Data.DesPcName = "pc-one";
  f.network->Data.IpStr = "127.0.0.1";
  QTreeWidget* tree = f.widget->VstBackup();
  f.widget->resize(900, 600);
  f.widget->show();
  QApplication::processEvents();
  auto in = [&](TBackupNode* n, int dx) { return tree->visualItemRect(f.Row(n)).topLeft() + QPoint(dx, 2); };
  const QPoint below(5, tree->viewport()->height() - 3);
  // Makes sure that the point used for "no row" really lies below the last row.
  ASSERT_TRUE(tree->itemAt(below) == nullptr);

  const QString item_hint = QString::fromStdString(VstBackupUtil::getBackupHintStr(*f.item));
  const QString local_hint = QString::fromStdString(VstBackupUtil::getDesHintStr(f.local->Data));
  const QString net_hint = QString::fromStdString(VstBackupUtil::getDesHintStr(f.network->Data));
  const QString none = "Drag and drop files or folders here from the file manager";
  // refreshes is a running total that rises only when the hint text changes. Moving from x 5 to x
  // 200 in one row keeps it at 1, and the second point below the rows keeps it at 4. The order
  // matters, as each step is measured against the one before.
  struct Step {
    const char* what;
    QPoint at;
    QString hint;
    int refreshes;
  } steps[] = {
      {"an item row", in(f.item, 5), item_hint, 1},
      {"the same row elsewhere", in(f.item, 200), item_hint, 1},
      {"a local destination", in(f.local, 5), local_hint, 2},
      {"a network destination", in(f.network, 5), net_hint, 3},
      {"no row", below, none, 4},
      {"no row again", below - QPoint(0, 1), none, 4},
      {"a network item", in(f.net_item, 5), QString::fromStdString(VstBackupUtil::getBackupHintStr(*f.net_item)), 5},
  };
  for (const Step& s : steps) {
    MoveMouse(tree, s.at);
    EXPECT_EQ(tree->toolTip(), s.hint) << s.what;
    EXPECT_EQ(refreshes, s.refreshes) << s.what;
  }

  // The hint is rich text whose rows are "<br />"; the name in it shows as written.
  MoveMouse(tree, in(f.item, 5));
  QTextDocument shown;
  shown.setHtml(tree->toolTip());
  EXPECT_TRUE(Qt::mightBeRichText(tree->toolTip()));
  EXPECT_TRUE(shown.toPlainText().contains("<b>x&y")) << shown.toPlainText().toStdString();
  EXPECT_FALSE(tree->toolTip().contains("<b>x"));
  EXPECT_EQ(f.Row(f.item)->toolTip(0), QString()) << "rows carry no hints of their own";
}

TEST(BackupPageWidget, TheTreeMenuMirrorsTheToolbar) {
  PageFixture f;
  auto* menu = f.widget->findChild<QMenu*>("PmtbBackup");
  ASSERT_NE(menu, nullptr);
  f.Focus(f.item);
  // Emitted by hand in place of opening the menu. The entries take over the toolbar's state at
  // this moment, so the signal is needed again after each change of focus.
  emit menu->aboutToShow();
  QStringList visible;
  for (QAction* a : menu->actions())
    if (a->isVisible()) visible << a->text();
  EXPECT_TRUE(visible.contains("Backup items"));
  EXPECT_TRUE(visible.contains("Remove items"));
  f.Focus(f.network);
  emit menu->aboutToShow();
  for (QAction* a : menu->actions()) {
    if (a->text() == "Remove items") {
      EXPECT_FALSE(a->isVisible());
    }
  }
}

// Faces queued by a worker run on the GUI thread in the order queued, and the tree shows
// their result.
TEST(BackupPageWidget, FacesQueuedByAWorkerApplyInOrder) {
  test::OffscreenApp();
  BackupPage().Reset();
  TBackupPageWidget widget(BackupPage());
  QtDispatcher dispatcher;
  // The queue hands its faces to the GUI thread through this dispatcher, so it has to be set
  // before the worker queues anything.
  core::SetDispatcher(&dispatcher);
  {
    core::TMyFaceChange queue;
    // Written by the worker and read by the GUI thread, hence atomic.
    std::atomic<bool> queued{false};
    std::thread worker([&] {
      // The destination has to be applied before its items, and the items before a status for
      // "/src/2", so the result is right only if the queue keeps its order.
      queue.AddChange(std::make_unique<TDesItemAddLocalFace>("/des"));
      for (const char* path : {"/src/1", "/src/2", "/src/3"}) {
        auto add = std::make_unique<TBackupItemAddFace>("/des");
        add->SetBackupPath(path);
        add->SetSpaceInfo(1, 10, 0);
        queue.AddChange(std::move(add));
      }
      // Three statuses for one item: only the last may remain, so a swap among them would leave
      // something other than "Waiting".
      for (const char* status : {"Analyzing", "Backuping", "Waiting"}) {
        auto st = std::make_unique<TBackupItemSetStatusFace>("/des");
        st->SetBackupPath("/src/2");
        st->SetBackupItemStatus(status);
        queue.AddChange(std::move(st));
      }
      queued = true;
    });
    QTreeWidget* tree = widget.VstBackup();
    // The counts are tested before any child is touched, because the rows do not exist until the
    // faces have run.
    auto done = [&] {
      return queued && tree->topLevelItemCount() == 1 && tree->topLevelItem(0)->childCount() == 3 &&
             tree->topLevelItem(0)->child(1)->text(6) == "Waiting";
    };
    // The faces run on this thread, so it has to process events instead of just waiting for the
    // worker. The loop gives up after 300 rounds of 10 ms.
    for (int i = 0; i < 300 && !done(); ++i) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(10ms);
    }
    // Joined before the assertion: a failed ASSERT_TRUE returns from the test, and destroying a
    // thread that is still joinable ends the program.
    worker.join();
    ASSERT_TRUE(done());
    QTreeWidgetItem* root = tree->topLevelItem(0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(root->child(i)->text(0).toStdString().back(), '1' + i);
    // The queue is stopped while the dispatcher is still set.
    queue.StopThread();
  }
  // The dispatcher is a local variable, so the global pointer to it is cleared before the test
  // returns.
  core::SetDispatcher(nullptr);
  BackupPage().Reset();
}

}  // namespace
}  // namespace stow::ui
