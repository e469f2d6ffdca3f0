/*
 * Runs network operations against the real model and compares the steps they leave behind: queued
 * face and XML changes, fired events and restarts. An operation changes the model during the call,
 * while its queued changes wait in the held box, so the model can be checked at once but the view
 * and the state document only after RunAll. TakeSteps hands over the step names and starts a new
 * list; the changes themselves stay with the fixture until RunAll runs them in queue order. Setup
 * often calls Update on a model change directly, which alters the model without adding steps.
 */
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/system_integration.h"
#include "core/xml_state.h"
#include "network/account_api.h"
#include "network/my_pc_info_api.h"
#include "network/network_pc_api.h"
#include "network/network_status_api.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "network/netops_fixture.h"
#include "faces/network_faces.h"

namespace stow::network {
namespace {

using Steps = std::vector<std::string>;

class NetworkOpsTest : public test::NetOpsTest {};

// One operation and the exact list of steps it must leave. The name is printed when the lists
// differ, because the cases run in a loop within a single test.
struct OrderCase {
  const char* name;
  std::function<void()> run;
  Steps expected;
};

// Each operation changes the model first, then queues its XML change, fires its event and
// queues its faces, in the order of its kind.
TEST_F(NetworkOpsTest, StepsRunInTheOrderOfTheirKind) {
  // The cases form one sequence on shared state, so their order matters. SetAccountInfo with "acc"
  // first counts as another account and clears the vouched ones; the next case sends "acc" again
  // and has no such step. A new case has to fit the state that the earlier ones leave.
  const std::vector<OrderCase> cases = {
      {"AddItem of another computer",
       [] { NetworkPcApi::AddItem("PCA00001", "alpha"); },
       {"xml:TNetPcAddXml", "face:TNetworkStatusAddFace", "face:TPlNetworkNoPcErrorHindeInfo"}},
      {"AddItem of this computer keeps the no-computer page",
       [] { NetworkPcApi::AddItem(kMyPcID, "me"); },
       {"xml:TNetPcAddXml", "face:TNetworkStatusAddFace"}},
      {"SetSocketInfo",
       [] { NetworkPcApi::SetSocketInfo("PCA00001", "10.0.0.2", "9393", true); },
       {"xml:TNetPcSocketXml", "face:TNetworkStatusSetConnectInfoFace"}},
      {"PcOnline of another computer",
       [] { NetworkPcApi::PcOnline("PCA00001"); },
       {"event:SetDesPcIsOnline PCA00001 on (model on)", "event:PcOnlineBackup PCA00001",
        "event:RestoreSetPcOnline PCA00001 on", "event:CheckPcOnlineRestore PCA00001", "event:CloudPcOnline PCA00001",
        "face:TNetworkStatusSetIsOnlineFace"}},
      {"PcOnline of this computer also resumes local backups",
       [] { NetworkPcApi::PcOnline(kMyPcID); },
       {"event:SetDesPcIsOnline MYPC0001 on (model on)", "event:PcOnlineBackup MYPC0001", "event:LocalOnlineBackup",
        "event:RestoreSetPcOnline MYPC0001 on", "event:CheckPcOnlineRestore MYPC0001", "event:CloudPcOnline MYPC0001",
        "face:TNetworkStatusSetIsOnlineFace"}},
      {"PcOffline",
       [] { NetworkPcApi::PcOffline("PCA00001"); },
       {"event:SetDesPcIsOnline PCA00001 off (model off)", "event:RestoreSetPcOnline PCA00001 off",
        "event:RestoreDesSetPcOffline PCA00001", "face:TNetworkStatusSetIsOnlineFace",
        "face:TConnEditionRemoveFace"}},  // a computer that went leaves the version-mismatch list
      {"BeServer", [] { NetworkPcApi::BeServer("PCA00001"); }, {"face:TNetworkStatusSetIsServerFace"}},
      {"connect flags are model only",
       [] {
         // Both setters share one case because an empty list covers them together: a step queued
         // by either would make the comparison fail.
         NetworkPcApi::SetCanConnectTo("PCA00001", false);
         NetworkPcApi::SetCanConnectFrom("PCA00001", false);
       },
       {}},
      {"SetNetworkMode",
       [] { NetworkModeApi::SelectGroup("g1"); },
       {"face:TPmNetworkModeSelectFace", "face:TCbbNetworkModeSelectFace", "xml:TNetworkModeChangeXml"}},
      {"EnterLan restarts last",
       [] { NetworkModeApi::EnterLan(); },
       {"face:TPmNetworkModeSelectFace", "face:TCbbNetworkModeSelectFace", "xml:TNetworkModeChangeXml", "restart"}},
      {"AddGroup",
       [] { NetworkModeApi::AddGroup("g1", "pw"); },
       {"face:TPmGroupAddFace", "face:TCbbGroupAddFace", "xml:TNetworkGroupAddXml"}},
      {"SetPassword",
       [] { NetworkModeApi::SetPassword("g1", "pw2"); },
       {"face:TCbbGroupSetPasswordFace", "xml:TNetworkGroupSetPasswordXml"}},
      {"RemoveGroup",
       [] { NetworkModeApi::RemoveGroup("g1"); },
       {"face:TPmGroupRemoveFace", "face:TCbbGroupRemoveFace", "xml:TNetworkGroupRemoveXml"}},
      {"AddConnToPc",
       [] { NetworkModeApi::AddConnToPc("host", "8484"); },
       {"face:TPmPcConnAddFace", "face:TCbbConnToPcAddFace", "xml:TNetworkPcConnAddXml"}},
      {"RemoveConnToPc",
       [] { NetworkModeApi::RemoveConnToPc("host", "8484"); },
       {"face:TPmPcConnRemoveFace", "face:TCbbConnToPcRemoveFace", "xml:TNetworkPcConnRemoveXml"}},
      {"SetLanIp", [] { MyPcInfoApi::SetLanIp("10.0.0.5"); }, {"face:TMyPcInfoSetLanIpFace", "xml:TMyPcInfoSetLanIpXml"}},
      {"SetTempLanIp is never saved", [] { MyPcInfoApi::SetTempLanIp("10.0.0.9"); }, {"face:TMyPcInfoSetLanIpFace"}},
      {"SetLanPort", [] { MyPcInfoApi::SetLanPort("9400"); }, {"face:TMyPcInfoSetLanPortFace", "xml:TMyPcInfoSetLanPortXml"}},
      {"SetInternetPort",
       [] { MyPcInfoApi::SetInternetPort("17180"); },
       {"face:TMyPcInfoSetInternetPortFace", "xml:TMyPcInfoSetInternetPortXml"}},
      {"SetInternetIp is never saved", [] { MyPcInfoApi::SetInternetIp("203.0.113.4"); }, {"face:TInternetSocketChangeInfo"}},
      {"SetItem shows nothing", [] { MyPcInfoApi::SetItem({kMyPcID, "me", "10.0.0.5", "9393", "17175"}); },
       {"xml:TMyPcInfoSetXml"}},
      {"SetAccountInfo of another account forgets the vouched accounts first",
       [] { MyPcInfoApi::SetAccountInfo("acc", "pw", "srv", "10.0.0.1"); },
       {"xml:TNetPcClearAccountsXml", "xml:TMyPcInfoSetAccountXml", "face:TAccountNameSetFace"}},
      {"SetAccountInfo of the same account", [] { MyPcInfoApi::SetAccountInfo("acc", "pw2", "srv", "10.0.0.1"); },
       {"xml:TMyPcInfoSetAccountXml", "face:TAccountNameSetFace"}},
      {"SetIsLogin", [] { MyPcInfoApi::SetIsLogin(true); }, {"xml:TMyPcInfoSetIsLoginXml"}},
      {"AddAccount and a path",
       [] {
         // The four calls undo themselves in reverse order, the path before its account, and each
         // one leaves a single XML change and no face.
         NetworkAccountApi::AddAccount("10.0.0.1", "acc");
         NetworkAccountApi::AddAccountPath("10.0.0.1", "acc", "/data/a");
         NetworkAccountApi::RemoveAccountPath("10.0.0.1", "acc", "/data/a");
         NetworkAccountApi::RemoveAccount("10.0.0.1", "acc");
       },
       {"xml:TAccountAddXml", "xml:TBackupListAddXml", "xml:TBackupListRemoveXml", "xml:TAccountRemoveXml"}},
      {"LoginAgain: accounts forgotten, login flag, LAN mode and restart, then the login window",
       [] { NetworkAccountApi::LoginAgain(); },
       {"xml:TNetPcClearAccountsXml", "xml:TMyPcInfoSetIsLoginXml", "face:TPmNetworkModeSelectFace", "face:TCbbNetworkModeSelectFace",
        "xml:TNetworkModeChangeXml", "restart", "face:TAccountLoginAgainFace"}},
      {"SetRemoteCopyCount without a server still shows the count",
       [] { NetworkAccountApi::SetRemoteCopyCount(3); },
       {"face:TNetStatusCopyCountInfo", "face:TSetttingCopyQtyInfo"}},
  };
  // The peer must exist before the first case, since the online events report what the model holds
  // for it. Adding it this way queues nothing, otherwise the first case would find extra steps in
  // its list.
  AddPeer("PCA00001");
  for (const auto& c : cases) {
    c.run();
    // Taking the steps also empties the list, so the next case sees only its own. The changes are
    // never run here, which means the expectations are about queue order and not about effects.
    EXPECT_EQ(TakeSteps(), c.expected) << c.name;
  }
}

// The peer count must stay 0: neither the socket nor the offline operation creates a record for an
// id the model does not know. The faces and events go out all the same, but PcOffline leaves no
// TConnEditionRemoveFace here, unlike for the known computer above.
TEST_F(NetworkOpsTest, OperationsOnAnUnknownComputerStillQueueTheirSteps) {
  NetworkPcApi::SetSocketInfo("NOSUCHPC", "10.0.0.3", "9393", false);
  NetworkPcApi::PcOffline("NOSUCHPC");
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadPcCount(), 0);
  EXPECT_EQ(TakeSteps(), (Steps{"xml:TNetPcSocketXml", "face:TNetworkStatusSetConnectInfoFace",
                                "event:SetDesPcIsOnline NOSUCHPC off (model off)", "event:RestoreSetPcOnline NOSUCHPC off",
                                "event:RestoreDesSetPcOffline NOSUCHPC", "face:TNetworkStatusSetIsOnlineFace"}));
}

TEST_F(NetworkOpsTest, ComputerOperationsShowTheirRowsAndAlwaysAsConnected) {
  NetworkPcApi::AddItem("PCA00001", "alpha");
  NetworkPcApi::SetSocketInfo("PCA00001", "10.0.0.2", "9393", false);
  NetworkPcApi::PcOnline("PCA00001");
  NetworkPcApi::BeServer("PCA00001");
  // Taken drains the box and returns a pointer into the fixture's list of taken changes. RunAll
  // clears that list, so conn must be checked before the next RunAll. The socket was set with
  // false as its last argument, which reaches IsLanConn, while IsConnect is true regardless.
  auto* conn = Taken<ui::TNetworkStatusSetConnectInfoFace>();
  ASSERT_NE(conn, nullptr);
  EXPECT_TRUE(conn->IsConnect);
  EXPECT_FALSE(conn->IsLanConn);
  RunAll();
  // The row pointer is used again after the second RunAll, so the test relies on PcOffline
  // changing the row in place and not removing or replacing it.
  const ui::TNetworkStatusRow* row = ui::NetworkView().FindStatusRow("PCA00001");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->PcName, "alpha");
  EXPECT_EQ(row->Ip, "10.0.0.2");
  EXPECT_TRUE(row->IsConnect && row->IsOnline && row->IsServer);
  EXPECT_TRUE(MyNetPcInfoReadUtil::ReadIsConnect("PCA00001"));
  EXPECT_TRUE(MyNetPcInfoReadUtil::ReadIsOnline("PCA00001"));

