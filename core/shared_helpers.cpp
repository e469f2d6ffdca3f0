/*
 * Converts between stored values and their texts, judges and derives network addresses, and
 * deletes folder trees. Most functions work on their arguments alone; the ones for hardware codes,
 * LAN tests and broadcast addresses also have a variant that takes its input from this computer's
 * adapters or the settings and passes it to the plain rule. Builders and parsers of ids, display
 * names and counts come in pairs and must change together. Folder deletion is the one part that
 * changes anything outside the program, and it recurses through an overridable hook.
 */
#include "core/shared_helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>

#include "core/hosts.h"
#include "core/my_file_path.h"
#include "core/settings.h"
#include "platform/system.h"

namespace stow::core {
namespace {

std::string MacHex(const std::vector<uint8_t>& mac) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : mac) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Four dotted decimal octets.
bool ParseOctets(const std::string& s, int out[4]) {
  int n = 0;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string part = s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Testing n before the write below keeps a fifth part from going past the end of out; the
    // three-digit limit keeps v from overflowing.
    if (n == 4 || part.empty() || part.size() > 3) return false;
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out[n++] = v;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return n == 4;
}

// The result is at least 1 for every type, so callers can divide by it.
int32_t UnitMinutes(int32_t TimeType) {
  switch (TimeType) {
    case 1: return 60;
    case 2: return 1440;
    case 3: return 10080;
    case 4: return 43200;
    default: return 1;
  }
}

}  // namespace

namespace MyMacAddress {

std::string getHardCode(const std::vector<std::vector<uint8_t>>& Macs) {
  std::string out;
  for (const auto& mac : Macs) {
    if (mac.empty()) continue;
    // The test is on out rather than on a position, so skipped adapters leave no stray "-" at the
    // front or in the middle.
    if (!out.empty()) out += '-';
    out += MacHex(mac);
  }
  return out;
}

std::string getStr() {
  // The static makes the first call list the adapters and later calls reuse that text, even if
  // adapters have changed since. getFirstStr lists them anew on each call.
  static const std::string code = [] {
    std::vector<std::vector<uint8_t>> macs;
    for (const auto& a : platform::ListAdapters()) macs.push_back(a.mac);
    return getHardCode(macs);
  }();
  return code;
}

std::string getFirstStr() {
  for (const auto& a : platform::ListAdapters())
    if (!a.mac.empty()) return MacHex(a.mac);
  return {};
}

}  // namespace MyMacAddress

