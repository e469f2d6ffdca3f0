#pragma once
// Text of the music and executable formats in UTF-8: tags in the Windows Western code page
// (1252) and strings in UTF-16LE.
#include <string>
#include <string_view>

namespace stow::restore::preview {

// Every byte is one character; the five bytes the code page leaves undefined map to the
// control characters of the same value, as Windows converts them.
std::string Cp1252ToUtf8(std::string_view bytes);

// Code units of |bytes| (an odd last byte is dropped); a surrogate without its partner
// becomes U+FFFD. NULs are kept.
std::string Utf16LeToUtf8(std::string_view bytes);

// |text| without the NUL characters at its end.
std::string TrimTrailingNuls(std::string text);

}  // namespace stow::restore::preview
