/*
 * Builds RAR archives in memory as strings, front to back: signature, main header, one header plus
 * data per entry, end header. Head4 and Block5 frame the finished header bytes with size and
 * checksum, so the fields must be complete before they are called. Numbers go through Le at fixed
 * widths or, in RAR 5, mostly through Vint.
 */
#include "support/rar_writer.h"

#include <zlib.h>

namespace stow::test {
namespace {

uint32_t Crc32(const std::string& s) {
  return static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

void Le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes AC 02. The
// loop tests at its end so that 0 still writes one byte.
void Vint(std::string& out, uint64_t v) {
  do {
    unsigned char b = v & 0x7F;
    v >>= 7;
    out += static_cast<char>(v ? (b | 0x80) : b);
  } while (v);
}

// ---- RAR 4: each header is CRC16 (low half of the CRC32 of the rest), type, flags, size ----

std::string Head4(uint8_t type, uint16_t flags, const std::string& body) {
  std::string h;
  h += static_cast<char>(type);
  Le(h, flags, 2);
  // The 7 counts CRC (2), type (1), flags (2) and this size (2). Entry data is appended after the
  // header and is not part of it.
  Le(h, 7 + body.size(), 2);
  h += body;
  std::string out;
  Le(out, Crc32(h) & 0xFFFF, 2);
  return out + h;
}

uint32_t DosTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  // DOS years count from 1980 and tm_year from 1900, hence the 80. Seconds are stored halved, so
  // 31 comes back as 30. The result depends on the time zone in use.
  return static_cast<uint32_t>(tm.tm_year - 80) << 25 | static_cast<uint32_t>(tm.tm_mon + 1) << 21 |
         static_cast<uint32_t>(tm.tm_mday) << 16 | static_cast<uint32_t>(tm.tm_hour) << 11 |
         static_cast<uint32_t>(tm.tm_min) << 5 | static_cast<uint32_t>(tm.tm_sec / 2);
}

}  // namespace

std::string MakeRar4(const std::vector<RarEntry>& entries) {
  std::string out("Rar!\x1a\x07\x00", 7);
  out += Head4(0x73, 0, std::string(6, '\0'));
  for (const RarEntry& e : entries) {
    std::string name = e.name;
    for (char& c : name)
      if (c == '/') c = '\\';
    bool big = e.claimed_size != 0;
    uint64_t unpacked = big ? e.claimed_size : e.data.size();
    uint16_t flags = 0x8000;  // a data area follows
    // All three dictionary-size bits set is how RAR 4 marks a folder.
    if (e.folder) flags |= 0xE0;
    if (big) flags |= 0x100;
    std::string body;
    Le(body, e.data.size(), 4);
    Le(body, unpacked & 0xFFFFFFFF, 4);
    body += '\x02';  // made on Windows
    Le(body, e.folder ? 0 : Crc32(e.data), 4);
    Le(body, DosTime(e.mtime), 4);
    body += static_cast<char>(29);
    body += static_cast<char>(big ? 0x33 : 0x30);  // normal, or stored
    Le(body, name.size(), 2);
    Le(body, e.folder ? 0x10 : 0x20, 4);
    // Flag 0x100 announces these high words, which must stand between the attributes and the name.
    // A claimed 5 GiB (0x140000000) is written as low word 0x40000000 and high word 1.
    if (big) {
      Le(body, 0, 4);
      Le(body, unpacked >> 32, 4);
    }
    body += name;
    out += Head4(0x74, flags, body);
    out += e.data;
  }
  out += Head4(0x7B, 0x4000, "");
  return out;
}

// ---- RAR 5: CRC32, then the header's size and the header, each number a vint ----

namespace {

std::string Block5(uint64_t type, const std::string& fields, const std::string& data, bool has_data) {
  std::string h;
  Vint(h, type);
  Vint(h, has_data ? 0x02 : 0);
  if (has_data) Vint(h, data.size());
  h += fields;
  std::string sized;
  // The size counts from the type to the last field, without itself or the data, while the CRC
  // covers the size too. The end header is 05 00 00, so its size is 3 and the block takes 8 bytes.
  Vint(sized, h.size());
  sized += h;
  std::string out;
  Le(out, Crc32(sized), 4);
  return out + sized + data;
}

}  // namespace

std::string MakeRar5(const std::vector<RarEntry>& entries) {
  std::string out("Rar!\x1a\x07\x01\x00", 8);
  std::string main;
  Vint(main, 0);  // archive flags
  out += Block5(1, main, "", false);
  for (const RarEntry& e : entries) {
    std::string f;
    // A file gets 0x06 and a folder 0x03. The CRC bit must agree with the CRC field below, or a
    // reader would take the following fields from the wrong place.
    Vint(f, (e.folder ? 0x01 : 0) | 0x02 | (e.folder ? 0 : 0x04));  // folder, time, CRC
    Vint(f, e.folder ? 0 : e.data.size());
    Vint(f, e.folder ? 040755 : 0100644);
    Le(f, static_cast<uint64_t>(e.mtime), 4);
    if (!e.folder) Le(f, Crc32(e.data), 4);
    Vint(f, 0);  // stored
    Vint(f, 1);  // made on Unix
    Vint(f, e.name.size());
    f += e.name;
    out += Block5(2, f, e.data, true);  // a folder has an empty data area
  }
  std::string end;
  Vint(end, 0);
  out += Block5(5, end, "", false);
  return out;
}

std::vector<RarEntry> SampleRarEntries() {
  return {{.name = "a.txt", .data = "hello"}, {.name = "docs", .data = {}, .folder = true}, {.name = "docs/b.txt", .data = "bee"}};
}

}  // namespace stow::test
