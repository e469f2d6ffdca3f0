/*
 * Decodes byte strings into UTF-8 one character at a time through core::AppendUtf8. The functions
 * share no state; both decoders pass NULs on, and TrimTrailingNuls drops those at the end for
 * callers that want it.
 */
#include "restore/preview/text_codec.h"

#include <cstdint>

#include "core/shared_helpers.h"

namespace stow::restore::preview {
namespace {

// 0x80..0x9F of code page 1252; the rest of the upper half is Latin-1.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    uint32_t cp = c;
    // Byte 0x80 becomes U+20AC through the table, while 0xE9 is already its own code point.
    if (c >= 0x80 && c < 0xA0) cp = kCp1252High[c - 0x80];
    core::AppendUtf8(out, cp);
  }
  return out;
}

std::string Utf16LeToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const size_t units = bytes.size() / 2;
  auto unit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      uint32_t low = unit(i + 1);
      if (low >= 0xDC00 && low < 0xE000) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600; the extra step of i passes the
        // low half.
        core::AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // Paired surrogates have left through continue, so one seen here has no partner.
    if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
    core::AppendUtf8(out, u);
  }
  return out;
}

std::string TrimTrailingNuls(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace stow::restore::preview