namespace TimeTypeUtil {

int32_t getMins(int32_t TimeType, int32_t TimeInt) {
  // The product needs 64 bits: 100000 months are 4,320,000,000 minutes, which the next line clamps
  // to INT32_MAX.
  int64_t mins = static_cast<int64_t>(TimeInt) * UnitMinutes(TimeType);
  if (mins > INT32_MAX) return INT32_MAX;
  if (mins < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(mins);
}

// The remainder is dropped: 90 minutes give type 1 and count 1. Zero and negative values stay in
// minutes.
void FindTimeInfo(int32_t Mins, int32_t& TimeType, int32_t& TimeInt) {
  if (Mins >= 43200) TimeType = 4;
  else if (Mins >= 10080) TimeType = 3;
  else if (Mins >= 1440) TimeType = 2;
  else if (Mins < 60) TimeType = 0;
  else TimeType = 1;
  TimeInt = Mins / UnitMinutes(TimeType);
}

std::string getTimeTypeStr(int32_t TimeType) {
  switch (TimeType) {
    case 1: return "Hours";
    case 2: return "Days";
    case 3: return "Weeks";
    case 4: return "Months";
    default: return "Minutes";
  }
}

std::string getTimeShow(int32_t TimeType, int32_t TimeValue) {
  return std::to_string(TimeValue) + " " + getTimeTypeStr(TimeType);
}

namespace {
// The tenth is cut, not rounded, and left out when 0. 119 minutes in hours give 119 / 60 = 1 and
// 59 * 10 / 60 = 9, so "1.9 Hours"; 62 minutes give "1 Hours".
std::string ShowInUnit(int64_t value, int64_t unit, const std::string& text) {
  std::string out = std::to_string(value / unit);
  int64_t tenth = (value % unit) * 10 / unit;
  if (tenth > 0) out += "." + std::to_string(tenth);
  return out + " " + text;
}
}  // namespace

std::string getMinShowStr(int32_t Mins) {
  int32_t type = 0, count = 0;
  FindTimeInfo(Mins, type, count);
  return ShowInUnit(Mins, UnitMinutes(type), getTimeTypeStr(type));
}

std::string getSecondShowStr(int64_t Seconds) {
  if (Seconds >= 86400) return ShowInUnit(Seconds, 86400, "Days");
  if (Seconds >= 3600) return ShowInUnit(Seconds, 3600, "Hours");
  if (Seconds >= 60) return ShowInUnit(Seconds, 60, "Minutes");
  return ShowInUnit(Seconds, 1, "Seconds");
}

}  // namespace TimeTypeUtil

namespace MyRegionUtil {

std::string getDecimalSeparator() { return "."; }

std::string ReadRemoteTimeStr(double Value) {
  char buf[64];
  // to_chars ignores the locale, so the separator is a point on every system. Fifteen digits also
  // hide binary rounding: 0.1 + 0.2 is written as 0.3.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::general, 15);
  return ec == std::errc() ? std::string(buf, p) : "0";
}

TDateTime ReadLocalTime(const std::string& Text) {
  std::string t = Text;
  for (char& c : t)
    if (c == ',') c = '.';
  size_t b = t.find_first_not_of(' ');
  size_t e = t.find_last_not_of(' ');
  if (b == std::string::npos) return DateTimeNow();
  t = t.substr(b, e - b + 1);
  double v = 0;
  const char* first = t.data();
  // from_chars takes a leading minus but no plus, so the plus is stepped over here.
  if (*first == '+') ++first;
  auto [p, ec] = std::from_chars(first, t.data() + t.size(), v);
  // The number must reach the end of the text: "41521,5" is read as 41521.5, but "12abc" gives the
  // current time instead of 12.
  if (ec != std::errc() || p != t.data() + t.size()) return DateTimeNow();
  return v;
}

}  // namespace MyRegionUtil

namespace NetworkDesItemUtil {

std::string getDesItemID(const std::string& PcID, const std::string& CloudPath) {
  return PcID + ":" + CloudPath;
}

std::string getPcID(const std::string& DesItemID) {
  // Splitting at the first colon lets the folder part hold colons of its own: "pc1:C:/data" splits
  // into "pc1" and "C:/data". The computer id therefore must not contain one.
  size_t colon = DesItemID.find(':');
  return colon == std::string::npos ? std::string() : DesItemID.substr(0, colon);
}

std::string getCloudPath(const std::string& DesItemID) {
  size_t colon = DesItemID.find(':');
  return colon == std::string::npos ? DesItemID : DesItemID.substr(colon + 1);
}

std::string getDesItemShowName(const std::string& DesItemID, const std::string& PcName) {
  return PcName + " ( " + getCloudPath(DesItemID) + " )";
}

}  // namespace NetworkDesItemUtil

namespace MyServerUtil {

std::string getShowName(const std::string& CloudName, const std::string& Ip) {
  return CloudName + " (" + Ip + ")";
}

// The last " (" separates: an address never holds one, a cloud name may.
std::string getCloudName(const std::string& ShowName) {
  size_t pos = ShowName.rfind(" (");
  std::string name = pos == std::string::npos ? std::string() : ShowName.substr(0, pos);
  // The default name also covers a text without " (", such as a bare address.
  return name.empty() ? "Rozov Ori" : name;
}

std::string getIp(const std::string& ShowName) {
  size_t pos = ShowName.rfind(" (");
  if (pos == std::string::npos) return ShowName;
  std::string rest = ShowName.substr(pos + 2);
  if (!rest.empty()) rest.pop_back();
  return rest;
}

}  // namespace MyServerUtil

namespace MyNetworkConnUtil {

bool getIsLanIp(const std::string& PcIp, const std::vector<std::string>& LocalIps) {
  if (LocalIps.empty()) return true;
  for (const auto& ip : LocalIps)
    if (MyParseHost::CheckIpLan(PcIp, ip)) return true;
  return false;
}

// When the own addresses can't be had because of an exception, the answer is the same as for an
// empty list: the peer counts as being on the LAN.
bool getIsLanIp(const std::string& PcIp) {
  try {
    return getIsLanIp(PcIp, MyIpList::get());
  } catch (const std::exception&) {
    return true;
  }
}

}  // namespace MyNetworkConnUtil

namespace MyBroadcastIpList {

std::string getBroadcastIp(const std::string& Ip, const std::string& Mask) {
  int ip[4], mask[4];
  if (!ParseOctets(Ip, ip) || !ParseOctets(Mask, mask)) return {};
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (i) out += '.';
    out += std::to_string((ip[i] | (~mask[i] & 0xFF)) & 0xFF);
  }
  return out;
}

std::vector<std::string> get() {
  if (!Settings().broadcast.empty()) return SettingList(Settings().broadcast);
  std::vector<std::string> out;
  bool ok = false;
  auto adapters = platform::ListAdapters(&ok);
  if (!ok) return out;
  for (const auto& a : adapters) {
    std::string b = getBroadcastIp(a.ipv4, a.mask);
    if (b.empty()) continue;  // no IPv4 address on this adapter
    // Two adapters in one subnet have the same broadcast address; the scan keeps the first and
    // preserves adapter order, which a set would not.
    bool seen = false;
    for (const auto& o : out) seen = seen || o == b;
    if (!seen) out.push_back(b);
  }
  return out;
}

}  // namespace MyBroadcastIpList

