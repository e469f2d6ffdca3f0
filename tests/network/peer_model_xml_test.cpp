#include <atomic>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "core/computer_id.h"
#include "core/stowhaven.h"
#include "core/string_cipher.h"
#include "core/xml_state.h"
#include "network/account_api.h"
#include "network/account_xml.h"
#include "network/my_pc_info_api.h"
#include "network/my_pc_info_xml.h"
#include "network/net_pc_xml.h"
#include "network/network_mode_xml.h"
#include "network/network_status_api.h"
#include "network/network_steps.h"
#include "network/pc_info.h"
#include "network/peer_key.h"
#include "network/peer_model.h"
#include "network/netops_fixture.h"
#include "support/queue_fixture.h"
#include "support/test_support.h"
#include "faces/network_view.h"
#include "network/my_pc_info_xml_read.h"
#include "network/net_pc_xml_read.h"
#include "network/network_mode_xml_read.h"

namespace stow::network {
namespace {

// The LAN flag of a known computer (no reader of the model gives it).
class ReadIsLanConn : public TNetPcItemAccessInfo {
 public:
  using TNetPcItemAccessInfo::TNetPcItemAccessInfo;
  bool get() { return FindNetPcInfo() && NetPcInfo->IsLanConn; }
};

// Two runs of the core in one data folder, with the network steps filled: what the first
// run's operations saved is what the second run loads.
class PeerModelSaveTest : public ::testing::Test {
 protected:
  PeerModelSaveTest() : data_("STOWHAVEN_DATA_DIR", dir_.path()), web_("STOWHAVEN_WEB_ROOT", "") {
    core::StowhavenSteps() = core::TStowhavenSteps{};
    FillNetworkSteps(core::StowhavenSteps());
    // The saved state is what is checked: no network cycle resets the loaded computers.
    core::StowhavenSteps().StartSearchMaster = {};
    ui::NetworkView().Reset();
  }
  ~PeerModelSaveTest() override {
    core::StowhavenSteps() = core::TStowhavenSteps{};
    ui::NetworkView().Reset();
  }

