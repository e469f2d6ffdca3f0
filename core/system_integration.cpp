/*
 * Keeps the settings that several threads share and ties the program to the desktop's autostart
 * entry and the data folder. The security setting, the link secret and the proof salt are copied
 * in and out under one mutex, and setting them moves a generation counter by which older proofs
 * can be told apart. SettingInfoIni links the settings file to the settings objects: Load reads
 * the file into a private copy, ApplyFirst publishes that copy, and the write functions go
 * straight to the file. The firewall part only edits a list in memory, and the command words map
 * to the autostart and data folder tasks.
 */
#include "core/system_integration.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "core/app_data.h"
#include "core/daily_log.h"
#include "core/ini_file.h"
#include "core/password_suffix.h"
#include "core/settings.h"
#include "core/string_cipher.h"
#include "platform/autostart.h"
#include "platform/system.h"

namespace stow::core {

// Null until the core creates them and again after it frees them, so the functions here test the
// pointers before use.
TCloudSafeSettingInfo* CloudSafeSettingInfo = nullptr;
TApplicationSettingInfo* ApplicationSettingInfo = nullptr;
THintSettingInfo* HintSettingInfo = nullptr;

std::string TCloudSafeSettingInfo::getCloudIDNumMD5() const {
  return IsCloudSafe ? MyEncrypt::EncodeMD5String(CloudIDNum) : std::string();
}

namespace {
// Also covers the object behind CloudSafeSettingInfo, so code that needs a consistent switch and
// id should go through ReadCloudSafe and not the pointer.
std::mutex g_cloud_safe_mu;
std::string g_server_link_secret;  // under g_cloud_safe_mu
std::string g_proof_cloud_name;    // under g_cloud_safe_mu
TProofSaltKind g_proof_salt_kind = TProofSaltKind::kCloud;  // under g_cloud_safe_mu
std::string g_proof_group_name;                             // under g_cloud_safe_mu
// Raised under the mutex but atomic, so that SecuritySettingsGeneration can read it without the
// lock.
std::atomic<uint64_t> g_security_generation{0};
// A dialogue's own salt (TProofSaltScope), in place of the mode's on its thread.
thread_local bool t_scope_active = false;
// One copy per thread, so neither scope variable needs a lock.
thread_local TProofSalt t_scope_salt;
}  // namespace

TCloudSafeSettingInfo ReadCloudSafe() {
  std::lock_guard<std::mutex> lock(g_cloud_safe_mu);
  return CloudSafeSettingInfo ? *CloudSafeSettingInfo : TCloudSafeSettingInfo{};
}

void SetCloudSafe(const TCloudSafeSettingInfo& Info) {
  std::lock_guard<std::mutex> lock(g_cloud_safe_mu);
  if (CloudSafeSettingInfo) *CloudSafeSettingInfo = Info;
  // Moves even when the new values equal the old ones, unlike the two salt setters below, which
  // compare first.
  ++g_security_generation;
}

std::string ReadCloudID() { return ReadCloudSafe().getCloudID(); }

std::string ReadServerLinkSecret() {
  std::lock_guard<std::mutex> lock(g_cloud_safe_mu);
  return g_server_link_secret;
}

void SetServerLinkSecret(const std::string& Secret) {
  std::lock_guard<std::mutex> lock(g_cloud_safe_mu);
  g_server_link_secret = Secret;
  ++g_security_generation;
}

std::string ReadProofCloudName() {
  std::lock_guard<std::mutex> lock(g_cloud_safe_mu);
  return g_proof_cloud_name;
}

void SetProofCloudName(const std::string& Name) {
  std::lock_guard<std::mutex> lock(g_cloud_safe_mu);
  // Setting the same name again must not move the generation, or proofs that are still valid would
  // stop counting.
  if (g_proof_cloud_name == Name) return;
  g_proof_cloud_name = Name;
  ++g_security_generation;
}

void SetProofSalt(TProofSaltKind Kind, const std::string& GroupName) {
  std::lock_guard<std::mutex> lock(g_cloud_safe_mu);
  // The name is kept for the group kind alone. A call with kLan and "x" stores an empty name, so a
  // later kLan with "y" compares equal and changes nothing.
  const std::string group = Kind == TProofSaltKind::kGroup ? GroupName : std::string();
  if (g_proof_salt_kind == Kind && g_proof_group_name == group) return;
  g_proof_salt_kind = Kind;
  g_proof_group_name = group;
  ++g_security_generation;
}

TProofSalt ReadProofSalt() {
  // An open scope on this thread wins over the shared mode and needs no lock.
  if (t_scope_active) return t_scope_salt;
  std::lock_guard<std::mutex> lock(g_cloud_safe_mu);
  switch (g_proof_salt_kind) {
    // The cloud name is looked up at each read, so a later SetProofCloudName takes effect without
    // another SetProofSalt.
    case TProofSaltKind::kCloud: return {TProofSaltKind::kCloud, g_proof_cloud_name};
    case TProofSaltKind::kLan: return {TProofSaltKind::kLan, ""};
    case TProofSaltKind::kGroup: return {TProofSaltKind::kGroup, g_proof_group_name};
  }
  return {};
}

// The previous scope's state is saved before the body overwrites it, so scopes can nest. Each must
// end on the thread that opened it, innermost first, because the destructor puts back what it
// saved.
TProofSaltScope::TProofSaltScope(TProofSalt Salt) : had_(t_scope_active), before_(t_scope_salt) {
  t_scope_active = true;
  t_scope_salt = std::move(Salt);
}

TProofSaltScope::~TProofSaltScope() {
  t_scope_active = had_;
  t_scope_salt = before_;
}

uint64_t SecuritySettingsGeneration() { return g_security_generation.load(); }

namespace SettingInfoIni {
namespace {
// What Load read, kept for ApplyFirst as the window's controls would keep it.
std::mutex g_mu;
TFrmSettingIniValues g_loaded;

void WriteSafeKeys(TIniFile& ini, const TCloudSafeSettingInfo& Safe) {
  // Enciphered first, so that a refused id leaves the stored pair as it was.
  const std::string id = MyEncrypt::EncodeStr(Safe.CloudIDNum);
  ini.WriteBool(kSection, "chkIsCloudID", Safe.IsCloudSafe);
  ini.WriteString(kSection, "edtCloudIDNum", id);
}
}  // namespace

TFrmSettingIniValues Read() {
  TFrmSettingIniValues l;
  // Fields are filled one after another: a throw part-way keeps those already read and leaves the
  // rest at the defaults of their classes.
  try {
    TIniFile ini(MyIniFile::getIniFilePath());
    l.Safe.IsCloudSafe = ini.ReadBool(kSection, "chkIsCloudID", false);
    l.Safe.CloudIDNum = MyEncrypt::DecodeStr(ini.ReadString(kSection, "edtCloudIDNum", ""));
    l.Hint.IsShowBackuping = ini.ReadBool(kSection, "chkBackupingHint", true);
    l.Hint.IsShowBackupCompleted = ini.ReadBool(kSection, "chkBackupedHint", true);
    l.Hint.IsShowRestoring = ini.ReadBool(kSection, "chkRestoringHint", true);
    l.Hint.IsShowRestorCompleted = ini.ReadBool(kSection, "chkRestoredHint", true);
    int32_t seconds = ini.ReadInteger(kSection, "seHintTime", 10);
    // A value out of range is replaced, not clamped: 0 and 100000 both become 10.
    l.Hint.ShowHintTime = seconds >= 1 && seconds <= 99999 ? seconds : 10;
    // The desktop's autostart entry is the switch; the key only mirrors it.
    l.App.IsRunAppStartUp = RunAppStartupUtil::IsStartup();
    l.App.IsShowDialogBeforeExist = ini.ReadBool(kSection, "chkShowAppExistDialog", true);
  } catch (...) {
  }
  return l;
}

void Write(const TFrmSettingIniValues& Values) {
  try {
    if (!MyIniFile::ConfirmWriteIni()) return;
    TIniFile ini(MyIniFile::getIniFilePath());
    // Gives each part its own catch. An id ending in a 0 byte, for example, makes the encoding
    // throw; that is logged, and the hint and application parts are still written.
    auto guarded = [](const char* part, const std::function<void()>& step) {
      try {
        step();
      } catch (const std::exception& e) {
        WriteLog(std::string("Settings file: the ") + part + " part was not written: " + e.what());
      }
    };
    guarded("security", [&] { WriteSafeKeys(ini, Values.Safe); });
    guarded("hint", [&] {
      ini.WriteBool(kSection, "chkBackupingHint", Values.Hint.IsShowBackuping);
      ini.WriteBool(kSection, "chkBackupedHint", Values.Hint.IsShowBackupCompleted);
      ini.WriteBool(kSection, "chkRestoringHint", Values.Hint.IsShowRestoring);
      ini.WriteBool(kSection, "chkRestoredHint", Values.Hint.IsShowRestorCompleted);
      ini.WriteInteger(kSection, "seHintTime", Values.Hint.ShowHintTime);
    });
    guarded("application", [&] {
      ini.WriteBool(kSection, "chkRunAppStartup", Values.App.IsRunAppStartUp);
      ini.WriteBool(kSection, "chkShowAppExistDialog", Values.App.IsShowDialogBeforeExist);
    });
    if (!ini.UpdateFile()) WriteLog("Settings file: the section frmSetting could not be written");
    MyHideFile::Hide(ini.FileName());
  } catch (const std::exception& e) {
    WriteLog(std::string("Settings file: ") + e.what());
  }
}

bool WriteCloudSafe(const TCloudSafeSettingInfo& Safe) {
  try {
    if (!MyIniFile::ConfirmWriteIni()) return false;
    TIniFile ini(MyIniFile::getIniFilePath());
    // Not guarded separately: a refused id throws before either key is set, skips UpdateFile and
    // ends in the catch below with false.
    WriteSafeKeys(ini, Safe);
    const bool written = ini.UpdateFile();
    MyHideFile::Hide(ini.FileName());
    if (!written) WriteLog("Settings file: the security id could not be written");
    return written;
  } catch (const std::exception& e) {
    WriteLog(std::string("Settings file: the security id was not written: ") + e.what());
    return false;
  }
}

void Load() {
  // Read before the lock is taken, so g_mu is not held during file access.
  TFrmSettingIniValues l = Read();
  std::lock_guard<std::mutex> lock(g_mu);
  g_loaded = l;
}

void ApplyFirst() {
  std::lock_guard<std::mutex> lock(g_mu);
  // Takes g_cloud_safe_mu while g_mu is held. Keep that order: code holding g_cloud_safe_mu must
  // not go on to take g_mu, or two threads could block each other. Without an earlier Load this
  // applies the defaults.
  SetCloudSafe(g_loaded.Safe);
  if (HintSettingInfo) *HintSettingInfo = g_loaded.Hint;
  if (ApplicationSettingInfo) *ApplicationSettingInfo = g_loaded.App;
}

}  // namespace SettingInfoIni

namespace MyFireWall {
namespace {
std::mutex g_mu;
std::vector<std::string> g_rules;
std::string g_rule_name = kRuleName;
}  // namespace

void SetRuleName(const std::string& Name) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_rule_name = Name;
}

void MakeThrough() {
  std::lock_guard<std::mutex> lock(g_mu);
  // The colon ends the name, so a rule called "Stow" does not also match one that starts
  // "StowhavenClient:".
  const std::string prefix = g_rule_name + ":";
  // The rule of this name is replaced, never added twice.
  std::erase_if(g_rules, [&](const std::string& r) { return r.rfind(prefix, 0) == 0; });
  const std::string rule = prefix + " allow " + platform::ExecutablePath();
  g_rules.push_back(rule);
}

std::vector<std::string> RecordedRules() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_rules;
}

}  // namespace MyFireWall

