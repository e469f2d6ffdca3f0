// The backup page's warning board and network-mode menu, filled by the network faces
// through the main window: what each button and entry calls, with which values.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tests/ui/offscreen_app.h"
#include "faces/backup_tree.h"
#include "faces/network_faces.h"
#include "faces/network_view.h"
#include "ui/widgets/backup_page.h"
#include "ui/widgets/forms.h"
#include "ui/widgets/window_hooks.h"

namespace stow::ui {
namespace {

using Calls = std::vector<std::string>;

// A main window whose engine calls and window hooks are written down instead of run.
struct BoardFixture {
  stow::test::TempDir dir;
  stow::test::ScopedEnv env{"STOWHAVEN_DATA_DIR", dir.path()};
  // Held by pointer, because the window can be built only after OffscreenApp has run and the
  // shared views are reset, and because the destructor has to end it before the rest.
  std::unique_ptr<TfrmMainForm> form;
  // One line of text for each call, in the order they came. Click and Trigger empty it first, so
  // they return only what they caused themselves.
  Calls calls;

  // The order matters: the application first, then empty shared views, then the window, and last
  // the recorders that replace its commands and hooks. The recorders capture this, so a fixture
  // must stay where it was built.
  BoardFixture() {
    test::OffscreenApp();
    NetworkView().Reset();
    BackupPage().Reset();
    form = std::make_unique<TfrmMainForm>(nullptr, true);
    TBackupPageCommands& c = Page()->Commands;
    c.HideNetworkError = [this] { calls.push_back("hide"); };
    c.RestartNetwork = [this] { calls.push_back("restart"); };
    c.CheckForUpdates = [this] { calls.push_back("updates"); };
    c.SelectLocalNetwork = [this](bool marked) { calls.push_back(Marked("local", marked)); };
    c.SelectGroup = [this](const std::string& g, bool marked) { calls.push_back(Marked("group " + g, marked)); };
    c.SelectConnToPc = [this](const std::string& pc, bool marked) { calls.push_back(Marked("pc " + pc, marked)); };
    // The commands above go away with the window, but these hooks are shared by the whole program,
    // so the destructor has to put them back.
    TWindowHooks& h = WindowHooks();
    h.ShowJoinGroup = [this](TJoinGroupAsk ask, const std::string& group) {
      const char* what = ask == TJoinGroupAsk::kJoin ? "join" : ask == TJoinGroupAsk::kSignUp ? "signup" : "password";
      // The space is added even when the group is empty, so an ask without a name is recorded as
      // "join " with a space at its end.
      calls.push_back(what + (" " + group));
    };
    h.ShowConnComputer = [this](const std::string& d, const std::string& p) { calls.push_back("conn " + d + " " + p); };
    h.ShowProgramVersions = [this] { calls.push_back("versions"); };
    h.ShowNetworkStatus = [this] { calls.push_back("status"); };
    h.ShowSettings = [this](TSettingsAsk ask) {
      calls.push_back(ask == TSettingsAsk::kNetwork ? "settings network" : "settings security");
    };
  }
  // The window goes first, so it no longer reacts when the views are emptied. The hooks are reset
  // here because they still point into this fixture.
  ~BoardFixture() {
    form.reset();
    ResetWindowHooks();
    NetworkView().Reset();
    BackupPage().Reset();
  }

  // Makes the flag visible in the recorded text: "group beta" with true becomes "group beta
  // (marked)", and with false it stays as it is.
  static std::string Marked(std::string s, bool marked) { return marked ? s + " (marked)" : s; }
  TBackupPageWidget* Page() const { return form->BackupPageWidget(); }

  // Searches the whole board, and click() does not need a visible button, so buttons on pages that
  // are not in front can be pressed as well. A name that is not found comes back as text, so the
  // comparison fails with that name instead of using a null pointer.
  Calls Click(const char* button) {
    calls.clear();
    auto* b = Page()->plBackupBoard()->findChild<QPushButton*>(button);
    if (!b) return {std::string("no button ") + button};
    b->click();
    return calls;
  }