  // Going offline clears all three flags of the row, including the server flag that BeServer set,
  // and blanks the address shown.
  NetworkPcApi::PcOffline("PCA00001");
  RunAll();
  EXPECT_FALSE(row->IsOnline || row->IsServer || row->IsConnect);
  EXPECT_EQ(row->Ip, "");
  // The model keeps name and address of an offline computer.
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadIp("PCA00001"), "10.0.0.2");
}

// The reset takes every activated computer offline (each with its event), then clears the
// rows, refreshes the security mark and empties the version list.
TEST_F(NetworkOpsTest, ResetTakesEveryActivatedComputerOffline) {
  AddPeer("PCA00001");
  AddPeer("PCB00002");
  AddPeer("PCC00003");
  // These updates change the model without firing events. Taking PCC00003 offline through
  // NetworkPcApi would put its own RestoreDesSetPcOffline event into the list examined below and
  // hide whether the reset had skipped it.
  for (const char* id : {"PCA00001", "PCB00002", "PCC00003"}) TNetPcOnlineInfo(id).Update();
  TNetPcOfflineInfo("PCC00003").Update();  // no longer activated
  // The global pointer refers to this local object, so it is set just before the reset and cleared
  // right after it; left in place, it would dangle once the test returns.
  core::TCloudSafeSettingInfo safe;
  safe.IsCloudSafe = true;
  core::CloudSafeSettingInfo = &safe;

  TNetworkPcResetHandle().Update();
  core::CloudSafeSettingInfo = nullptr;

  Steps steps = TakeSteps();
  std::vector<std::string> offline;
  // rfind with position 0 tests for a prefix. This hook's line carries no on or off after the id,
  // so the text behind the last space is the id: "event:RestoreDesSetPcOffline PCA00001" gives
  // "PCA00001".
  for (const auto& s : steps)
    if (s.rfind("event:RestoreDesSetPcOffline", 0) == 0) offline.push_back(s.substr(s.rfind(' ') + 1));
  // Sorting makes the check independent of the order in which the reset walks the activated
  // computers.
  std::sort(offline.begin(), offline.end());
  EXPECT_EQ(offline, (std::vector<std::string>{"PCA00001", "PCB00002"}));
  // Guards the iterator arithmetic below: with fewer than three steps, end() - 3 would point
  // before the beginning, so the test has to stop here.
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(Steps(steps.end() - 3, steps.end()),
            (Steps{"face:TNetworkStatusClearFace", "face:TSbNetworkSecuritySetFace", "face:TConnEditionClearFace"}));
  EXPECT_TRUE(MyNetPcInfoReadUtil::ReadActivatePcList().empty());
  EXPECT_FALSE(MyNetPcInfoReadUtil::ReadIsOnline("PCA00001"));
  // The face has not run and the settings pointer is already null, so a true value shows that the
  // face received the setting when it was queued.
  auto* security = Taken<ui::TSbNetworkSecuritySetFace>();
  ASSERT_NE(security, nullptr);
  EXPECT_TRUE(security->IsSecurity);
}

