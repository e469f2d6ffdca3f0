/*
 * Builds small Windows executables, MP3 files and WMA files as byte strings in memory, so preview
 * code can be tested against known content. Little-endian writers sit at the bottom: the Put
 * functions append, while the Set functions patch bytes that already exist. Executables are
 * assembled from the inside out: a version tree or an icon becomes a resource's bytes, and MakePe
 * then wraps the resources in directories, headers and sections. Music files are frames plus an
 * optional trailing tag, or nested objects that carry their own sizes. Some builders accept an
 * explicit length that overrides the computed one, so a test can state a size the data does not
 * have.
 */
#include "support/preview_fixtures.h"

#include <map>

namespace stow::test {
namespace {

// Aligns relative to the start of this string, so a piece built separately keeps its inner
// alignment only if it is appended at a multiple of 4.
void Pad4(std::string& out) {
  while (out.size() % 4) out += '\0';
}

// Overwrites in place and never grows the string: bytes at and at + 1 must already exist.
void SetLe16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void SetLe32(std::string& s, size_t at, uint32_t v) {
  SetLe16(s, at, v & 0xFFFF);
  SetLe16(s, at + 2, v >> 16);
}

}  // namespace

// Bits above the low 16 are dropped, so larger values wrap silently.
void PutLe16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void PutLe32(std::string& out, uint32_t v) {
  PutLe16(out, v & 0xFFFF);
  PutLe16(out, v >> 16);
}
void PutLe64(std::string& out, uint64_t v) {
  PutLe32(out, static_cast<uint32_t>(v));
  PutLe32(out, static_cast<uint32_t>(v >> 32));
}

// Decodes sequences of one to three bytes into one 16-bit unit apiece, without checking the
// continuation bytes. For example C3 A9 gives (3 << 6) | 0x29 = 0xE9, written as E9 00. No
// terminator is added; callers that need one append two zero bytes.
std::string Utf16(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    auto c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xE0 && i + 2 < utf8.size()) {
      cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < utf8.size()) {
      cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
      n = 2;
    }
    PutLe16(out, cp);
    i += n;
  }
  return out;
}

// ---- Executables ----

std::string WriteVersionBlock(const VersionBlock& block) {
  // Room for the total length, value length and type, which are filled in at the end, once the
  // children have been written and the size is known.
  std::string out(6, '\0');
  out += Utf16(block.Key);
  PutLe16(out, 0);
  Pad4(out);
  out += block.Value;
  for (const VersionBlock& child : block.Children) {
    // Padding goes before a child rather than after it, so the parent's length includes the gaps
    // between children but no padding after the last one.
    Pad4(out);
    out += WriteVersionBlock(child);
  }
  // Text values are counted in 16-bit units and binary ones in bytes: "1.0" with its terminator
  // takes 8 bytes and counts as 4. A ValueLength of 0 or more replaces the computed count.
  const int value_length = block.ValueLength >= 0 ? block.ValueLength
                           : block.IsText        ? static_cast<int>(block.Value.size() / 2)
                                                 : static_cast<int>(block.Value.size());
  SetLe16(out, 0, static_cast<uint32_t>(block.Length >= 0 ? block.Length : static_cast<int>(out.size())));
  SetLe16(out, 2, static_cast<uint32_t>(value_length));
  SetLe16(out, 4, block.IsText ? 1 : 0);
  return out;
}

// The terminator is part of the value, so it is included in the computed value length.
VersionBlock VersionString(const std::string& key, const std::string& value) {
  VersionBlock b;
  b.Key = key;
  b.Value = Utf16(value) + std::string(2, '\0');
  b.IsText = true;
  return b;
}

// Thirteen 32-bit fields, 52 bytes in all. The product version repeats the file version.
std::string FixedFileInfo(uint32_t file_ms, uint32_t file_ls, uint32_t flags_mask, uint32_t flags, uint32_t os) {
  std::string out;
  PutLe32(out, 0xFEEF04BD);  // signature
  PutLe32(out, 0x00010000);  // structure version
  PutLe32(out, file_ms);
  PutLe32(out, file_ls);
  PutLe32(out, file_ms);  // product version
  PutLe32(out, file_ls);
  PutLe32(out, flags_mask);
  PutLe32(out, flags);
  PutLe32(out, os);
  PutLe32(out, 1);  // an application
  PutLe32(out, 0);
  PutLe32(out, 0);
  PutLe32(out, 0);
  return out;
}

