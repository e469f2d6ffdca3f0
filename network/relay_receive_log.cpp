#include "network/relay_receive_log.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <nlohmann/json.hpp>

#include "network/socket_util.h"

namespace stow::network {
namespace {

using Json = nlohmann::ordered_json;

// Nested envelopes are a few levels deep; a deeper text is not one of ours.
constexpr int kMaxDepth = 8;
constexpr char kMask[] = "***";

std::string Lower(const std::string& s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string MaskUnparsed(const std::string& text);
bool MaskJson(Json& json, int depth);
std::string MaskText(const std::string& text, int depth);

// A string value may carry a whole envelope of its own: it is masked like a line.
bool MaskStringValue(Json& value, int depth) {
  const std::string& text = value.get_ref<const std::string&>();
  // Plain words (a hint that mentions its password) are no member of anything.
  if (text.find_first_of("{[\"") == std::string::npos) return false;
  std::string masked = MaskText(text, depth + 1);
  if (masked == text) return false;
  value = masked;
  return true;
}

// True when something was masked.
bool MaskJson(Json& json, int depth) {
  if (depth > kMaxDepth) return false;
  bool changed = false;
  if (json.is_object()) {
    // An envelope line whose type names a secret carries the secret as its value.
    auto type = json.find("MsgType"), value = json.find("MsgStr");
    if (type != json.end() && type->is_string() && IsSecretMemberName(type->get<std::string>()) &&
        value != json.end() && !(value->is_string() && value->get_ref<const std::string&>().empty())) {
      *value = kMask;
      changed = true;
    }
    for (auto it = json.begin(); it != json.end(); ++it) {
      if (IsSecretMemberName(it.key()) && !(it.value().is_string() && it.value().get_ref<const std::string&>().empty())) {
        it.value() = kMask;
        changed = true;
      } else if (it.value().is_string()) {
        changed |= MaskStringValue(it.value(), depth);
      } else if (it.value().is_structured()) {
        changed |= MaskJson(it.value(), depth + 1);
      }
    }
  } else if (json.is_array()) {
    for (auto& item : json) {
      if (item.is_string()) {
        changed |= MaskStringValue(item, depth);
      } else if (item.is_structured()) {
        changed |= MaskJson(item, depth + 1);
      }
    }
  }
  return changed;
}

// Text that does not parse: cut it at the first secret member name it holds.
std::string MaskUnparsed(const std::string& text) {
  std::string lower = Lower(text);
  size_t cut = std::string::npos;
  for (const char* word : {"password", "securityid", "cloudidnum"}) {
    size_t at = 0;
    while ((at = lower.find(word, at)) != std::string::npos) {
      // A hint is no secret; any other member holding the word is taken as one.
      size_t end = lower.find_first_of("\"\\:", at);
      std::string name = lower.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (IsSecretMemberName(name)) {
        cut = std::min(cut, at);
        break;
      }
      at += 1;
    }
  }
  if (cut == std::string::npos) return text;
  return text.substr(0, cut) + kMask;
}

std::string MaskText(const std::string& text, int depth) {
  if (depth > kMaxDepth) return MaskUnparsed(text);
  size_t brace = text.find_first_of("{[");
  if (brace == std::string::npos) return MaskUnparsed(text);
  Json json = Json::parse(text.begin() + static_cast<std::ptrdiff_t>(brace), text.end(), nullptr,
                          /*allow_exceptions=*/false);
  if (json.is_discarded()) return MaskUnparsed(text);
  if (!MaskJson(json, depth)) return text;
  return text.substr(0, brace) + json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

bool IsSecretMemberName(const std::string& name) {
  std::string n = Lower(name);
  if (n.find("hint") != std::string::npos) return false;
  if (n.find("password") != std::string::npos) return true;
  // The security id is the number of a protected cloud and its digest; the word "Result"
  // names the verdict of the check, which is no secret.
  if (n.find("result") != std::string::npos || n.find("error") != std::string::npos) return false;
  return n.find("securityid") != std::string::npos || n.find("cloudidnum") != std::string::npos;
}

std::string MaskSecrets(const std::string& text) { return MaskText(text, 0); }

void RelayReceiveLog(const std::string& text) { ReceiveLog(text); }

}  // namespace stow::network
