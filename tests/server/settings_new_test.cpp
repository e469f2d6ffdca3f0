// The server settings window's values without the window: what its creation reads, what
// OK and Cancel do to the cloud name, the network and the run-at-start entry, and the
// total-space dialog's display.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "core/app_data.h"
#include "core/ini_file.h"
#include "core/security_proof.h"
#include "core/settings.h"
#include "core/string_cipher.h"
#include "core/system_integration.h"
#include "network/my_pc_info_api.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "server/server_relay.h"
#include "server/settings_new.h"
#include "support/test_support.h"

namespace stow::server {
namespace {

std::atomic<int> g_restarts{0};
void CountRestart() { ++g_restarts; }

class SettingsNewTest : public ::testing::Test {
 protected:
  SettingsNewTest() : data_("STOWHAVEN_DATA_DIR", data_dir_.path()), config_("XDG_CONFIG_HOME", config_dir_.path()) {
    network::CreatePcInfo();
    network::PcInfo->CloudName = kDefaultCloudName;
    g_restarts = 0;
    network::SetRestartNetworkHook(&CountRestart);
  }
  ~SettingsNewTest() override {
    network::SetRestartNetworkHook(nullptr);
    network::FreePcInfo();
  }
  std::string Ini() { return test::ReadFile(core::MyIniFile::getIniFilePath()); }
  std::string Entry() { return config_dir_.Sub("autostart/" + core::Settings().program_name + ".desktop"); }
  bool EntryExists() {
    struct stat st;
    return ::stat(Entry().c_str(), &st) == 0;
  }