VersionBlock VersionRoot(const VersionSpec& spec) {
  VersionBlock root;
  root.Key = "VS_VERSION_INFO";
  root.Value = FixedFileInfo(spec.FileVersionMS, spec.FileVersionLS, spec.FlagsMask, spec.Flags, spec.FileOS);

  VersionBlock table;
  table.Key = spec.Table;
  table.IsText = true;
  // The table must be complete before it is pushed into its parent below, because push_back stores
  // a copy and later changes would not reach it.
  for (const auto& [key, value] : spec.Strings) table.Children.push_back(VersionString(key, value));
  VersionBlock strings;
  strings.Key = "StringFileInfo";
  strings.IsText = true;
  strings.Children.push_back(table);
  root.Children.push_back(strings);

  VersionBlock vars;
  vars.Key = "VarFileInfo";
  vars.IsText = true;
  // Without a translation the VarFileInfo block is still written, just with no children.
  if (spec.HasTranslation) {
    VersionBlock translation;
    translation.Key = "Translation";
    PutLe32(translation.Value, spec.Translation);
    vars.Children.push_back(translation);
  }
  root.Children.push_back(vars);
  return root;
}

std::string VersionResource(const VersionSpec& spec) { return WriteVersionBlock(VersionRoot(spec)); }

std::string MakePe(const std::vector<PeResource>& resources, bool pe32plus) {
  // Resource section: the three directory levels, the data entries, then the data.
  std::map<uint16_t, std::map<uint16_t, std::map<uint16_t, const std::string*>>> tree;
  // The nested maps sort by type, name and language id, and a repeated triple keeps the last
  // entry. Only pointers to the data are stored, so the resources must stay alive until the
  // section is assembled.
  for (const PeResource& r : resources) tree[r.Type][r.Name][r.Lang] = &r.Data;
  std::string rsrc;
  if (!tree.empty()) {
    auto dir_size = [](size_t n) { return 16 + 8 * n; };
    // The offsets of all parts are computed before anything is written, since directories point
    // forward. For TestExe: three types give a 40-byte root, the name directories take 80 bytes
    // (languages start at 120), four language directories take 96 (entries at 216), and four
    // 16-byte entries put the data at 280.
    size_t name_dirs_at = dir_size(tree.size());
    size_t lang_dirs_at = name_dirs_at;
    for (const auto& [type, names] : tree) lang_dirs_at += dir_size(names.size());
    size_t entries_at = lang_dirs_at;
    size_t leaf_count = 0;
    for (const auto& [type, names] : tree)
      for (const auto& [name, langs] : names) {
        entries_at += dir_size(langs.size());
        leaf_count += langs.size();
      }
    size_t data_at = entries_at + 16 * leaf_count;

    auto dir = [](std::string& out, size_t ids) {
      PutLe32(out, 0);
      PutLe32(out, 0);
      PutLe32(out, 0);
      PutLe16(out, 0);
      PutLe16(out, static_cast<uint32_t>(ids));
    };
    std::string root, name_dirs, lang_dirs, entries, data;
    dir(root, tree.size());
    for (const auto& [type, names] : tree) {
      PutLe32(root, type);
      // The high bit marks a link to another directory rather than to a data entry. The offset
      // counts from the section start, and is read before dir() appends the directory it points
      // to.
      PutLe32(root, 0x80000000u | static_cast<uint32_t>(name_dirs_at + name_dirs.size()));
      dir(name_dirs, names.size());
      for (const auto& [name, langs] : names) {
        PutLe32(name_dirs, name);
        PutLe32(name_dirs, 0x80000000u | static_cast<uint32_t>(lang_dirs_at + lang_dirs.size()));
        dir(lang_dirs, langs.size());
        for (const auto& [lang, bytes] : langs) {
          PutLe32(lang_dirs, lang);
          PutLe32(lang_dirs, static_cast<uint32_t>(entries_at + entries.size()));
          // Unlike the directory links, a data entry holds an address in the loaded image, hence
          // the added section address.
          PutLe32(entries, static_cast<uint32_t>(kPeResourceRva + data_at + data.size()));
          PutLe32(entries, static_cast<uint32_t>(bytes->size()));
          PutLe32(entries, 0);
          PutLe32(entries, 0);
          data += *bytes;
          // Pads after the size was recorded, so the entry states the unpadded length while the
          // next data starts aligned.
          Pad4(data);
        }
      }
    }
    rsrc = root + name_dirs + lang_dirs + entries + data;
  }
  // Rounds up to the file alignment of 0x200: 0x201 bytes become 0x400, and an empty section stays
  // 0.
  const uint32_t rsrc_raw = static_cast<uint32_t>((rsrc.size() + 0x1FF) & ~size_t{0x1FF});

  std::string pe(0x400, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  SetLe32(pe, 0x3C, kPeHeaderAt);
  const uint16_t sections = rsrc.empty() ? 1 : 2;
  const uint16_t optional_size = pe32plus ? 240 : 224;
  // The explicit length keeps the two zero bytes, which a plain C string conversion would cut off.
  std::string h = std::string("PE\0\0", 4);
  PutLe16(h, pe32plus ? 0x8664 : 0x14C);
  PutLe16(h, sections);
  PutLe32(h, 0);
  PutLe32(h, 0);
  PutLe32(h, 0);
  PutLe16(h, optional_size);
  PutLe16(h, pe32plus ? 0x22 : 0x102);

  std::string opt(optional_size, '\0');
  SetLe16(opt, 0, pe32plus ? 0x20B : 0x10B);
  SetLe32(opt, 4, 0x200);     // size of code
  SetLe32(opt, 16, 0x1000);   // entry point
  SetLe32(opt, 20, 0x1000);   // base of code
  // The 64-bit form has an 8-byte image base at 24, here 0x140000000; the 32-bit form has a 4-byte
  // one at 28.
  if (pe32plus) {
    SetLe32(opt, 24, 0x40000000);  // image base, low half
    SetLe32(opt, 28, 0x1);
  } else {
    SetLe32(opt, 28, 0x400000);
  }
  SetLe32(opt, 32, 0x1000);  // section alignment
  SetLe32(opt, 36, 0x200);   // file alignment
  SetLe16(opt, 40, 6);       // system version
  SetLe16(opt, 48, 6);       // subsystem version
  // The end of the last section in memory, rounded up to a 0x1000 page.
  SetLe32(opt, 56, rsrc.empty() ? 0x2000 : kPeResourceRva + ((rsrc_raw + 0xFFF) & ~0xFFFu));
  SetLe32(opt, 60, 0x400);  // size of headers
  SetLe16(opt, 68, 2);      // graphical program
  const size_t count_at = pe32plus ? 108 : 92;
  SetLe32(opt, count_at, 16);
  if (!rsrc.empty()) {
    // The resource directory is the third 8-byte slot after the 4-byte count, hence 4 + 2 * 8.
    SetLe32(opt, count_at + 4 + 2 * 8, kPeResourceRva);
    SetLe32(opt, count_at + 4 + 2 * 8 + 4, static_cast<uint32_t>(rsrc.size()));
  }
  h += opt;

  auto section = [&](const char* name, uint32_t vsize, uint32_t va, uint32_t raw_size, uint32_t raw_at,
                     uint32_t flags) {
    std::string s(name);
    s.resize(8, '\0');
    PutLe32(s, vsize);
    PutLe32(s, va);
    PutLe32(s, raw_size);
    PutLe32(s, raw_at);
    PutLe32(s, 0);
    PutLe32(s, 0);
    PutLe16(s, 0);
    PutLe16(s, 0);
    PutLe32(s, flags);
    h += s;
  };
  section(".text", 0x10, 0x1000, 0x200, 0x200, 0x60000020);
  if (!rsrc.empty()) section(".rsrc", static_cast<uint32_t>(rsrc.size()), kPeResourceRva, rsrc_raw, 0x400, 0x40000040);
  // Replaces as many bytes as it inserts, so the file offsets used above stay valid. The headers
  // take up to 24 + 240 + 2 * 40 = 344 bytes and must end by 0x200, where the code starts.
  pe.replace(kPeHeaderAt, h.size(), h);

  pe[0x200] = static_cast<char>(0xC3);  // the program returns at once
  if (!rsrc.empty()) {
    pe += rsrc;
    pe.resize(0x400 + rsrc_raw, '\0');
  }
  return pe;
}

std::string IconImage(int size) {
  std::string out;
  // Rows are rounded up to 4 bytes, at 4 bits per pixel for the image and 1 for the mask. Size 16
  // gives rows of 8 and 4 bytes, so the whole image is 40 + 64 + 12 * 16 = 296 bytes.
  const int xor_row = ((size * 4 + 31) / 32) * 4;
  const int and_row = ((size + 31) / 32) * 4;
  PutLe32(out, 40);
  PutLe32(out, static_cast<uint32_t>(size));
  PutLe32(out, static_cast<uint32_t>(size * 2));  // image and mask
  PutLe16(out, 1);
  PutLe16(out, 4);
  PutLe32(out, 0);
  PutLe32(out, static_cast<uint32_t>((xor_row + and_row) * size));
  PutLe32(out, 0);
  PutLe32(out, 0);
  PutLe32(out, 0);
  PutLe32(out, 0);
  for (int i = 0; i < 16; ++i) PutLe32(out, static_cast<uint32_t>(i * 0x101010));  // greys
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < xor_row; ++x) out += static_cast<char>((x + y) % 16 * 0x11);
  // A mask of zeros makes the whole icon opaque.
  out.append(static_cast<size_t>(and_row * size), '\0');
  return out;
}