// One join attempt made while g1 is selected with password "pw". The field stored_password is what
// the model must hold for the joined group afterwards, also when nothing restarts.
struct JoinCase {
  const char* name;
  const char* group;
  const char* password;
  bool restarts;
  const char* stored_password;
};

TEST_F(NetworkOpsTest, JoinAGroupRestartsOnlyWhenGroupOrPasswordChanges) {
  const JoinCase cases[] = {
      {"selected group, same password", "g1", "pw", false, "pw"},
      {"selected group, new password", "g1", "pw-new", true, "pw-new"},
      {"another remembered group", "g2", "pw2", true, "pw2"},
      {"a new group", "g3", "pw3", true, "pw3"},
  };
  for (const auto& c : cases) {
    TNetworkGroupAddInfo g1("g1");
    g1.SetPassword("pw");
    g1.Update();
    TNetworkGroupAddInfo g2("g2");
    g2.SetPassword("pw2");
    g2.Update();
    // The second case leaves g1 with "pw-new" and the later ones leave another group selected.
    // Password and selection are therefore put back before every case, so that each compares
    // against g1 with "pw".
    TNetworkGroupSetPasswordInfo reset("g1");
    reset.SetPassword("pw");
    reset.Update();
    MyNetworkConnInfo->SelectType = "Group";
    MyNetworkConnInfo->SelectValue1 = "g1";
    // The result is dropped on purpose: it only empties the list, so that the steps read after the
    // join belong to the join.
    TakeSteps();

    NetworkModeApi::JoinAGroup(c.group, c.password);
    Steps steps = TakeSteps();
    bool restarted = std::find(steps.begin(), steps.end(), "restart") != steps.end();
    EXPECT_EQ(restarted, c.restarts) << c.name;
    // A join that changes nothing must leave no step at all, not merely no restart. For the other
    // cases only the presence of the restart is checked, since the full step order is tested
    // elsewhere.
    if (!c.restarts) {
      EXPECT_TRUE(steps.empty()) << c.name;
    }
    // For g3, which the setup never adds, this shows that joining also remembered the new group
    // with its password.
    EXPECT_EQ(NetworkGroupInfoReadUtil::ReadPassword(c.group), c.stored_password) << c.name;
    EXPECT_EQ(MyNetworkConnInfo->SelectValue1.get(), c.group) << c.name;
  }
}

