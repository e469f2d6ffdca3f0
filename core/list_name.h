#pragma once
// Names and paths in the listing text and on raw lines.
//
// Every mark of the listing text ("<f>", "<fi>", "<t>", "<foN>", "<foiN>", "<Empty>")
// begins with '<', and a raw line ends at LF. Linux allows both '<' and line breaks in a
// name, so a name is escaped before it is written between marks or on a raw line:
// '<' -> "<lt>", LF -> "<lf>", CR -> "<cr>". Once escaped, a name holds no mark and no line
// break; the reader splits at the marks first and unescapes each name part after.
//
// A name without '<', CR or LF reads the same escaped or not, so what a peer that never
// puts '<' in a name writes stays readable. An unknown "<...>" is kept as it stands.
#include <string>

namespace stow::core::ListNameUtil {

// A name as it goes between the marks of a listing text.
std::string ToName(const std::string& Name);
std::string FromName(const std::string& Text);

// A path (or name) as it goes on a raw line: always exactly one line.
std::string ToLine(const std::string& Path);
std::string FromLine(const std::string& Line);

// Whether |Text| is valid UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF),
// as JSON demands.
bool IsUtf8(const std::string& Text);
// Any bytes as valid UTF-8, for JSON, which carries nothing else: '<' as "<lt>" and each
// byte that is not part of a valid UTF-8 sequence as "<xHH>" (two lower-case hex digits).
// FromUtf8Form gives back exactly the bytes; an unknown "<...>" is kept as it stands.
std::string ToUtf8Form(const std::string& Text);
std::string FromUtf8Form(const std::string& Text);

}  // namespace stow::core::ListNameUtil
