/*
 * Checks what was typed into the login and signup forms, splits a server address, and moves the
 * chosen server and the typed-in addresses to and from one ini section. ReadLoginSection and
 * WriteLoginSection build the same key names, so a change to one needs the same change in the
 * other. Stored addresses go back through TLoginIpList::Add on reading, which drops empty and
 * repeated ones even if the file was edited by hand.
 */
#include "faces/login_input.h"

#include <algorithm>

#include "core/ini_file.h"

namespace stow::ui {
namespace {
// Prefix of each key in the section, giving "tbtnLoginIP", "tbtnLoginCount", "tbtnLogin0" and so
// on. With another prefix, values already saved would no longer be found and the defaults would be
// used.
constexpr char kButton[] = "tbtnLogin";
}

THostPort SplitServerAddress(const std::string& Address, const std::string& DefaultPort) {
  const size_t colon = Address.find(':');
  // The second search rules out text with several colons: "host:80" gives "host" and "80", while
  // "::1" comes back whole with the default port. "host:" gives an empty port, not the default
  // one.
  if (colon != std::string::npos && Address.find(':', colon + 1) == std::string::npos)
    return {Address.substr(0, colon), Address.substr(colon + 1)};
  return {Address, DefaultPort};
}

std::string LoginInputWarning(const std::string& Account, const std::string& Password) {
  if (Account.empty()) return "Please input Account Name";
  if (Password.empty()) return "Please input Account Password";
  return "";
}

std::string SignupInputWarning(const std::string& Account, const std::string& Password,
                               const std::string& RetypePassword) {
  // The field checks run first, so a mismatch is reported only once account and password are both
  // filled in.
  std::string warning = LoginInputWarning(Account, Password);
  if (warning.empty() && Password != RetypePassword) warning = "Password and Retype Password are not matched";
  return warning;
}

bool TLoginIpList::Add(const std::string& Ip) {
  if (Ip.empty() || std::find(items_.begin(), items_.end(), Ip) != items_.end()) return false;
  items_.push_back(Ip);
  return true;
}

TLoginSection ReadLoginSection(const core::TIniFile& Ini, const std::string& DefaultCloudName,
                               const std::string& DefaultIp) {
  TLoginSection s;
  const std::string key = kButton;
  s.CloudName = Ini.ReadString(kLoginSection, key + "CloudName", DefaultCloudName);
  s.Ip = Ini.ReadString(kLoginSection, key + "IP", DefaultIp);
  TLoginIpList list;
  // A count larger than the section could hold is the file's fault, not a reason to loop.
  const int32_t count = std::min<int32_t>(Ini.ReadInteger(kLoginSection, key + "Count", 0),
                                          static_cast<int32_t>(Ini.ReadSection(kLoginSection).size()));
  // A missing numbered key reads as "" and Add refuses it, so gaps close up. A zero or negative
  // count skips the loop.
  for (int32_t i = 0; i < count; ++i) list.Add(Ini.ReadString(kLoginSection, key + std::to_string(i), ""));
  s.IpList = list.Items();
  return s;
}

void WriteLoginSection(core::TIniFile& Ini, const TLoginSection& Section) {
  const std::string key = kButton;
  Ini.WriteString(kLoginSection, key + "CloudName", Section.CloudName);
  Ini.WriteString(kLoginSection, key + "IP", Section.Ip);
  // The reader stops at this count, so numbered keys left over from a longer list are ignored.
  Ini.WriteInteger(kLoginSection, key + "Count", static_cast<int32_t>(Section.IpList.size()));
  for (size_t i = 0; i < Section.IpList.size(); ++i)
    Ini.WriteString(kLoginSection, key + std::to_string(i), Section.IpList[i]);
}

}  // namespace stow::ui
