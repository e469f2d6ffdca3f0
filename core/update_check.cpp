/*
 * Fetches a text description, takes a version from it and compares that with the program's own,
 * number by number rather than as text. TUpdateCheckThread does this once on its own thread, and
 * its termination flag doubles as the stop signal of the fetch.
 */
#include "core/update_check.h"

#include <sstream>
#include <utility>
#include <vector>

#include "core/http_post.h"
#include "core/web_url.h"

namespace stow::core {

const char kProgramVersion[] = "1.0.0";

namespace {
std::vector<long> Parts(const std::string& v) {
  std::vector<long> out;
  std::stringstream ss(v);
  std::string part;
  while (std::getline(ss, part, '.')) {
    char* end = nullptr;
    // Leading digits count, so "3beta" gives 3; a part without any gives 0 but keeps its place.
    long n = std::strtol(part.c_str(), &end, 10);
    out.push_back(end && end != part.c_str() ? n : 0);
  }
  return out;
}
}  // namespace

std::string ParseUpdateVersion(const std::string& description) {
  std::stringstream ss(description);
  std::string line;
  while (std::getline(ss, line)) {
    // Removes the carriage return that CRLF text leaves behind, which would otherwise end up in
    // the version.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Version=", 0) == 0) return line.substr(8);
  }
  return {};
}

bool IsLaterVersion(const std::string& a, const std::string& b) {
  std::vector<long> pa = Parts(a), pb = Parts(b);
  // Padding makes "1.2" equal to "1.2.0", so neither is later; "1.10" beats "1.9" because 10 > 9.
  size_t n = std::max(pa.size(), pb.size());
  pa.resize(n, 0);
  pb.resize(n, 0);
  return pa > pb;
}

UpdateCheckResult CheckForUpdate(const std::function<bool()>& stop) {
  UpdateCheckResult result;
  std::string url = MyProductUrl::AppUpgrade();
  if (url.empty()) return result;
  HttpPostResult reply = HttpGet(url, 5000, 10000, stop);
  if (!reply.ok) return result;
  result.version = ParseUpdateVersion(reply.body);
  result.checked = !result.version.empty();
  result.newer = !result.version.empty() && IsLaterVersion(result.version, kProgramVersion);
  return result;
}

TUpdateCheckThread::TUpdateCheckThread(std::function<void(const UpdateCheckResult&)> OnResult)
    : TDebugThread("TUpdateCheckThread"), OnResult(std::move(OnResult)) {}

TUpdateCheckThread::~TUpdateCheckThread() { StopAndWait(); }

void TUpdateCheckThread::Execute() {
  try {
    DebugLock()->Debug("CheckForUpdate");
    UpdateCheckResult result = CheckForUpdate([this] { return Terminated(); });
    // Checked again because a fetch cut short yields an unchecked result that nobody should be
    // told about.
    if (!Terminated() && OnResult) OnResult(result);
  } catch (...) {
  }
}

}  // namespace stow::core