TEST_F(NetworkOpsTest, ConnToAPcRemembersANewEntryThenSelectsItAndRestarts) {
  // A new entry gives two runs of steps: the first three remember it, the last four select it and
  // restart. The restart comes last, after the new mode is in the model and its XML change is
  // queued.
  NetworkModeApi::ConnToAPc("host", "8484");
  EXPECT_EQ(TakeSteps(), (Steps{"face:TPmPcConnAddFace", "face:TCbbConnToPcAddFace", "xml:TNetworkPcConnAddXml",
                                "face:TPmNetworkModeSelectFace", "face:TCbbNetworkModeSelectFace",
                                "xml:TNetworkModeChangeXml", "restart"}));
  EXPECT_EQ(MyNetworkConnInfo->SelectType.get(), "ConnPc");

  // The same entry again: nothing at all.
  NetworkModeApi::ConnToAPc("host", "8484");
  EXPECT_EQ(TakeSteps(), Steps{});
  // A remembered entry with another port is another entry.
  NetworkModeApi::ConnToAPc("host", "8485");
  EXPECT_EQ(TakeSteps().back(), "restart");
  EXPECT_EQ(MyNetworkConnInfo->SelectValue2.get(), "8485");
}

// In "Local" mode SelectValue1 takes the chosen computer's id. In the other two modes the same
// field holds the group or the host, so writing the id there would lose the user's selection. The
// empty step lists show that even the accepted change is neither queued for saving nor shown.
TEST_F(NetworkOpsTest, SelectLocalConnOnlyInLanModeAndOnlyInMemory) {
  struct {
    const char* mode;
    const char* value1;
    const char* expected;
  } cases[] = {{"Local", "", "PCA00001"}, {"Group", "g1", "g1"}, {"ConnPc", "host", "host"}};
  for (const auto& c : cases) {
    MyNetworkConnInfo->SelectType = c.mode;
    MyNetworkConnInfo->SelectValue1 = c.value1;
    NetworkModeApi::SelectLocalConn("PCA00001");
    EXPECT_EQ(MyNetworkConnInfo->SelectValue1.get(), c.expected) << c.mode;
    EXPECT_EQ(TakeSteps(), Steps{}) << c.mode;
  }
}

