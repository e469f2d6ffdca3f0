#pragma once
// Small pieces both ends of the relay link dialogue share.
#include <string>

namespace stow::network::RelayDialogue {

// One answer of the dialogue read as a boolean: "-1" and "0" as they are sent, whole
// numbers and "True"/"False" from a lenient peer. Anything else, or nothing at all (a
// time-out or a closed link), gives |unreadable|, so each step can fail towards refusal.
bool ReadBool(const std::string& text, bool unreadable);

// |text| with CR and LF replaced by blanks, so that a value never splits a line.
std::string OneLine(std::string text);

}  // namespace stow::network::RelayDialogue
