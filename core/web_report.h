#pragma once
// Error reports and the once-per-run usage report, posted as HTML forms to the maker's web
// service. With an empty web root (Settings().web_root) nothing is sent. Neither ever
// fails its caller: an unreachable service costs at most the time-outs below.
#include <cstdint>
#include <functional>
#include <string>

namespace stow::core {

namespace MyWebDebug {
// Posts "PcID", "PcName", "ErrorType", "ErrorStr" to MyUrl::getDebug and returns when the
// post has finished or failed (connect 5 s, whole post 10 s). Runs on the caller's thread.
void AddItem(const std::string& ErrorType, const std::string& ErrorStr);
}  // namespace MyWebDebug

// Where the usage report takes the values that belong to other subsystems. An empty
// function gives the default: empty text or 0 (PcID and PcName: MyComputerID::get and
// MyComputerName::get). Set once at start-up, before the report's timer job runs.
struct UsageReportHooks {
  std::function<std::string()> PcID;
  std::function<std::string()> PcName;
  std::function<std::string()> NetworkMode;    // the selected network mode type
  std::function<int32_t()> NetworkPc;          // number of known computers
  std::function<int32_t()> LocalBackup;        // backup items on local destinations
  std::function<int32_t()> NetworkBackup;      // backup items on network destinations
  std::function<std::string()> BackupAnalyze;  // the analysis text read at start
};

namespace UsageReport {
void SetHooks(UsageReportHooks hooks);
// The hooks in force, so that each layer can add its own fields.
UsageReportHooks GetHooks();
// The program's "Account" value: "Cloud_Client" unless the server program set its own.
void SetAccount(const std::string& Account);
// Posts "PcID", "PcName", "NetworkMode", "NetworkPc", "LocalBackup", "NetworkBackup",
// "BackupAnalyze", "Account" (see SetAccount), in that order, to MyUrl::getAppRunMark
// (connect 10 s, whole post 20 s). A hook that throws gives its default.
void Send();
}  // namespace UsageReport

}  // namespace stow::core