namespace MyCount {

std::string getCountStr(int64_t Count) {
  bool negative = Count < 0;
  // Negating as unsigned gives the right magnitude even for the smallest int64_t, whose positive
  // counterpart does not fit the signed type.
  uint64_t v = negative ? 0 - static_cast<uint64_t>(Count) : static_cast<uint64_t>(Count);
  std::string digits = std::to_string(v);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: "1234567" gets one
    // at i = 1 (6 left) and i = 4 (3 left). Testing i avoids a leading comma in "123".
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

// Commas are dropped wherever they stand, so "1,234" gives 1234. Trailing characters or a value
// beyond 64 bits give 0.
int64_t getCountInt(const std::string& Text) {
  std::string t;
  for (char c : Text)
    if (c != ',') t += c;
  int64_t v = 0;
  if (t.empty()) return 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() && p == t.data() + t.size() ? v : 0;
}

}  // namespace MyCount

// Values are names and texts of users and peers: in a hint or a request body they must stay text.
std::string MarkupEscape(const std::string& s) {
  // One pass over the input keeps the ampersand of an inserted reference from being escaped again.
  // Text that is already escaped would be escaped twice, so escape once, at the point of output.
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace MyHtmlHintShowStr {


// ShowType goes in unescaped, so only ShowValue may carry text from users or peers.
std::string getHintRow(const std::string& ShowType, const std::string& ShowValue) {
  return "<font color=\"#3568BB\"><b> " + ShowType + " </b></font>: " + MarkupEscape(ShowValue);
}

std::string getHintRowNext(const std::string& ShowType, const std::string& ShowValue) {
  return getHintRow(ShowType, ShowValue) + "<br />";
}

std::string getStrListHint(const std::vector<std::string>& List) {
  std::string out;
  for (size_t i = 0; i < List.size(); ++i) {
    if (i) out += "<br />";
    out += MarkupEscape(List[i]);
  }
  return out;
}

}  // namespace MyHtmlHintShowStr

namespace MyBoolean {

std::string getBooleanStr(bool b) { return b ? "Yes" : "No"; }

}  // namespace MyBoolean

namespace MyEmail {

bool IsVaildEmailAddr(const std::string& Text) {
  if (Text.empty()) return false;
  size_t at = Text.find('@');
  if (at != std::string::npos && Text.find('@', at + 1) != std::string::npos) return false;
  if (Text.front() == '@' || Text.back() == '@') return false;
  std::string domain = at == std::string::npos ? Text : Text.substr(at + 1);
  if (domain.size() < 3) return false;
  size_t dot = domain.find('.');
  return dot != std::string::npos && dot != 0 && dot != domain.size() - 1;
}

}  // namespace MyEmail

TFolderDeleteHandle::TFolderDeleteHandle(std::string FolderPath)
    : FolderPath(std::move(FolderPath)) {}

// Empties the folder level by level, then removes it. Failures on single entries are not reported:
// rmdir refuses a folder that still holds something, so a failed or stopped run leaves it in
// place.
void TFolderDeleteHandle::Update() {
  struct stat st;
  if (FolderPath.empty() || ::lstat(FolderPath.c_str(), &st) != 0) return;
  if (S_ISLNK(st.st_mode)) {
    ::unlink(FolderPath.c_str());  // the link goes, never what it points at
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;
  // O_NOFOLLOW: if the folder was swapped for a link since the lstat, open fails.
  int fd = ::open(FolderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // On success the stream owns fd and closedir closes it, so fd is closed by hand only when this
  // call fails.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  // All names are gathered before the first deletion, so that removing entries does not disturb
  // the directory walk.
  std::vector<std::string> names;
  while (auto* e = ::readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  // The join below adds no separator, so this base has to end in one.
  std::string base = MyFilePath::getPath(FolderPath);
  for (const auto& n : names) {
    if (!CheckNextDelete()) break;
    struct stat est;
    // Without following links, a link to a folder counts as a plain entry and is unlinked instead
    // of being descended into. An entry that has vanished meanwhile is skipped.
    if (::fstatat(fd, n.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(est.st_mode))
      DeleteChildFolder(base + n);
    else
      ::unlinkat(fd, n.c_str(), 0);
  }
  ::closedir(dir);
  ::rmdir(FolderPath.c_str());
}

// The child is a plain TFolderDeleteHandle, so a subclass that wants its CheckNextDelete asked in
// deeper levels must override this and create its own type.
void TFolderDeleteHandle::DeleteChildFolder(const std::string& ChildPath) {
  TFolderDeleteHandle child(ChildPath);
  child.Update();
}

bool TFolderDeleteHandle::CheckNextDelete() { return true; }

// 0x20AC takes the three-byte branch and becomes E2 82 AC. The value is not checked, so callers
// must join surrogate pairs first and stay within 0x10FFFF.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace stow::core
