/*
 * Runs the desktop and settings steps against temporary folders, which two environment variables
 * put in place of the user's data and configuration folders. Command words switch the autostart
 * entry on and off or make the data folder writable, and the settings file is read into plain
 * settings objects. The autostart entry, not the file, decides whether the program counts as
 * starting with the session.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/app_data.h"
#include "core/ini_file.h"
#include "core/my_file_path.h"
#include "core/password_suffix.h"
#include "core/string_cipher.h"
#include "core/system_integration.h"
#include "support/test_support.h"

namespace stow::core {
namespace {

class SystemIntegrationTest : public ::testing::Test {
 protected:
  SystemIntegrationTest()
      : data_("STOWHAVEN_DATA_DIR", data_dir_.path()), config_("XDG_CONFIG_HOME", config_dir_.path()) {}
  std::string Entry() { return config_dir_.Sub("autostart/Stowhaven_Cloud_Client.desktop"); }
  bool EntryExists() {
    struct stat st;
    return ::stat(Entry().c_str(), &st) == 0;
  }

  // The order matters: members are built as declared, so the folders exist before the variables
  // are pointed at them, and the variables are restored before the folders are removed.
  test::TempDir data_dir_, config_dir_;
  test::ScopedEnv data_, config_;
};

TEST_F(SystemIntegrationTest, CommandWordsRunTheirTaskAndOthersAreNotTasks) {
  EXPECT_TRUE(MyAppAdminRunasUtil::getIsRunAsAdmin("suo"));
  ASSERT_TRUE(EntryExists());
  EXPECT_NE(test::ReadFile(Entry()).find("\" h\n"), std::string::npos) << "starts hidden";
  EXPECT_TRUE(MyAppAdminRunasUtil::getIsRunAsAdmin("suc"));
  EXPECT_FALSE(EntryExists());
  EXPECT_TRUE(MyAppAdminRunasUtil::getIsRunAsAdmin("suc")) << "nothing to remove is no failure";
  // A word must match exactly, in letter case and without a trailing blank.
  for (const char* word : {"SUO", "h", "", "adm "}) EXPECT_FALSE(MyAppAdminRunasUtil::getIsRunAsAdmin(word)) << word;
}

TEST_F(SystemIntegrationTest, AdmMakesAReadOnlyDataFolderWritableThroughout) {
  std::string root = MyAppDataUtil::getPath();
  std::string sub = root + "sub";
  ::mkdir(sub.c_str(), 0700);
  test::WriteFile(sub + "/f", "x");
  test::WriteFile(root + "MyInfo.dat", "x");
  ::chmod((sub + "/f").c_str(), 0400);
  ::chmod((root + "MyInfo.dat").c_str(), 0400);
  ::chmod(sub.c_str(), 0500);
  // Confirms that the file really starts out read-only; otherwise the checks after "adm" would
  // prove nothing.
  EXPECT_TRUE(MyFilePath::ReadIsReadOnly(sub + "/f"));
  EXPECT_TRUE(MyAppAdminRunasUtil::getIsRunAsAdmin("adm"));
  for (const std::string& p : {sub, sub + "/f", root + "MyInfo.dat"})
    EXPECT_FALSE(MyFilePath::ReadIsReadOnly(p)) << p;
  EXPECT_TRUE(MyFilePath::ReadIsReadOnly(root + "missing")) << "a missing path counts as read-only";
}

TEST_F(SystemIntegrationTest, FirewallStepKeepsOneRuleOfItsName) {
  // Called twice on purpose: the second call must replace the rule of that name and not add
  // another.
  MyFireWall::MakeThrough();
  MyFireWall::MakeThrough();
  auto rules = MyFireWall::RecordedRules();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].rfind("StowhavenClient: allow /", 0), 0u) << rules[0];
}

TEST_F(SystemIntegrationTest, SecurityIdDigestOnlyWhenInUse) {
  TCloudSafeSettingInfo info;
  info.CloudIDNum = "group-secret";
  EXPECT_EQ(info.getCloudIDNumMD5(), "");
  info.IsCloudSafe = true;
  EXPECT_EQ(info.getCloudIDNumMD5(), MyEncrypt::EncodeMD5String("group-secret"));
}

TEST_F(SystemIntegrationTest, SettingsFileIsReadIntoTheSettingsObjectsWithDefaults) {
  {
    TIniFile ini(MyIniFile::getIniFilePath());
    ini.WriteBool("frmSetting", "chkIsCloudID", true);
    // The id is stored enciphered, so the plain "id-42" expected below also shows that loading
    // deciphers it.
    ini.WriteString("frmSetting", "edtCloudIDNum", MyEncrypt::EncodeStr("id-42"));
    ini.WriteBool("frmSetting", "chkRestoringHint", false);
    ini.WriteInteger("frmSetting", "seHintTime", 0);  // out of range: the default
  }
  TCloudSafeSettingInfo safe;
  TApplicationSettingInfo app;
  THintSettingInfo hint;
  // The program-wide pointers refer to objects on this test's stack, so they are set back to null
  // before those objects go.
  CloudSafeSettingInfo = &safe;
  ApplicationSettingInfo = &app;
  HintSettingInfo = &hint;
  SettingInfoIni::Load();
  SettingInfoIni::ApplyFirst();
  CloudSafeSettingInfo = nullptr;
  ApplicationSettingInfo = nullptr;
  HintSettingInfo = nullptr;
  EXPECT_TRUE(safe.IsCloudSafe);
  EXPECT_EQ(safe.CloudIDNum, "id-42");
  EXPECT_FALSE(hint.IsShowRestoring);
  EXPECT_TRUE(hint.IsShowBackuping);
  EXPECT_EQ(hint.ShowHintTime, 10);
  EXPECT_FALSE(app.IsRunAppStartUp) << "no autostart entry: the switch is off, whatever the file says";
  EXPECT_FALSE(EntryExists()) << "the first apply never writes the autostart entry";
}

TEST_F(SystemIntegrationTest, TheAutostartEntryIsTheOneRunAtStartSwitch) {
  {
    // The file says off throughout, yet the reads below follow the entry as it is created and
    // removed.
    TIniFile ini(MyIniFile::getIniFilePath());
    ini.WriteBool("frmSetting", "chkRunAppStartup", false);
  }
  ASSERT_TRUE(RunAppStartupUtil::Startup(true));
  EXPECT_TRUE(RunAppStartupUtil::IsStartup());
  EXPECT_TRUE(SettingInfoIni::Read().App.IsRunAppStartUp);
  ASSERT_TRUE(RunAppStartupUtil::Startup(false));
  EXPECT_FALSE(RunAppStartupUtil::IsStartup());
  EXPECT_FALSE(SettingInfoIni::Read().App.IsRunAppStartUp);
}

TEST_F(SystemIntegrationTest, AWriteWhoseIdTheCipherRefusesKeepsTheStoredIdAndStillWritesTheRest) {
  TFrmSettingIniValues v;
  v.Safe = {true, "first-id"};
  SettingInfoIni::Write(v);
  v.Safe = {false, std::string("bad\0", 4)};  // the cipher refuses a text ending in a 0 byte
  v.Hint.ShowHintTime = 33;
  v.App.IsShowDialogBeforeExist = false;
  SettingInfoIni::Write(v);
  const TFrmSettingIniValues back = SettingInfoIni::Read();
  // The switch keeps its old value along with the id, although the second write asked for false:
  // the two are written together or not at all.
  EXPECT_TRUE(back.Safe.IsCloudSafe);
  EXPECT_EQ(back.Safe.CloudIDNum, "first-id");
  EXPECT_EQ(back.Hint.ShowHintTime, 33);
  EXPECT_FALSE(back.App.IsShowDialogBeforeExist);
}

}  // namespace
}  // namespace stow::core
