#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>

#include "core/change_queue.h"
#include "core/computer_id.h"
#include "core/stowhaven.h"
#include "core/string_cipher.h"
#include "core/system_integration.h"
#include "core/xml_state.h"
#include "network/network_steps.h"
#include "core/timer.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "support/fake_web_server.h"
#include "support/loopback_net.h"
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
  test::ScopedLoopbackNetwork net_;  // the network cycle runs: keep it on loopback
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

// What the core has built when one of its steps runs: settings (s), XML writer queue (x),
// UI change queue (f), and the timer: absent (-), stopped (t), taking jobs (T), taking jobs
// with the three one-shot jobs queued (J).
std::string CoreState() {
  std::string s;
  s += core::CloudSafeSettingInfo ? 's' : '-';
  s += core::MyXmlChange ? 'x' : '-';
  s += core::MyFaceChange ? 'f' : '-';
  char timer = '-';
  if (core::MyTimerHandler) {
    std::vector<std::string> jobs = core::MyTimerHandler->JobNames();
    timer = jobs.empty() ? 't' : 'T';
    if (std::count(jobs.begin(), jobs.end(), "MarkAppRunTime") && std::count(jobs.begin(), jobs.end(), "DownloadRarDll") &&
        std::count(jobs.begin(), jobs.end(), "CheckForUpdate"))
      timer = 'J';
  }
  s += timer;
  return s;
}

// Every step of the core filled with one that notes its own name and the core's state.
std::vector<std::string>& FillRecordingSteps() {
  static std::vector<std::string> seen;
  seen.clear();
  core::TStowhavenSteps& steps = core::StowhavenSteps();
  steps = core::TStowhavenSteps{};
  const std::pair<core::TStowhavenSteps::Step*, const char*> slots[] = {
      {&steps.CreateSpeedMeter, "CreateSpeedMeter"},
      {&steps.CreateBackupInfo, "CreateBackupInfo"},
      {&steps.CreateCloudInfo, "CreateCloudInfo"},
      {&steps.CreateRestoreInfo, "CreateRestoreInfo"},
      {&steps.CreateNetworkInfo, "CreateNetworkInfo"},
      {&steps.LoadSettings, "LoadSettings"},
      {&steps.StartSearchMaster, "StartSearchMaster"},
      {&steps.ReadMyPcInfo, "ReadMyPcInfo"},
      {&steps.ReadNetworkInfo, "ReadNetworkInfo"},
      {&steps.ReadBackupInfo, "ReadBackupInfo"},
      {&steps.ReadCloudInfo, "ReadCloudInfo"},
      {&steps.ReadRestoreShowInfo, "ReadRestoreShowInfo"},
      {&steps.ReadRestoreDownInfo, "ReadRestoreDownInfo"},
      {&steps.ReadBackupMaxAnalyze, "ReadBackupMaxAnalyze"},
      {&steps.FirstSetMyPcInfo, "FirstSetMyPcInfo"},
      {&steps.FirstSetNetworkMode, "FirstSetNetworkMode"},
      {&steps.StopNetworkThreads, "StopNetworkThreads"},
      {&steps.StopBackupThreads, "StopBackupThreads"},
      {&steps.StopCloudThreads, "StopCloudThreads"},
      {&steps.StopRestoreThreads, "StopRestoreThreads"},
      {&steps.StopSpeedMeter, "StopSpeedMeter"},
      {&steps.FreeNetworkInfo, "FreeNetworkInfo"},
      {&steps.FreeRestoreInfo, "FreeRestoreInfo"},
      {&steps.FreeCloudInfo, "FreeCloudInfo"},
      {&steps.FreeBackupInfo, "FreeBackupInfo"},
      {&steps.FreeSpeedMeter, "FreeSpeedMeter"},
  };
  for (const auto& [slot, name] : slots) {
    std::string label = name;
    *slot = [label] { seen.push_back(label + " " + CoreState()); };
  }
  return seen;
}

TEST_F(StartupTest, StepsRunInTheirFixedOrderAroundTheCoresOwnObjects) {
  std::vector<std::string>& seen = FillRecordingSteps();
  { core::TStowhaven core; }
  core::MyXmlUtil::FreeXml();
  const std::vector<std::string> expected = {
      // Built after the settings, the XML queue and the UI queue; the speed meter just
      // before the timer, the rest once it takes jobs.
      "CreateSpeedMeter sxf-", "CreateBackupInfo sxfT", "CreateCloudInfo sxfT", "CreateRestoreInfo sxfT",
      "CreateNetworkInfo sxfT", "LoadSettings sxfT",
      // No state file yet: first-run defaults, then the search, then the one-shot jobs.
      "FirstSetMyPcInfo sxfT", "FirstSetNetworkMode sxfT", "StartSearchMaster sxfT",
      // Shut-down: the network stops while the timer still runs, the rest after it stopped;
      // every object is freed after every thread stopped, the speed meter after the timer.
      "StopNetworkThreads sxfJ", "StopBackupThreads sxft", "StopCloudThreads sxft", "StopRestoreThreads sxft",
      "StopSpeedMeter sxft", "FreeNetworkInfo sxft", "FreeRestoreInfo sxft", "FreeCloudInfo sxft",
      "FreeBackupInfo sxft", "FreeSpeedMeter sxf-"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(core::MyXmlChange, nullptr);
  EXPECT_EQ(core::MyFaceChange, nullptr);
  EXPECT_EQ(core::MyTimerHandler, nullptr);
  EXPECT_EQ(core::CloudSafeSettingInfo, nullptr);
}

TEST_F(StartupTest, ExistingStateFileIsReloadedInsteadOfTheFirstRunDefaults) {
  test::WriteFile(dir_.Sub("MyInfo.dat"), "<qx/>");
  std::vector<std::string>& seen = FillRecordingSteps();
  { core::TStowhaven core; }
  core::MyXmlUtil::FreeXml();
  const std::vector<std::string> expected = {
      "ReadMyPcInfo sxfT",        "ReadNetworkInfo sxfT",     "ReadBackupInfo sxfT",  "ReadCloudInfo sxfT",
      "ReadRestoreShowInfo sxfT", "ReadRestoreDownInfo sxfT", "ReadBackupMaxAnalyze sxfT"};
  auto first = std::find(seen.begin(), seen.end(), "LoadSettings sxfT");
  auto search = std::find(seen.begin(), seen.end(), "StartSearchMaster sxfT");
  ASSERT_NE(first, seen.end());
  ASSERT_NE(search, seen.end());
  EXPECT_EQ(std::vector<std::string>(first + 1, search), expected);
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
