/*
 * Checks what the status, warning and server list calls put into the network view. In the
 * fixture-based tests the calls queue faces that change nothing until RunAll, so several calls are
 * made first and the view is read afterwards. The login server list test stands apart: it uses the
 * real UI queue, and its reads and direct changes go through Sync. The view is shared by the whole
 * process, so it is reset around the tests, and within one test later checks build on what earlier
 * calls left there.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "network/network_status_api.h"
#include "network/netops_fixture.h"
#include "network/peer_model.h"
#include "support/queue_fixture.h"
#include "faces/network_faces.h"
#include "faces/network_view.h"

namespace stow::network {
namespace {

using ui::TNetworkWarningPage;

class NetworkStatusFacesTest : public test::NetOpsTest {
 protected:
  ui::TNetworkView& View() { return ui::NetworkView(); }
};

TEST_F(NetworkStatusFacesTest, OwnStatusRowsShowWhatTheCycleReports) {
  MyNetworkStatusApi::GroupConnections("g1");
  // The second argument is the error text, and an empty one means the port was opened. The row
  // then says "Success"; otherwise it shows the error itself, as the second half of the test
  // checks.
  MyNetworkStatusApi::SetBroadcastPort("9542", "");
  MyNetworkStatusApi::SetLanSocket("10.0.0.5", "9393");
  MyNetworkStatusApi::SetIsExistUpnp(true, "http://127.0.0.1:5000/ctl");
  MyNetworkStatusApi::SetIsPortMapCompleted(false);
  RunAll();
  // The rows are held by reference and the lambda looks them up on each call, so the same helper
  // also sees the values written by the second RunAll.
  const std::vector<ui::TMyPcStatusRow>& rows = View().MyPcStatus;
  auto status = [&](int32_t row) { return rows[row].Status; };
  EXPECT_EQ(status(ui::kMpsNetworkMode), "Group: g1");
  EXPECT_EQ(status(ui::kMpsBroadcastReceive), "Success");
  EXPECT_EQ(status(ui::kMpsLanIp), "10.0.0.5");
  // Knowing the LAN address does not mean that connections are accepted: SetLanSocket fills the
  // address row, and only SetLanSocketSuccess turns this one to "Success".
  EXPECT_NE(status(ui::kMpsLanAccept), "Success");
  EXPECT_EQ(status(ui::kMpsUpnpServer), "Yes. Control Url: http://127.0.0.1:5000/ctl");
  EXPECT_EQ(status(ui::kMpsUpnpPortMap), "Failure");

  MyNetworkStatusApi::LanConnections();
  MyNetworkStatusApi::SetBroadcastPort("9542", "Address already in use");
  MyNetworkStatusApi::SetLanSocketSuccess();
  RunAll();
  EXPECT_EQ(status(ui::kMpsNetworkMode), "LAN");
  EXPECT_EQ(status(ui::kMpsBroadcastReceive), "Address already in use");
  EXPECT_EQ(status(ui::kMpsLanAccept), "Success");
}

// The connection text and the mode button are set by separate calls, and neither follows from the
// other. SetConnecting runs twice before the view is read, so the expected text is the one after
// both calls.
TEST_F(NetworkStatusFacesTest, ConnectionBoxAndModeButton) {
  NetworkConnStatusShowApi::SetConnecting();
  NetworkConnStatusShowApi::SetConnecting();
  NetworkConnStatusShowApi::SetCanChangeNetwork();
  RunAll();
  EXPECT_EQ(View().ConnStatus, "Connecting..");
  EXPECT_TRUE(View().NetworkModeEnabled);
  NetworkConnStatusShowApi::SetConnected();
  NetworkConnStatusShowApi::SetNotChangeNetwork();
  RunAll();
  EXPECT_EQ(View().ConnStatus, "Connected");
  EXPECT_FALSE(View().NetworkModeEnabled);
}

TEST_F(NetworkStatusFacesTest, WarningPagesCarryTheirTexts) {
  // The warnings share one panel and nothing hides it between cases, so each case also shows that
  // its page replaces the one before. The third argument of ShowSecurityError picks the sentence,
  // and the first two are joined, as in "host:1".
  struct {
    const char* name;
    std::function<void()> show;
    TNetworkWarningPage page;
    const char* text;
  } cases[] = {
      {"cannot connect", [] { NetworkErrorStatusApi::ShowCannotConn("host", "8484"); }, TNetworkWarningPage::kConnPcError,
       "Remote computer \"host:8484\" cannot connect."},
      {"no address", [] { NetworkErrorStatusApi::ShowIpError("host", "8484"); }, TNetworkWarningPage::kConnPcIpError,
       "Can not parse \"host\" to ip address."},
      {"only mine", [] { NetworkErrorStatusApi::ShowSecurityError("host", "1", "MySet"); },
       TNetworkWarningPage::kSecurityError, "You set up Security ID Number but host:1 did not"},
      {"only theirs", [] { NetworkErrorStatusApi::ShowSecurityError("host", "1", "OtherSet"); },
       TNetworkWarningPage::kSecurityError, "host:1 set up Security ID Number but You did not"},
      {"both differ", [] { NetworkErrorStatusApi::ShowSecurityError("host", "1", "NotMatch"); },
       TNetworkWarningPage::kSecurityError, "Your Security ID Number and host:1 Security ID Number are not matched"},
      {"no group", [] { NetworkErrorStatusApi::ShowGroupNotExist("g1"); }, TNetworkWarningPage::kGroupNotExist,
       "Group \"g1\" does not exist."},
      {"group password", [] { NetworkErrorStatusApi::ShowGroupPasswordError("g1"); },
       TNetworkWarningPage::kGroupPasswordError, "Group \"g1\" password is incorrect."},
  };
  for (const auto& c : cases) {
    c.show();
    RunAll();
    EXPECT_TRUE(View().WarningPanel.Visible) << c.name;
    EXPECT_EQ(View().WarningPanel.Page, c.page) << c.name;
    EXPECT_EQ(View().WarningPanel.Text, c.text) << c.name;
  }
  // A visible page is not replaced by the no-computer page.
  NetworkErrorStatusApi::ShowNoPc();
  RunAll();
  // This is the page of the last case in the table, so a case appended there changes the value
  // expected here.
  EXPECT_EQ(View().WarningPanel.Page, TNetworkWarningPage::kGroupPasswordError);
  // Hiding the error first frees the panel, and the same ShowNoPc call that had no effect before
  // now brings up its page.
  NetworkErrorStatusApi::HideError();
  NetworkErrorStatusApi::ShowNoPc();
  RunAll();
  EXPECT_EQ(View().WarningPanel.Page, TNetworkWarningPage::kNoPc);
  NetworkErrorStatusApi::HideNoPcError();
  RunAll();
  EXPECT_FALSE(View().WarningPanel.Visible);
}

TEST_F(NetworkStatusFacesTest, OlderProgramsAreListedUntilTheirHandshakeSucceeds) {
  AddPeer("PCA00001");
  TNetPcSocketInfo socket("PCA00001");
  socket.SetSocket("10.0.0.2", "9393");
  socket.Update();

  NetworkErrorStatusApi::ShowExistOldEdition("10.0.0.2", false);
  NetworkErrorStatusApi::ShowExistOldEdition("10.0.0.77", false);  // no known computer
  NetworkErrorStatusApi::ShowExistOldEdition("10.0.0.78", true);    // newer: not listed
  RunAll();
  // Stops the test before the rows are indexed if the list is shorter than expected.
  ASSERT_EQ(View().EditionRows.size(), 2u);
  EXPECT_EQ(View().EditionRows[0].PcName, "name-PCA00001");
  EXPECT_EQ(View().EditionRows[1].PcName, "");
  EXPECT_EQ(View().WarningPanel.Page, TNetworkWarningPage::kEdition);
  EXPECT_TRUE(View().WarningPanel.IsNewEdition);

  // The no-computer banner never hides the version page.
  NetworkErrorStatusApi::HideNoPcError();
  // One of the two rows is still listed after this removal, so the page must stay; removing the
  // second empties the list and hides it.
  NetworkConnEditionErrorApi::RemoveItem("10.0.0.2");
  RunAll();
  EXPECT_TRUE(View().WarningPanel.Visible);
  NetworkConnEditionErrorApi::RemoveItem("10.0.0.77");
  RunAll();
  EXPECT_TRUE(View().EditionRows.empty());
  EXPECT_FALSE(View().WarningPanel.Visible) << "an emptied list hides its page";
}

TEST_F(NetworkStatusFacesTest, ConnectInfoOfAnotherAddressIsListedUnderTheRow) {
  NetworkStatusApi::AddItem("PCA00001", "alpha");
  // The first address fills the empty row and the second, being different, becomes a child of it.
  // The call for an unknown id must not create a row, which is why exactly one is expected.
  NetworkStatusApi::SetConnInfo("PCA00001", "10.0.0.2", "9393", false, true);
  NetworkStatusApi::SetConnInfo("PCA00001", "203.0.113.2", "17170", false, false);
  NetworkStatusApi::SetConnInfo("NOSUCHPC", "10.0.0.3", "9393", true, true);
  RunAll();
  ASSERT_EQ(View().StatusRows.size(), 1u);
  // This reference is valid only while the row exists, so it must not be used after ClearItem has
  // run.
  const ui::TNetworkStatusRow& row = View().StatusRows[0];
  EXPECT_EQ(row.Ip, "10.0.0.2");
  ASSERT_EQ(row.Children.size(), 1u);
  EXPECT_EQ(row.Children[0].Ip + ":" + row.Children[0].Port, "203.0.113.2:17170");
  NetworkStatusApi::ClearItem();
  RunAll();
  EXPECT_TRUE(View().StatusRows.empty());
}

// The server list runs on the main thread through the real UI queue and waits for it.
TEST(LoginServerList, ServersFoundOnTheLanComeBeforeTypedOnes) {
  test::QueueFixture queues;
  ui::NetworkView().Reset();
  NetworkServerIpApi::AddServer("10.0.0.8", "CloudA");  // no hooks yet: nothing happens
  SetLoginServerListHooks(ViewLoginServerListHooks());
  const LoginServerListHooks& hooks = GetLoginServerListHooks();
  // The typed address goes in first, so the order checked below shows that found servers are
  // inserted ahead of it and not simply appended.
  core::MyFaceChange->Sync([&] { hooks.AddIpToFace("typed.example", "", false); });

  NetworkServerIpApi::AddServer("10.0.0.8", "CloudA");
  NetworkServerIpApi::AddServer("10.0.0.9", "CloudB");
  NetworkServerIpApi::AddServer("10.0.0.10", "CloudA");  // that cloud is listed already
  std::vector<std::string> list;
  // Sync returns after the lambda has run on the queue's thread, so list can be filled by
  // reference and read here without a lock.
  core::MyFaceChange->Sync([&] { list = hooks.ReadIpList(); });
  EXPECT_EQ(list, (std::vector<std::string>{"10.0.0.8", "10.0.0.9", "typed.example"}));

  // The button offers the first server of the list. The typed entry, added with false, is the last
  // one and is not enabled.
  core::MyFaceChange->Sync([&] {
    EXPECT_EQ(ui::NetworkView().LoginServerList.ButtonIp, "10.0.0.8");
    EXPECT_EQ(ui::NetworkView().LoginServerList.ButtonName, "CloudA");
    EXPECT_FALSE(ui::NetworkView().LoginServerList.Entries.back().Enabled);
  });
  NetworkServerIpApi::RemoveServer("10.0.0.8");
  core::MyFaceChange->Sync([&] { hooks.RemoveInputIpFromFace("typed.example"); });
  core::MyFaceChange->Sync([&] { list = hooks.ReadIpList(); });
  EXPECT_EQ(list, std::vector<std::string>{"10.0.0.9"});
  NetworkServerIpApi::ClearServer();
  EXPECT_EQ(NetworkServerIpApi::ReadFirstServer(), "");
  // Queued faces must have run before the hooks are removed and the view is reset from this
  // thread, or they could still write to the view during or after the reset.
  ASSERT_TRUE(test::FlushFaces());
  SetLoginServerListHooks({});
  ui::NetworkView().Reset();
}

}  // namespace
}  // namespace stow::network