  test::TempDir dir_;
  test::ScopedEnv data_, web_;
};

constexpr char kGroupSecret[] = "group-secret-1";
constexpr char kAccountSecret[] = "account-secret-9";

TEST_F(PeerModelSaveTest, EverySubtreeSurvivesARestartAndNoSecretIsSavedInTheClear) {
  {
    core::TStowhaven core;
    NetworkPcApi::AddItem("PCA00001", "alpha");
    NetworkPcApi::SetSocketInfo("PCA00001", "10.0.0.2", "9393", false);
    NetworkPcApi::AddItem("PCA00001", "alpha2");  // a rename keeps the address
    NetworkPcApi::AddItem("PCB00002", "beta");
    NetworkPcApi::SetSocketInfo("PCZ00009", "10.0.0.99", "9393", true);  // never added: not saved
    NetworkPcApi::PcOnline("PCA00001");                                  // never saved

    NetworkModeApi::AddGroup("g1", kGroupSecret);
    NetworkModeApi::AddGroup("g1", "ignored");  // the first password stays
    NetworkModeApi::AddGroup("g2", "group-secret-2");
    NetworkModeApi::RemoveGroup("g2");
    NetworkModeApi::AddConnToPc("host", "8484");
    NetworkModeApi::AddConnToPc("gone", "1");
    NetworkModeApi::RemoveConnToPc("gone", "1");
    NetworkModeApi::SelectGroup("g1");

    MyPcInfoApi::SetAccountInfo("acc", kAccountSecret, "srv.example:8484", "10.0.0.1");
    MyPcInfoApi::SetLoginServerPcID("SRVPC001");
    MyPcInfoApi::SetIsLogin(true);  // else the reload switches to LAN mode
    MyPcInfoApi::SetLanIp("10.0.0.5");
    MyPcInfoApi::SetTempLanIp("10.0.0.9");
    MyPcInfoApi::SetLanPort("9400");
    MyPcInfoApi::SetInternetPort("17200");

    NetworkAccountApi::AddAccount("10.0.0.1", "acc");
    NetworkAccountApi::AddAccount("10.0.0.7", "acc");
    NetworkAccountApi::AddAccountPath("10.0.0.1", "acc", "/data/a");
    NetworkAccountApi::AddAccountPath("10.0.0.1", "acc", "/data/b");
    NetworkAccountApi::RemoveAccountPath("10.0.0.1", "acc", "/data/a");
    NetworkAccountApi::AddAccountPath("10.0.0.7", "acc", "/data/c");
    NetworkAccountApi::AddAccountPath("10.0.0.9", "nobody", "/data/x");  // no such account
  }
  core::MyXmlUtil::LastSaveXml();
  core::MyXmlUtil::FreeXml();

  const std::string saved = test::ReadFile(dir_.Sub("MyInfo.dat"));
  for (const char* secret : {kGroupSecret, kAccountSecret, "group-secret-2"})
    EXPECT_EQ(saved.find(secret), std::string::npos) << secret << " in\n" << saved;
  EXPECT_EQ(saved.find("PCZ00009"), std::string::npos);
  EXPECT_EQ(saved.find("10.0.0.9<"), std::string::npos) << "the temporary LAN address was saved";

  ui::NetworkView().Reset();
  core::TStowhaven core;
  ASSERT_NE(PcInfo, nullptr);
  // "mpi"
  EXPECT_EQ(PcInfo->PcID.get(), core::MyComputerID::get());
  EXPECT_EQ(PcInfo->LanIp.get(), "10.0.0.5");
  EXPECT_EQ(PcInfo->RealLanIp.get(), "10.0.0.5");
  EXPECT_EQ(PcInfo->LanPort.get(), "9400");
  EXPECT_EQ(PcInfo->InternetPort.get(), "17200");
  EXPECT_EQ(PcInfo->Account.get(), "acc");
  EXPECT_EQ(PcInfo->Password.get(), kAccountSecret);
  EXPECT_EQ(PcInfo->ServerIp.get(), "10.0.0.1");
  EXPECT_EQ(PcInfo->LoginServerPcID.get(), "SRVPC001");
  EXPECT_TRUE(PcInfo->IsLogin);
  // "mnpi": loaded computers are activated and connected, never online.
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadPcCount(), 2);
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadName("PCA00001"), "alpha2");
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadIp("PCA00001"), "10.0.0.2");
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadPort("PCA00001"), "9393");
  EXPECT_FALSE(ReadIsLanConn("PCA00001").get());
  EXPECT_TRUE(MyNetPcInfoReadUtil::ReadIsConnect("PCA00001"));
  EXPECT_FALSE(MyNetPcInfoReadUtil::ReadIsOnline("PCA00001"));
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadName("PCB00002"), "beta");
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadActivatePcList().size(), 2u);
  // "mai"
  EXPECT_EQ(AccountBackupReadUtil::ReadBackupList("10.0.0.1", "acc"), std::vector<std::string>{"/data/b"});
  EXPECT_EQ(AccountBackupReadUtil::ReadBackupList("10.0.0.7", "acc"), std::vector<std::string>{"/data/c"});
  EXPECT_EQ(AccountBackupReadUtil::ReadAccountPathList("nobody"), std::vector<std::string>{});
  // "mnci"
  EXPECT_EQ(NetworkGroupInfoReadUtil::ReadPassword("g1"), kGroupSecret);
  EXPECT_FALSE(NetworkGroupInfoReadUtil::ReadIsExist("g2"));
  EXPECT_TRUE(NetworkConnToPcInfoReadUtil::ReadIsExist("host", "8484"));
  EXPECT_FALSE(NetworkConnToPcInfoReadUtil::ReadIsExist("gone", "1"));
  EXPECT_EQ(MyNetworkConnInfo->SelectType.get(), "Group");
  EXPECT_EQ(MyNetworkConnInfo->SelectValue1.get(), "g1");

  // The reload showed the record, the lists and the mode.
  ASSERT_TRUE(test::FlushFaces());
  const ui::TNetworkView& view = ui::NetworkView();
  EXPECT_EQ(view.FaceMyPcID, PcInfo->PcID.get());
  EXPECT_EQ(view.LoginAccount, "acc");
  EXPECT_EQ(view.LoginServer, "srv.example:8484");
  EXPECT_EQ(view.SettingGroups, std::vector<std::string>{"g1"});
  EXPECT_EQ(view.MenuConnToPcs, std::vector<std::string>{"host:8484"});
  EXPECT_EQ(view.NetworkModeShow, "Group: g1");
  EXPECT_EQ(view.StatusRows.size(), 0u) << "a reload shows no status rows";
}