// Takes pairs of pixel size and icon resource id. The stated byte count comes from IconImage, so
// the resource with that id should hold IconImage of the same size.
std::string IconGroup(const std::vector<std::pair<int, uint16_t>>& images) {
  std::string out;
  PutLe16(out, 0);
  PutLe16(out, 1);
  PutLe16(out, static_cast<uint32_t>(images.size()));
  for (const auto& [size, id] : images) {
    // The field is one byte wide, so 256 is written as 0.
    out += static_cast<char>(size >= 256 ? 0 : size);
    out += static_cast<char>(size >= 256 ? 0 : size);
    out += static_cast<char>(16);
    out += '\0';
    PutLe16(out, 1);
    PutLe16(out, 4);
    PutLe32(out, static_cast<uint32_t>(IconImage(size).size()));
    PutLe16(out, id);
  }
  return out;
}

// The ids 1 and 2 in the icon group must match the names of the two type 3 resources.
std::string TestExe() {
  return MakePe({{16, 1, 0x409, VersionResource(VersionSpec{})},
                 {14, 101, 0x409, IconGroup({{16, 1}, {32, 2}})},
                 {3, 1, 0x409, IconImage(16)},
                 {3, 2, 0x409, IconImage(32)}});
}

std::string TestExeWithoutResources() { return MakePe({}); }

