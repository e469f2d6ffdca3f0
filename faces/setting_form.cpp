/*
 * Checks what the settings controls hold, writes it through the engine and reads it back for
 * Cancel. Checking yields the first failure and changes nothing. Applying runs its steps in a
 * fixed order: the computer and security steps share one flag that asks for a network restart,
 * acted on only after the last step. Cancel has two parts: plain values are copied straight into
 * the form, while the network mode and share list return through queued faces.
 */
#include "faces/setting_form.h"

#include <algorithm>
#include <cctype>

#include "core/security_proof.h"
#include "faces/network_faces.h"
#include "faces/share_path_faces.h"

namespace stow::ui {
namespace {

std::string Lower(std::string s) {
  // tolower is undefined for negative values, so each byte goes through unsigned char first; UTF-8
  // bytes above 127 can be negative as plain char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool IsValidPort(const std::string& Text) {
  // Malformed text comes back as -1 and falls below the range, so it needs no test of its own. "0"
  // and "65536" fail too, while "00080" passes as 80.
  const int32_t port = getPortNumber(Text);
  return port >= 1 && port <= 65535;
}

// Empties the share list; queued so that it runs before the add faces queued after it.
class TCloudPathClearFace : public TCloudPathChangeFace {
 public:
  void Update() override {
    // The base call sets LvSharePath, which is null until then.
    TCloudPathChangeFace::Update();
    LvSharePath->Clear();
    LvSharePath->Changed();
  }
};

}  // namespace

int32_t getPortNumber(const std::string& Text) {
  // Nine digits give at most 999999999, which fits int32_t, so the loop can't overflow.
  if (Text.empty() || Text.size() > 9) return -1;
  int32_t n = 0;
  for (char c : Text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

namespace TCheckApplyClick {

std::optional<TSettingCheckFailure> get(const TSettingFormValues& v, const std::string& AppliedCloudIDNum) {
  using P = TSettingPage;
  if (v.PcName.empty()) return TSettingCheckFailure{"Please input Computer Name", P::kGenernal, "edtPcName"};
  if (!IsValidPort(v.LanPort)) return TSettingCheckFailure{kPortMessage, P::kGenernal, "edtPort"};
  if (!IsValidPort(v.InternetPort)) return TSettingCheckFailure{kPortMessage, P::kGenernal, "edtInternetPort"};
  if (v.Ini.Safe.IsCloudSafe && v.Ini.Safe.CloudIDNum.empty())
    return TSettingCheckFailure{"Please input ID Number", P::kNetwork, "edtCloudIDNum"};
  // An id already in force is accepted even if short, so other settings can still be applied
  // without changing it.
  if (v.Ini.Safe.IsCloudSafe && v.Ini.Safe.CloudIDNum != AppliedCloudIDNum &&
      !core::SecurityProof::IsSecretLongEnough(v.Ini.Safe.CloudIDNum))
    return TSettingCheckFailure{core::SecurityProof::kShortSecretText, P::kNetwork, "edtCloudIDNum"};
  if (v.ModeIndex == 1) {
    if (v.GroupName.empty()) return TSettingCheckFailure{"Please input Group Name", P::kNetwork, ""};
    if (v.GroupPassword.empty()) return TSettingCheckFailure{"Please input Password", P::kNetwork, ""};
  }
  if (v.ModeIndex == 2) {
    if (v.ConnPcDomain.empty()) return TSettingCheckFailure{"Please input Domain or Ip", P::kNetwork, ""};
    if (!IsValidPort(v.ConnPcPort)) return TSettingCheckFailure{kPortMessage, P::kNetwork, ""};
  }
  return std::nullopt;
}

}  // namespace TCheckApplyClick

void TSetApplyHandle::Update() {
  // Cleared on each run, so a restart wanted by an earlier Update doesn't carry over.
  IsRestartNetwork = false;
  if (!IsFirstApply) ComputerSettings();
  SecuritySettings();
  if (!IsFirstApply) {
    NetworkModeSettings();
    SharePathSettings();
  }
  HintSettings();
  ApplicationSettings();
  // Placed last, so changes to both the computer and security settings cause one restart, with the
  // new values already handed over. A first apply can leave the flag set without restarting.
  if (IsRestartNetwork && !IsFirstApply) Engine.RestartNetwork();
}

void TSetApplyHandle::ComputerSettings() {
  const TSettingPcRecord old = Engine.ReadPcInfo();
  // A change in PcID alone doesn't count as a change here.
  if (old.PcName == Values.PcName && old.LanIp == Values.LanIp && old.LanPort == Values.LanPort &&
      old.InternetPort == Values.InternetPort)
    return;
  IsRestartNetwork = true;
  Engine.SetPcItem({Values.PcID, Values.PcName, Values.LanIp, Values.LanPort, Values.InternetPort});
}

void TSetApplyHandle::SecuritySettings() {
  const core::TCloudSafeSettingInfo old = Engine.ReadCloudSafe();
  const core::TCloudSafeSettingInfo& now = Values.Ini.Safe;
  // Compared with the values read before SetCloudSafe. The flag is only raised, never lowered, so
  // a restart requested by ComputerSettings survives.
  if (old.IsCloudSafe != now.IsCloudSafe || old.CloudIDNum != now.CloudIDNum) IsRestartNetwork = true;
  Engine.SetCloudSafe(now);
}

void TSetApplyHandle::NetworkModeSettings() {
  switch (Values.ModeIndex) {
    case 1:
      Engine.JoinAGroup(Values.GroupName, Values.GroupPassword);
      break;
    case 2:
      Engine.ConnToAPc(Values.ConnPcDomain, Values.ConnPcPort);
      break;
    default:
      // LAN is entered only when another mode is stored; the group and computer cases above call
      // the engine on every apply.
      if (Engine.ReadNetworkMode().SelectType != "Local") Engine.EnterLan();
      break;
  }
}

void TSetApplyHandle::SharePathSettings() {
  // Works as a set difference that ignores case. With A and B registered and b and C in the form,
  // b strikes B off old_list, C is added, and the leftover A is removed.
  std::vector<std::string> old_list = Engine.ReadCloudPathList();
  auto find_old = [&](const std::string& path) {
    const std::string key = Lower(path);
    return std::find_if(old_list.begin(), old_list.end(), [&](const std::string& p) { return Lower(p) == key; });
  };
  for (const std::string& path : Values.SharePaths) {
    auto it = find_old(path);
    if (it == old_list.end())
      Engine.AddCloudPath(path);
    else
      old_list.erase(it);
  }
  for (const std::string& path : old_list) Engine.RemoveCloudPath(path);
}

void TSetApplyHandle::HintSettings() { Engine.SetHint(Values.Ini.Hint); }

void TSetApplyHandle::ApplicationSettings() {
  // Must be read before SetApplication, since it is both the test for a change and the value to
  // fall back to.
  const bool old_run = Engine.ReadApplication().IsRunAppStartUp;
  core::TApplicationSettingInfo& app = Values.Ini.App;
  Engine.SetApplication(app);
  if (IsFirstApply || app.IsRunAppStartUp == old_run) return;
  // The second way runs only when the first returns false. If both fail, the old switch goes back
  // into the caller's form and the stored settings, so neither claims an entry that wasn't
  // written.
  if (Engine.RunAppStartup(app.IsRunAppStartUp) || Engine.AdminRunAppStartup(app.IsRunAppStartUp)) return;
  app.IsRunAppStartUp = old_run;
  Engine.SetApplication(app);
}

void ReadCurrentSettings(TSettingFormValues& Values, TSettingEngine& Engine) {
  // PcID, InternetIp, the mode fields and SharePaths keep what the form already held.
  const TSettingPcRecord pc = Engine.ReadPcInfo();
  Values.PcName = pc.PcName;
  Values.LanIp = pc.LanIp;
  Values.LanPort = pc.LanPort;
  Values.InternetPort = pc.InternetPort;
  Values.Ini.Safe = Engine.ReadCloudSafe();
  Values.Ini.Hint = Engine.ReadHint();
  Values.Ini.App = Engine.ReadApplication();
}

void QueueCancelFaces(TSettingEngine& Engine) {
  const TSettingNetworkMode mode = Engine.ReadNetworkMode();
  auto* select = new TCbbNetworkModeSelectFace(mode.SelectType);
  select->SetValue(mode.SelectValue1, mode.SelectValue2);
  select->AddChange();
  (new TCloudPathClearFace)->AddChange();
  // The folders are read now, not when the faces run, so the adds reflect the registry at the
  // moment of Cancel.
  for (const std::string& path : Engine.ReadCloudPathList()) SharePathChangeUtil::AddPath(path);
}

namespace SharePathChangeUtil {
void AddPath(const std::string& Path) { (new TCloudPathAddFace(Path))->AddChange(); }
void RemovePath(const std::string& Path) { (new TCloudPathRemoveFace(Path))->AddChange(); }
}  // namespace SharePathChangeUtil

}  // namespace stow::ui
