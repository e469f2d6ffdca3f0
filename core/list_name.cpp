#include "core/list_name.h"

#include <string_view>

namespace stow::core::ListNameUtil {

namespace {

constexpr char kLt[] = "<lt>";
constexpr char kLf[] = "<lf>";
constexpr char kCr[] = "<cr>";
constexpr size_t kEscapeSize = 4;

std::string Escape(const std::string& text) {
  if (text.find_first_of("<\r\n") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '<') out += kLt;
    else if (c == '\n') out += kLf;
    else if (c == '\r') out += kCr;
    else out += c;
  }
  return out;
}

std::string Unescape(const std::string& text) {
  if (text.find('<') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '<' && text.size() - i >= kEscapeSize) {
      const std::string_view code(text.data() + i, kEscapeSize);
      if (code == kLt || code == kLf || code == kCr) {
        out += code == kLt ? '<' : code == kLf ? '\n' : '\r';
        i += kEscapeSize;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace

std::string ToName(const std::string& Name) { return Escape(Name); }
std::string FromName(const std::string& Text) { return Unescape(Text); }

// The same escape serves both: '<' is escaped on lines too, so that the escape itself reads
// back unambiguously.
std::string ToLine(const std::string& Path) { return Escape(Path); }
std::string FromLine(const std::string& Line) { return Unescape(Line); }

}  // namespace stow::core::ListNameUtil