  test::TempDir data_dir_, config_dir_;
  test::ScopedEnv data_, config_;
};

TEST_F(SettingsNewTest, FirstStartShowsTheDefaultCloudNameAndRunAtStartTicked) {
  TfrmSettingsNew form;
  EXPECT_EQ(form.ReadCloudName(), "Rozov Ori");
  EXPECT_TRUE(form.chkRunAppStartup);
  EXPECT_TRUE(form.IsAutoRun);
  EXPECT_TRUE(EntryExists()) << "the box and the entry agree";
}

// The box shows the entry, whatever the file says; only a first start (no
// "chkRunAppStartup" in the file) writes it, and notes the outcome.
TEST_F(SettingsNewTest, RunAtStartShowsWhetherTheAutostartEntryIsThere) {
  struct Case {
    const char* name;
    const char* ini;
    bool entry_before, autostart_folder_is_a_file;
    bool ticked;
    const char* saved;
  } cases[] = {
      {"a first start", "", false, false, true, "1"},
      {"a first start that cannot write the entry", "", false, true, false, "0"},
      {"the entry removed by hand", "[frmSettingsNew]\nchkRunAppStartup=1\n", false, false, false, "1"},
      {"the entry made by hand", "[frmSettingsNew]\nchkRunAppStartup=0\n", true, false, true, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(config_dir_.Sub("autostart"));
    test::WriteFile(core::MyIniFile::getIniFilePath(), c.ini);
    if (c.entry_before) {
      std::filesystem::create_directories(config_dir_.Sub("autostart"));
      test::WriteFile(Entry(), "[Desktop Entry]\n");
    }
    if (c.autostart_folder_is_a_file) test::WriteFile(config_dir_.Sub("autostart"), "");
    TfrmSettingsNew form;
    EXPECT_EQ(form.chkRunAppStartup, c.ticked);
    EXPECT_EQ(form.IsAutoRun, c.ticked);
    EXPECT_EQ(EntryExists(), c.ticked);
    EXPECT_EQ(core::TIniFile(core::MyIniFile::getIniFilePath()).ReadString(kSettingsNewSection, "chkRunAppStartup", ""),
              c.saved);
  }
}

TEST_F(SettingsNewTest, CreationReadsTheSavedValues) {
  test::WriteFile(core::MyIniFile::getIniFilePath(),
                  "[frmSettingsNew]\nedtCloudName=Harbour East\nchkRunAppStartup=0\n");
  TfrmSettingsNew form;
  EXPECT_EQ(form.ReadCloudName(), "Harbour East");
  EXPECT_FALSE(form.chkRunAppStartup);
  EXPECT_FALSE(form.IsAutoRun);
}

// Names compare exactly: only a different text restarts the network, and it is saved at
// once (a crash after OK keeps it).
TEST_F(SettingsNewTest, OkRestartsTheNetworkAndSavesOnlyForAnotherName) {
  struct Case {
    const char* typed;
    bool restarts;
  } cases[] = {{"Rozov Ori", false}, {"rozov ori", true}, {"Harbour East", true}};
  for (const Case& c : cases) {
    network::PcInfo->CloudName = kDefaultCloudName;
    ::unlink(core::MyIniFile::getIniFilePath().c_str());
    g_restarts = 0;
    TfrmSettingsNew form;
    form.edtCloudName = c.typed;
    EXPECT_TRUE(form.btnOKClick()) << c.typed;
    EXPECT_EQ(g_restarts, c.restarts ? 1 : 0) << c.typed;
    EXPECT_EQ(network::PcInfo->CloudName.get(), c.typed);
    core::TIniFile ini(core::MyIniFile::getIniFilePath());
    EXPECT_EQ(ini.ValueExists(kSettingsNewSection, "edtCloudName"), c.restarts) << c.typed;
    if (c.restarts) {
      EXPECT_EQ(ini.ReadString(kSettingsNewSection, "edtCloudName", ""), c.typed);
    }
  }
}

TEST_F(SettingsNewTest, OkAppliesAChangedRunAtStartChoiceToTheAutostartEntry) {
  TfrmSettingsNew form;
  form.chkRunAppStartup = false;
  EXPECT_TRUE(form.btnOKClick());
  EXPECT_FALSE(form.IsAutoRun);
  EXPECT_FALSE(EntryExists());
  EXPECT_EQ(g_restarts, 0) << "run-at-start alone leaves the network alone";
  EXPECT_NE(Ini().find("chkRunAppStartup=0"), std::string::npos) << Ini();

  form.chkRunAppStartup = true;
  EXPECT_TRUE(form.btnOKClick());
  EXPECT_TRUE(form.IsAutoRun);
  EXPECT_TRUE(EntryExists());
  EXPECT_NE(Ini().find("chkRunAppStartup=1"), std::string::npos) << Ini();
  EXPECT_EQ(TfrmSettingsNew().IsAutoRun, true) << "read back by the next start";
}

TEST_F(SettingsNewTest, FailedRunAtStartKeepsTheWindowOpenWithTheBoxAsItWas) {
  test::WriteFile(core::MyIniFile::getIniFilePath(), "[frmSettingsNew]\nchkRunAppStartup=0\n");
  // A file where the autostart folder belongs: the entry cannot be written.
  test::WriteFile(config_dir_.Sub("autostart"), "");
  TfrmSettingsNew form;
  form.chkRunAppStartup = true;
  EXPECT_FALSE(form.btnOKClick());
  EXPECT_FALSE(form.chkRunAppStartup);
  EXPECT_FALSE(form.IsAutoRun);
  EXPECT_NE(Ini().find("chkRunAppStartup=0"), std::string::npos) << Ini();
}

TEST_F(SettingsNewTest, CancelShowsTheValuesInForceAgain) {
  TfrmSettingsNew form;
  network::PcInfo->CloudName = "Harbour East";
  form.edtCloudName = "Typed But Dropped";
  form.chkRunAppStartup = false;
  form.btnCancelClick();
  EXPECT_EQ(form.edtCloudName, "Harbour East");
  EXPECT_TRUE(form.chkRunAppStartup);
  EXPECT_EQ(g_restarts, 0);
  EXPECT_FALSE(core::TIniFile(core::MyIniFile::getIniFilePath()).ValueExists(kSettingsNewSection, "edtCloudName"));
}

// The security id is kept as the client keeps it (section "frmSetting", the id
// enciphered), put in force at once, and a change restarts the network; it never reaches
// the daily log.
TEST_F(SettingsNewTest, OkPutsAChangedSecurityIdInForceAndSavesItEnciphered) {
  const std::string log_folder = data_dir_.Sub("Log");
  ::mkdir(log_folder.c_str(), 0700);
  core::TCloudSafeSettingInfo in_force;
  core::CloudSafeSettingInfo = &in_force;
  struct Case {
    const char* name;
    bool tick;
    const char* id;
    bool closes, restarts, in_force;
  } cases[] = {
      {"ticked without an id", true, "", false, false, false},
      {"an id set", true, "harbour 4711", true, true, true},
      {"the same again", true, "harbour 4711", true, false, true},
      {"another id", true, "harbour 4712", true, true, true},
      {"turned off", false, "harbour 4712", true, true, false},
  };
  for (const Case& c : cases) {
    g_restarts = 0;
    TfrmSettingsNew form;
    form.chkIsCloudID = c.tick;
    form.edtCloudIDNum = c.id;
    EXPECT_EQ(form.btnOKClick(), c.closes) << c.name;
    EXPECT_EQ(form.IsCloudIDMissing(), !c.closes) << c.name;
    EXPECT_EQ(g_restarts, c.restarts ? 1 : 0) << c.name;
    EXPECT_EQ(core::ReadCloudID(), c.in_force ? c.id : "") << c.name;
    if (!c.closes) continue;
    core::TIniFile ini(core::MyIniFile::getIniFilePath());
    EXPECT_EQ(ini.ReadString("frmSetting", "edtCloudIDNum", ""), core::MyEncrypt::EncodeStr(c.id)) << c.name;
    EXPECT_EQ(Ini().find(c.id), std::string::npos) << c.name;
    const core::TCloudSafeSettingInfo read = core::SettingInfoIni::Read().Safe;
    EXPECT_EQ(read.IsCloudSafe, c.tick) << c.name << ": read back by the next start";
    EXPECT_EQ(read.CloudIDNum, c.id) << c.name;
    TfrmSettingsNew next;
    EXPECT_EQ(next.chkIsCloudID, c.tick) << c.name;
    EXPECT_EQ(next.edtCloudIDNum, c.id) << c.name;
  }
  // Cancel shows the id in force again.
  TfrmSettingsNew form;
  form.chkIsCloudID = true;
  form.edtCloudIDNum = "typed but dropped";
  form.btnCancelClick();
  EXPECT_FALSE(form.chkIsCloudID);
  EXPECT_EQ(form.edtCloudIDNum, "harbour 4712");
  core::CloudSafeSettingInfo = nullptr;
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(log_folder)) log += test::ReadFile(entry.path());
  EXPECT_EQ(log.find("harbour 47"), std::string::npos) << log;
  EXPECT_NE(log.find("set the same security ID on every server in Settings"), std::string::npos) << log;
}

// A person sets an id of at least 12 characters or takes a generated one; an id already
// in force (a file of before) is kept as it is.
TEST_F(SettingsNewTest, OkRefusesANewIdUnderTwelveCharactersAndTakesAGeneratedOne) {
  core::TCloudSafeSettingInfo in_force{true, "4711"};
  core::CloudSafeSettingInfo = &in_force;
  struct Case {
    const char* name;
    std::string id;  // empty: "Generate"
    bool closes;
  } cases[] = {
      {"eleven characters", "harbour 471", false},
      {"the short id in force, unchanged", "4711", true},
      {"twelve characters", "harbour 4711", true},
      {"generated", "", true},
  };
  for (const Case& c : cases) {
    TfrmSettingsNew form;
    form.chkIsCloudID = true;
    form.edtCloudIDNum = c.id;
    if (c.id.empty()) form.btnGenerateClick();
    EXPECT_TRUE(form.chkIsCloudID) << c.name;
    EXPECT_EQ(form.btnOKClick(), c.closes) << c.name;
    EXPECT_EQ(form.IsCloudIDTooShort(), !c.closes) << c.name;
    if (c.closes) EXPECT_EQ(core::ReadCloudID(), form.edtCloudIDNum) << c.name;
    else EXPECT_EQ(core::ReadCloudID(), "4711") << c.name << ": nothing put in force";
  }
  core::CloudSafeSettingInfo = nullptr;
}

// The link secret lives in the server's own section, enciphered, is put in force at once
// and read again at the next start; without one the log says the server works alone.
TEST_F(SettingsNewTest, OkPutsTheLinkSecretInForceAndSavesItEnciphered) {
  const std::string log_folder = data_dir_.Sub("Log");
  ::mkdir(log_folder.c_str(), 0700);
  const std::string secret = "harbour servers only";
  TfrmSettingsNew form;
  form.edtServerLinkSecret = secret;
  EXPECT_TRUE(form.btnOKClick());
  EXPECT_EQ(g_restarts, 1);
  EXPECT_EQ(core::ReadServerLinkSecret(), secret);
  EXPECT_EQ(core::TIniFile(core::MyIniFile::getIniFilePath()).ReadString(kSettingsNewSection, "edtServerLinkSecret", ""),
            core::MyEncrypt::EncodeStr(secret));
  EXPECT_EQ(Ini().find(secret), std::string::npos);
  core::SetServerLinkSecret("");
  LoadServerLinkSecret();
  EXPECT_EQ(core::ReadServerLinkSecret(), secret) << "read back by the next start";
  EXPECT_EQ(TfrmSettingsNew().edtServerLinkSecret, secret);

  TfrmSettingsNew removing;
  removing.edtServerLinkSecret = "";
  EXPECT_TRUE(removing.btnOKClick());
  EXPECT_EQ(core::ReadServerLinkSecret(), "");
  EXPECT_EQ(g_restarts, 2);
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(log_folder)) log += test::ReadFile(entry.path());
  EXPECT_EQ(log.find(secret), std::string::npos) << log;
  EXPECT_NE(log.find("set the same server link secret on every server"), std::string::npos) << log;
}

// The same rule for the link secret, the one thing that keeps a computer holding the id from
// passing for a server: at least 12 characters, or a generated one. An empty one leaves the
// server alone; one already in force stays as it is.
TEST_F(SettingsNewTest, OkRefusesANewLinkSecretUnderTwelveCharactersAndTakesAGeneratedOne) {
  const std::string in_force = "quay-2207";
  struct Case {
    const char* name;
    std::string secret;
    bool generate;
    bool closes;
  } cases[] = {
      {"one character", "q", false, false},
      {"eleven characters", "quay-sec-22", false, false},
      {"the short secret in force, unchanged", in_force, false, true},
      {"twelve characters", "quay-sec-220", false, true},
      {"generated", "", true, true},
      {"none: the server works alone", "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::SetServerLinkSecret(in_force);
    g_restarts = 0;
    TfrmSettingsNew form;
    form.edtServerLinkSecret = c.secret;
    if (c.generate) form.btnGenerateSecretClick();
    EXPECT_EQ(form.btnOKClick(), c.closes);
    EXPECT_EQ(form.IsServerLinkSecretTooShort(), !c.closes);
    EXPECT_EQ(core::ReadServerLinkSecret(), c.closes ? form.edtServerLinkSecret : in_force);
    EXPECT_EQ(g_restarts, c.closes && form.edtServerLinkSecret != in_force ? 1 : 0);
    if (c.generate) {
      EXPECT_GE(form.edtServerLinkSecret.size(), 12u) << form.edtServerLinkSecret;
    }
  }
  EXPECT_NE(std::string(core::SecurityProof::kShortLinkSecretText).find("at least 12 characters"), std::string::npos);
  core::SetServerLinkSecret("");
}

// A short secret of a settings file from before stays in force, so that the server keeps its
// cloud, and the log and the Server page say to replace it.
TEST_F(SettingsNewTest, AShortLinkSecretFromTheFileStaysInForceWithAWarning) {
  // A run before with a long one: nothing was due, nothing written (no log folder yet).
  core::SetServerLinkSecret("quay-sec-2207");
  LogServerSecretHint();
  const std::string log_folder = data_dir_.Sub("Log");
  ::mkdir(log_folder.c_str(), 0700);
  const std::string secret = "q";
  test::WriteFile(core::MyIniFile::getIniFilePath(),
                  "[frmSettingsNew]\nedtServerLinkSecret=" + core::MyEncrypt::EncodeStr(secret) + "\n");
  LoadServerLinkSecret();
  LogServerSecretHint();
  EXPECT_EQ(core::ReadServerLinkSecret(), secret);
  EXPECT_EQ(ServerSecretHint(), kShortServerSecretHint);
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(log_folder)) log += test::ReadFile(entry.path());
  EXPECT_NE(log.find(kShortServerSecretHint), std::string::npos) << log;
  core::SetServerLinkSecret("quay-sec-2207");
  EXPECT_EQ(ServerSecretHint(), "") << "a long one needs no word";
  core::SetServerLinkSecret("");
  EXPECT_EQ(ServerSecretHint(), kNoServerSecretHint);
}

TEST(TotalSpace, ShowsWholeMegabytesUpToOneGigabyteAndWholeGigabytesAbove) {
  constexpr int64_t kGB = 1073741824;
  struct Case {
    int64_t bytes;
    const char* value;
    const char* unit;
  } cases[] = {{0, "0", "MB"},        {1048575, "0", "MB"},      {kGB, "1024", "MB"},
               {kGB + 1, "1", "GB"},  {10 * kGB, "10", "GB"},    {15 * kGB / 10, "1", "GB"}};
  for (const Case& c : cases) {
    TfmTotalSpace dialog;
    EXPECT_EQ(dialog.ReadTotalSpace(c.bytes), -1) << "no window closes as Cancel";
    EXPECT_EQ(dialog.edtTotalValue, c.value) << c.bytes;
    EXPECT_EQ(dialog.cbbType, c.unit) << c.bytes;
  }
}

TEST(TotalSpace, OnlyOkGivesTheTypedNumberInItsUnit) {
  constexpr int64_t kGB = 1073741824;
  struct Case {
    int modal;
    const char* typed;
    const char* unit;
    int64_t result;
  } cases[] = {{TfmTotalSpace::kModalCancel, "5", "GB", -1}, {TfmTotalSpace::kModalOk, "5", "GB", 5 * kGB},
               {TfmTotalSpace::kModalOk, "300", "MB", 300 * 1048576LL}, {TfmTotalSpace::kModalOk, "", "GB", -1},
               {TfmTotalSpace::kModalOk, "9x", "MB", -1}, {TfmTotalSpace::kModalOk, "99999999999", "GB", -1}};
  for (const Case& c : cases) {
    TfmTotalSpace dialog;
    dialog.ShowModal = [&] {
      dialog.edtTotalValue = c.typed;
      dialog.cbbType = c.unit;
      return c.modal;
    };
    EXPECT_EQ(dialog.ReadTotalSpace(10 * kGB), c.result) << c.typed << " " << c.unit << " modal " << c.modal;
  }
}

}  // namespace
}  // namespace stow::server
