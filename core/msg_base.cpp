#include "core/msg_base.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "core/list_name.h"
#include "core/my_file_path.h"
#include "core/shared_helpers.h"

namespace stow::core {
namespace {

using Kind = PropertyList::Kind;
using Json = nlohmann::ordered_json;

// A peer's JSON text is bounded before it is parsed.
constexpr size_t kMaxJsonText = 16u * 1024 * 1024;

// The member beside a text member that is not valid UTF-8, holding its exact bytes.
constexpr char kBytesSuffix[] = "Bytes";

// Text with its bytes that are not UTF-8 replaced, as the writer's dump replaces them.
std::string Replaced(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Whether every "<name>Bytes" member of |json| (and of the objects within) stands beside its
// plain member, holds bytes that are not UTF-8, and agrees with it. Any other form could be
// read one way by one reader and another way by the next.
bool IsOneForm(const Json& json) {
  if (json.is_array()) {
    for (const Json& item : json)
      if (!IsOneForm(item)) return false;
    return true;
  }
  if (!json.is_object()) return true;
  constexpr size_t suffix = sizeof kBytesSuffix - 1;
  for (auto it = json.begin(); it != json.end(); ++it) {
    const std::string& name = it.key();
    if (!IsOneForm(it.value())) return false;
    if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kBytesSuffix) != 0) continue;
    auto plain = json.find(name.substr(0, name.size() - suffix));
    if (plain == json.end() || !plain->is_string() || !it->is_string()) return false;
    const std::string bytes = ListNameUtil::FromUtf8Form(it->get<std::string>());
    if (ListNameUtil::IsUtf8(bytes) || Replaced(bytes) != Json(plain->get<std::string>()).dump()) return false;
  }
  return true;
}

std::optional<Json> ParseObject(const std::string& text) {
  if (text.size() > kMaxJsonText) return std::nullopt;
  Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object() || !IsOneForm(json)) return std::nullopt;
  return json;
}

std::optional<int64_t> TextToInt(const std::string& text, int64_t lo, int64_t hi) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  int64_t value = 0;
  auto r = std::from_chars(begin, end, value, 10);
  if (r.ec != std::errc() || r.ptr != end || value < lo || value > hi) return std::nullopt;
  return value;
}

bool SameWord(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return i == a.size() && b[i] == 0;
}

// A member as text: strings as they are, numbers from a lenient peer as their JSON text,
// "" when missing. Any other kind of value is malformed: nullopt.
std::optional<std::string> MemberText(const Json& json, const std::string& name) {
  auto it = json.find(name);
  if (it == json.end()) return std::string();
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return std::nullopt;
}

void FillObject(TPublished& obj, const Json& json);

void ReadProperty(const PropertyList::Property& p, const Json& json) {
  if (p.kind == Kind::kObject) {
    TPublished* sub = p.object();
    auto it = json.find(p.name);
    if (sub && it != json.end() && it->is_object()) FillObject(*sub, *it);
    return;
  }
  std::optional<std::string> member = MemberText(json, p.name);
  if (!member) return;
  std::string text = member->empty() ? JsonUtil::getDefaultValue(p.kind) : *member;
  switch (p.kind) {
    case Kind::kText: {
      // The form was checked with the whole object: a "Bytes" member here is the plain one's.
      auto bytes = json.find(p.name + kBytesSuffix);
      *static_cast<std::string*>(p.field) =
          bytes != json.end() && bytes->is_string() ? ListNameUtil::FromUtf8Form(bytes->get<std::string>()) : text;
      break;
    }
    case Kind::kInt32:
      if (auto v = TextToInt(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()))
        *static_cast<int32_t*>(p.field) = static_cast<int32_t>(*v);
      break;
    case Kind::kInt64:
      if (auto v = TextToInt(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()))
        *static_cast<int64_t*>(p.field) = *v;
      break;
    case Kind::kBool:
      if (SameWord(text, "True")) {
        *static_cast<bool*>(p.field) = true;
      } else if (SameWord(text, "False")) {
        *static_cast<bool*>(p.field) = false;
      }
      break;
    case Kind::kDateTime: {
      TDateTime v = MyRegionUtil::ReadLocalTime(text);
      // "inf" or "nan" from a peer would break every later time sum.
      *static_cast<TDateTime*>(p.field) = std::isfinite(v) ? v : DateTimeNow();
      break;
    }
    case Kind::kObject:
      break;
  }
}

void FillObject(TPublished& obj, const Json& json) {
  PropertyList props;
  obj.DescribeProperties(props);
  for (const auto& p : props.Items()) {
    try {
      ReadProperty(p, json);
    } catch (const std::exception&) {
      // A bad member leaves only its own field unchanged.
    }
  }
}

}  // namespace

