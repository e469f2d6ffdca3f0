/*
 * Wraps a libzip archive and supplies the pugixml helpers for reading its parts. Either open call
 * hands its archive to Adopt, which enforces the entry limit and takes ownership. FindRelTarget
 * builds on ReadPart and ParseOoxml: it loads the relationship list belonging to a source part,
 * picks an entry and resolves its target to a name that ReadPart accepts. The lookup helpers
 * compare local names only, so the namespace prefix a writer chose does not matter.
 */
#include "restore/preview/ooxml_package.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace stow::restore::preview {
namespace {

zip_t* Zip(void* archive) { return static_cast<zip_t*>(archive); }

// The length test comes first because the subtraction would wrap around for a shorter s.
bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "_rels/.rels" for the package, "xl/_rels/workbook.xml.rels" for "xl/workbook.xml".
std::string RelsPartOf(const std::string& source) {
  size_t slash = source.rfind('/');
  std::string folder = slash == std::string::npos ? "" : source.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
  return folder + "_rels/" + name + ".rels";
}

// Target against the folder of the source part; empty when it climbs above the package.
std::string ResolveTarget(const std::string& source, const std::string& target) {
  std::string joined;
  if (!target.empty() && target[0] == '/') {
    joined = target.substr(1);
  } else {
    size_t slash = source.rfind('/');
    joined = (slash == std::string::npos ? "" : source.substr(0, slash + 1)) + target;
  }
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= joined.size()) {
    size_t next = joined.find('/', at);
    if (next == std::string::npos) next = joined.size();
    std::string part = joined.substr(at, next - at);
    if (part == "..") {
      if (parts.empty()) return {};
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = next + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

}  // namespace

TOoxmlPackage::~TOoxmlPackage() {
  // This runs before the member Bytes is destroyed, so an archive opened from memory is closed
  // while its buffer still exists.
  if (Archive) zip_discard(Zip(Archive));
}

// Takes over the archive in every case: a refused one is discarded here, so callers have nothing
// to release.
bool TOoxmlPackage::Adopt(void* archive) {
  if (!archive) return false;
  if (zip_get_num_entries(Zip(archive), 0) > kMaxPackageEntries) {
    zip_discard(Zip(archive));
    return false;
  }
  Archive = archive;
  return true;
}

bool TOoxmlPackage::OpenFile(const std::string& FilePath) {
  if (Archive) return false;
  struct stat st;
  if (::stat(FilePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int err = 0;
  return Adopt(zip_open(FilePath.c_str(), ZIP_RDONLY, &err));
}

bool TOoxmlPackage::OpenBytes(std::string bytes) {
  // Tested before Bytes is replaced, because an open archive may still be reading from that
  // buffer.
  if (Archive) return false;
  Bytes = std::move(bytes);
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, which remains owned by Bytes and must not change
  // while the archive is open.
  zip_source_t* source = zip_source_buffer_create(Bytes.data(), Bytes.size(), 0, &error);
  zip_error_fini(&error);
  if (!source) return false;
  zip_error_init(&error);
  zip_t* za = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  // Only a successful open takes over the source; after a failure it still has to be freed here.
  if (!za) {
    zip_source_free(source);
    return false;
  }
  return Adopt(za);
}

std::optional<std::string> TOoxmlPackage::ReadPart(const std::string& PartName, size_t MaxSize) {
  if (!Archive || PartName.empty()) return std::nullopt;
  zip_int64_t index = zip_name_locate(Zip(Archive), PartName.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return std::nullopt;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(Zip(Archive), index, 0, &st) != 0) return std::nullopt;
  zip_file_t* file = zip_fopen_index(Zip(Archive), index, 0);
  if (!file) return std::nullopt;
  std::string out;
  // The declared size only sizes the first reservation, never beyond the bound.
  if (st.valid & ZIP_STAT_SIZE) out.reserve(static_cast<size_t>(std::min<zip_uint64_t>(st.size, MaxSize)));
  char buffer[65536];
  // With MaxSize 100000 the first read asks for 65536 bytes and the next for at most 34464, so out
  // cannot exceed the bound.
  while (out.size() < MaxSize) {
    zip_uint64_t want = std::min<zip_uint64_t>(sizeof buffer, MaxSize - out.size());
    zip_int64_t got = zip_fread(file, buffer, want);
    // Zero is the end of the part and a negative value an error; both keep what was already read.
    if (got <= 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  zip_fclose(file);
  if (out.empty()) return std::nullopt;
  return out;
}

std::string TOoxmlPackage::FindRelTarget(const std::string& SourcePart, const std::string& TypeSuffix,
                                         const std::string& RelId) {
  std::optional<std::string> rels = ReadPart(RelsPartOf(SourcePart), kMaxSmallPartSize);
  if (!rels) return {};
  pugi::xml_document doc;
  if (!ParseOoxml(doc, *rels)) return {};
  for (pugi::xml_node rel : doc.document_element().children()) {
    if (std::strcmp(LocalName(rel), "Relationship") != 0) continue;
    const char* mode = AttrByLocal(rel, "TargetMode");
    if (mode && std::strcmp(mode, "External") == 0) continue;
    const char* type = AttrByLocal(rel, "Type");
    const char* id = AttrByLocal(rel, "Id");
    const char* target = AttrByLocal(rel, "Target");
    if (!target) continue;
    // Matching the end of the type covers both the transitional and the strict form of the format,
    // whose type addresses begin differently.
    bool match = TypeSuffix.empty() ? (id && RelId == id) : (type && EndsWith(type, TypeSuffix));
    if (match) return ResolveTarget(SourcePart, target);
  }
  return {};
}

bool ParseOoxml(pugi::xml_document& Doc, std::string& Xml) {
  if (Xml.empty()) return false;
  // The result's status is not looked at: a part cut at its bound ends in the middle of
  // an element, and everything before the cut stays in the tree.
  Doc.load_buffer_inplace(Xml.data(), Xml.size(), pugi::parse_default | pugi::parse_doctype);
  // The doctype node is in the tree only because parse_doctype is set; without that flag the
  // parser would skip the declaration and this check would find nothing.
  for (pugi::xml_node n : Doc.children())
    if (n.type() == pugi::node_doctype) return false;
  return static_cast<bool>(Doc.document_element());
}

// The result points into the node's own name, so it is valid only while the document and its
// buffer live.
const char* LocalName(const pugi::xml_node& Node) {
  const char* name = Node.name();
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

// A null node has no children and gives a null node back, so lookups can be nested without
// checking each step.
pugi::xml_node ChildByLocal(const pugi::xml_node& Node, const char* Local) {
  for (pugi::xml_node c : Node.children())
    if (c.type() == pugi::node_element && std::strcmp(LocalName(c), Local) == 0) return c;
  return {};
}

const char* AttrByLocal(const pugi::xml_node& Node, const char* Local) {
  for (pugi::xml_attribute a : Node.attributes()) {
    const char* name = a.name();
    const char* colon = std::strrchr(name, ':');
    if (std::strcmp(colon ? colon + 1 : name, Local) == 0) return a.value();
  }
  return nullptr;
}

}  // namespace stow::restore::preview
