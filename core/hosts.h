#pragma once
// This computer's name and addresses, checks of address and port texts, the default
// Internet port, the count of running copies, and opening files, folders and web pages
// with the desktop's default handler (never through a shell).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace stow::core {

namespace MyComputerName {
// Settings().pc_name when set, else the host name; empty when neither is known.
std::string get();
}  // namespace MyComputerName

// Address texts are dotted IPv4.
namespace MyParseHost {
// Only digits and exactly three "."; four parts, each 0..255 ("01.002.3.4" passes).
bool IsIpStr(const std::string& Str);
// A decimal number from 1 to 65535.
bool IsPortStr(const std::string& Text);
// Resolves Name; on success Ip is its first IPv4 address.
bool HostToIP(const std::string& Name, std::string& Ip);
// Domain when it is an address text, else empty.
std::string getIpStr(const std::string& Domain);
// The texts before the first "." are equal.
bool CheckIpLan(const std::string& Ip1, const std::string& Ip2);
}  // namespace MyParseHost

namespace MyIpList {
// This computer's IPv4 addresses, never empty: Settings().local_ip (comma-separated) when
// set; otherwise the adapters' addresses ordered by OrderIpList; "127.0.0.1" when none.
std::vector<std::string> get();
// From the second entry on, the first holding "192.168." moves to the front; then,
// again from the second on, the first holding "192.168.1". Empty becomes "127.0.0.1".
std::vector<std::string> OrderIpList(std::vector<std::string> Ips);
}  // namespace MyIpList

namespace MyIp {
std::string get();
}  // namespace MyIp

namespace MyUpnpUtil {
inline constexpr int32_t kClientPortBase = 17170;
// The fourth number of the address plus Base ("192.168.1.20" gives "17190"); empty when
// the text has fewer than four parts or the fourth is not a number.
std::string getUpnpPort(const std::string& LanIp, int32_t Base = kClientPortBase);
}  // namespace MyUpnpUtil

namespace MyNetworkConnUtil {
// True when Settings().local_ip is set or an adapter has an IPv4 address.
bool getExistLan();
}  // namespace MyNetworkConnUtil

namespace MyAppRun {
// Running processes whose executable file name equals this program's, this one included.
int32_t getAppCount();
}  // namespace MyAppRun

namespace MyInternetExplorer {
// Hands the URL to the default browser; failures are ignored.
void OpenWeb(const std::string& Url);
}  // namespace MyInternetExplorer

namespace MyExplore {
// Opens an existing file with its associated program; nothing when missing.
void OpenFile(const std::string& FilePath);
// For a file: opens the folder holding it; for a folder: opens it; nothing when missing.
void OpenFolder(const std::string& FilePath);
}  // namespace MyExplore

// Each byte as two upper-case hex digits, joined by "-" ("00-1A-2B").
std::string getHexStr(const uint8_t* Bytes, size_t Count);

}  // namespace stow::core
