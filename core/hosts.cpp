/*
 * Answers questions about this computer's network identity and hands files, folders and web
 * addresses to the desktop. The address and port checks rest on one strict decimal parser and one
 * splitter at dots. The address list prefers the configured setting to the adapters, and the
 * single-address getter relies on that list holding at least one entry. The opening functions keep
 * a leading "-" away from the handler: paths are made absolute first, URLs that begin with it are
 * refused.
 */
#include "core/hosts.h"

#include <sys/stat.h>

#include <charconv>
#include <filesystem>

#include "core/my_file_path.h"
#include "core/settings.h"
#include "platform/system.h"

namespace stow::core {
namespace {

bool ParseDecimal(const std::string& s, int64_t* out) {
  // Eighteen digits fit in int64_t, so the conversion below cannot overflow and its result needs
  // no check. On false, *out keeps its old value.
  if (s.empty() || s.size() > 18) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  std::from_chars(s.data(), s.data() + s.size(), *out);
  return true;
}

std::vector<std::string> SplitDots(const std::string& s) {
  // Starting with one part keeps empty parts visible: "" gives one empty part and "1..2" gives
  // three, the middle one empty, which ParseDecimal then refuses.
  std::vector<std::string> parts(1);
  for (char c : s) {
    if (c == '.')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

// The handler reads its argument as an option when it starts with "-"; an absolute path
// never does.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return ec ? std::string() : abs.string();
}

}  // namespace

namespace MyComputerName {

std::string get() {
  const std::string& name = Settings().pc_name;
  return name.empty() ? platform::HostName() : name;
}

}  // namespace MyComputerName

namespace MyParseHost {

bool IsIpStr(const std::string& Str) {
  auto parts = SplitDots(Str);
  if (parts.size() != 4) return false;
  for (const auto& p : parts) {
    int64_t n = 0;
    if (!ParseDecimal(p, &n) || n > 255) return false;
  }
  return true;
}

bool IsPortStr(const std::string& Text) {
  int64_t n = 0;
  return ParseDecimal(Text, &n) && n >= 1 && n <= 65535;
}

bool HostToIP(const std::string& Name, std::string& Ip) {
  auto ips = platform::ResolveIPv4(Name);
  // On failure Ip is left as the caller had it.
  if (ips.empty()) return false;
  Ip = ips.front();
  return true;
}

std::string getIpStr(const std::string& Domain) { return IsIpStr(Domain) ? Domain : ""; }

bool CheckIpLan(const std::string& Ip1, const std::string& Ip2) {
  return Ip1.substr(0, Ip1.find('.')) == Ip2.substr(0, Ip2.find('.'));
}

}  // namespace MyParseHost

namespace MyIpList {

std::vector<std::string> OrderIpList(std::vector<std::string> Ips) {
  if (Ips.empty()) return {"127.0.0.1"};
  auto move_first = [&](const char* text) {
    for (size_t i = 1; i < Ips.size(); ++i) {
      if (Ips[i].find(text) != std::string::npos) {
        std::string ip = Ips[i];
        Ips.erase(Ips.begin() + static_cast<std::ptrdiff_t>(i));
        Ips.insert(Ips.begin(), ip);
        return;
      }
    }
  };
  move_first("192.168.");
  move_first("192.168.1");
  return Ips;
}

std::vector<std::string> get() {
  if (!Settings().local_ip.empty()) {
    auto list = SettingList(Settings().local_ip);
    if (!list.empty()) return list;
  }
  std::vector<std::string> ips;
  for (const auto& a : platform::ListAdapters())
    if (!a.ipv4.empty()) ips.push_back(a.ipv4);
  return OrderIpList(std::move(ips));
}

}  // namespace MyIpList

namespace MyIp {

std::string get() { return MyIpList::get().front(); }

}  // namespace MyIp

namespace MyUpnpUtil {

std::string getUpnpPort(const std::string& LanIp, int32_t Base) {
  auto parts = SplitDots(LanIp);
  int64_t n = 0;
  // The first three parts are not checked and parts after the fourth are ignored; only the fourth
  // enters the sum.
  if (parts.size() < 4 || !ParseDecimal(parts[3], &n)) return {};
  return std::to_string(n + Base);
}

}  // namespace MyUpnpUtil

namespace MyNetworkConnUtil {

bool getExistLan() {
  if (!Settings().local_ip.empty()) return true;
  for (const auto& a : platform::ListAdapters())
    if (!a.ipv4.empty()) return true;
  return false;
}

}  // namespace MyNetworkConnUtil

namespace MyAppRun {

int32_t getAppCount() {
  std::string exe = platform::ExecutablePath();
  if (exe.empty()) return 0;
  return platform::CountProcessesNamed(MyFileInfo::getFileName(exe));
}

}  // namespace MyAppRun

namespace MyInternetExplorer {

void OpenWeb(const std::string& Url) {
  if (Url.empty() || Url[0] == '-') return;
  platform::OpenWithDefaultHandler(Url);
}

}  // namespace MyInternetExplorer

namespace MyExplore {

void OpenFile(const std::string& FilePath) {
  struct stat st;
  // stat follows symbolic links, so a link to a folder counts as a folder and a dangling link as
  // missing.
  if (FilePath.empty() || ::stat(FilePath.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  std::string abs = Absolute(FilePath);
  if (!abs.empty()) platform::OpenWithDefaultHandler(abs);
}

void OpenFolder(const std::string& FilePath) {
  struct stat st;
  if (FilePath.empty() || ::stat(FilePath.c_str(), &st) != 0) return;
  // This must come before the cut below: a bare "a.txt" names no folder until it is absolute.
  std::string abs = Absolute(FilePath);
  if (abs.empty()) return;
  // No file manager call selects a file portably: open the folder that holds it.
  if (!S_ISDIR(st.st_mode)) abs = MyString::CutLastFolder(abs);
  platform::OpenWithDefaultHandler(abs);
}

}  // namespace MyExplore

std::string getHexStr(const uint8_t* Bytes, size_t Count) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < Count; ++i) {
    if (i) out += '-';
    out += kHex[Bytes[i] >> 4];
    out += kHex[Bytes[i] & 15];
  }
  return out;
}

}  // namespace stow::core