  // Compares the whole caption, so "Local" does not find "Local Network". Returns the first match,
  // or null if there is none.
  QAction* Entry(const QString& caption) const {
    for (QAction* a : Page()->PmNetwork()->actions())
      if (a->text() == caption) return a;
    return nullptr;
  }
  Calls Trigger(const QString& caption) {
    calls.clear();
    QAction* a = Entry(caption);
    if (!a) return {"no entry " + caption.toStdString()};
    a->trigger();
    return calls;
  }
  // The menu as captions, separators as "-", the marked entries in brackets.
  QStringList Menu() const {
    QStringList out;
    for (QAction* a : Page()->PmNetwork()->actions()) {
      // An entry counts as marked only if it is both checked and bold. With just one of the two it
      // is listed without brackets, and the comparison fails.
      if (a->isSeparator())
        out << "-";
      else if (a->isChecked() && a->font().bold())
        out << "[" + a->text() + "]";
      else
        out << a->text();
    }
    return out;
  }
};

// The caller names the face type, as in GroupError<TPlNetworkGroupNotExist>("alpha"). The group is
// set before Update, which passes it on.
template <class Face>
void GroupError(const std::string& group) {
  Face f;
  f.SetGroupName(group);
  f.Update();
}

template <class Face>
void AddressError(const std::string& domain, const std::string& port) {
  Face f;
  f.SetConnPcInfo(domain, port);
  f.Update();
}

// What the two values mean depends on the type: the group's name for "Group", host and port for
// "ConnPc", and nothing for "Local".
void SelectMode(const std::string& type, const std::string& v1 = "", const std::string& v2 = "") {
  TPmNetworkModeSelectFace f(type);
  f.SetValue(v1, v2);
  f.Update();
}

TEST(WarningBoard, EachButtonCallsItsOperationOrWindowWithTheLastReportedValues) {
  BoardFixture f;
  GroupError<TPlNetworkGroupNotExist>("alpha");
  AddressError<TPlNetworkConnPcIpError>("nas.example", "8585");
  // Later errors replace what the buttons reopen; the board shows only the last page.
  GroupError<TPlNetworkGroupPasswordError>("beta");
  {
    TPlNetworkConnPcSecurityNumberError s;
    s.SetConnPcInfo("10.0.0.7", "9595");
    s.SetErrorType("NotMatch");
    s.Update();
  }
  EXPECT_FALSE(f.Page()->plBackupBoard()->isHidden());

  const struct {
    const char* button;
    Calls expected;
  } cases[] = {
      {"btnSignupGroup", {"signup beta"}},
      {"btnJoinGroup", {"join "}},
      {"btnNoPcJoinGroup", {"join "}},
      {"btnInputAgain", {"password beta"}},
      {"btnConnNow", {"restart"}},
      {"btnConnPcNow", {"restart"}},
      {"btnInputDomain", {"conn 10.0.0.7 9595"}},
      {"btnInputPcAgain", {"conn 10.0.0.7 9595"}},
      {"btnInputSecurityID", {"settings security"}},
      {"btnNoPcClose", {"hide"}},
      {"btnEditionClose", {"hide"}},
      {"btnEditionDetails", {"versions"}},
      {"btnCheckForUpdates", {"updates", "hide"}},
  };
  for (const auto& c : cases) EXPECT_EQ(f.Click(c.button), c.expected) << c.button;

  // A computer that cannot be reached names the address its "Input Again" reopens.
  AddressError<TPlNetworkConnPcError>("backup.lan", "7070");
  EXPECT_EQ(f.Click("btnInputPcAgain"), (Calls{"conn backup.lan 7070"}));
}

TEST(WarningBoard, ANewerProgramElsewhereAsksThisOneToUpdate) {
  BoardFixture f;
  QWidget* board = f.Page()->pcNetworkWarnning();
  // The older side is told to check for updates; the newer side may list the older ones.
  TPlNetworkPcExistNewEditionInfo().Update();
  EXPECT_TRUE(board->findChild<QWidget*>("btnCheckForUpdates")->isVisibleTo(board));
  EXPECT_FALSE(board->findChild<QWidget*>("btnEditionDetails")->isVisibleTo(board));
  // Sent to the same window after the first face, so it has to show its own button and also take
  // away the one shown before.
  TPlNetworkPcExistOldEditionInfo().Update();
  EXPECT_TRUE(board->findChild<QWidget*>("btnEditionDetails")->isVisibleTo(board));
  EXPECT_FALSE(board->findChild<QWidget*>("btnCheckForUpdates")->isVisibleTo(board));
}

// "Please" reads on one line with the link that ends its sentence, never alone on its own.
TEST(WarningBoard, PleaseSharesItsLineWithTheLinkThatEndsTheSentence) {
  BoardFixture f;
  const struct {
    const char* button;
    std::function<void()> show;
  } cases[] = {
      {"btnInputSecurityID",
       [] {
         TPlNetworkConnPcSecurityNumberError s;
         s.SetConnPcInfo("10.0.0.7", "9595");
         s.SetErrorType("NotMatch");
         s.Update();
       }},
      {"btnInputAgain", [] { GroupError<TPlNetworkGroupPasswordError>("beta"); }},
      {"btnCheckForUpdates", [] { TPlNetworkPcExistNewEditionInfo().Update(); }},
  };
  // Places on screen are compared here, so the window gets a fixed size and is really shown.
  f.form->resize(900, 600);
  f.form->show();
  QWidget* board = f.Page()->plBackupBoard();
  for (const auto& c : cases) {
    c.show();
    // Lets the page change and its layout finish. Without it the positions could still be those
    // from before the change.
    QApplication::processEvents();
    auto* link = board->findChild<QPushButton*>(c.button);
    ASSERT_NE(link, nullptr) << c.button;
    ASSERT_TRUE(link->isVisible()) << c.button;
    QLabel* please = nullptr;
    // The label is found by its text, whatever its case and outer spaces, among the widgets that
    // share the link's parent. If several match, the last one is used.
    for (QLabel* l : link->parentWidget()->findChildren<QLabel*>())
      if (l->text().trimmed().compare("Please", Qt::CaseInsensitive) == 0) please = l;
    ASSERT_NE(please, nullptr) << c.button;
    // Both rectangles are turned into the board's coordinates, since positions within different
    // parents could not be compared.
    const QRect word(please->mapTo(board, QPoint(0, 0)), please->size());
    const QRect rest(link->mapTo(board, QPoint(0, 0)), link->size());
    EXPECT_LE(word.right(), rest.left()) << c.button;
    // The label and the link may differ in height, so their middles may lie up to 2 pixels apart:
    // 40 and 42 count as one line, 40 and 43 do not.
    EXPECT_LE(std::abs(word.center().y() - rest.center().y()), 2) << c.button;
  }
}

TEST(WarningBoard, TheCountdownTicksRewriteBothConnectPagesAndKeepTheMessage) {
  BoardFixture f;
  AddressError<TPlNetworkConnPcIpError>("nas.example", "8585");
  QWidget* board = f.Page()->pcNetworkWarnning();
  // Read before the countdown tick, so that the check at the end can show the tick left it alone.
  const QString message = board->findChild<QWidget*>("tsIpError")->findChild<QLabel*>()->text();
  // 299 seconds are 4.98 minutes, and the text expected below says 4.9, so the value is cut after
  // one decimal and not rounded up to 5.0.
  TPlNetworkConnRemainInfo(299).Update();
  const auto lines = board->findChildren<QLabel*>("lbConnRemain");
  // Both connect pages have a label with this name, so findChildren has to return two. The ASSERT
  // also keeps the loop below from passing on an empty list.
  ASSERT_EQ(lines.size(), 2);
  for (QLabel* l : lines) EXPECT_EQ(l->text(), "It will connect again after 4.9 Minutes or you can ");
  EXPECT_EQ(board->findChild<QWidget*>("tsIpError")->findChild<QLabel*>()->text(), message);
  EXPECT_FALSE(f.Page()->plBackupBoard()->isHidden());
}

TEST(NetworkMenu, EntriesAndTheMarkFollowTheFacesAndClicksPassTheMark) {
  BoardFixture f;
  // One group is called "Local" on purpose, to sit next to the fixed entry "Local Network" and
  // show that the two are not mixed up.
  for (const char* g : {"alpha", "beta", "Local"}) TPmGroupAddFace(g).Update();
  TPmPcConnAddFace("nas.example", "8585").Update();
  SelectMode("Group", "beta");
  // The whole menu is compared once: the local entry, the groups, the computers and the commands,
  // with a separator between the sections. Later checks look only at its beginning.
  EXPECT_EQ(f.Menu(), (QStringList{"Local Network", "-", "alpha", "[beta]", "Local", "-", "nas.example:8585", "-",
                                   "Join a Group ( Recommended for Remote Network )",
                                   "Connect to a Computer( for Advanced Users )", "Network Status", "Settings"}));

  EXPECT_EQ(f.Trigger("beta"), (Calls{"group beta (marked)"}));
  EXPECT_EQ(f.Trigger("alpha"), (Calls{"group alpha"}));
  EXPECT_EQ(f.Trigger("nas.example:8585"), (Calls{"pc nas.example:8585"}));
  EXPECT_EQ(f.Trigger("Local Network"), (Calls{"local"}));
  // A click moves no mark: only the mode face does.
  EXPECT_TRUE(f.Entry("beta")->isChecked());
  EXPECT_FALSE(f.Entry("alpha")->isChecked());
  EXPECT_FALSE(f.Entry("Local Network")->isChecked());

  // LAN marks its own entry, not a group that happens to be called "Local".
  SelectMode("Local");
  EXPECT_EQ(f.Menu().mid(0, 5), (QStringList{"[Local Network]", "-", "alpha", "beta", "Local"}));
  EXPECT_EQ(f.Trigger("Local Network"), (Calls{"local (marked)"}));
  EXPECT_EQ(f.Trigger("Local"), (Calls{"group Local"}));

  SelectMode("ConnPc", "nas.example", "8585");
  TPmGroupRemoveFace("alpha").Update();
  // The mark is on host and port together, shown as one caption. Removing "alpha" changes the list
  // above it, and the mark must stay on the same entry.
  EXPECT_EQ(f.Menu().mid(0, 6), (QStringList{"Local Network", "-", "beta", "Local", "-", "[nas.example:8585]"}));
  EXPECT_EQ(f.Trigger("nas.example:8585"), (Calls{"pc nas.example:8585 (marked)"}));

  // The commands open their windows empty, whatever mode is in use. "conn  " ends in two spaces
  // because both the address and the port are empty.
  const struct {
    const char* entry;
    Calls expected;
  } commands[] = {
      {"Join a Group ( Recommended for Remote Network )", {"join "}},
      {"Connect to a Computer( for Advanced Users )", {"conn  "}},
      {"Network Status", {"status"}},
      {"Settings", {"settings network"}},
  };
  for (const auto& c : commands) EXPECT_EQ(f.Trigger(c.entry), c.expected) << c.entry;
}

// The server chosen at login is used without being remembered, and at start the mode can
// come before the remembered entries: either way the mode in use is marked.
TEST(NetworkMenu, TheComputerInUseIsMarkedWhetherOrNotItIsRemembered) {
  BoardFixture f;
  SelectMode("ConnPc", "127.0.0.1", "8484");
  // The computer is listed only because the mode names it. The two separators in a row enclose the
  // group section, which is still empty.
  EXPECT_EQ(f.Menu().mid(0, 5), (QStringList{"Local Network", "-", "-", "[127.0.0.1:8484]", "-"}));
  EXPECT_EQ(f.Trigger("127.0.0.1:8484"), (Calls{"pc 127.0.0.1:8484 (marked)"}));

  // Remembered later: one entry, still marked.
  TPmPcConnAddFace("nas.example", "8585").Update();
  TPmPcConnAddFace("127.0.0.1", "8484").Update();
  // Once remembered, the computer takes its place in the order of adding, so it now stands behind
  // nas.example and is not listed twice.
  EXPECT_EQ(f.Menu().mid(0, 6), (QStringList{"Local Network", "-", "-", "nas.example:8585", "[127.0.0.1:8484]", "-"}));
  SelectMode("Group", "beta");
  TPmGroupAddFace("beta").Update();
  EXPECT_EQ(f.Menu().mid(0, 6), (QStringList{"Local Network", "-", "[beta]", "-", "nas.example:8585", "127.0.0.1:8484"}));
  // Leaving the mode takes away an entry that was only in use.
  TPmPcConnRemoveFace("127.0.0.1", "8484").Update();
  SelectMode("Local");
  EXPECT_EQ(f.Menu().mid(0, 6), (QStringList{"[Local Network]", "-", "beta", "-", "nas.example:8585", "-"}));
}

TEST(NetworkMenu, TheNetworkButtonWorksOnlyWhileANetworkCycleRuns) {
  BoardFixture f;
  // The type is written straight into the new node, so the call to LayoutChanged has to follow for
  // the window to learn of it.
  BackupPage().VstBackup.InsertRoot(0)->Data.NodeType = BackupNodeType::kLocalDes;
  BackupPage().LayoutChanged();  // a destination shows the button
  QAction* button = f.Page()->Button("tbtnBackupNetwork");
  // Open and then Close are sent to the same window, so the button has to change state and cannot
  // pass both checks with the state it started in.
  TPmNetworkOpenChangeInfo().Update();
  EXPECT_TRUE(button->isEnabled());
  TPmNetworkCloseChangeInfo().Update();
  EXPECT_FALSE(button->isEnabled());
}

}  // namespace
}  // namespace stow::ui
