/*
 * Collects the first page's text from the main part of a word processing package. ReadWordText
 * finds and parses that part, and TWordPageReader walks its body twice: the constructor learns
 * which section ends start a new page, then Read gathers text. Enter fills Current from the runs,
 * Leave moves a finished paragraph into Done, and a stop from either one ends the page.
 */
#include "restore/preview/word_text.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "restore/preview/ooxml_package.h"
#include "restore/preview/preview_walk.h"

namespace stow::restore::preview {
namespace {

bool Is(const pugi::xml_node& n, const char* local) { return std::strcmp(LocalName(n), local) == 0; }

// An on/off property counts as on when its element is there without a value; only "0", "false" and
// "off" turn it off.
bool IsOn(const pugi::xml_node& n) {
  const char* val = AttrByLocal(n, "val");
  if (!val) return true;
  return std::strcmp(val, "0") != 0 && std::strcmp(val, "false") != 0 && std::strcmp(val, "off") != 0;
}

// A section properties element that ends a section: in a paragraph's properties, or the
// body's last one (older versions kept in change records do not count).
bool IsSectionEnd(const pugi::xml_node& n) {
  if (!Is(n, "sectPr")) return false;
  pugi::xml_node parent = n.parent();
  if (Is(parent, "body")) return true;
  return Is(parent, "pPr") && Is(parent.parent(), "p");
}

// A section without a type, or with a type that has no value, starts a new page, as the format's
// default is the next page.
bool StartsNewPage(const pugi::xml_node& sect) {
  pugi::xml_node type = ChildByLocal(sect, "type");
  if (!type) return true;
  const char* val = AttrByLocal(type, "val");
  if (!val) return true;
  return std::strcmp(val, "continuous") != 0 && std::strcmp(val, "nextColumn") != 0;
}

// Cuts s to at most n bytes without splitting a UTF-8 sequence.
std::string_view CutUtf8(std::string_view s, size_t n) {
  // Past this test s[n] exists, so the loop may look at the first byte cut off. Cutting the 3
  // bytes of "aé" to 2 finds a continuation byte at 2, steps back to 1 and leaves "a".
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// Good for one Read, since the collected text and counters are not reset. The node handles and the
// map keys point into the parsed document, which must outlive the reader.
class TWordPageReader {
 public:
  explicit TWordPageReader(pugi::xml_node body) : Body(body) {
    // Whether a section ends with a new page is told by the section that follows it.
    pugi::xml_node previous;
    Walk(body, [&](pugi::xml_node n) {
      if (!IsSectionEnd(n)) return kDescend;
      // The type of this section is filed under the section end before it. The last section end
      // gets no entry, so it never breaks the page.
      if (previous) NewPageAfter[previous.internal_object()] = StartsNewPage(n);
      previous = n;
      return kSkip;
    });
  }

  std::string Read() {
    bool broke = !Walk(
        Body, [this](pugi::xml_node n) { return Enter(n); }, [this](pugi::xml_node n) { return Leave(n); });
    if (broke) {
      // After a stop between paragraphs Current is empty and only the CR is added: "A" ending a
      // section gives "A\r". After a stop inside a paragraph its text so far follows the CR.
      if (Paragraphs > 0) Done += '\r';
      Done += Current;
    }
    // When Done already fills the limit exactly, the CR added above goes one byte over it.
    if (Done.size() > kMaxWordText) Done.resize(CutUtf8(Done, kMaxWordText).size());
    return Done;
  }

 private:
  // The extra 1 is the CR that joins Current to Done; it is reserved for the first paragraph too.
  bool Room(size_t more) const { return Done.size() + 1 + Current.size() + more <= kMaxWordText; }

  // False once the text is full: what fits is kept and reading ends.
  bool Append(std::string_view s) {
    if (Room(s.size())) {
      Current += s;
      return true;
    }
    // The min keeps the subtraction from wrapping when Done and the CR alone pass the limit.
    size_t left = kMaxWordText - std::min(kMaxWordText, Done.size() + 1 + Current.size());
    Current += CutUtf8(s, left);
    return false;
  }

  TWalk Enter(pugi::xml_node n) {
    if (n.type() != pugi::node_element) return kSkip;
    const char* local = LocalName(n);
    if (!std::strcmp(local, "p")) {
      // Only an outermost paragraph starts afresh; the text of a nested one joins the paragraph
      // around it.
      if (Depth++ == 0) {
        Current.clear();
        SectionBreak = false;
      }
      return kDescend;
    }
    if (!std::strcmp(local, "pPr")) {
      for (pugi::xml_node c : n.children()) {
        if (Is(c, "pageBreakBefore") && IsOn(c) && Paragraphs > 0 && Depth == 1) return kStop;
        // The paragraph carrying the section properties still belongs to the page, so the break is
        // only noted here and takes effect in Leave.
        if (Is(c, "sectPr")) {
          auto it = NewPageAfter.find(c.internal_object());
          if (it != NewPageAfter.end() && it->second) SectionBreak = true;
        }
      }
      return kSkip;
    }
    // Stories of their own, earlier versions, and the fallback copy of content that is
    // also given in its preferred form.
    if (!std::strcmp(local, "txbxContent") || !std::strcmp(local, "Fallback") || !std::strcmp(local, "rPr") ||
        !std::strcmp(local, "drawing") || !std::strcmp(local, "pict") || !std::strcmp(local, "object") ||
        !std::strcmp(local, "sectPr"))
      return kSkip;
    if (!std::strcmp(local, "lastRenderedPageBreak")) return kStop;
    // Anything outside a run is treated as a container and searched further; the cases below
    // concern direct children of a run.
    if (!Is(n.parent(), "r")) return kDescend;
    if (!std::strcmp(local, "t")) {
      for (pugi::xml_node c : n.children())
        if ((c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) && !Append(c.value())) return kStop;
      return kSkip;
    }
    if (!std::strcmp(local, "br")) {
      const char* type = AttrByLocal(n, "type");
      if (type && !std::strcmp(type, "page")) return kStop;
      if (type && !std::strcmp(type, "column")) return kSkip;
      return Append("\v") ? kSkip : kStop;
    }
    if (!std::strcmp(local, "tab")) return Append("\t") ? kSkip : kStop;
    if (!std::strcmp(local, "cr")) return Append("\v") ? kSkip : kStop;
    if (!std::strcmp(local, "noBreakHyphen")) return Append("-") ? kSkip : kStop;
    // Other run content, such as delText and instrText, adds nothing.
    return kSkip;
  }

  bool Leave(pugi::xml_node n) {
    // Depth drops only for a paragraph, thanks to the short circuit, and so mirrors the count in
    // Enter.
    if (!Is(n, "p") || --Depth > 0) return true;
    // Stopping before Current is moved leaves it for Read to append and cut.
    if (!Room(0)) return false;
    if (Paragraphs++ > 0) Done += '\r';
    Done += Current;
    Current.clear();
    return !SectionBreak;
  }

  pugi::xml_node Body;
  std::unordered_map<const void*, bool> NewPageAfter;
  std::string Done;     // finished paragraphs joined by CR
  std::string Current;  // the paragraph being read
  size_t Paragraphs = 0;
  int Depth = 0;
  bool SectionBreak = false;
};

}  // namespace

std::string ReadWordText(TOoxmlPackage& Package) {
  try {
    std::string part = Package.FindRelTarget("", "/officeDocument");
    std::optional<std::string> xml = Package.ReadPart(part.empty() ? "word/document.xml" : part, kMaxXmlPartSize);
    // The usual part name is tried as well when the part named by the relationship cannot be read.
    if (!xml && !part.empty()) xml = Package.ReadPart("word/document.xml", kMaxXmlPartSize);
    if (!xml) return {};
    pugi::xml_document doc;
    if (!ParseOoxml(doc, *xml)) return {};
    pugi::xml_node root = doc.document_element();
    pugi::xml_node body = ChildByLocal(root, "body");
    return TWordPageReader(body ? body : root).Read();
  } catch (...) {
    return {};
  }
}

}  // namespace stow::restore::preview
