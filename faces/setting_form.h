#pragma once
// The rules of the settings window without the window: what its controls hold, the checks
// that Apply runs first, and the apply, first-apply and cancel steps. The engine operations
// they call come through TSettingEngine, so that the steps run without a display; the
// window gives the real engine (ui/widgets/setting_window.h), tests give a recorder.
//
// Main thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/system_integration.h"

namespace stow::ui {

// The pages of the settings window, in tab order.
enum class TSettingPage { kGenernal = 0, kNetwork = 1, kShare = 2, kHints = 3, kApplication = 4 };

// What the window's controls hold. ModeIndex 0 LAN, 1 a group, 2 a computer.
struct TSettingFormValues {
  std::string PcID, PcName, LanIp, LanPort, InternetIp, InternetPort;
  int32_t ModeIndex = 0;
  std::string GroupName, GroupPassword;
  std::string ConnPcDomain, ConnPcPort;
  core::TFrmSettingIniValues Ini;  // security, popups, application switches
  std::vector<std::string> SharePaths;  // the rows of the share list, in row order
};

// This computer's record as the window compares and sets it.
struct TSettingPcRecord {
  std::string PcID, PcName, LanIp, LanPort, InternetPort;
};

// The network mode as the network layer keeps it: "Local", "Group" (name, password) or
// "ConnPc" (domain or address, port).
struct TSettingNetworkMode {
  std::string SelectType = "Local";
  std::string SelectValue1, SelectValue2;
};

// The operations the settings window calls; the real one is in the widget layer.
class TSettingEngine {
 public:
  virtual ~TSettingEngine() = default;
  virtual TSettingPcRecord ReadPcInfo() = 0;
  virtual void SetPcItem(const TSettingPcRecord& Params) = 0;
  virtual core::TCloudSafeSettingInfo ReadCloudSafe() = 0;
  virtual void SetCloudSafe(const core::TCloudSafeSettingInfo& Info) = 0;
  virtual TSettingNetworkMode ReadNetworkMode() = 0;
  virtual void EnterLan() = 0;
  virtual void JoinAGroup(const std::string& GroupName, const std::string& Password) = 0;
  virtual void ConnToAPc(const std::string& Domain, const std::string& Port) = 0;
  virtual void RemoveGroup(const std::string& GroupName) = 0;
  virtual void RemoveConnToPc(const std::string& Domain, const std::string& Port) = 0;
  // The remembered password of a group; empty when unknown.
  virtual std::string ReadGroupPassword(const std::string& GroupName) = 0;
  virtual void RestartNetwork() = 0;
  virtual std::vector<std::string> ReadCloudPathList() = 0;
  virtual void AddCloudPath(const std::string& Path) = 0;
  virtual void RemoveCloudPath(const std::string& Path) = 0;
  virtual core::THintSettingInfo ReadHint() = 0;
  // Copies into the hint settings and gives the popup its seconds.
  virtual void SetHint(const core::THintSettingInfo& Info) = 0;
  virtual core::TApplicationSettingInfo ReadApplication() = 0;
  virtual void SetApplication(const core::TApplicationSettingInfo& Info) = 0;
  // Writes or deletes the run-at-start entry; false when that failed.
  virtual bool RunAppStartup(bool IsRun) = 0;
  // The second way of doing the same (no elevation here: the same step again).
  virtual bool AdminRunAppStartup(bool IsRun) = 0;
};

// The message of a failed check, the page to show and the control to focus (empty: none).
struct TSettingCheckFailure {
  std::string Message;
  TSettingPage Page = TSettingPage::kGenernal;
  std::string FocusControl;
};

namespace TCheckApplyClick {
inline constexpr char kPortMessage[] = "Port number is incorrect. Please Input a number between 1 and 65535";
// The checks in their order (computer, security, group, connect-to-computer); the first
// failure, or nothing when all pass. A security id shorter than the least length is
// refused unless it is |AppliedCloudIDNum|, the id in force.
std::optional<TSettingCheckFailure> get(const TSettingFormValues& Values, const std::string& AppliedCloudIDNum = {});
}  // namespace TCheckApplyClick

// The number of a port text; -1 when it is not a whole decimal number.
int32_t getPortNumber(const std::string& Text);

// Apply and the first apply at start-up. Changes Values where a step turns something back
// (the run-at-start switch that could not be written).
class TSetApplyHandle {
 public:
  TSetApplyHandle(TSettingFormValues& Values, TSettingEngine& Engine) : Values(Values), Engine(Engine) {}
  // The first apply: security, popups and application switches only; neither the network
  // nor the run-at-start entry is touched.
  void SetIsFirstApply(bool Value) { IsFirstApply = Value; }
  void Update();
  bool getIsRestartNetwork() const { return IsRestartNetwork; }

 private:
  void ComputerSettings();
  void SecuritySettings();
  void NetworkModeSettings();
  void SharePathSettings();
  void HintSettings();
  void ApplicationSettings();

  TSettingFormValues& Values;
  TSettingEngine& Engine;
  bool IsFirstApply = false;
  bool IsRestartNetwork = false;
};

// The applied settings as the controls show them again after Cancel: computer, security,
// popups and application switches. The network mode and the share list come back through
// queued faces (QueueCancelFaces).
void ReadCurrentSettings(TSettingFormValues& Values, TSettingEngine& Engine);
// Queues the mode selection face with the stored mode, a clear of the share list and an
// add face for every registered folder.
void QueueCancelFaces(TSettingEngine& Engine);

// Changes of the share list go through queued faces, so that they show on the next run of
// the UI change queue.
namespace SharePathChangeUtil {
void AddPath(const std::string& Path);
void RemovePath(const std::string& Path);
}  // namespace SharePathChangeUtil

}  // namespace stow::ui