TEST_F(PeerModelSaveTest, ComputerNotLoggedInStartsInLanModeAndSavesIt) {
  test::WriteFile(dir_.Sub("MyInfo.dat"),
                  "<qx><mpi><pi>AB12CD34</pi><is>0</is></mpi>"
                  "<mnci><st>Group</st><sv1>g1</sv1></mnci></qx>");
  {
    core::TStowhaven core;
    EXPECT_EQ(MyNetworkConnInfo->SelectType.get(), "Local");
  }
  core::MyXmlUtil::LastSaveXml();
  core::MyXmlUtil::FreeXml();
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(dir_.Sub("MyInfo.dat").c_str()));
  EXPECT_EQ(std::string(doc.child("qx").child("mnci").child_value("st")), "Local");
}

// The readers on hand-written state files, with the queues held.
class PeerModelReadTest : public test::NetOpsTest {
 protected:
  void Load(const std::string& xml) {
    test::WriteFile(dir_.Sub("data/MyInfo.dat"), xml);
    ASSERT_EQ(core::MyXmlUtil::LoadXml(), core::MyXmlUtil::LoadResult::kLoaded);
  }
  pugi::xml_node Mpi() { return core::MyXmlUtil::getRoot().child("mpi"); }
};

TEST_F(PeerModelReadTest, SavedComputersLoadSilentlyWithTheLanFlagTrueByDefault) {
  struct {
    const char* id;
    const char* ilc;  // null: element missing
    bool expected;
    const char* ac;  // the vouched account; null: element missing, as in older files
  } cases[] = {{"PCA00001", nullptr, true, nullptr},
               {"PCB00002", "0", false, "alice"},
               {"PCC00003", "-1", true, nullptr},
               {"PCD00004", "junk", true, ""}};
  std::string xml = "<qx><mnpi><nph>";
  for (const auto& c : cases) {
    xml += std::string("<cn k=\"ignored\"><pi>") + c.id + "</pi><pn>n</pn><ip>10.0.0.3</ip><pt>9393</pt>";
    if (c.ilc) xml += std::string("<ilc>") + c.ilc + "</ilc>";
    if (c.ac) xml += std::string("<ac>") + c.ac + "</ac>";
    xml += "</cn>";
  }
  xml += "</nph></mnpi></qx>";
  Load(xml);

  TNetPcXmlRead().Update();
  for (const auto& c : cases) {
    EXPECT_EQ(ReadIsLanConn(c.id).get(), c.expected) << c.id;
    EXPECT_TRUE(MyNetPcInfoReadUtil::ReadIsConnect(c.id)) << c.id;
    EXPECT_EQ(MyNetPcInfoReadUtil::ReadAccount(c.id), c.ac ? c.ac : "") << c.id;
  }
  EXPECT_EQ(TakeSteps(), std::vector<std::string>{}) << "a reload queues no face, event or XML change";
}

TEST_F(PeerModelReadTest, RecordWithoutIdTakesTheFirstSetPathAndIsWrittenBack) {
  Load("<qx><mpi><pn>old</pn></mpi></qx>");
  TMyPcXmlReadHandle().Update();
  EXPECT_EQ(PcInfo->LanPort.get(), "9393");
  EXPECT_EQ(PcInfo->PcID.get(), core::MyComputerID::get());
  EXPECT_FALSE(PcInfo->IsLogin);
  RunAll();
  EXPECT_EQ(std::string(Mpi().child_value("pi")), core::MyComputerID::get());
  EXPECT_EQ(std::string(Mpi().child_value("lp")), "9393");
}

TEST_F(PeerModelReadTest, ClearAccountPasswordIsReadOnceAndWrittenBackEnciphered) {
  Load("<qx><mpi><pi>AB12CD34</pi><ac>acc</ac><ap>old-clear-pw</ap><as>10.0.0.1</as><is>-1</is></mpi></qx>");
  TMyPcXmlReadHandle().Update();
  EXPECT_EQ(PcInfo->Password.get(), "old-clear-pw");
  EXPECT_TRUE(PcInfo->IsLogin);
  RunAll();
  pugi::xml_node ap = Mpi().child("ap");
  EXPECT_EQ(std::string(ap.text().as_string()), core::MyEncrypt::EncodeStr("old-clear-pw"));
  EXPECT_NE(std::string(ap.text().as_string()), "old-clear-pw");
  // Without "ass" the login window shows the server address.
  EXPECT_EQ(ui::NetworkView().LoginServer, "10.0.0.1");

  // The second start reads the enciphered value and writes nothing.
  PcInfo->Password = "";
  TMyPcXmlReadHandle().Update();
  EXPECT_EQ(PcInfo->Password.get(), "old-clear-pw");
  std::vector<std::string> steps = TakeSteps();
  for (const auto& s : steps) EXPECT_EQ(s.rfind("xml:", 0), std::string::npos) << s;
}

