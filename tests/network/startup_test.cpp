#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "core/computer_id.h"
#include "core/stowhaven.h"
#include "core/string_cipher.h"
#include "core/xml_state.h"
#include "network/network_steps.h"
#include "core/timer.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "support/fake_web_server.h"
#include "support/test_support.h"

namespace stow::network {
namespace {

// A start and stop of the core in a fresh data folder, with the network steps filled.
class StartupTest : public ::testing::Test {
 protected:
  StartupTest() : data_("STOWHAVEN_DATA_DIR", dir_.path()), web_("STOWHAVEN_WEB_ROOT", "") {
    core::StowhavenSteps() = core::TStowhavenSteps{};
    FillNetworkSteps(core::StowhavenSteps());
  }
  ~StartupTest() override { core::StowhavenSteps() = core::TStowhavenSteps{}; }

  // Starts the core, saves as the exit command does, stops it, and reads the state file.
  pugi::xml_document RunOnce() {
    {
      core::TStowhaven core;
      core::MyXmlUtil::LastSaveXml();
    }
    core::MyXmlUtil::LastSaveXml();
    core::MyXmlUtil::FreeXml();
    pugi::xml_document doc;
    doc.load_file(dir_.Sub("MyInfo.dat").c_str());
    return doc;
  }

  test::TempDir dir_;
  test::ScopedEnv data_, web_;
};

TEST_F(StartupTest, FirstRunWritesThisComputerWithLanPort8383AndLanMode) {
  pugi::xml_document doc = RunOnce();
  pugi::xml_node root = doc.child("qx");
  ASSERT_TRUE(root) << "root element";
  pugi::xml_node mpi = root.child("mpi");
  EXPECT_EQ(std::string(mpi.child_value("lp")), "8383");
  std::string id = mpi.child_value("pi");
  EXPECT_EQ(id.size(), 8u);
  EXPECT_EQ(id, core::MyComputerID::get());
  EXPECT_EQ(std::string(root.child("mnci").child_value("st")), "Local");

  // The id is kept in the settings file, enciphered.
  std::string ini = test::ReadFile(dir_.Sub("MyConfig.dat"));
  EXPECT_NE(ini.find("ComputerID=" + core::MyEncrypt::EncodeStr(id)), std::string::npos) << ini;
  EXPECT_EQ(ini.find(id), std::string::npos);
}

TEST_F(StartupTest, StateWithoutComputerIdGetsLanPort9393AndKeepsTheRest) {
  test::WriteFile(dir_.Sub("MyInfo.dat"), "<qx><mpi><pn>old</pn></mpi><mnpi/></qx>");
  pugi::xml_document doc = RunOnce();
  pugi::xml_node mpi = doc.child("qx").child("mpi");
  EXPECT_EQ(std::string(mpi.child_value("lp")), "9393");
  EXPECT_EQ(std::string(mpi.child_value("pi")).size(), 8u);
  EXPECT_TRUE(doc.child("qx").child("mnpi"));
}

TEST_F(StartupTest, SavedRecordIsReloadedUnchanged) {
  test::WriteFile(dir_.Sub("MyInfo.dat"),
                  "<qx><mpi><pi>AB12CD34</pi><pn>box</pn><li>10.0.0.9</li><lp>8390</lp><ip>17179</ip>"
                  "<is>0</is></mpi></qx>");
  core::TStowhaven core;
  ASSERT_NE(PcInfo, nullptr);
  EXPECT_EQ(PcInfo->PcID, "AB12CD34");
  EXPECT_EQ(PcInfo->LanPort, "8390");
  EXPECT_EQ(PcInfo->RealLanIp, "10.0.0.9");
  EXPECT_FALSE(PcInfo->IsLogin);
  EXPECT_GE(PcInfo->RanNum, 0);
  EXPECT_LT(PcInfo->RanNum, 1000000);
}

TEST_F(StartupTest, StepsRunInTheirFixedOrder) {
  RunOnce();
  std::vector<std::string> trace = core::StowhavenTrace();
  const std::vector<std::string> expected = {
      "CreateSettingInfo", "CreateXmlInfo", "CreateFaceChange", "CreateTimer", "CreateBackupInfo",
      "CreateCloudInfo", "CreateRestoreInfo", "CreateNetworkInfo", "LoadSettings", "ReadXmlInfo",
      "FirstSetMyPcInfo", "FirstSetNetworkMode", "StartSearchMaster", "AddMarkAppRunTimeTimer",
      "AddDownloadRarDllTimer", "AddCheckForUpdateTimer", "StartTimer", "StopNetworkThreads",
      "StopFaceChange", "StopTimer", "StopBackupThreads", "StopCloudThreads", "StopRestoreThreads",
      "StopSpeedMeter", "FreeNetworkInfo", "FreeRestoreInfo", "FreeCloudInfo", "FreeBackupInfo", "FreeTimer",
      "FreeSpeedMeter", "FreeFaceChange", "FreeXmlChange", "FreeSettingInfo"};
  EXPECT_EQ(trace, expected);
}

TEST_F(StartupTest, ReloadOfAnExistingFileRunsTheReadSteps) {
  RunOnce();
  RunOnce();
  std::vector<std::string> trace = core::StowhavenTrace();
  auto pos = [&](const std::string& s) { return std::find(trace.begin(), trace.end(), s) - trace.begin(); };
  EXPECT_LT(pos("ReadMyPcInfo"), pos("ReadNetworkInfo"));
  EXPECT_LT(pos("ReadRestoreDownInfo"), pos("ReadBackupMaxAnalyze"));
  EXPECT_EQ(pos("FirstSetMyPcInfo"), static_cast<long>(trace.size()));
}

TEST_F(StartupTest, UsageReportCountsTheKnownComputersOfflineOnesIncluded) {
  test::FakeWebServer web;
  ASSERT_NE(web.Start(), 0);
  test::ScopedEnv root("STOWHAVEN_WEB_ROOT", web.Root());
  core::TStowhaven core;
  for (const char* id : {"PCA00001", "PCB00002", "PCC00003"}) {
    TNetPcAddInfo add(id);
    add.SetPcName(std::string("box-") + id);
    add.Update();
    TNetPcOnlineInfo(id).Update();
  }
  TNetPcOfflineInfo("PCB00002").Update();

  core::MyStowhavenAutoApi::MarkAppRunTime();  // the job, as the timer runs it 30 s after start
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& r : web.Requests())
    if (r.target == "/register/AppRunMark.aspx") fields = test::FakeWebServer::ParseForm(r.body);
  ASSERT_EQ(fields.size(), 8u);
  EXPECT_EQ(fields[3], (std::pair<std::string, std::string>{"NetworkPc", "3"}));
  EXPECT_EQ(fields[0].second, PcInfo->PcID.get());
}

}  // namespace
}  // namespace stow::network
