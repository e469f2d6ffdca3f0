#pragma once
// An Office Open XML file (.docx, .xlsx) read as the zip package it is, within fixed
// bounds: a package of more entries than kMaxPackageEntries is refused, and a part is
// inflated only up to the bound its caller gives, so no declared size is ever trusted.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <pugixml.hpp>

namespace stow::restore::preview {

inline constexpr int64_t kMaxPackageEntries = 10000;
// The large parts (document body, sheet, shared strings) are read up to this many bytes;
// what lies beyond is cut and the rest of the tree still read.
inline constexpr size_t kMaxXmlPartSize = 8u << 20;
// Relationship lists and the workbook.
inline constexpr size_t kMaxSmallPartSize = 1u << 20;

class TOoxmlPackage {
 public:
  TOoxmlPackage() = default;
  ~TOoxmlPackage();
  TOoxmlPackage(const TOoxmlPackage&) = delete;
  TOoxmlPackage& operator=(const TOoxmlPackage&) = delete;

  // A regular file only (never a pipe or a device). False when it is no readable zip.
  bool OpenFile(const std::string& FilePath);
  // The package held in memory; the bytes are kept by the object.
  bool OpenBytes(std::string Bytes);

  // At most MaxSize inflated bytes of the part (name without a leading "/", matched
  // without regard to case, as part names are); nothing when it is missing, unreadable,
  // or nothing could be inflated. A damaged part gives what was inflated before the damage.
  std::optional<std::string> ReadPart(const std::string& PartName, size_t MaxSize);

  // The part that the first relationship of SourcePart ("" for the package itself) with
  // a type ending in TypeSuffix, or with the id RelId when TypeSuffix is empty, points to,
  // resolved against SourcePart's folder; empty when there is none or it would leave the
  // package (an external target, too many "..").
  std::string FindRelTarget(const std::string& SourcePart, const std::string& TypeSuffix,
                            const std::string& RelId = {});

 private:
  bool Adopt(void* Archive);

  void* Archive = nullptr;  // zip_t, owned
  std::string Bytes;
};

// Parses Xml in place (Xml must outlive Doc). A document that holds a document type
// declaration is refused: the formats have none, and none of its entities is ever
// expanded. A tree cut short (a part read up to its bound) keeps what was parsed before
// the cut. False when nothing usable was found.
bool ParseOoxml(pugi::xml_document& Doc, std::string& Xml);

// The element name without its namespace prefix.
const char* LocalName(const pugi::xml_node& Node);
// The first child element with that local name.
pugi::xml_node ChildByLocal(const pugi::xml_node& Node, const char* Local);
// The value of the attribute with that local name; nullptr when absent.
const char* AttrByLocal(const pugi::xml_node& Node, const char* Local);

}  // namespace stow::restore::preview
