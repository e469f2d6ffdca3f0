/*
 * Assembles and posts two kinds of form, one for errors and one for usage. Each is sent on the
 * calling thread, and exceptions are swallowed there. The usage values come from hooks, which
 * share one mutex with the account name and are copied out before being called.
 */
#include "core/web_report.h"

#include <mutex>
#include <utility>

#include "core/computer_id.h"
#include "core/hosts.h"
#include "core/http_post.h"
#include "core/web_url.h"

namespace stow::core {
namespace {

std::mutex g_hooks_mu;
UsageReportHooks g_hooks;
std::string g_account = "Cloud_Client";

// An empty function and a throwing one both give the fallback, so one failing source costs a
// single field and not the whole report.
template <class T>
T Ask(const std::function<T()>& fn, T fallback) {
  if (!fn) return fallback;
  try {
    return fn();
  } catch (...) {
    return fallback;
  }
}

// Catches here so that a failed lookup leaves its field empty; the outer catch of the callers
// would drop the entire post.
std::string SafeComputerID() {
  try {
    return MyComputerID::get();
  } catch (...) {
    return {};
  }
}

std::string SafeComputerName() {
  try {
    return MyComputerName::get();
  } catch (...) {
    return {};
  }
}

}  // namespace

namespace MyWebDebug {

void AddItem(const std::string& ErrorType, const std::string& ErrorStr) {
  try {
    // Tested first, so that no identity is looked up when there is nowhere to send it.
    const std::string url = MyUrl::getDebug();
    if (url.empty()) return;
    HttpFormFields fields = {
        {"PcID", SafeComputerID()},
        {"PcName", SafeComputerName()},
        {"ErrorType", ErrorType},
        {"ErrorStr", ErrorStr},
    };
    HttpPostForm(url, fields, 5000, 10000);
  } catch (...) {
  }
}

}  // namespace MyWebDebug

namespace UsageReport {

void SetHooks(UsageReportHooks hooks) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  g_hooks = std::move(hooks);
}

void SetAccount(const std::string& Account) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  g_account = Account;
}

// Returns a copy, so a change takes effect only through SetHooks. Reading and setting lock
// separately, so layers that extend the hooks must do it one after another.
UsageReportHooks GetHooks() {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  return g_hooks;
}

void Send() {
  try {
    const std::string url = MyUrl::getAppRunMark();
    if (url.empty()) return;
    UsageReportHooks hooks;
    std::string account;
    {
      // Released before the hooks run: they may be slow, or call SetHooks or SetAccount, which
      // take this same non-recursive mutex.
      std::lock_guard<std::mutex> lock(g_hooks_mu);
      hooks = g_hooks;
      account = g_account;
    }
    std::string pc_id = hooks.PcID ? Ask<std::string>(hooks.PcID, "") : SafeComputerID();
    std::string pc_name = hooks.PcName ? Ask<std::string>(hooks.PcName, "") : SafeComputerName();
    HttpFormFields fields = {
        {"PcID", pc_id},
        {"PcName", pc_name},
        {"NetworkMode", Ask<std::string>(hooks.NetworkMode, "")},
        {"NetworkPc", std::to_string(Ask<int32_t>(hooks.NetworkPc, 0))},
        {"LocalBackup", std::to_string(Ask<int32_t>(hooks.LocalBackup, 0))},
        {"NetworkBackup", std::to_string(Ask<int32_t>(hooks.NetworkBackup, 0))},
        {"BackupAnalyze", Ask<std::string>(hooks.BackupAnalyze, "")},
        {"Account", account},
    };
    HttpPostForm(url, fields, 10000, 20000);
  } catch (...) {
  }
}

}  // namespace UsageReport

}  // namespace stow::core
