// The server's main window: its first page, the Account and Server pages drawn from the
// faces, "Remove" and "Space Settings", the server's texts of the backup and restore
// trees, and the exit watchdog's limit.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include <atomic>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "core/app_data.h"
#include "core/change_queue.h"
#include "core/main_thread.h"
#include "core/stowhaven.h"
#include "core/xml_state.h"
#include "network/pc_info.h"
#include "network/peer_key.h"
#include "network/peer_model.h"
#include "server/account_store.h"
#include "server/password_hash.h"
#include "server/server_list.h"
#include "server/server_steps.h"
#include "server/server_window_rules.h"
#include "server/widgets/account_page.h"
#include "server/widgets/server_main_form.h"
#include "server/widgets/server_page.h"
#include "support/queue_fixture.h"
#include "support/test_support.h"
#include "tests/ui/offscreen_app.h"
#include "faces/backup_faces.h"
#include "faces/backup_tree.h"
#include "faces/restore_faces.h"
#include "faces/restore_page.h"
#include "faces/server_faces.h"
#include "ui/widgets/backup_page.h"
#include "ui/widgets/exit_watchdog.h"
#include "ui/widgets/qt_dispatcher.h"
#include "ui/widgets/restore_page.h"

namespace stow::server {
namespace {

// Takes ownership of the face, applies it at once on the calling thread and deletes it. No queue
// or dispatcher is involved, so the row is there when the call returns, and the pointer must not
// be used afterwards.
template <class T>
void RunFace(T* face) {
  std::unique_ptr<T> owned(face);
  owned->Update();
}

// The face takes the total before the used space, the reverse of this helper's own order. Swapping
// them would turn "1 MB/1 GB" round.
void AddAccountRow(const std::string& name, int32_t copies, int64_t used, int64_t total) {
  auto* f = new ui::TAccountAddFace(name);
  f->SetCopyCount(copies);
  f->SetSpaceInfo(total, used);
  RunFace(f);
}

// Adds a backup path under an account, found by name. The tests add the account's own row first.
void AddPathRow(const std::string& name, const std::string& path) {
  auto* f = new ui::TBackupListAddFace(name);
  f->SetBackupPath(path);
  RunFace(f);
}

QStringList RowTexts(const QTreeWidgetItem* item) {
  QStringList out;
  for (int c = 0; c < item->columnCount(); ++c) out << item->text(c);
  return out;
}

// Builds a server window without a dispatcher, on top of page models shared by the whole process.
// Tests change the models through faces run by RunFace and then read the widgets, so nothing has
// to be waited for.
class ServerWindowTest : public ::testing::Test {
 protected:
  // The variants and the emptied models come before the form, so it is built with the server's
  // texts and without rows left by an earlier test.
  void SetUp() override {
    ui::test::OffscreenApp();
    InstallServerVariants();
    ui::ServerView().Reset();
    ui::BackupPage().Reset();
    ui::RestorePage().Reset();
    form = std::make_unique<TServerMainForm>(nullptr, true);
  }
  // The form is destroyed before the models are reset, so no widget is left drawing from them
  // while they are emptied.
  void TearDown() override {
    form.reset();
    ui::ServerView().Reset();
    ui::BackupPage().Reset();
    ui::RestorePage().Reset();
  }
  QTreeWidget* Accounts() const { return form->AccountPage()->vstAccount(); }
  QAction* AccountButton(const char* name) const { return form->AccountPage()->Button(name); }
  // Sets the current row as well as the selection, because the page's buttons may follow either.
  // Clearing first leaves exactly one row selected.
  void Select(QTreeWidget* tree, QTreeWidgetItem* item) {
    tree->clearSelection();
    tree->setCurrentItem(item);
    item->setSelected(true);
  }