// After a password change the next login must use the new password: only "ap" changes.
TEST_F(PeerModelReadTest, NewPasswordReplacesOnlyTheEncipheredPassword) {
  Load("<qx><mpi><pi>AB12CD34</pi><ac>acc</ac><as>10.0.0.1</as><ass>srv:8484</ass></mpi></qx>");
  MyPcInfoApi::SetPassword("new&pw");
  EXPECT_EQ(PcInfo->Password.get(), "new&pw");
  RunAll();
  const std::string ap = Mpi().child("ap").text().as_string();
  EXPECT_EQ(ap, core::MyEncrypt::EncodeStr("new&pw"));
  EXPECT_EQ(std::string(Mpi().child_value("ass")), "srv:8484");
  EXPECT_EQ(std::string(Mpi().child_value("ac")), "acc");
  PcInfo->Password = "";
  TMyPcXmlReadHandle().Update();
  EXPECT_EQ(PcInfo->Password.get(), "new&pw");
}

TEST_F(PeerModelReadTest, EmptyModeLoadsLanMode) {
  for (const char* xml : {"<qx/>", "<qx><mnci><st></st><sv1>g1</sv1></mnci></qx>"}) {
    Load(xml);
    MyNetworkConnInfo->SelectType = "Group";
    TNetworkModeXmlRead().Update();
    EXPECT_EQ(MyNetworkConnInfo->SelectType.get(), "Local") << xml;
    EXPECT_EQ(TakeSteps(), (std::vector<std::string>{"face:TPmNetworkModeSelectFace", "face:TCbbNetworkModeSelectFace"}))
        << xml;
  }
}

TEST_F(PeerModelReadTest, GroupPasswordIsEncipheredInTheFile) {
  NetworkModeApi::AddGroup("g1", "pw-1");
  NetworkModeApi::SetPassword("g1", "pw-2");
  RunAll();
  pugi::xml_node item = core::MyXmlUtil::getRoot().child("mnci").child("ngl").first_child();
  EXPECT_EQ(std::string(item.child_value("gn")), "g1");
  EXPECT_EQ(std::string(item.child_value("pw")), core::MyEncrypt::EncodeStr("pw-2"));
}

