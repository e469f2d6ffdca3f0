#pragma once
// The text of a .docx's first page, standing in for what the word processor returned for
// the range before page 2: paragraphs joined by CR, a tab as TAB, a line break as VT (the
// word processor's own character for it).
//
// Page 1 ends at the first of: an explicit page break (a "page" break in a run, a
// paragraph that asks to start a page, other than the first one); the end of a section
// whose next section starts on a new page (after that section's last paragraph); the
// place where the word processor last laid out a new page ("lastRenderedPageBreak"), its
// own record of where page 2 began when it saved the file. A break inside a paragraph
// keeps the text before it; a break after a paragraph leaves a CR at the end. Without any
// break the whole text is the first page. Text boxes, deleted text and field codes are
// not text of the page, as there.
#include <cstddef>
#include <string>

namespace stow::restore::preview {

class TOoxmlPackage;

inline constexpr size_t kMaxWordText = 1u << 20;

// Never throws; empty when the package holds no readable document. The text is cut at
// kMaxWordText bytes (on a character boundary).
std::string ReadWordText(TOoxmlPackage& Package);

}  // namespace stow::restore::preview