// ---- Music ----

std::string MakeMp3(size_t audio_bytes, const Id3Fields* tag) {
  std::string out;
  while (out.size() < audio_bytes) {
    // A frame header (MPEG-1 layer III, 128 kbit/s, 44.1 kHz) followed by silence.
    out += std::string("\xFF\xFB\x90\x64", 4);
    // With the 4 header bytes this makes a 417-byte frame: 144 * 128000 / 44100, rounded down.
    out.append(413, '\0');
  }
  // Cuts the last frame to hit the requested size exactly: for 1200 bytes, three frames (1251) are
  // written and trimmed.
  out.resize(audio_bytes);
  if (tag) {
    // Cuts or zero-pads to a fixed width, so the tag is always 128 bytes at the very end of the
    // file. Text that fills its field has no terminator.
    auto field = [&](const std::string& text, size_t len) {
      std::string f = text.substr(0, len);
      f.resize(len, '\0');
      out += f;
    };
    out += "TAG";
    field(tag->Title, 30);
    field(tag->Artist, 30);
    field(tag->Album, 30);
    field(tag->Year, 4);
    field(tag->Comment, 30);
    out += static_cast<char>(12);  // genre
  }
  return out;
}

std::string TestMp3() {
  // The accented letter is a single byte, not UTF-8, and goes into the tag unchanged.
  Id3Fields tag{"Blue Song", "Ann", "Caf\xE9 Days", "1999", "ok"};
  return MakeMp3(1200, &tag);
}

std::string TestMp3WithoutTag() { return MakeMp3(1200, nullptr); }

const char kAsfHeaderGuid[16] = {'\x30', '\x26', '\xB2', '\x75', '\x8E', '\x66', '\xCF', '\x11',
                                 '\xA6', '\xD9', '\x00', '\xAA', '\x00', '\x62', '\xCE', '\x6C'};
