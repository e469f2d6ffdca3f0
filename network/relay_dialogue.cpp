/*
 * Stateless text helpers: one parses a dialogue answer case-insensitively, the other blanks line
 * breaks one for one, keeping the length.
 */
#include "network/relay_dialogue.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

namespace stow::network::RelayDialogue {

bool ReadBool(const std::string& text, bool unreadable) {
  if (text.empty()) return unreadable;
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "true") return true;
  if (lower == "false") return false;
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto r = std::from_chars(text.data(), end, value, 10);
  // The number must fill the whole text: "-1" gives true, while "1x", " 1", "+1" or a value beyond
  // 64 bits gives |unreadable|.
  if (r.ec != std::errc() || r.ptr != end) return unreadable;
  return value != 0;
}

std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace stow::network::RelayDialogue