std::atomic<int64_t> g_pin_now{2'000'000'000};
int64_t PinNowForTest() { return g_pin_now.load(); }

// The pins a state file holds, by id.
std::map<std::string, pugi::xml_node> SavedPins() {
  std::map<std::string, pugi::xml_node> pins;
  for (pugi::xml_node item : core::MyXmlUtil::getRoot().child("mnpi").child("npk").children())
    pins[item.child_value("pi")] = item;
  return pins;
}

// Pins load within the bound (here 4): those of a file that kept no proof nor time first,
// then proven ones, then the unproven ones met last; none goes for its age (what guards data
// is not known at load). What is not taken leaves the file. A pin of an earlier file is kept
// for good, also once it was met and saved again.
TEST_F(PeerModelReadTest, PinnedKeysLoadWithinTheBoundsAndTheRestLeavesTheFile) {
  g_pin_now = 2'000'000'000;
  SetPinClock(&PinNowForTest);
  TPinBounds bounds;
  bounds.MaxPins = 4;
  bounds.Reserve = 0;
  SetPinBounds(bounds);
  const int64_t now = g_pin_now;
  struct Case {
    const char* id;
    std::string key;
    const char* pv;  // null: no value, as in older files
    int64_t met;     // 0: no value
    bool kept;
    const char* what;
  } cases[] = {
      {"OLDFILE1", std::string(64, '1'), nullptr, 0, true, "older file"},
      {"OLDFILE2", std::string(64, '1'), nullptr, 0, false, "a second id of a key"},
      {"PROVEN01", std::string(64, '2'), "-1", now - 100 * kUnmetPinSeconds, true, "proven, long ago"},
      {"AGED0001", std::string(64, '3'), "0", now - 2 * kUnmetPinSeconds, true, "unproven, long unmet: not for age"},
      {"STALE001", std::string(64, '5'), "0", now - 3 * kUnmetPinSeconds, false, "met longest ago, past the bound"},
      {"PROVEN02", std::string(64, '6'), "-1", now - 5, true, "proven, after the others in the file"},
      {"BADKEY01", "not a key", "0", now, false, "damaged: pins nothing"},
  };
  std::string xml = "<qx><mnpi><npk>";
  for (const Case& c : cases) {
    xml += std::string("<cn k=\"") + c.id + "\"><pi>" + c.id + "</pi><pk>" + c.key + "</pk>";
    if (c.pv) xml += std::string("<pv>") + c.pv + "</pv>";
    if (c.met) xml += "<mt>" + std::to_string(c.met) + "</mt>";
    xml += "</cn>";
  }
  xml += "</npk></mnpi></qx>";
  Load(xml);
  TNetPcXmlRead().Update();
  RunAll();
  std::map<std::string, pugi::xml_node> saved = SavedPins();
  for (const Case& c : cases) {
    EXPECT_EQ(TNetPcItemReadKey(c.id).get(), c.kept ? c.key : "") << c.what;
    // A damaged entry stays where it is, as it always did.
    EXPECT_EQ(saved.count(c.id), c.kept || std::string(c.id) == "BADKEY01" ? 1u : 0u) << c.what;
  }
  EXPECT_TRUE(TNetPcItemReadPin("OLDFILE1").get()->FromEarlierFile);

  // Met again, the older file's pin is saved with a time, and with its mark.
  g_pin_now += kUnmetPinSeconds;
  ASSERT_TRUE(PeerKeyUtil::AdmitKey("OLDFILE1", std::string(64, '1')));
  RunAll();
  pugi::xml_node item = SavedPins()["OLDFILE1"];
  EXPECT_EQ(std::string(item.child_value("mt")), std::to_string(g_pin_now.load()));
  EXPECT_EQ(std::string(item.child_value("ef")), "-1");
  SetPinClock(nullptr);
  SetPinBounds();
}

// A pin that proved only the id is read so from the file, and once a login proves more it is
// saved without the mark.
TEST_F(PeerModelReadTest, APinThatProvedOnlyTheIdIsReadSoUntilALoginProvesMore) {
  g_pin_now = 2'000'000'000;
  SetPinClock(&PinNowForTest);
  const std::string key(64, 'b');
  Load("<qx><mnpi><npk><cn k=\"IDONLY01\"><pi>IDONLY01</pi><pk>" + key +
       "</pk><pv>-1</pv><mt>2000000000</mt><io>-1</io></cn></npk></mnpi></qx>");
  TNetPcXmlRead().Update();
  RunAll();
  ASSERT_TRUE(TNetPcItemReadPin("IDONLY01").get());
  EXPECT_TRUE(TNetPcItemReadPin("IDONLY01").get()->IsIdOnly);
  ASSERT_TRUE(PeerKeyUtil::AdmitKey("IDONLY01", key, "alice"));
  RunAll();
  EXPECT_FALSE(TNetPcItemReadPin("IDONLY01").get()->IsIdOnly);
  pugi::xml_node item = SavedPins()["IDONLY01"];
  EXPECT_EQ(std::string(item.child_value("pv")), "-1");
  EXPECT_FALSE(item.child("io"));
  SetPinClock(nullptr);
}

// A pin is saved with what it proved and when it was met; a proof later is saved too.
TEST_F(PeerModelReadTest, APinIsSavedWithItsProofAndTime) {
  g_pin_now = 2'000'000'000;
  SetPinClock(&PinNowForTest);
  const std::string key(64, 'a');
  {
    TNetPcPinKeyInfo pin("PEERPC07");
    ASSERT_EQ(pin.Update(key, false), TNetPcPinKeyInfo::TResult::kPinned);
  }
  ASSERT_TRUE(PeerKeyUtil::AdmitKey("PEERPC07", key)) << "a proven server's word for the same key";
  RunAll();
  pugi::xml_node item = SavedPins()["PEERPC07"];
  EXPECT_EQ(std::string(item.child_value("pk")), key);
  EXPECT_EQ(std::string(item.child_value("pv")), "-1");
  EXPECT_EQ(std::string(item.child_value("mt")), "2000000000");
  SetPinClock(nullptr);
}

}  // namespace
}  // namespace stow::network
