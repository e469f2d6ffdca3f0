/*
 * Turns names and paths into text that fits on one line or is valid UTF-8, and back again. There
 * are two separate forms: the name and line functions escape "<" and line breaks, while the UTF-8
 * form escapes "<" and bytes that are not valid UTF-8 and leaves line breaks alone. Text must be
 * decoded by the partner of the function that encoded it. In both, "<" itself is escaped, which is
 * what keeps decoding unambiguous.
 */
#include "core/list_name.h"

#include <string_view>

namespace stow::core::ListNameUtil {

namespace {

constexpr char kLt[] = "<lt>";
constexpr char kLf[] = "<lf>";
constexpr char kCr[] = "<cr>";
// Each code above must have exactly this many characters, since the decoders compare and skip by
// it.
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
        // Skipping the whole code keeps decoded text from being read again: "<lt>lf>" gives
        // "<lf>", not a line break. A "<" that starts no known code is copied as it stands.
        i += kEscapeSize;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// The length of the valid UTF-8 sequence at |at|; 0 when none begins there.
size_t Utf8Length(const std::string& text, size_t at) {
  // Reading past the end yields 0 instead of touching memory outside the text. Callers pass a
  // position inside the text; at the end this would count as a one-byte character.
  auto byte = [&](size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u; };
  const unsigned c = byte(0);
  if (c < 0x80) return 1;
  size_t n = 0;
  unsigned lo = 0x80, hi = 0xbf;  // the bounds of the second byte
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) lo = 0xa0;  // overlong
    if (c == 0xed) hi = 0x9f;  // surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;  // overlong
    if (c == 0xf4) hi = 0x8f;  // past U+10FFFF
  } else {
    // Bytes 0x80 to 0xc1 and above 0xf4 cannot begin a sequence.
    return 0;
  }
  if (at + n > text.size() || byte(1) < lo || byte(1) > hi) return 0;
  for (size_t i = 2; i < n; ++i)
    if ((byte(i) & 0xc0) != 0x80) return 0;
  return n;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Upper-case digits are refused because ToUtf8Form writes lower case only, so "<xE9>" stays
  // literal text.
  return -1;
}

}  // namespace

bool IsUtf8(const std::string& Text) {
  for (size_t i = 0; i < Text.size();) {
    const size_t n = Utf8Length(Text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string ToUtf8Form(const std::string& Text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(Text.size() + 16);
  for (size_t i = 0; i < Text.size();) {
    const size_t n = Utf8Length(Text, i);
    if (n == 0) {
      // Only one byte is consumed, so checking resumes at the very next one. A lone 0xE9 becomes
      // "<xe9>".
      const auto c = static_cast<unsigned char>(Text[i++]);
      out += "<x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      out += '>';
    } else if (Text[i] == '<') {
      out += kLt;
      ++i;
    } else {
      out.append(Text, i, n);
      i += n;
    }
  }
  return out;
}

std::string FromUtf8Form(const std::string& Text) {
  if (Text.find('<') == std::string::npos) return Text;
  std::string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size();) {
    // compare stops at the end of the text, so a cut-off code near the end simply does not match.
    if (Text.compare(i, kEscapeSize, kLt) == 0) {
      out += '<';
      i += kEscapeSize;
      continue;
    }
    if (Text.size() - i >= 5 && Text[i] == '<' && Text[i + 1] == 'x' && Text[i + 4] == '>') {
      const int hi = HexDigit(Text[i + 2]), lo = HexDigit(Text[i + 3]);
      if (hi >= 0 && lo >= 0) {
        // For "<xe9>" hi is 14 and lo is 9, giving 224 + 9 = 233, the byte 0xE9.
        out += static_cast<char>(hi << 4 | lo);
        i += 5;
        continue;
      }
    }
    out += Text[i++];
  }
  return out;
}

std::string ToName(const std::string& Name) { return Escape(Name); }
std::string FromName(const std::string& Text) { return Unescape(Text); }

// The same escape serves both: '<' is escaped on lines too, so that the escape itself reads
// back unambiguously.
std::string ToLine(const std::string& Path) { return Escape(Path); }
std::string FromLine(const std::string& Line) { return Unescape(Line); }

}  // namespace stow::core::ListNameUtil