// The second argument tells whether the clicked entry is already marked as the current one. An
// unmarked entry is entered at once, while a marked one only asks whether to restart, and a No
// leaves no steps.
TEST_F(NetworkOpsTest, MenuClicksEnterTheEntryOrOnlyOfferARestart) {
  struct {
    const char* name;
    std::function<void()> click;
    Steps expected;
  } cases[] = {
      {"group entry", [] { NetworkModeApi::PmSelectGroupFace("g1", false); },
       {"face:TPmNetworkModeSelectFace", "face:TCbbNetworkModeSelectFace", "xml:TNetworkModeChangeXml", "restart"}},
      {"connect-to entry", [] { NetworkModeApi::PmSelectConnToPcFace("host:8484", false); },
       {"face:TPmNetworkModeSelectFace", "face:TCbbNetworkModeSelectFace", "xml:TNetworkModeChangeXml", "restart"}},
      {"caption with two colons", [] { NetworkModeApi::PmSelectConnToPcFace("fe80::1:8484", false); }, {}},
      // Without a display the confirmation is answered No.
      {"marked group entry", [] { NetworkModeApi::PmSelectGroupFace("g1", true); }, {}},
      {"marked connect-to entry", [] { NetworkModeApi::PmSelectConnToPcFace("host:8484", true); }, {}},
  };
  for (const auto& c : cases) {
    c.click();
    EXPECT_EQ(TakeSteps(), c.expected) << c.name;
  }
  // The caption "host:8484" was split at its colon into "host" and "8484". The later clicks must
  // not touch that selection, so the values of the second case are still there at the end, also
  // after the caption with more than one colon.
  EXPECT_EQ(MyNetworkConnInfo->SelectValue1.get(), "host");
  EXPECT_EQ(MyNetworkConnInfo->SelectValue2.get(), "8484");
}

