#include "network/relay_receive_log.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <nlohmann/json.hpp>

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
bool NamesSecret(const std::string& text);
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
  if (depth > kMaxDepth) {
    // Too deep to walk: a part that names a secret anywhere is masked whole.
    if (!NamesSecret(json.dump(-1, ' ', false, Json::error_handler_t::replace))) return false;
    json = kMask;
    return true;
  }
  bool changed = false;
  if (json.is_object()) {
    // An envelope line whose type names a secret carries the secret as its value.
    auto type = json.find("MsgType"), value = json.find("MsgStr");
    if (type != json.end() && type->is_string() && IsSecretMemberName(type->get<std::string>()) &&
        value != json.end() && !(value->is_string() && value->get_ref<const std::string&>().empty())) {
      *value = kMask;
      // The exact bytes of a value that is not UTF-8 go beside it (core/msg_base.h).
      if (auto bytes = json.find("MsgStrBytes"); bytes != json.end()) *bytes = kMask;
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

// |lower| with its escapes undone, as far as a member name could hide behind them: every
// backslash goes (one per level of nesting) and "u00hh" becomes its character.
std::string Unescaped(std::string lower) {
  for (int round = 0; round <= kMaxDepth; ++round) {
    std::string out;
    out.reserve(lower.size());
    bool changed = false;
    for (size_t i = 0; i < lower.size(); ++i) {
      char c = lower[i];
      if (c == '\\') {
        changed = true;
        continue;
      }
      if (c == 'u' && i + 4 < lower.size() && lower[i + 1] == '0' && lower[i + 2] == '0' &&
          std::isxdigit(static_cast<unsigned char>(lower[i + 3])) &&
          std::isxdigit(static_cast<unsigned char>(lower[i + 4]))) {
        int code = std::stoi(lower.substr(i + 3, 2), nullptr, 16);
        out += static_cast<char>(std::tolower(code));
        i += 4;
        changed = true;
        continue;
      }
      out += c;
    }
    lower.swap(out);
    if (!changed) break;
  }
  return lower;
}

// Where the first secret member name of |lower| begins, or npos.
size_t FindSecretName(const std::string& lower) {
  size_t first = std::string::npos;
  for (const char* word : {"password", "securityid", "cloudidnum"}) {
    size_t at = 0;
    while ((at = lower.find(word, at)) != std::string::npos) {
      // A hint is no secret; any other member holding the word is taken as one.
      size_t end = lower.find_first_of("\"\\:", at);
      std::string name = lower.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (IsSecretMemberName(name)) {
        first = std::min(first, at);
        break;
      }
      at += 1;
    }
  }
  return first;
}

bool NamesSecret(const std::string& text) { return FindSecretName(Unescaped(Lower(text))) != std::string::npos; }

// Text that does not parse but names a secret member: nothing tells where its value is (it
// may even come before the name), so everything from the first brace or quote is masked,
// or from the name, when that comes first.
std::string MaskUnparsed(const std::string& text) {
  if (!NamesSecret(text)) return text;
  size_t cut = std::min(text.find_first_of("{[\""), FindSecretName(Lower(text)));
  if (cut == std::string::npos) cut = 0;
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

}  // namespace stow::network
