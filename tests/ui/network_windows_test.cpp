// The network status window, the version list and the connect-to-computer dialog, under the
// offscreen platform, filled by the network faces.
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/offscreen_app.h"
#include "faces/network_faces.h"
#include "faces/network_view.h"
#include "ui/widgets/conn_computer.h"
#include "ui/widgets/edition_not_match.h"
#include "ui/widgets/network_status.h"
#include "ui/widgets/network_window_asks.h"
#include "ui/widgets/window_hooks.h"

namespace stow::ui {
namespace {

// Runs network faces and hook calls by hand and reads the results back from the widgets of three
// windows. A test makes a face with new, fills it in and passes it here, where it is run once and
// deleted, so the caller must not touch it afterwards. The network view and the window hooks are
// shared by the whole program: tests that use the view reset it first and last, and those that use
// the hooks reset them before they end, so that no row or callback reaches the next test.
void RunFace(core::TFaceChangeInfo* face) {
  face->Update();
  delete face;
}

// The dialog with its error box and its engine call recorded.
struct ConnDialog {
  TfrmConnComputer form;
  std::vector<std::string> errors;
  std::vector<std::pair<std::string, std::string>> calls;
  ConnDialog() {
    // Both callbacks capture this, so a ConnDialog must stay where it was built; a copy would go
    // on writing to the vectors of the first one.
    form.Error = [this](const std::string& text) { errors.push_back(text); };
    form.ConnToAPc = [this](const std::string& d, const std::string& p) { calls.emplace_back(d, p); };
  }
};

TEST(ConnComputerDialog, AcceptsOnlyPortsFromOneTo65535) {
  test::OffscreenApp();
  // The ports bracket both ends of the range: 0 and 65536 fall just outside, 1 and 65535 just
  // inside. The empty address comes with a good port, so only the address can cause that error.
  const struct {
    const char* ip;
    const char* port;
    const char* error;  // empty: accepted
  } cases[] = {
      {"10.0.0.5", "0", "Port number is incorrect. Please Input a number between 1 and 65535"},
      {"10.0.0.5", "65536", "Port number is incorrect. Please Input a number between 1 and 65535"},
      {"10.0.0.5", "abc", "Port number is incorrect. Please Input a number between 1 and 65535"},
      {"10.0.0.5", "", "Port number is incorrect. Please Input a number between 1 and 65535"},
      {"", "9393", "Please input Domain or Ip"},
      {"10.0.0.5", "1", ""},
      {"host.example", "65535", ""},
  };
  for (const auto& c : cases) {
    // A new dialog for each row, so the recorded errors and calls start empty and the exact
    // comparisons below hold.
    ConnDialog d;
    d.form.ShowConnToPc();
    d.form.edtIp()->setText(c.ip);
    d.form.edtPort()->setText(c.port);
    QTest::keyClick(d.form.edtPort(), Qt::Key_Return);  // Enter in the port presses OK
    const std::string what = std::string(c.ip) + " / " + c.port;
    if (*c.error) {
      EXPECT_EQ(d.errors, std::vector<std::string>{c.error}) << what;
      EXPECT_TRUE(d.calls.empty()) << what;
      EXPECT_TRUE(d.form.isVisible()) << what << ": the dialog stays open";
    } else {
      EXPECT_TRUE(d.errors.empty()) << what;
      EXPECT_EQ(d.calls, (std::vector<std::pair<std::string, std::string>>{{c.ip, c.port}})) << what;
      EXPECT_FALSE(d.form.isVisible()) << what;
    }
  }
}

TEST(ConnComputerDialog, MenuOpensItEmptyAndTheBoardWithTheLastFailure) {
  test::OffscreenApp();
  TNetworkView& v = NetworkView();
  v.Reset();
  v.LanIp = "10.0.0.2";
  v.LanPort = "9393";
  v.InternetIp = "203.0.113.2";
  v.InternetPort = "17170";
  TfrmConnComputer* form = CreateConnComputer();
  // Old text and the second tab are set first, so the checks after opening show that both are put
  // back and not merely untouched.
  form->edtIp()->setText("old");
  form->pcMain()->setCurrentIndex(1);
  WindowHooks().ShowConnComputer("", "");
  EXPECT_EQ(form->edtIp()->text(), "");
  EXPECT_EQ(form->edtPort()->text(), "9393");
  EXPECT_EQ(form->pcMain()->currentIndex(), 0);
  EXPECT_EQ(form->findChild<QLineEdit*>("edtLanIp")->text(), "10.0.0.2");
  EXPECT_EQ(form->findChild<QLineEdit*>("edtInternetPort")->text(), "17170");
  // Hidden first, so that the visibility checked below can only come from the second call.
  form->hide();
  WindowHooks().ShowConnComputer("nosuch.example", "8383");
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->edtIp()->text(), "nosuch.example");
  EXPECT_EQ(form->edtPort()->text(), "8383");
  // The test owns the form and deletes it here, so that the hook can be called once more with no
  // window left to fill.
  delete form;
  WindowHooks().ShowConnComputer("x", "1");  // the window is gone: nothing happens
  ResetWindowHooks();
  v.Reset();
}

TEST(NetworkStatusWindow, PeerTreeShowsTriedAddressesAsChildRows) {
  test::OffscreenApp();
  NetworkView().Reset();
  TfrmNeworkStatus form;
  auto* add = new TNetworkStatusAddFace("PC000001");
  add->SetPcName("alpha");
  RunFace(add);
  for (const char* ip : {"192.168.1.5", "10.0.0.5"}) {
    auto* tried = new TNetworkStatusSetConnectInfoFace("PC000001");
    tried->SetConnectInfo(ip, "8383", true, false);
    RunFace(tried);
  }
  QTreeWidget* tree = form.vstNetworkStatus();
  // An ASSERT, since topLevelItem(0) of an empty tree is null and is dereferenced below.
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* root = tree->topLevelItem(0);
  EXPECT_EQ(root->text(kNsComputerName), "alpha");
  EXPECT_EQ(root->text(kNsIp), "192.168.1.5");
  EXPECT_EQ(root->text(kNsCanConnect), "No");
  EXPECT_EQ(root->data(kNsCanConnect, kNetworkImageRole).toInt(), 7);
  EXPECT_EQ(root->data(kNsComputerName, kNetworkImageRole).toInt(), 0);
  EXPECT_EQ(root->text(kNsStatus), "Offline");
  ASSERT_EQ(root->childCount(), 1);
  EXPECT_TRUE(root->isExpanded());
  // A child row carries the address only; the name and the status stay on the peer's row.
  EXPECT_EQ(root->child(0)->text(kNsComputerName), "");
  EXPECT_EQ(root->child(0)->text(kNsIp), "10.0.0.5");
  EXPECT_EQ(root->child(0)->text(kNsStatus), "");

  form.PcMain()->setCurrentIndex(1);
  form.show();
  EXPECT_EQ(form.PcMain()->currentIndex(), 0) << "every showing starts on the connections";
  RunFace(new TNetworkStatusClearFace);
  EXPECT_EQ(tree->topLevelItemCount(), 0);
  NetworkView().Reset();
}

TEST(NetworkStatusWindow, SelectedErrorRowShowsItsHint) {
  test::OffscreenApp();
  NetworkView().Reset();
  TfrmNeworkStatus form;
  form.show();
  form.PcMain()->setCurrentIndex(1);
  QTreeWidget* list = form.LvMyNetworkStatus();
  // The rows are there before any face has run, so the kMps constants can be used as fixed row
  // positions.
  ASSERT_EQ(list->topLevelItemCount(), kMpsRowCount);
  EXPECT_EQ(list->topLevelItem(kMpsLanAccept)->text(0), "LAN Socket Accept");
  RunFace(new TMyPcStatusLanSetSocketFace("10.0.0.2", "9393"));
  EXPECT_EQ(list->topLevelItem(kMpsLanIp)->text(1), "10.0.0.2");

  // No success has been reported for this row yet, so selecting it brings up the hint panel on
  // page 2.
  list->setCurrentItem(list->topLevelItem(kMpsLanAccept));
  EXPECT_TRUE(form.plHint()->isVisibleTo(&form));
  EXPECT_EQ(form.PcErrorMsg()->currentIndex(), 2);
  list->setCurrentItem(list->topLevelItem(4));  // an empty separator row
  EXPECT_FALSE(form.plHint()->isVisibleTo(&form));
  // The failing row is selected again before the success face runs. The selection does not change
  // after that, so the hint has to be taken away by the update itself.
  list->setCurrentItem(list->topLevelItem(kMpsLanAccept));
  RunFace(new TMyPcStatusLanSuccessFace);
  EXPECT_FALSE(form.plHint()->isVisibleTo(&form)) << "the problem went while its row stayed selected";
  EXPECT_EQ(list->topLevelItem(kMpsLanAccept)->data(1, kNetworkImageRole).toInt(), 4);
  NetworkView().Reset();
}

TEST(EditionNotMatchWindow, ListFollowsTheVersionFaces) {
  test::OffscreenApp();
  NetworkView().Reset();
  TfrmEditonNotMatch form;
  // The name has to be set before RunFace, which deletes the face. The address is the key: the
  // remove face below names the same 10.0.0.2.
  auto* add = new TConnEditionAddFace("10.0.0.2");
  add->SetPcName("alpha");
  RunFace(add);
  ASSERT_EQ(form.lvComputer()->topLevelItemCount(), 1);
  EXPECT_EQ(form.lvComputer()->topLevelItem(0)->text(0), "10.0.0.2");
  EXPECT_EQ(form.lvComputer()->topLevelItem(0)->text(1), "alpha");
  RunFace(new TConnEditionRemoveFace("10.0.0.2"));
  EXPECT_EQ(form.lvComputer()->topLevelItemCount(), 0);
  NetworkView().Reset();
}

TEST(NetworkWindowAsks, FacesOpenTheirWindowsThroughTheHooks) {
  test::OffscreenApp();
  NetworkView().Reset();
  std::vector<std::string> opened;
  // The callbacks write to the local list by reference, so the hooks must be reset before this
  // test returns.
  WindowHooks().ShowJoinGroup = [&](TJoinGroupAsk ask, const std::string& name) {
    opened.push_back((ask == TJoinGroupAsk::kNotExist        ? "not found "
                      : ask == TJoinGroupAsk::kPasswordAgain ? "password "
                                                             : "other ") +
                     name);
  };
  WindowHooks().ShowSettings = [&](TSettingsAsk ask) {
    opened.push_back(ask == TSettingsAsk::kSecurityID ? "security id" : "settings");
  };
  WindowHooks().ShowConnComputer = [&](const std::string& d, const std::string& p) { opened.push_back(d + ":" + p); };
  RunFace(new TStandardAccountError("g0"));  // before any window: opened at install
  // The ask for g0 has been waiting in the view since the line above; installing opens it, which
  // is why it comes first in the expected list.
  InstallNetworkWindowAsks();
  RunFace(new TStandardPasswordError("g1"));
  RunFace(new TAdvanceSecurityIDError);
  RunFace(new TAdvanceDnsError("nosuch.example", "8383"));
  // The same ask a second time opens its window a second time; equal asks are not merged.
  RunFace(new TAdvanceSecurityIDError);
  EXPECT_EQ(opened, (std::vector<std::string>{"not found g0", "password g1", "security id", "nosuch.example:8383",
                                              "security id"}));
  // An ask is taken out of the list once its window is opened, so nothing is left to open twice.
  EXPECT_TRUE(NetworkView().WindowAsks.empty());
  ResetWindowHooks();
  NetworkView().Reset();
}

}  // namespace
}  // namespace stow::ui