TEST_F(NetworkOpsTest, OwnRecordOperationsKeepWhatTheyDoNotSet) {
  // The server id survives a second login with the same account and address. It is set between the
  // two calls, so a login that always cleared it would fail the check that follows.
  MyPcInfoApi::SetAccountInfo("acc", "secret", "srv.example", "10.0.0.1");
  MyPcInfoApi::SetLoginServerPcID("SRVPC001");
  MyPcInfoApi::SetAccountInfo("acc", "secret", "srv.example", "10.0.0.1");  // logged in there again
  EXPECT_EQ(PcInfo->LoginServerPcID.get(), "SRVPC001");
  MyPcInfoApi::SetIsLogin(true);
  // SetItem replaces name, addresses and ports only; login flag, account and server address must
  // come through unchanged.
  MyPcInfoApi::SetItem({kMyPcID, "renamed", "10.0.0.5", "9400", "17175"});
  EXPECT_TRUE(PcInfo->IsLogin);
  EXPECT_EQ(PcInfo->Account.get(), "acc");
  EXPECT_EQ(PcInfo->ServerIp.get(), "10.0.0.1");
  EXPECT_EQ(PcInfo->RealLanIp.get(), "10.0.0.5");

  MyPcInfoApi::SetTempLanIp("10.0.0.9");
  EXPECT_EQ(PcInfo->LanIp.get(), "10.0.0.9");
  EXPECT_EQ(PcInfo->RealLanIp.get(), "10.0.0.5");

  // Logging out drops the flag but keeps the account name; it is the login with other account data
  // that also empties the server id.
  MyPcInfoApi::SetIsLogin(false);
  EXPECT_EQ(PcInfo->Account.get(), "acc");
  MyPcInfoApi::SetAccountInfo("acc2", "secret2", "srv", "10.0.0.2");
  EXPECT_FALSE(PcInfo->IsLogin);
  EXPECT_EQ(PcInfo->LoginServerPcID.get(), "") << "a login at another server pins its key anew";

  RunAll();
  // The login box shows the account; nothing shown carries the password.
  EXPECT_EQ(ui::NetworkView().LoginShow, "acc2");
}

// Memberships are what the server of the connect-to-computer mode vouched for: leaving that
// mode forgets them, also in the state file; another server of that mode keeps them.
TEST_F(NetworkOpsTest, LeavingServerModeForgetsMembershipsAlsoInTheStateFile) {
  // One way to change the mode, and the account that PCA00001 must still have afterwards, where ""
  // means forgotten.
  struct Case {
    const char* name;
    std::function<void()> select;
    const char* kept;
  } cases[] = {
      {"Local Network", [] { NetworkModeApi::EnterLan(); }, ""},
      {"a group", [] { NetworkModeApi::EnterGroup("g1"); }, ""},
      {"another server", [] { NetworkModeApi::EnterConnToPc("10.0.0.8", "8484"); }, "alice"},
  };
  // Finds the child of mnpi/nph whose pi equals the id and returns its ac text, which is "" when
  // that node is absent. A missing computer returns a different text, so a deleted record cannot
  // pass for a forgotten account.
  auto saved = [](const std::string& id) {
    for (pugi::xml_node cn : core::MyXmlUtil::getRoot().child("mnpi").child("nph").children())
      if (id == cn.child_value("pi")) return std::string(cn.child_value("ac"));
    return std::string("<no such computer>");
  };
  NetworkPcApi::AddItem("PCA00001", "alpha");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkModeApi::SelectConnToPc("10.0.0.7", "8484");
    NetworkPcApi::SetAccount("PCA00001", "alice");
    // The document changes only when the queued XML changes run. The assert then makes sure there
    // is an account to forget; without it, the cases that expect "" could pass on a record that
    // never had one.
    RunAll();
    ASSERT_EQ(saved("PCA00001"), "alice");
    c.select();
    RunAll();
    EXPECT_EQ(MyNetPcInfoReadUtil::ReadAccount("PCA00001"), c.kept);
    EXPECT_EQ(saved("PCA00001"), c.kept);
  }
}

// PcInfo holds the new count before any queued change has run; the view gets it only with RunAll,
// once as text and once as a number.
TEST_F(NetworkOpsTest, CopyCountIsShownAtOnceAndNotSaved) {
  NetworkAccountApi::SetRemoteCopyCount(4);
  EXPECT_EQ(PcInfo->CopyCount.load(), 4);
  RunAll();
  EXPECT_EQ(ui::NetworkView().CopyCountShow, "4");
  EXPECT_EQ(ui::NetworkView().CopyCount, 4);
}

}  // namespace
}  // namespace stow::network
