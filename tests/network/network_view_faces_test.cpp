// The network faces run straight on the program's view, without a queue or a window.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "faces/network_faces.h"
#include "faces/network_view.h"

namespace stow::ui {
namespace {

// Runs face objects one after another on the test's own thread and compares the fields they leave
// in the view with expected values. A test creates a face with new, fills it through its setters
// and hands it to Run, which applies it and frees it; later faces build on what earlier ones left,
// so the order of the Run calls is part of each test. That view is shared through NetworkView(),
// so the fixture resets it around each test. The LoginServerMenu tests need no fixture: they call
// a local TLoginServerList directly.
class NetworkViewFaces : public ::testing::Test {
 protected:
  // Reset on both sides: SetUp guards against state left by whatever ran before, TearDown keeps
  // this test's rows and panels from reaching the next user of the shared view.
  void SetUp() override { NetworkView().Reset(); }
  void TearDown() override { NetworkView().Reset(); }
  TNetworkView& V() { return NetworkView(); }
  // Runs a face as the queue would: Update once, then free it.
  static void Run(core::TFaceChangeInfo* face) {
    face->Update();
    // Run takes ownership, so a face must come from new, can be run once, and must not be touched
    // afterwards. The delete goes through the base pointer, which needs a virtual destructor in
    // core::TFaceChangeInfo.
    delete face;
  }
  static TNetworkStatusSetConnectInfoFace* Tried(const std::string& pc, const std::string& ip, const std::string& port,
                                                 bool is_connect = false, bool is_lan = true) {
    auto* f = new TNetworkStatusSetConnectInfoFace(pc);
    // The two flags change places here: Tried takes is_connect before is_lan, SetConnectInfo wants
    // is_lan first. Both are bool, so a mix-up would compile silently. Tried(pc, ip, port, true,
    // false) therefore means connected, over the Internet.
    f->SetConnectInfo(ip, port, is_lan, is_connect);
    return f;
  }
  static TNetworkStatusAddFace* AddPc(const std::string& pc, const std::string& name) {
    auto* f = new TNetworkStatusAddFace(pc);
    f->SetPcName(name);
    return f;
  }
  static TSbNetworkSecuritySetFace* Security(bool on) {
    auto* f = new TSbNetworkSecuritySetFace;
    f->SetIsSecurity(on);
    return f;
  }
  static TCbbNetworkModeSelectFace* ModeSelect(const std::string& type, const std::string& v1 = "",
                                               const std::string& v2 = "") {
    auto* f = new TCbbNetworkModeSelectFace(type);
    // What the values mean depends on the type: "Group" uses v1 as the group name, "ConnPc" uses
    // v1 as the address and v2 as the port, and "Local" is sent without either.
    f->SetValue(v1, v2);
    return f;
  }
  // All six cells of a peer tree node, as "text|image" joined by ",".
  static std::string Cells(const TNetworkStatusRow& row, bool is_root) {
    std::string out;
    for (int32_t c = 0; c < kNsColumnCount; ++c) {
      if (c) out += ",";
      out += NetworkStatusText(row, is_root, c) + "|" + std::to_string(NetworkStatusImage(row, is_root, c));
    }
    return out;
  }
};

TEST_F(NetworkViewFaces, ConnectingCountsDotsModuloFourAndAlternatesThePicture) {
  // Fixes the starting picture at 6, so the first connecting step has to flip it to 7.
  Run(new TSbMyStatusNotConnInfo);
  EXPECT_EQ(V().ConnImage, 6);
  const struct {
    const char* text;
    int32_t image;
  } steps[] = {{"Connecting.", 7}, {"Connecting..", 6}, {"Connecting...", 7}, {"Connecting", 6}, {"Connecting.", 7}};
  // Five steps cover the whole cycle and its wrap: the dots go 1, 2, 3, 0, 1 while the picture
  // goes 7, 6, 7, 6, 7.
  for (size_t i = 0; i < std::size(steps); ++i) {
    Run(new TSbMyStatusConningInfo);
    EXPECT_EQ(V().ConnStatus, steps[i].text) << "step " << i + 1;
    EXPECT_EQ(V().ConnImage, steps[i].image) << "step " << i + 1;
  }
  Run(new TSbMyStatusConnInfo);
  EXPECT_EQ(V().ConnStatus, "Connected");
  EXPECT_EQ(V().ConnImage, 7);
  // The loop ended on one dot, so without a restart this step would show two.
  Run(new TSbMyStatusConningInfo);
  EXPECT_EQ(V().ConnStatus, "Connecting.") << "a connection starts the count again";
}

TEST_F(NetworkViewFaces, SecuritySuffixAppearsOnceAndGoesWithAModeChange) {
  Run(new TCbbGroupAddFace("g1"));
  Run(ModeSelect("Group", "g1"));
  EXPECT_EQ(V().NetworkModeShow, "Group: g1");
  EXPECT_EQ(V().NetworkModeImage, 8);
  Run(Security(true));
  // The second identical face checks that the suffix is not appended to a text that already has
  // it.
  Run(Security(true));
  EXPECT_EQ(V().NetworkModeShow, "Group: g1 ( Security )");
  Run(Security(false));
  EXPECT_EQ(V().NetworkModeShow, "Group: g1");
  // Switching off twice checks the opposite edge: with no suffix left, nothing may be cut from
  // "Group: g1" itself.
  Run(Security(false));
  EXPECT_EQ(V().NetworkModeShow, "Group: g1");

  Run(Security(true));
  // Selecting a mode writes the whole text anew, so the suffix is lost although security was
  // switched on just before and no face switched it off.
  Run(ModeSelect("Local"));
  EXPECT_EQ(V().NetworkModeShow, "Local Network") << "the next security face brings the suffix back";
  EXPECT_EQ(V().NetworkModeImage, 1);
  EXPECT_EQ(V().ModeIndex, 0);
  Run(ModeSelect("Other"));
  EXPECT_EQ(V().NetworkModeShow, "Local Network") << "an unknown type changes nothing";
}

TEST_F(NetworkViewFaces, GroupAddedTwiceKeepsOneEntryAndReplacesItsPassword) {
  // The first pass adds the group to both lists, the second finds it there. Two passes therefore
  // give one entry in each list and a single password change, not two.
  for (int i = 0; i < 2; ++i) {
    Run(new TPmGroupAddFace("g1"));
    Run(new TCbbGroupAddFace("g1"));
  }
  EXPECT_EQ(V().MenuGroups, std::vector<std::string>{"g1"});
  EXPECT_EQ(V().SettingGroups, std::vector<std::string>{"g1"});
  EXPECT_EQ(V().GroupPasswordChanges, 1);
  // A password for a group that is not in the list must not be counted, so the total stays at 1.
  Run(new TCbbGroupSetPasswordFace("nosuch"));
  EXPECT_EQ(V().GroupPasswordChanges, 1);
}

TEST_F(NetworkViewFaces, RemovingAGroupSelectsItsNeighbourAndTheLastLeavesNoSelection) {
  for (const char* g : {"a", "b", "c"}) Run(new TCbbGroupAddFace(g));
  Run(new TCbbGroupSelectFace("nosuch"));
  EXPECT_EQ(V().SelectedGroup, "");
  EXPECT_FALSE(V().GroupDeleteVisible);
  // The steps run on one list, each starting from what the last one left. From a, b, c: removing b
  // selects c, which moves into its place; removing c, now at the end, falls back to a; an unknown
  // name changes nothing; removing a leaves no selection.
  const struct {
    const char* removed;
    const char* selected;
  } steps[] = {{"b", "c"}, {"c", "a"}, {"nosuch", "a"}, {"a", ""}};
  for (const auto& s : steps) {
    Run(new TCbbGroupRemoveFace(s.removed));
    EXPECT_EQ(V().SelectedGroup, s.selected) << "after removing " << s.removed;
  }
  EXPECT_TRUE(V().SettingGroups.empty());

  Run(new TPmGroupAddFace("a"));
  Run(new TPmGroupRemoveFace("a"));
  EXPECT_TRUE(V().MenuGroups.empty());
}

TEST_F(NetworkViewFaces, TwoComputersOnOneAddressAreToldApartByPort) {
  // The third round repeats the first port, so three additions must leave two entries in each
  // list.
  for (const char* port : {"8383", "9393", "8383"}) {
    Run(new TCbbConnToPcAddFace("10.0.0.5", port));
    Run(new TPmPcConnAddFace("10.0.0.5", port));
  }
  EXPECT_EQ(V().SettingConnToPcs, (std::vector<TConnToPcEntry>{{"10.0.0.5", "8383"}, {"10.0.0.5", "9393"}}));
  EXPECT_EQ(V().MenuConnToPcs, (std::vector<std::string>{"10.0.0.5:8383", "10.0.0.5:9393"}));

  Run(ModeSelect("ConnPc", "10.0.0.5", "9393"));
  EXPECT_EQ(V().ModeIndex, 2);
  EXPECT_EQ(V().SelectedConnToPc, (TConnToPcEntry{"10.0.0.5", "9393"}));
  EXPECT_EQ(V().NetworkModeShow, "Connect: 10.0.0.5");
  auto* mark = new TPmNetworkModeSelectFace("ConnPc");
  mark->SetValue("10.0.0.5", "9393");
  Run(mark);
  EXPECT_EQ(V().MenuMarked, "10.0.0.5:9393");

  // The address is held but not with port 1, so the selection made by the mode change has to
  // survive.
  Run(new TCbbConnToPcSelectFace("10.0.0.5", "1"));
  EXPECT_EQ(V().SelectedConnToPc, (TConnToPcEntry{"10.0.0.5", "9393"})) << "both address and port must match";
  Run(new TCbbConnToPcRemoveFace("10.0.0.5", "9393"));
  EXPECT_EQ(V().SelectedConnToPc, (TConnToPcEntry{"10.0.0.5", "8383"})) << "the last went: the one before";
  // The menu and the settings box keep separate lists. The removal of port 9393 above touched the
  // settings list alone, so the menu still holds that entry after losing 8383.
  Run(new TPmPcConnRemoveFace("10.0.0.5", "8383"));
  EXPECT_EQ(V().MenuConnToPcs, std::vector<std::string>{"10.0.0.5:9393"});
}

TEST_F(NetworkViewFaces, TriedAddressesBecomeChildRowsUntilOneConnects) {
  Run(AddPc("PC000001", "alpha"));
  Run(Tried("PC000001", "192.168.1.5", "8383"));
  Run(Tried("PC000001", "10.0.0.5", "8383", false, false));
  Run(Tried("PC000001", "10.0.0.5", "8383", false, false));  // already a child
  Run(Tried("PC000001", "192.168.1.5", "8383"));             // the root's own address
  Run(Tried("PC000001", "192.168.1.5", "9000"));             // same address, other port
  Run(Tried("NOSUCHPC", "10.0.0.9", "1"));
  ASSERT_EQ(V().StatusRows.size(), 1u);
  // This reference is read again after later faces have run. That holds because none of them adds
  // or removes a root row; a face that did could leave it dangling.
  const TNetworkStatusRow& row = V().StatusRows[0];
  EXPECT_EQ(Cells(row, true), "alpha|0,192.168.1.5|-1,8383|-1,LAN|-1,No|7,Offline|-1");
  ASSERT_EQ(row.Children.size(), 2u);
  EXPECT_EQ(Cells(row.Children[0], false), "|-1,10.0.0.5|-1,8383|-1,Internet|-1,No|7,|-1");
  EXPECT_EQ(row.Children[1].Port, "9000");

  auto* online = new TNetworkStatusSetIsOnlineFace("PC000001");
  online->SetIsOnline(true);
  Run(online);
  Run(Tried("PC000001", "10.0.0.5", "8383", true, false));
  EXPECT_TRUE(row.Children.empty()) << "a connection clears the tried addresses";
  EXPECT_EQ(Cells(row, true), "alpha|1,10.0.0.5|-1,8383|-1,Internet|-1,Yes|9,Online|-1");
  Run(Tried("PC000001", "192.168.1.5", "8383"));
  EXPECT_EQ(row.Ip, "10.0.0.5") << "a connected row keeps its address";
  EXPECT_TRUE(row.Children.empty());
  auto* server = new TNetworkStatusSetIsServerFace("PC000001");
  server->SetIsServer(true);
  Run(server);
  // Being a server outranks being online: the status changes from "Online" to "Server" and the
  // name's picture from 1 to 2.
  EXPECT_EQ(NetworkStatusText(row, true, kNsStatus), "Server");
  EXPECT_EQ(NetworkStatusImage(row, true, kNsComputerName), 2);
}

TEST_F(NetworkViewFaces, OfflineRowLosesAddressAndMarksButKeepsItsChildren) {
  Run(AddPc("PC000001", "alpha"));
  Run(AddPc("PC000002", "beta"));
  // A computer that was never tried has a blank connection cell with image -1, unlike a tried and
  // failed one, which shows "No" with image 7.
  EXPECT_EQ(Cells(V().StatusRows[1], true), "beta|0,|-1,|-1,|-1,|-1,Offline|-1") << "known but never tried";
  Run(Tried("PC000001", "192.168.1.5", "8383"));
  // The second address becomes a child, which gives the offline step something to keep; the server
  // mark set next gives it something to lose.
  Run(Tried("PC000001", "10.0.0.5", "8383"));
  auto* server = new TNetworkStatusSetIsServerFace("PC000001");
  server->SetIsServer(true);
  Run(server);
  Run(AddPc("PC000001", "alpha2"));  // a known id is renamed, not added
  auto* offline = new TNetworkStatusSetIsOnlineFace("PC000001");
  offline->SetIsOnline(false);
  Run(offline);
  ASSERT_EQ(V().StatusRows.size(), 2u);
  const TNetworkStatusRow& row = V().StatusRows[0];
  EXPECT_EQ(Cells(row, true), "alpha2|0,|-1,|-1,|-1,|-1,Offline|-1");
  EXPECT_EQ(row.Children.size(), 1u);
  Run(new TNetworkStatusClearFace);
  EXPECT_TRUE(V().StatusRows.empty());
}

TEST_F(NetworkViewFaces, MyComputerRowsCarryIconsAndHintPages) {
  // An ASSERT, since the checks below index the rows directly and would read out of bounds if some
  // were missing.
  ASSERT_EQ(V().MyPcStatus.size(), size_t(kMpsRowCount));
  EXPECT_EQ(V().MyPcStatus[kMpsLanAccept].Caption, "LAN Socket Accept");
  EXPECT_EQ(V().MyPcStatus[4].Caption, "") << "separator row";
  auto broadcast = [](const std::string& error) {
    auto* f = new TMyPcStatusBroadcastSetPortFace("9542");
    f->SetErrorStr(error);
    return f;
  };
  auto mode = [](const std::string& show, const std::string& detail) {
    auto* f = new TMyPcStatusNetworkModeSetFace(show);
    f->SetDetailShow(detail);
    return f;
  };
  // The cases share one view and run in table order, so "broadcast ok" also proves that success
  // clears the error left by "port taken". The faces are created with the table, and the loop must
  // run each one to free it.
  const struct {
    const char* name;
    core::TFaceChangeInfo* face;
    int32_t row;
    const char* status;
    int32_t icon;
    bool error;
    int32_t page;
  } cases[] = {
      {"lan mode", mode("LAN", ""), kMpsNetworkMode, "LAN", 5, false, 0},
      {"group mode", mode("Group", "g1"), kMpsNetworkMode, "Group: g1", 6, false, 0},
      {"remote mode", mode("Connect to pc", "h:1"), kMpsNetworkMode, "Connect to pc: h:1", 7, false, 0},
      {"broadcast off", new TMyPcStatusBroadcastDisableFace, kMpsBroadcastReceive, "N/A", 4, true, 0},
      {"port taken", broadcast("in use"), kMpsBroadcastReceive, "in use", 3, true, 1},
      {"broadcast ok", broadcast(""), kMpsBroadcastReceive, "Success", 4, false, 1},
      {"lan listening", new TMyPcStatusLanSetSocketFace("10.0.0.2", "9393"), kMpsLanAccept,
       "have not accept any connections from other LAN computers", 2, true, 2},
      {"lan accepted", new TMyPcStatusLanSuccessFace, kMpsLanAccept, "Success", 4, false, 2},
      {"internet listening", new TMyPcStatusInternetSetSocketFace("203.0.113.2", "17170"), kMpsInternetAccept,
       "have not accept any connections from other Internet computers", 2, true, 3},
      {"no gateway", new TMyPcStatusUpnpServerFace(false, ""), kMpsUpnpServer, "No.", -1, false, 0},
      {"mapped", new TMyPcStatusUpnpPortMapFace(true), kMpsUpnpPortMap, "Success", -1, false, 0},
  };
  for (const auto& c : cases) {
    Run(c.face);
    const TMyPcStatusRow& row = V().MyPcStatus[c.row];
    EXPECT_EQ(row.Status, c.status) << c.name;
    EXPECT_EQ(row.Icon, c.icon) << c.name;
    EXPECT_EQ(row.IsError, c.error) << c.name;
    // The page matters just for a row in error, so the page given for the other cases is not
    // compared.
    if (c.error) {
      EXPECT_EQ(row.ErrorPage, c.page) << c.name;
    }
  }
  // These two ports were set as a side effect of the cases above: 9542 by the broadcast faces,
  // 17170 by "internet listening".
  EXPECT_EQ(V().MyPcStatus[kMpsBroadcastPort].Status, "9542");
  EXPECT_EQ(V().MyPcStatus[kMpsInternetPort].Status, "17170");
  EXPECT_STREQ(MyPcStatusHint(2), "If other LAN computers cannot connect to your computers, please check your firewall. ");
  EXPECT_STREQ(MyPcStatusHint(4), "");
}

TEST_F(NetworkViewFaces, CountdownChangesOnlyItsLabel) {
  auto* ip_error = new TPlNetworkConnPcIpError;
  ip_error->SetConnPcInfo("nosuch.example", "9393");
  Run(ip_error);
  // A copy, not a reference: a reference would follow the panel, and the comparisons after the
  // tick could not fail.
  const TNetworkWarningPanel before = V().WarningPanel;
  Run(new TPlNetworkConnRemainInfo(299));
  EXPECT_EQ(V().WarningPanel.Page, before.Page);
  EXPECT_EQ(V().WarningPanel.Text, before.Text);
  EXPECT_TRUE(V().WarningPanel.Visible);
  EXPECT_EQ(V().WarningPanel.RemainSecond, 299);
  EXPECT_NE(V().WarningPanel.RemainText.find("It will connect again after "), std::string::npos);

  Run(new TPlNetworkConnHideInfo);
  Run(new TPlNetworkConnRemainInfo(10));
  EXPECT_FALSE(V().WarningPanel.Visible) << "a tick never shows a hidden board";
}

TEST_F(NetworkViewFaces, EmptiedVersionListHidesOnlyItsOwnPage) {
  auto add = [](const std::string& ip) {
    auto* f = new TConnEditionAddFace(ip);
    f->SetPcName("pc");
    return f;
  };
  Run(add("10.0.0.2"));
  Run(add("10.0.0.2"));
  EXPECT_EQ(V().EditionRows.size(), 1u) << "one row per address";
  auto* group = new TPlNetworkGroupNotExist;
  group->SetGroupName("g1");
  Run(group);
  // This empties the version list while the board shows the group error. Hiding the board here
  // would take away a message that has nothing to do with the list.
  Run(new TConnEditionRemoveFace("10.0.0.2"));
  EXPECT_TRUE(V().WarningPanel.Visible) << "the board shows another page";
  EXPECT_EQ(V().WarningPanel.Page, TNetworkWarningPage::kGroupNotExist);
  Run(new TPlNetworkNotPcShowInfo);
  EXPECT_EQ(V().WarningPanel.Page, TNetworkWarningPage::kGroupNotExist) << "no-computer page under a group error";
}

// The login window's server menu: found servers, then typed-in named ones, then typed-in
// addresses still without a name.
// The server-not-connected panel tells of a declined key change only within the wait it
// happened in: a new wait, or the end of this one, forgets it.
TEST_F(NetworkViewFaces, DeclinedServerKeyShowsInThePanelUntilTheWaitEndsOrTheKeyIsTaken) {
  const struct {
    const char* name;
    // Functions that make faces, not faces: each one is created when its turn comes and freed by
    // Run. Lambdas without captures convert to this pointer type, so a captured variable would not
    // compile here.
    std::vector<core::TFaceChangeInfo* (*)()> faces;
    bool visible;
    const char* declined;
  } cases[] = {
      {"declined while waiting",
       {[]() -> core::TFaceChangeInfo* { return new TServerNotConnShowFace; },
        []() -> core::TFaceChangeInfo* { return new TServerKeyDeclinedFace("C (10.0.0.2:8484)"); }},
       true,
       "C (10.0.0.2:8484)"},
      {"taken since",
       {[]() -> core::TFaceChangeInfo* { return new TServerNotConnShowFace; },
        []() -> core::TFaceChangeInfo* { return new TServerKeyDeclinedFace("C (10.0.0.2:8484)"); },
        []() -> core::TFaceChangeInfo* { return new TServerKeyDeclinedFace(""); }},
       true,
       ""},
      {"the wait ended",
       {[]() -> core::TFaceChangeInfo* { return new TServerNotConnShowFace; },
        []() -> core::TFaceChangeInfo* { return new TServerKeyDeclinedFace("C (10.0.0.2:8484)"); },
        []() -> core::TFaceChangeInfo* { return new TServerNotConnHideFace; }},
       false,
       ""},
      {"a new wait",
       {[]() -> core::TFaceChangeInfo* { return new TServerKeyDeclinedFace("C (10.0.0.2:8484)"); },
        []() -> core::TFaceChangeInfo* { return new TServerNotConnShowFace; }},
       true,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases run inside one test, so SetUp does not separate them; without this, a panel or
    // declined key from one case would carry into the next.
    V().Reset();
    for (auto make : c.faces) Run(make());
    EXPECT_EQ(V().ServerNotConnVisible, c.visible);
    EXPECT_EQ(V().ServerKeyDeclined, c.declined);
  }
}

TEST(LoginServerMenu, EntriesGoToTheirSectionOnceEach) {
  struct Add {
    const char* ip;
    const char* name;
    bool found;
  };
  const struct {
    const char* name;
    std::vector<Add> adds;
    std::vector<std::string> captions;  // in menu order; "(x)" marks a disabled entry
    // The button takes the first server added with a name, which need not be the first in the
    // menu. In the second case CloudT is added before CloudA, so it stays on the button although
    // CloudA is listed above it.
    const char* button;
  } cases[] = {
      {"found before typed", {{"typed.example", "", false}, {"10.0.0.8", "CloudA", true}}, {"CloudA", "(typed.example)"},
       "CloudA"},
      {"typed with name before typed without",
       {{"b.example", "", false}, {"a.example", "CloudT", false}, {"10.0.0.8", "CloudA", true}},
       {"CloudA", "CloudT", "(b.example)"},
       "CloudT"},
      {"same cloud name twice: the first stays",
       {{"10.0.0.8", "CloudA", true}, {"10.0.0.9", "CloudA", true}, {"a.example", "CloudA", false}},
       {"CloudA"},
       "CloudA"},
      {"same address twice", {{"a.example", "", false}, {"a.example", "", false}}, {"(a.example)"}, ""},
      {"found without a name is disabled at the end",
       {{"10.0.0.7", "", true}, {"10.0.0.8", "CloudA", true}},
       {"CloudA", "(10.0.0.7)"},
       "CloudA"},
  };
  for (const auto& c : cases) {
    // A new list for each case, as names and addresses already held decide whether an addition is
    // taken.
    TLoginServerList list;
    for (const Add& a : c.adds) list.AddIpToFace(a.ip, a.name, a.found);
    std::vector<std::string> captions;
    for (const auto& e : list.Entries) captions.push_back(e.Enabled ? e.Caption : "(" + e.Caption + ")");
    EXPECT_EQ(captions, c.captions) << c.name;
    EXPECT_EQ(list.ButtonName, c.button) << c.name;
  }
}

TEST(LoginServerMenu, ChosenServerIsCheckedAndATypedNameReplacesItsDisabledEntry) {
  TLoginServerList list;
  list.AddIpToFace("10.0.0.8", "CloudA", true);
  list.AddIpToFace("host.example:9000", "", false);
  // The nameless address added second does not take the button from CloudA.
  EXPECT_EQ(list.ButtonIp, "10.0.0.8");
  EXPECT_TRUE(list.IsChecked(list.Entries[0]));
  EXPECT_FALSE(list.IsChecked(list.Entries[1]));
  // The name came back for the typed address.
  list.RemoveInputIpFromFace("host.example:9000");
  list.AddIpToFace("host.example:9000", "CloudH", false);
  // Adding a named server does not choose it while another is on the button, so the choice is made
  // explicitly; the check mark then moves from the first entry to the second.
  list.ShowIpButton("host.example:9000", "CloudH");
  ASSERT_EQ(list.Entries.size(), 2u);
  EXPECT_TRUE(list.Entries[1].Enabled);
  EXPECT_FALSE(list.IsChecked(list.Entries[0]));
  EXPECT_TRUE(list.IsChecked(list.Entries[1]));
  // The addresses come back in menu order, the found server ahead of the typed one.
  EXPECT_EQ(list.ReadIpList(), (std::vector<std::string>{"10.0.0.8", "host.example:9000"}));
  list.RemoveIpFromFace("10.0.0.8");
  EXPECT_EQ(list.ReadIpList(), std::vector<std::string>{"host.example:9000"});
}

}  // namespace
}  // namespace stow::ui