const char kAsfContentDescriptionGuid[16] = {'\x33', '\x26', '\xB2', '\x75', '\x8E', '\x66', '\xCF', '\x11',
                                             '\xA6', '\xD9', '\x00', '\xAA', '\x00', '\x62', '\xCE', '\x6C'};
const char kAsfExtendedContentDescriptionGuid[16] = {'\x40', '\xA4', '\xD0', '\xD2', '\x07', '\xE3', '\xD2', '\x11',
                                                     '\x97', '\xF0', '\x00', '\xA0', '\xC9', '\x5E', '\xA8', '\x50'};
const char kAsfFilePropertiesGuid[16] = {'\xA1', '\xDC', '\xAB', '\x8C', '\x47', '\xA9', '\xCF', '\x11',
                                         '\x8E', '\xE4', '\x00', '\xC0', '\x0C', '\x20', '\x53', '\x65'};
const char kAsfDataGuid[16] = {'\x36', '\x26', '\xB2', '\x75', '\x8E', '\x66', '\xCF', '\x11',
                               '\xA6', '\xD9', '\x00', '\xAA', '\x00', '\x62', '\xCE', '\x6C'};

// The size field counts the 24 bytes of id and size as well as the body. A size of 0 or more is
// written as given, even if it disagrees with the body.
std::string AsfObject(const char* guid, const std::string& body, int64_t size) {
  std::string out(guid, 16);
  PutLe64(out, size >= 0 ? static_cast<uint64_t>(size) : 24 + body.size());
  return out + body;
}

// Five lengths come first, then the strings in the same order. A missing text has length 0, an
// empty one has 2 for its terminator, and texts past the fifth are ignored.
std::string AsfContentDescription(const std::vector<std::string>& texts) {
  std::string lengths, strings;
  for (size_t i = 0; i < 5; ++i) {
    std::string s = i < texts.size() ? Utf16(texts[i]) + std::string(2, '\0') : std::string();
    PutLe16(lengths, static_cast<uint32_t>(s.size()));
    strings += s;
  }
  return AsfObject(kAsfContentDescriptionGuid, lengths + strings);
}

// Values are copied raw, so the caller encodes them to suit Type and adds the terminator for text.
std::string AsfExtendedContentDescription(const std::vector<AsfDescriptor>& descriptors) {
  std::string body;
  PutLe16(body, static_cast<uint32_t>(descriptors.size()));
  for (const AsfDescriptor& d : descriptors) {
    std::string name = Utf16(d.Name) + std::string(2, '\0');
    PutLe16(body, static_cast<uint32_t>(name.size()));
    body += name;
    PutLe16(body, d.Type);
    PutLe16(body, static_cast<uint32_t>(d.Value.size()));
    body += d.Value;
  }
  return AsfObject(kAsfExtendedContentDescriptionGuid, body);
}

std::string AsfFile(const std::vector<std::string>& objects, size_t data_bytes) {
  std::string inner;
  for (const std::string& o : objects) inner += o;
  std::string out(kAsfHeaderGuid, 16);
  // The 30 bytes are the id (16), size (8), object count (4) and two fixed bytes. The data object
  // follows the header and is in neither the size nor the count.
  PutLe64(out, 30 + inner.size());
  PutLe32(out, static_cast<uint32_t>(objects.size()));
  out += '\x01';
  out += '\x02';
  out += inner;
  std::string data(data_bytes, '\x55');
  return out + AsfObject(kAsfDataGuid, data);
}

std::string TestWma() {
  std::string seven;
  PutLe32(seven, 7);
  return AsfFile({
      AsfObject(kAsfFilePropertiesGuid, std::string(80, '\0')),
      AsfContentDescription({"Night Drive", "Kay", "(c) Kay", "demo", ""}),
      AsfExtendedContentDescription({
          {"WMFSDKVersion", 0, Utf16("12.0.1") + std::string(2, '\0')},
          {"WM/AlbumTitle", 0, Utf16("Roads") + std::string(2, '\0')},
          {"WM/Year", 0, Utf16("2004") + std::string(2, '\0')},
          {"WM/Mood", 0, Utf16("calm") + std::string(2, '\0')},
          {"WM/TrackNumber", 3, seven},
      }),
  });
}

}  // namespace stow::test