namespace RunAppStartupUtil {
bool Startup(bool IsRun) {
  const std::string& name = Settings().program_name;
  return IsRun ? platform::WriteAutostartEntry(name, platform::ExecutablePath())
               : platform::RemoveAutostartEntry(name);
}
// Asks the desktop at each call and not the settings file, so an entry the user removed by other
// means is noticed.
bool IsStartup() { return platform::AutostartEntryExists(Settings().program_name); }
}  // namespace RunAppStartupUtil

namespace MyAppAdminRunasUtil {

bool StartUp(bool IsRun) { return RunAppStartupUtil::Startup(IsRun); }

bool SetAppDataModify() {
  MyAppDataUtil::SetAppDataModify();
  return true;
}

// True means that the word was recognised, not that the task succeeded: the result of Startup is
// not passed on. The comparison is exact, so "SUO" returns false and runs nothing.
bool getIsRunAsAdmin(const std::string& Params) {
  if (Params == "suo") {
    RunAppStartupUtil::Startup(true);
    return true;
  }
  if (Params == "suc") {
    RunAppStartupUtil::Startup(false);
    return true;
  }
  if (Params == "adm") {
    MyAppDataUtil::SetAppDataModify();
    return true;
  }
  return false;
}

}  // namespace MyAppAdminRunasUtil

}  // namespace stow::core