  // Declared before the form, so the data folder is in place when SetUp builds it. The folder is
  // removed only after the form is gone.
  stow::test::TempDir dir;
  stow::test::ScopedEnv data{"STOWHAVEN_DATA_DIR", dir.path()};
  std::unique_ptr<TServerMainForm> form;
};

TEST_F(ServerWindowTest, FirstStartOpensOnTheAccountPageWithAccountPressed) {
  EXPECT_EQ(form->MainPage(), kAccountPage);
  EXPECT_EQ(form->Page(kAccountPage)->objectName(), "tsAccount");
  EXPECT_EQ(form->Page(kServerPage)->objectName(), "tsServer");
  EXPECT_TRUE(form->ToolAction("tbtnAccouts")->isChecked());
  EXPECT_FALSE(form->ToolAction("tbtnServers")->isChecked());
  EXPECT_EQ(form->objectName(), "Stowhaven_Cloud_Server");
  EXPECT_EQ(form->windowTitle(), "Stowhaven Server");
  // No page buttons for backup and restore, no logout, no exit timer.
  for (const char* gone : {"tbtnBackupPage", "tbtnRestorePage", "sbLogout"}) EXPECT_EQ(form->ToolAction(gone), nullptr) << gone;
  EXPECT_EQ(form->ExitTimer(), nullptr);
  // Hidden network panels; the two addresses and the cloud name shown.
  for (const char* hidden : {"sbNetworkMode", "sbDownSpeed", "sbUpSpeed", "sbMyStatus"})
    EXPECT_TRUE(form->StatusPanel(hidden)->isHidden()) << hidden;
  // The form has not been shown, so isVisible would be false for these panels in any case.
  // isHidden tells whether a panel itself was hidden, which is what counts here.
  for (const char* shown : {"sbInternetIp", "sbLanIp", "sbCloudName"})
    EXPECT_FALSE(form->StatusPanel(shown)->isHidden()) << shown;
  EXPECT_EQ(form->StatusPanel("sbCloudName")->toolTip(), "Cloud Name");

  form->ToolAction("tbtnServers")->trigger();
  EXPECT_EQ(form->MainPage(), kServerPage);
  EXPECT_FALSE(form->ToolAction("tbtnAccouts")->isChecked());
  // A saved backup page shows it with no page button pressed; out of range is the Account page.
  form->EnterMainPage(0);
  EXPECT_EQ(form->MainPage(), 0);
  EXPECT_FALSE(form->ToolAction("tbtnAccouts")->isChecked());
  EXPECT_FALSE(form->ToolAction("tbtnServers")->isChecked());
  // 7 lies outside the page numbers and must fall back to the Account page with its button
  // pressed, instead of leaving the page from the call before.
  form->EnterMainPage(7);
  EXPECT_EQ(form->MainPage(), kAccountPage);
  EXPECT_TRUE(form->ToolAction("tbtnAccouts")->isChecked());
}

TEST_F(ServerWindowTest, AccountAndPathRowsShowTheirColumnsAndFollowOnlineState) {
  AddAccountRow("alice", 3, 1048576, 1073741824);
  AddPathRow("alice", "/home/alice/docs");
  AddAccountRow("bob", 2, 0, 0);
  QTreeWidget* tree = Accounts();
  // ASSERT, because the rows are used through their pointers below and a missing one would be
  // null.
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  EXPECT_EQ(tree->headerItem()->text(0), "Account Name");
  EXPECT_EQ(tree->headerItem()->text(3), "Used/Total Space");
  QTreeWidgetItem* alice = tree->topLevelItem(0);
  // 1048576 bytes used of 1073741824 become "1 MB/1 GB". An account starts as "Offline" until a
  // face says otherwise.
  EXPECT_EQ(RowTexts(alice), (QStringList{"alice", "Offline", "3", "1 MB/1 GB"}));
  ASSERT_EQ(alice->childCount(), 1);
  EXPECT_EQ(RowTexts(alice->child(0)), (QStringList{"/home/alice/docs", "", "", ""}));
  EXPECT_TRUE(alice->isExpanded());
  // Told apart at a glance: the two pictures differ in a good part of their pixels.
  const QImage account = alice->icon(0).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
  // Both pictures are brought to the same size and pixel format, so their pixels can be compared
  // one by one. The size check below keeps the loop inside both images.
  const QImage path = alice->child(0)->icon(0).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(account.isNull());
  ASSERT_EQ(account.size(), path.size());
  int differing = 0;
  for (int y = 0; y < account.height(); ++y)
    for (int x = 0; x < account.width(); ++x) differing += account.pixel(x, y) != path.pixel(x, y);
  // More than a quarter must differ: for a picture of 16 by 16 pixels, over 64 of the 256.
  EXPECT_GT(differing, account.width() * account.height() / 4);

  struct Case {
    bool online;
    const char* status;
  } cases[] = {{true, "Online"}, {false, "Offline"}, {true, "Online"}};
  for (const Case& c : cases) {
    auto* f = new ui::TAccountSetIsOnlineFace("alice");
    f->SetIsOnline(c.online);
    RunFace(f);
    // The row is looked up again after each face, so the check does not rely on the earlier item
    // pointer surviving the update. The second row shows that the other account stays untouched.
    EXPECT_EQ(Accounts()->topLevelItem(0)->text(1), c.status) << c.online;
    EXPECT_EQ(Accounts()->topLevelItem(1)->text(1), "Offline");
  }
}

TEST_F(ServerWindowTest, SpaceSettingsFollowsTheFocusedAccountRowAndDoesNothing) {
  AddAccountRow("alice", 2, 0, 0);
  AddPathRow("alice", "/p");
  std::vector<std::string> removed;
  // Records the names instead of removing accounts, so the test can show that "Space Settings"
  // does not end up in the removal.
  form->AccountPage()->RemoveAccount = [&](const std::string& name) { removed.push_back(name); };
  // With no row selected, both buttons are disabled.
  EXPECT_FALSE(AccountButton("tbtnAccountRemove")->isEnabled());
  EXPECT_FALSE(AccountButton("tbtnSpaceSettings")->isEnabled());

  QTreeWidgetItem* account = Accounts()->topLevelItem(0);
  // A path row allows "Remove" but not "Space Settings", which needs the account row itself.
  Select(Accounts(), account->child(0));
  EXPECT_TRUE(AccountButton("tbtnAccountRemove")->isEnabled());
  EXPECT_FALSE(AccountButton("tbtnSpaceSettings")->isEnabled());
  Select(Accounts(), account);
  EXPECT_TRUE(AccountButton("tbtnSpaceSettings")->isEnabled());

  // The button can be pressed but changes nothing: no removal is recorded and the row keeps its
  // texts, with zero sizes shown as "0 B/0 B".
  AccountButton("tbtnSpaceSettings")->trigger();
  EXPECT_TRUE(removed.empty());
  EXPECT_EQ(RowTexts(Accounts()->topLevelItem(0)), (QStringList{"alice", "Offline", "2", "0 B/0 B"}));
  // The popup mirrors the hidden toolbar.
  QStringList popup;
  for (QAction* a : form->AccountPage()->Popup()->actions()) popup << a->text();
  EXPECT_EQ(popup, (QStringList{"Remove", "Space Settings"}));
  EXPECT_TRUE(form->AccountPage()->tbAccount()->isHidden());
}

TEST_F(ServerWindowTest, ServerRowsAndTheMastersIcon) {
  struct Row {
    const char* id;
    const char* name;
    const char* ip;
    bool master;
    int64_t space;
  } rows[] = {{"AAAAAAAA", "hub", "127.0.0.2", true, 10737418240}, {"BBBBBBBB", "spare", "127.0.0.3", false, 1048576}};
  for (const Row& r : rows) {
    auto* f = new ui::TAccountServerAddFace(r.id);
    f->SetPcInfo(r.name, r.ip);
    f->SetIsServer(r.master);
    f->SetAvailableSpace(r.space);
    RunFace(f);
  }
  QTreeWidget* tree = form->ServerPage()->vstServer();
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  EXPECT_EQ(RowTexts(tree->topLevelItem(0)), (QStringList{"hub", "127.0.0.2", "10 GB"}));
  EXPECT_EQ(RowTexts(tree->topLevelItem(1)), (QStringList{"spare", "127.0.0.3", "1 MB"}));
  // The user data of the first column tells the rows apart: 2 for the master, 1 for another
  // server. The icons must differ as well, which is compared through their cache keys.
  EXPECT_EQ(tree->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 2);
  EXPECT_EQ(tree->topLevelItem(1)->data(0, Qt::UserRole).toInt(), 1);
  EXPECT_NE(tree->topLevelItem(0)->icon(0).cacheKey(), tree->topLevelItem(1)->icon(0).cacheKey());
  // The clear face takes no id and empties the whole list, whoever is the master.
  RunFace(new ui::TAccountServerClearFace);
  EXPECT_EQ(tree->topLevelItemCount(), 0);

  // The LAN address comes first and the internet address second, and the ports follow the same
  // order. Each panel joins its own pair with a colon.
  auto* ip = new ui::TAccountServerSetIpFace("127.0.0.2", "203.0.113.9");
  ip->SetPortInfo("8484", "16162");
  RunFace(ip);
  EXPECT_EQ(form->StatusPanel("sbLanIp")->text(), "127.0.0.2:8484");
  EXPECT_EQ(form->StatusPanel("sbInternetIp")->text(), "203.0.113.9:16162");
}

// Answers each modal dialog as it comes up with the next step, until the steps run out.
void AnswerModals(std::vector<std::function<void(QWidget*)>> steps) {
  // The timer has no parent and deletes itself once the last step is taken, so steps must hold at
  // least one entry. This function returns at once; the ticks come later, inside the event loop of
  // the modal dialog that the caller opens.
  auto* timer = new QTimer;
  // Shared with the connected lambda, which runs after this function has returned.
  auto left = std::make_shared<std::vector<std::function<void(QWidget*)>>>(std::move(steps));
  QObject::connect(timer, &QTimer::timeout, [timer, left] {
    QWidget* modal = QApplication::activeModalWidget();
    // The mark keeps a dialog that is still closing from using up the step meant for the next one,
    // should another tick find it.
    if (!modal || modal->property("answered").toBool()) return;
    modal->setProperty("answered", true);
    // Copied out before the erase, since the erase destroys the stored function. The list and the
    // timer are settled before the step runs, because the step may close the dialog or let further
    // events through.
    auto step = left->front();
    left->erase(left->begin());
    if (left->empty()) timer->deleteLater();
    step(modal);
  });
  timer->start(20);
}

// A computer's key that changed shows on the Server page with both fingerprints; "Forget
// Key..." forgets the key kept for a computer id, but only after a Yes.
TEST_F(ServerWindowTest, KeyChangesShowAndForgetKeyForgetsAfterAYes) {
  const std::string old_key(64, 'a'), new_key(64, 'b');
  TServerPageWidget* page = form->ServerPage();
  EXPECT_TRUE(page->lbKeyChanges()->isHidden());
  RunFace(new ui::TServerKeyChangeFace({"SERVER01", "hub", old_key, new_key, "it proved the link secret",
                                        "2026-01-02 03:04"}));
  const std::string shown = page->lbKeyChanges()->text().toStdString();
  EXPECT_FALSE(page->lbKeyChanges()->isHidden());
  EXPECT_NE(shown.find("hub (SERVER01) has a new key " + network::PeerKeyUtil::ShowKey(new_key) + " in place of " +
                       network::PeerKeyUtil::ShowKey(old_key)),
            std::string::npos)
      << shown;
  // With the one above, 26 changes are reported, but the view keeps no more than
  // kMaxServerKeyChanges of them.
  for (int i = 0; i < 25; ++i) RunFace(new ui::TServerKeyChangeFace({"SERVER01", "hub", old_key, new_key, "", ""}));
  EXPECT_EQ(ui::ServerView().KeyChanges.size(), ui::kMaxServerKeyChanges);

  EXPECT_EQ(page->btnForgetKey()->accessibleName(), "Forget Key...");
  network::CreatePcInfo();
  // The kept keys are process-wide state. Clearing them leaves LAPTOP01, added next, as the only
  // one.
  network::MyNetPcInfo->PinnedKeys.clear();
  network::MyNetPcInfo->KeyPcIDs.clear();
  network::TNetPcPinKeyInfo("LAPTOP01").Update(old_key);
  struct Case {
    const char* name;
    QMessageBox::StandardButton answer;
    bool forgotten;
  } cases[] = {{"no", QMessageBox::No, false}, {"yes", QMessageBox::Yes, true}};
  // "No" has to come first: it must leave the key in place, and the "Yes" round then needs that
  // key to forget.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string asked;
    // The answers are set up before ForgetKeyClick, which blocks in its dialogs. The first step
    // types the computer id, the second keeps the question's text and presses the button of this
    // case.
    AnswerModals({[](QWidget* w) {
                    auto* input = qobject_cast<QInputDialog*>(w);
                    ASSERT_TRUE(input);
                    input->setTextValue("LAPTOP01");
                    input->accept();
                  },
                  [&](QWidget* w) {
                    auto* box = qobject_cast<QMessageBox*>(w);
                    ASSERT_TRUE(box);
                    asked = box->text().toStdString();
                    box->button(c.answer)->click();
                  }});
    EXPECT_EQ(page->ForgetKeyClick(), c.forgotten);
    EXPECT_EQ(asked, getForgetKeyQuestion("LAPTOP01", old_key));
    // Asks the key store itself and not just the return value. A forgotten key reads as an empty
    // string.
    EXPECT_EQ(network::PeerKeyUtil::ReadKey("LAPTOP01"), c.forgotten ? "" : old_key);
  }
  network::FreePcInfo();
}

TEST_F(ServerWindowTest, BackupRootsNameTheirDestinationWithoutThePadlockColumn) {
  RunFace(new ui::TDesItemAddLocalFace("/media/store"));
  // The face gets a computer name, an address and a second name through SetIp. Only the computer
  // name may show up, in the row's text; the checks below expect the model to hold neither of the
  // other two.
  auto* net = new ui::TDesItemAddNetworkFace("PEER0001:/srv/x");
  net->SetPcName("peer-box");
  net->SetIsOnline(true);
  net->SetIp("127.0.0.9", "peer-des");
  RunFace(net);
  // Two items of 3 files and 2048 bytes each, which the rows show as "3" and "2 KB". Having two
  // also gives the plural in the collapsed count further down.
  for (const char* path : {"/src/a", "/src/b"}) {
    auto* item = new ui::TBackupItemAddFace("/media/store");
    item->SetBackupPath(path);
    item->SetSpaceInfo(3, 2048, 2048);
    RunFace(item);
  }
  QTreeWidget* tree = form->BackupPageWidget()->VstBackup();
  ASSERT_EQ(tree->columnCount(), 6);
  EXPECT_EQ(tree->headerItem()->text(1), "File Count");
  EXPECT_EQ(tree->columnWidth(0), 224);
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  QTreeWidgetItem* local = tree->topLevelItem(0);
  EXPECT_EQ(local->text(0), "Backup to local folder /media/store");
  EXPECT_EQ(tree->topLevelItem(1)->text(0), "Backup to peer-box");
  // The server keeps no address of a network destination.
  EXPECT_EQ(ui::BackupPage().VstBackup.Roots()[1]->Data.IpStr, "");
  EXPECT_EQ(ui::BackupPage().VstBackup.Roots()[1]->Data.DesPcName, "");
  // An item row: name, count, size in the server's columns.
  EXPECT_EQ(local->child(0)->text(0), "/src/a");
  EXPECT_EQ(local->child(0)->text(1), "3");
  EXPECT_EQ(local->child(0)->text(2), "2 KB");
  // Collapsed, a destination counts its items.
  EXPECT_EQ(local->text(1), "");
  // The count appears as a result of collapsing: the same cell was empty on the line before, while
  // the items themselves could be seen.
  local->setExpanded(false);
  EXPECT_EQ(local->text(1), "2 Items");
  // Dropped files go to the destination at the last drag point: the top-left row at first.
  form->show();
  // Lets the show and layout events run first, because the drop target is found by position and
  // the rows need their places.
  QCoreApplication::processEvents();
  EXPECT_EQ(form->DropDestinations(), std::vector<std::string>{"/media/store"});
  // A destination has no hint; no row gives the drop hint.
  EXPECT_EQ(form->BackupPageWidget()->Columns().NodeHint(ui::BackupPage().VstBackup.Roots()[0].get()), "");
  EXPECT_EQ(form->BackupPageWidget()->Columns().NodeHint(nullptr),
            "Drag and drop files or folders here from the file manager");
}

TEST_F(ServerWindowTest, BackUpAllStaysWhileAnyDestinationHasAnItemLeft) {
  RunFace(new ui::TDesItemAddLocalFace("/d"));
  for (const char* path : {"/a", "/b"}) {
    auto* item = new ui::TBackupItemAddFace("/d");
    item->SetBackupPath(path);
    RunFace(item);
  }
  // Hidden rows still count on the server.
  ui::BackupPage().VstBackup.Roots()[0]->Children[1]->IsVisible = false;
  // RunFace deletes the face it is given, so the second removal further down needs a new one even
  // though the variable is reused.
  auto* remove = new ui::TBackupItemRemoveFace("/d");
  remove->SetBackupPath("/a");
  RunFace(remove);
  // "/a" is gone and "/b" is invisible, yet "/b" still counts, so the button stays. It goes only
  // when "/b" is removed too.
  EXPECT_TRUE(ui::BackupPage().Toolbar.BackupAllVisible);
  remove = new ui::TBackupItemRemoveFace("/d");
  remove->SetBackupPath("/b");
  RunFace(remove);
  EXPECT_FALSE(ui::BackupPage().Toolbar.BackupAllVisible);
}

TEST_F(ServerWindowTest, RestoreRootsAreBackupsStoredInTheirSourceWithOwnerColumn) {
  // The source has to be there before its items: the item face finds it by the same path.
  RunFace(new ui::TRestoreDesAddLocalFace("/media/store"));
  auto* item = new ui::TRestoreItemAddLocalFace("/media/store");
  item->SetOwnerID("My Computer");
  item->SetBackupPath("/src/a.txt");
  item->SetOwnerName("office-pc");
  item->SetIsFile(true);
  item->SetSpaceInfo(1, 10);
  // Marks the item as encrypted so that the missing padlock icon below means something; a plain
  // item would have no second icon anyway.
  item->SetEncryptedInfo(true, "ABC", "");
  RunFace(item);
  ui::TRestorePageWidget* page = form->RestorePageWidget();
  QTreeWidget* tree = page->vstRestoreShow();
  ASSERT_EQ(tree->columnCount(), 5);
  EXPECT_EQ(tree->headerItem()->text(1), "Owner");
  EXPECT_EQ(page->Button("tbtnRestoreSelected")->text(), "Restore Files...");
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* root = tree->topLevelItem(0);
  // The name is taken from the model, so the test fixes the wording around it but not how a local
  // folder's name is formed.
  EXPECT_EQ(root->text(0), "Backups stored in " + QString::fromStdString(ui::RestorePage().vstRestoreShow.Roots()[0]->Data.ShowName));
  ASSERT_EQ(root->childCount(), 1);
  EXPECT_EQ(root->child(0)->text(1), "office-pc");
  EXPECT_EQ(root->child(0)->text(2), "1");
  EXPECT_EQ(root->child(0)->text(3), "10 B");
  // No padlock column: an encrypted item has no second icon.
  EXPECT_TRUE(root->child(0)->icon(1).isNull());
  root->setExpanded(false);
  // Collapsed, one item reads "1 Item" in the singular. The count sits in column 2, because column
  // 1 belongs to the owner.
  EXPECT_EQ(root->text(2), "1 Item");
}

// "Remove" of a selected account row removes it from the store, the page and the saved
// state; the other account stays everywhere.
TEST(ServerAccountRemove, RemovesFromStorePageAndStateFile) {
  ui::test::OffscreenApp();
  InstallServerVariants();
  stow::test::QueueFixture queues;
  // The account store is a global that this test creates and deletes itself. It has to exist
  // before accounts are added, and it is freed only after the form and the face thread are done.
  MyAccountInfo = new TMyAccountInfo;
  ui::ServerView().Reset();
  ui::QtDispatcher dispatcher;
  core::SetDispatcher(&dispatcher);
  // Waits until the face changes queued so far have been applied. A marker is queued behind them
  // and fulfils the promise when its turn comes. Events have to be processed meanwhile, because
  // the faces are carried out on this thread; a plain wait would block them. It gives up after
  // 4000 rounds of 5 ms, about 20 seconds, and returns false.
  auto pump_faces = [] {
    std::promise<void> p;
    auto f = p.get_future();
    (new stow::test::QueueMarker<core::TFaceChangeInfo>(&p))->AddChange();
    for (int i = 0; i < 4000 && f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  };
  {
    // Lives in an inner block, so the window is destroyed while the dispatcher, the queues and the
    // account store are still there.
    TServerMainForm form(&dispatcher, true);
    const std::string hash = PasswordHash::Hash("pw");
    for (const char* name : {"alice", "bob"}) {
      TAccountAddParams params;
      params.Account = name;
      params.Password = hash;
      params.CopyCount = 2;
      NetworkAccountApi::AddAccount(params);
    }
    // AddAccount only queues its rows, so the tree may be read only after this wait.
    ASSERT_TRUE(pump_faces());
    QTreeWidget* tree = form.AccountPage()->vstAccount();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    tree->setCurrentItem(tree->topLevelItem(0));
    tree->topLevelItem(0)->setSelected(true);
    form.AccountPage()->Button("tbtnAccountRemove")->trigger();
    ASSERT_TRUE(pump_faces());
    // The page and the saved state are fed by separate queues. Having the faces done does not mean
    // the state is up to date, so this one is waited for as well, before the state is saved.
    ASSERT_TRUE(stow::test::FlushXml());
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "bob");
    EXPECT_EQ(MyAccountReadUtil::ReadAccountList(), std::vector<std::string>{"bob"});
    // Writes the state to disk now, so the file read next holds the result of the removal.
    core::MyXmlUtil::LastSaveXml();
    std::ifstream in(core::MyAppDataUtil::getPath() + "MyInfo.dat");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("alice"), std::string::npos);
    // Finding "bob" proves that the accounts were really written. Without this check, an empty or
    // missing file would also pass as free of "alice".
    EXPECT_NE(text.str().find("bob"), std::string::npos);
  }
  // The shutdown runs in order: the dispatcher is told first, then the thread that hands it faces
  // is stopped, and only then is it unset. Unsetting it earlier could leave that thread without a
  // dispatcher in the middle of a change.
  dispatcher.BeginShutdown();
  core::MyFaceChange->StopThread();
  core::SetDispatcher(nullptr);
  delete MyAccountInfo;
  MyAccountInfo = nullptr;
  ui::ServerView().Reset();
}

