/*
 * Moves a server's settings between edit fields, the values in force in the core and network, and
 * the settings file. Creation fills the fields from the file. OK checks them first, then puts each
 * changed value in force, saves it and asks for a single network restart, while Cancel copies the
 * values in force back. The stored link secret reaches the core only through LoadServerLinkSecret,
 * and OK compares the field with what that call put there. The last part turns a byte count into a
 * number and unit for a dialog and turns the typed answer back into bytes.
 */
#include "server/settings_new.h"

#include <atomic>
#include <charconv>
#include <cstdint>

#include "core/app_data.h"
#include "core/daily_log.h"
#include "core/ini_file.h"
#include "core/security_proof.h"
#include "core/settings.h"
#include "core/string_cipher.h"
#include "core/system_integration.h"
#include "network/my_pc_info_api.h"
#include "network/pc_info.h"
#include "platform/autostart.h"
#include "server/server_relay.h"

namespace stow::server {

namespace {

std::atomic<TfrmSettingsNew*> g_form{nullptr};

constexpr char kServerLinkSecretKey[] = "edtServerLinkSecret";
constexpr char kRunAppStartupKey[] = "chkRunAppStartup";

constexpr int64_t kMB = 1048576;
constexpr int64_t kGB = 1073741824;

// Each applied value is saved at once, so that a crash cannot lose it.
template <class Write>
void SaveValue(Write write) {
  try {
    // A refusal here writes nothing and the caller is not told, so the new value then holds in
    // memory only.
    if (!core::MyIniFile::ConfirmWriteIni()) return;
    core::TIniFile ini(core::MyIniFile::getIniFilePath());
    write(ini);
    ini.UpdateFile();
  } catch (...) {
  }
}

}  // namespace

TfrmSettingsNew::TfrmSettingsNew() {
  bool first_start = false;
  try {
    core::TIniFile ini(core::MyIniFile::getIniFilePath());
    // The field's own initial value is the fallback, so a file without this entry leaves the
    // default name.
    edtCloudName = ini.ReadString(kSettingsNewSection, "edtCloudName", edtCloudName);
    // Settled before the secret is decoded, so that an exception there cannot lose the answer. If
    // the file cannot be opened at all, this stays false and the autostart entry is left alone.
    first_start = !ini.ValueExists(kSettingsNewSection, kRunAppStartupKey);
    edtServerLinkSecret = core::MyEncrypt::DecodeStr(ini.ReadString(kSettingsNewSection, kServerLinkSecretKey, ""));
  } catch (...) {
  }
  // A server runs at start unless told otherwise: its first start writes the entry, once,
  // so that a person who removes it later is not overruled.
  if (first_start) {
    const bool made = core::RunAppStartupUtil::Startup(true);
    if (!made)
      core::WriteLog("The autostart entry could not be written: " +
                     platform::AutostartEntryPath(core::Settings().program_name));
    // The entry is saved even when the attempt failed, because its mere presence in the file marks
    // the first start as over.
    SaveValue([&](core::TIniFile& ini) { ini.WriteBool(kSettingsNewSection, kRunAppStartupKey, made); });
  }
  // Must follow the first-start step, so that the box shows an entry made just now.
  ReadAutoRun();
  const core::TCloudSafeSettingInfo safe = core::SettingInfoIni::Read().Safe;
  chkIsCloudID = safe.IsCloudSafe;
  edtCloudIDNum = safe.CloudIDNum;
}

void TfrmSettingsNew::ReadAutoRun() {
  // Both fields get the same value, so OK sees a changed choice only when the box is altered
  // afterwards.
  IsAutoRun = core::RunAppStartupUtil::IsStartup();
  chkRunAppStartup = IsAutoRun;
}

bool TfrmSettingsNew::IsCloudIDTooShort() const {
  // An id behind an unticked switch may have any length. An empty one under a ticked switch is
  // left to IsCloudIDMissing.
  if (!chkIsCloudID || edtCloudIDNum.empty()) return false;
  // Before the core exists the file holds what is in force.
  const core::TCloudSafeSettingInfo applied =
      core::CloudSafeSettingInfo ? core::ReadCloudSafe() : core::SettingInfoIni::Read().Safe;
  return edtCloudIDNum != applied.CloudIDNum && !core::SecurityProof::IsSecretLongEnough(edtCloudIDNum);
}

bool TfrmSettingsNew::IsServerLinkSecretTooShort() const {
  // Without a secret this server works alone; with a short one, anyone who holds the id
  // could guess their way in as a server.
  return !edtServerLinkSecret.empty() && edtServerLinkSecret != core::ReadServerLinkSecret() &&
         !core::SecurityProof::IsSecretLongEnough(edtServerLinkSecret);
}

void TfrmSettingsNew::btnGenerateSecretClick() {
  const std::string secret = core::SecurityProof::GenerateSecret();
  // An empty result leaves the present text alone, since an empty field would tell OK to remove
  // the secret.
  if (!secret.empty()) edtServerLinkSecret = secret;
}

void TfrmSettingsNew::btnGenerateClick() {
  const std::string id = core::SecurityProof::GenerateSecret();
  // Returns before the box is ticked, because a ticked box with an empty id would make OK refuse.
  if (id.empty()) return;
  chkIsCloudID = true;
  edtCloudIDNum = id;
}

bool TfrmSettingsNew::btnOKClick() {
  using network::PcInfo;
  // All refusals come before the first change, so a rejected id or secret leaves every setting as
  // it was.
  if (IsCloudIDMissing() || IsCloudIDTooShort() || IsServerLinkSecretTooShort()) return false;
  bool restart = false;
  if (PcInfo && edtCloudName != PcInfo->CloudName.get()) {
    PcInfo->CloudName = edtCloudName;
    core::SetProofCloudName(edtCloudName);
    const std::string name = edtCloudName;
    SaveValue([&](core::TIniFile& ini) { ini.WriteString(kSettingsNewSection, "edtCloudName", name); });
    core::WriteLog("Cloud name set to " + name + "; the network restarts");
    restart = true;
  }
  // Taken before SetCloudSafe, since the comparison needs the values in force until now. A change
  // of either the switch or the id counts.
  const core::TCloudSafeSettingInfo old = core::ReadCloudSafe();
  if (old.IsCloudSafe != chkIsCloudID || old.CloudIDNum != edtCloudIDNum) {
    core::TCloudSafeSettingInfo now;
    now.IsCloudSafe = chkIsCloudID;
    now.CloudIDNum = edtCloudIDNum;
    core::SetCloudSafe(now);
    core::SettingInfoIni::WriteCloudSafe(now);
    core::WriteLog(std::string("Security ID ") + (chkIsCloudID ? "set" : "turned off") + "; the network restarts");
    LogCloudIdHint();
    restart = true;
  }
  if (core::ReadServerLinkSecret() != edtServerLinkSecret) {
    const std::string secret = edtServerLinkSecret;
    core::SetServerLinkSecret(secret);
    SaveValue([&](core::TIniFile& ini) {
      ini.WriteString(kSettingsNewSection, kServerLinkSecretKey, core::MyEncrypt::EncodeStr(secret));
    });
    core::WriteLog(std::string("Server link secret ") + (secret.empty() ? "removed" : "set") + "; the network restarts");
    LogServerSecretHint();
    restart = true;
  }
  // One restart serves up to three changes. It comes after all of them, so the network starts
  // again with every new value in place.
  if (restart) network::NetworkModeApi::RestartNetwork();
  if (chkRunAppStartup == IsAutoRun) return true;
  const bool run = chkRunAppStartup;
  // The second way is tried only when the first fails, and success of either is enough.
  if (!core::RunAppStartupUtil::Startup(run) && !core::MyAppAdminRunasUtil::StartUp(run)) {
    // Only the box goes back. A name, id or secret changed above stays in force, and the restart
    // has already been asked for.
    chkRunAppStartup = IsAutoRun;
    return false;
  }
  // Records the new state, so that a second OK without a further change does not touch the
  // autostart entry again.
  IsAutoRun = run;
  SaveValue([&](core::TIniFile& ini) { ini.WriteBool(kSettingsNewSection, kRunAppStartupKey, run); });
  return true;
}

void TfrmSettingsNew::btnCancelClick() {
  if (network::PcInfo) edtCloudName = network::PcInfo->CloudName.get();
  chkRunAppStartup = IsAutoRun;
  // Before the core exists the file holds what is in force.
  const core::TCloudSafeSettingInfo safe =
      core::CloudSafeSettingInfo ? core::ReadCloudSafe() : core::SettingInfoIni::Read().Safe;
  chkIsCloudID = safe.IsCloudSafe;
  edtCloudIDNum = safe.CloudIDNum;
  edtServerLinkSecret = core::ReadServerLinkSecret();
}

void LoadServerLinkSecret() {
  try {
    core::TIniFile ini(core::MyIniFile::getIniFilePath());
    core::SetServerLinkSecret(
        core::MyEncrypt::DecodeStr(ini.ReadString(kSettingsNewSection, kServerLinkSecretKey, "")));
  } catch (...) {
  }
}

TfrmSettingsNew* FrmSettingsNew() { return g_form.load(); }
void SetFrmSettingsNew(TfrmSettingsNew* form) { g_form.store(form); }

int64_t TfmTotalSpace::ReadTotalSpace(int64_t LastSpace) {
  // Exactly 1073741824 bytes is not above the limit and shows as 1024 MB, while 5368709120 shows
  // as 5 GB. The division drops any remainder.
  if (LastSpace > kGB) {
    edtTotalValue = std::to_string(LastSpace / kGB);
    cbbType = "GB";
  } else {
    edtTotalValue = std::to_string(LastSpace / kMB);
    cbbType = "MB";
  }
  const int result = ShowModal ? ShowModal() : kModalCancel;
  if (result != kModalOk) return -1;
  int64_t value = 0;
  const char* end = edtTotalValue.data() + edtTotalValue.size();
  auto [at, ec] = std::from_chars(edtTotalValue.data(), end, value);
  const int64_t unit = cbbType == "GB" ? kGB : kMB;
  // The whole text must be a number: "10x" stops the parse before the end and gives -1. The
  // division tests the product before it is formed, so in GB 8589934591 is the largest number
  // taken, and 8589934592 would overflow. Zero is accepted and gives 0.
  if (ec != std::errc() || at != end || value < 0 || value > INT64_MAX / unit) return -1;
  return value * unit;
}

}  // namespace stow::server