namespace JsonUtil {

std::optional<nlohmann::ordered_json> ReadObject(const std::string& text) { return ParseObject(text); }

std::string getDefaultValue(PropertyList::Kind kind) {
  switch (kind) {
    case Kind::kInt32:
    case Kind::kInt64:
    case Kind::kDateTime:
      return "0";
    default:
      return {};
  }
}

nlohmann::ordered_json getJsonObj(const TPublished& obj) {
  PropertyList props;
  // Describing only hands out references; nothing is written through them here.
  const_cast<TPublished&>(obj).DescribeProperties(props);
  Json json = Json::object();
  for (const auto& p : props.Items()) {
    switch (p.kind) {
      case Kind::kText: {
        const std::string& text = *static_cast<const std::string*>(p.field);
        json[p.name] = text;
        if (!ListNameUtil::IsUtf8(text)) json[p.name + kBytesSuffix] = ListNameUtil::ToUtf8Form(text);
        break;
      }
      case Kind::kInt32:
        json[p.name] = std::to_string(*static_cast<const int32_t*>(p.field));
        break;
      case Kind::kInt64:
        json[p.name] = std::to_string(*static_cast<const int64_t*>(p.field));
        break;
      case Kind::kBool:
        json[p.name] = *static_cast<const bool*>(p.field) ? "True" : "False";
        break;
      case Kind::kDateTime:
        json[p.name] = MyRegionUtil::ReadRemoteTimeStr(*static_cast<const TDateTime*>(p.field));
        break;
      case Kind::kObject: {
        const TPublished* sub = p.object();
        json[p.name] = sub ? getJsonObj(*sub) : Json::object();
        break;
      }
    }
  }
  return json;
}

std::string getJsonStr(const TPublished& obj) {
  // Text that is not valid UTF-8 cannot be carried by JSON: it is replaced rather than
  // failing the whole message, its exact bytes going beside it.
  return getJsonObj(obj).dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool SetJsonObj(TPublished& obj, const nlohmann::ordered_json& json) {
  if (!json.is_object() || !IsOneForm(json)) return false;
  FillObject(obj, json);
  return true;
}

bool SetJsobStr(TPublished& obj, const std::string& text) {
  auto json = ParseObject(text);
  if (!json) return false;
  FillObject(obj, *json);
  return true;
}

}  // namespace JsonUtil

std::string TMsgBase::getMsgStr() const { return JsonUtil::getJsonStr(*this); }

std::string TMsgBase::getMsg() const { return MsgUtil::getMsg(getMsgType(), getMsgStr()); }

bool TMsgBase::SetMsgStr(const std::string& MsgStr) {
  // Parsed first, so that malformed text leaves the sub-objects as they were too.
  auto json = ParseObject(MsgStr);
  if (!json) return false;
  DestoryObjList.clear();
  CreateSubObjects();
  FillObject(*this, *json);
  return true;
}

bool TMsgBase::SetMsg(const std::string& Msg) {
  TMsgInfo info;
  return info.SetMsg(Msg) && SetMsgStr(info.MsgStr);
}

void TMsgInfo::DescribeProperties(PropertyList& props) {
  props.Text("MsgType", MsgType);
  props.Text("MsgStr", MsgStr);
}

std::string TMsgInfo::getMsg() const { return JsonUtil::getJsonStr(*this); }

bool TMsgInfo::SetMsg(const std::string& Msg) { return JsonUtil::SetJsobStr(*this, Msg); }

bool TMsgFactory::CheckType() const {
  return !FactoryType.empty() && MsgType.find(FactoryType) != std::string::npos;
}

bool TMsgFactoryList::DispatchMsg(const std::string& Msg) {
  TMsgInfo info;
  info.SetMsg(Msg);
  for (const auto& factory : items_) {
    factory->SetMsg(info.MsgType);
    if (!factory->CheckType()) continue;
    // A notice whose text was refused is not run on defaults.
    if (std::unique_ptr<TMsgBase> msg = factory->get(); msg && msg->SetMsgStr(info.MsgStr)) msg->Update();
    return true;
  }
  return false;
}

namespace MsgUtil {

std::string getMsg(const std::string& MsgType, const std::string& MsgStr) {
  TMsgInfo info;
  info.SetMsgInfo(MsgType, MsgStr);
  return info.getMsg();
}

std::string getMsgStr(const std::string& Msg) {
  TMsgInfo info;
  info.SetMsg(Msg);
  return info.MsgStr;
}

std::string AddMsg(const std::string& MsgListStr, const std::string& Msg) {
  return MsgListStr.empty() ? Msg : MsgListStr + "<Split>" + Msg;
}

std::string AddLevelTwoMsg(const std::string& MsgListStr, const std::string& Msg) {
  return MsgListStr.empty() ? Msg : MsgListStr + "<Split_Two>" + Msg;
}

std::vector<std::string> getMsgList(const std::string& MsgListStr) { return MySplitStr::getList(MsgListStr, "<Split>"); }

std::vector<std::string> getLevelTwoMsgList(const std::string& MsgListStr) {
  return MySplitStr::getList(MsgListStr, "<Split_Two>");
}

}  // namespace MsgUtil
}  // namespace stow::core