// The exit sequence may stall up to the server's 12 s (the client's 5 s) before the
// watchdog ends the process; the watchdog reads a clock the test moves.
TEST(ServerExitWatchdog, AStallOfTenSecondsCompletesOnePastTwelveIsEnded) {
  EXPECT_EQ(ServerMainFormVariant().ExitWatchdog, std::chrono::seconds(12));
  EXPECT_EQ(ui::ClientMainFormVariant().ExitWatchdog, std::chrono::seconds(5));
  struct Case {
    // Ten seconds is within the limit of twelve; 12100 ms is 100 ms past it.
    std::chrono::milliseconds stall;
    bool ended;
  } cases[] = {{std::chrono::seconds(10), false}, {std::chrono::milliseconds(12100), true}};
  for (const Case& c : cases) {
    // Atomic because the watchdog's callbacks read the clock and count the ending while this
    // thread sleeps or moves the clock. Both are declared outside the block so that they outlive
    // the watchdog.
    std::atomic<int64_t> now_ms{0};
    std::atomic<int> ended{0};
    bool fired = false;
    {
      ui::TExitWatchdog watchdog(
          ServerMainFormVariant().ExitWatchdog, [&] { return std::chrono::milliseconds(now_ms.load()); },
          [&] { ++ended; });
      // Moves the fake clock in one jump, so a stall of ten seconds costs the test no real time.
      // Poke comes afterwards, so the watchdog finds the new time when it looks.
      now_ms += c.stall.count();  // the stalled exit step
      watchdog.Poke();
      // Waits only where the watchdog is expected to fire, for at most 1000 rounds of 10 ms. The
      // other case is read at once.
      if (c.ended)
        for (int i = 0; i < 1000 && !watchdog.Fired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Read while the watchdog still exists. The number of endings is checked after the block,
      // once it has been destroyed, and must be exactly one for the long stall.
      fired = watchdog.Fired();
    }
    EXPECT_EQ(fired, c.ended) << c.stall.count();
    EXPECT_EQ(ended.load(), c.ended ? 1 : 0) << c.stall.count();
  }
}

// Run in a child process: the window's exit sequence is watched with its variant's limit
// (here shortened), and a stall past it ends the process non-zero with a log line.
TEST(ServerExitWatchdogDeathTest, TheWindowsExitUsesItsVariantsLimit) {
  // In this style the child process starts the test program again and runs this test from its
  // beginning up to the EXPECT_EXIT statement. The lines in between therefore run in both
  // processes and have to cope with that.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Null in the parent, which then makes its own folder. The child inherits the variable set below
  // and uses the parent's folder, so the log it writes is where the parent looks for it.
  const char* inherited = std::getenv("STOW_SERVER_EXIT_STALL_DIR");
  // Filled only in the parent, so there is one owner of the folder, and it still exists when the
  // log is read at the end.
  std::optional<stow::test::TempDir> own;
  if (!inherited) own.emplace();
  const std::string folder = inherited ? inherited : own->path();
  // Has to be set before EXPECT_EXIT, because the child takes over the environment as it is when
  // it starts.
  stow::test::ScopedEnv marker("STOW_SERVER_EXIT_STALL_DIR", folder);
  stow::test::ScopedEnv env("STOWHAVEN_DATA_DIR", folder);
  std::filesystem::create_directories(folder + "/Log");
  // The exit step sleeps 60 seconds against a limit of 300 ms, so the watchdog has to end the
  // process with code 3 long before the step is over. Had the exit run through, _Exit(0) would
  // give code 0 and fail the test.
  EXPECT_EXIT(
      {
        ui::test::OffscreenApp();
        InstallServerVariants();
        ui::QtDispatcher dispatcher;
        core::SetDispatcher(&dispatcher);
        core::StowhavenSteps().StopBackupThreads = [] { std::this_thread::sleep_for(std::chrono::seconds(60)); };
        ui::TMainFormVariant variant = ServerMainFormVariant();
        variant.ExitWatchdog = std::chrono::milliseconds(300);
        TServerMainForm form(&dispatcher, true, variant);
        form.CreateStowhaven();
        form.ExitWithoutQuestion();
        std::_Exit(0);  // not reached while the stall holds
      },
      testing::ExitedWithCode(3), "");
  // Runs in the parent after the child has ended. The files in the folder are joined, so the test
  // does not depend on a log file's name. The "300 ms" in the line shows that the limit came from
  // the variant passed to the form and not from the server's usual 12 seconds.
  std::string log;
  for (auto& e : std::filesystem::directory_iterator(folder + "/Log")) log += stow::test::ReadFile(e.path().string());
  EXPECT_NE(log.find("Exit did not finish within 300 ms"), std::string::npos) << log;
}

}  // namespace
}  // namespace stow::server
