#pragma once
// Small rules that must be the same wherever they are used: the hardware code, schedule
// time types, region-neutral number texts, network destination ids, server display
// names, LAN tests, count texts, hint rows, special folders and folder-tree deletion.
#include <cstdint>
#include <string>
#include <vector>

#include "core/date_time.h"

namespace stow::core {

// The hardware code: each adapter's physical address as upper-case hex without
// separators, adapters joined by "-" in system order. Computed once per run.
namespace MyMacAddress {
std::string getStr();
// The first adapter's address only.
std::string getFirstStr();
// The rule itself, on a given list of addresses (adapters without one are skipped).
std::string getHardCode(const std::vector<std::vector<uint8_t>>& Macs);
}  // namespace MyMacAddress

// Schedule time types: 0 minutes, 1 hours, 2 days, 3 weeks, 4 months (30 days); any
// other type counts as minutes.
namespace TimeTypeUtil {
int32_t getMins(int32_t TimeType, int32_t TimeInt);
// The largest unit that fits and the whole count of it.
void FindTimeInfo(int32_t Mins, int32_t& TimeType, int32_t& TimeInt);
std::string getTimeTypeStr(int32_t TimeType);
// "2 Days".
std::string getTimeShow(int32_t TimeType, int32_t TimeValue);
// "1.5 Hours", "1 Hours", "30 Minutes".
std::string getMinShowStr(int32_t Mins);
// The same in days, hours, minutes and seconds.
std::string getSecondShowStr(int64_t Seconds);
}  // namespace TimeTypeUtil

// Numbers and date-times on the wire always use "."; readers accept "," too.
namespace MyRegionUtil {
// Always ".": the program's texts do not follow the locale.
std::string getDecimalSeparator();
// Up to 15 significant digits, "." as separator ("41521.5").
std::string ReadRemoteTimeStr(double Value);
// The number in Text; the current date-time when it is not one.
TDateTime ReadLocalTime(const std::string& Text);
}  // namespace MyRegionUtil

// Network destination ids: "<computer id>:<storage folder>".
namespace NetworkDesItemUtil {
std::string getDesItemID(const std::string& PcID, const std::string& CloudPath);
// Before the first ":"; empty when there is none.
std::string getPcID(const std::string& DesItemID);
// After the first ":"; the whole text when there is none.
std::string getCloudPath(const std::string& DesItemID);
// "PcName ( cloud path )".
std::string getDesItemShowName(const std::string& DesItemID, const std::string& PcName);
}  // namespace NetworkDesItemUtil

// Server display names: "CloudName (Ip)".
namespace MyServerUtil {
std::string getShowName(const std::string& CloudName, const std::string& Ip);
// Before the last " ("; "Rozov Ori" when that is empty.
std::string getCloudName(const std::string& ShowName);
// Between the last " (" and the closing character; the whole text without " (".
std::string getIp(const std::string& ShowName);
}  // namespace MyServerUtil

namespace MyNetworkConnUtil {
// Same first number as one of this computer's addresses (MyIpList::get).
bool getIsLanIp(const std::string& PcIp);
// The rule on a given list: true also for an empty list.
bool getIsLanIp(const std::string& PcIp, const std::vector<std::string>& LocalIps);
}  // namespace MyNetworkConnUtil

namespace MyBroadcastIpList {
// Settings().broadcast (comma-separated) when set; otherwise the directed broadcast
// address of each adapter's first IPv4 address, each once, in adapter order.
std::vector<std::string> get();
// Each octet of Ip OR the inverted octet of Mask; empty unless both have four numbers.
std::string getBroadcastIp(const std::string& Ip, const std::string& Mask);
}  // namespace MyBroadcastIpList

namespace MyCount {
// "1,234,567".
std::string getCountStr(int64_t Count);
// The text without "," as a number; 0 when it is not one.
int64_t getCountInt(const std::string& Text);
}  // namespace MyCount

// |s| with the characters that mean markup in XML and HTML written as references.
std::string MarkupEscape(const std::string& s);

// Rows of the formatted hints (rich text): values and list entries are escaped, so a name
// holding "<" or "&" shows as written.
namespace MyHtmlHintShowStr {
std::string getHintRow(const std::string& ShowType, const std::string& ShowValue);
std::string getHintRowNext(const std::string& ShowType, const std::string& ShowValue);
std::string getStrListHint(const std::vector<std::string>& List);
}  // namespace MyHtmlHintShowStr

namespace MyBoolean {
// "Yes" or "No".
std::string getBooleanStr(bool b);
}  // namespace MyBoolean

namespace MyEmail {
bool IsVaildEmailAddr(const std::string& Text);
}  // namespace MyEmail

// Deletes a folder tree. Symbolic links are removed as entries; their targets are never
// touched. A folder that cannot be emptied stays in place. Subclasses may override the
// two hooks (e.g. to stop early or report progress).
class TFolderDeleteHandle {
 public:
  explicit TFolderDeleteHandle(std::string FolderPath);
  virtual ~TFolderDeleteHandle() = default;
  TFolderDeleteHandle(const TFolderDeleteHandle&) = delete;
  TFolderDeleteHandle& operator=(const TFolderDeleteHandle&) = delete;

  void Update();

 protected:
  // Deletes one sub-folder; the base class uses a new TFolderDeleteHandle.
  virtual void DeleteChildFolder(const std::string& ChildPath);
  // Whether to go on with the next entry; the base class always says yes.
  virtual bool CheckNextDelete();

  std::string FolderPath;
};

// Appends |code_point| to |out| in UTF-8 (the readers of UTF-16 and code-page text).
void AppendUtf8(std::string& out, uint32_t code_point);

}  // namespace stow::core
