/*
 * Keeps an INI file as ordered sections of ordered entries and records each change beside them.
 * Reads look only at the copy in memory. A write or deletion is applied to that copy at once and
 * also queued in pending_; UpdateFile then reloads the file, runs the queue over it in the
 * original order and writes the result. Parse and Render are the two ends of this path, and
 * because only sections and entries are stored, comment lines and blank lines of the original text
 * do not survive a save. The destructor saves too, but a caller that must know whether it worked
 * has to call UpdateFile itself.
 */
#include "core/ini_file.h"

#include <charconv>
#include <mutex>
#include <utility>

#include "platform/env.h"

namespace stow::core {
namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only A to Z are folded, by adding 32 ('A' 65 becomes 'a' 97). Other bytes must match
    // exactly, so the result does not depend on the locale.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string OneLine(std::string s) {
  for (char& ch : s) {
    if (ch == '\r' || ch == '\n') ch = ' ';
  }
  return s;
}

// A key may not hold "=" (it would end the key) nor start a section line.
std::string KeyText(const std::string& s) {
  std::string k = Trim(OneLine(s));
  for (char& ch : k) {
    if (ch == '=') ch = ' ';
  }
  if (!k.empty() && (k[0] == '[' || k[0] == ';')) k[0] = ' ';
  // Removes the blanks that replacements left at the ends: "[a=b" becomes " a b" and then "a b".
  // The result may be empty, which WriteString treats as no key.
  return Trim(k);
}

bool ParseInt(const std::string& text, int32_t* out) {
  std::string t = Trim(text);
  bool neg = false;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    neg = t[0] == '-';
    t.erase(0, 1);
  }
  int base = 10;
  // Sign and prefix are taken off by hand because from_chars accepts neither "+" nor "0x". "0x1F"
  // gives 31 and "-$10" gives -16. A lone "0x" is too short for this branch and fails below as a
  // decimal.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.erase(0, 2);
  } else if (!t.empty() && t[0] == '$') {
    base = 16;
    t.erase(0, 1);
  }
  if (t.empty()) return false;
  int64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v, base);
  // Stopping before the end means trailing text, so "12ab" is refused rather than read as 12.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return false;
  if (neg) v = -v;
  // The check is made in 64 bits after the sign is applied, so -2147483648 passes while 2147483648
  // does not.
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Serialises read-replay-write of settings files within the process.
std::mutex& FileLock() {
  static std::mutex mu;
  return mu;
}

}  // namespace

TIniFile::TIniFile(std::string path) : path_(std::move(path)) {
  std::string text;
  if (platform::CurrentEnv()->ReadFileToString(path_, &text)) Parse(text);
}

TIniFile::~TIniFile() {
  // An exception leaving a destructor would end the program, so it is swallowed here.
  try {
    UpdateFile();
  } catch (...) {
  }
}

void TIniFile::Parse(const std::string& text) {
  Section* current = nullptr;
  size_t pos = 0;
  // A last line without a line break is still handled: end becomes text.size(), and the pos set
  // from it then ends the loop.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      std::string name = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      // A section that appears twice is merged into its first occurrence, even when the letter
      // case differs. current points into sections_, which a push_back may move, so it is set
      // again right after each one.
      current = FindSection(name);
      if (!current) {
        sections_.push_back({name, {}});
        current = &sections_.back();
      }
      continue;
    }
    // Entries ahead of the first section line belong nowhere and are dropped, as are lines without
    // "=".
    if (!current) continue;
    // The first "=" ends the key, so a value may contain more of them: "a=b=c" is key "a" with
    // value "b=c".
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    if (key.empty()) continue;
    bool replaced = false;
    for (Entry& e : current->entries) {
      if (SameName(e.key, key)) {
        replaced = true;  // the first one wins, as in Windows profile files
        break;
      }
    }
    if (!replaced) current->entries.push_back({key, value});
  }
}

std::string TIniFile::Render() const {
  std::string out;
  for (const Section& s : sections_) {
    out += "[" + s.name + "]\n";
    for (const Entry& e : s.entries) out += e.key + "=" + e.value + "\n";
    out += "\n";
  }
  return out;
}

const TIniFile::Section* TIniFile::FindSection(const std::string& name) const {
  for (const Section& s : sections_) {
    if (SameName(s.name, name)) return &s;
  }
  return nullptr;
}

TIniFile::Section* TIniFile::FindSection(const std::string& name) {
  for (Section& s : sections_) {
    if (SameName(s.name, name)) return &s;
  }
  return nullptr;
}

const TIniFile::Entry* TIniFile::FindEntry(const std::string& section, const std::string& key) const {
  const Section* s = FindSection(section);
  if (!s) return nullptr;
  for (const Entry& e : s->entries) {
    if (SameName(e.key, key)) return &e;
  }
  return nullptr;
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) const {
  const Entry* e = FindEntry(Section, Ident);
  return e ? e->value : Default;
}

int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default) const {
  const Entry* e = FindEntry(Section, Ident);
  int32_t v = 0;
  return (e && ParseInt(e->value, &v)) ? v : Default;
}

bool TIniFile::ReadBool(const std::string& Section, const std::string& Ident, bool Default) const {
  // The default travels through as 1 or 0, so a missing or unreadable value comes back as the
  // caller's own default.
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) {
  std::string sname = Trim(OneLine(Section));
  for (char& ch : sname) {
    if (ch == ']') ch = ' ';
  }
  std::string key = KeyText(Ident);
  if (key.empty()) return;
  // Values are read back trimmed; keep what is written the same.
  Change c{Change::kWrite, sname, key, Trim(OneLine(Value))};
  // The cleaned names and value go both into memory and into the queue, so a read before saving
  // sees what a reload would give from the replay.
  Apply(c);
  pending_.push_back(std::move(c));
}

void TIniFile::Apply(const Change& c) {
  switch (c.kind) {
    case Change::kWrite: {
      struct Section* s = FindSection(c.section);
      if (!s) {
        sections_.push_back({c.section, {}});
        s = &sections_.back();
      }
      for (Entry& e : s->entries) {
        if (SameName(e.key, c.key)) {
          // An existing entry keeps its place and the spelling of its key; only the value changes.
          e.value = c.value;
          return;
        }
      }
      s->entries.push_back({c.key, c.value});
      return;
    }
    case Change::kDeleteKey: {
      struct Section* s = FindSection(c.section);
      if (!s) return;
      for (auto it = s->entries.begin(); it != s->entries.end(); ++it) {
        if (SameName(it->key, c.key)) {
          s->entries.erase(it);
          return;
        }
      }
      return;
    }
    case Change::kEraseSection:
      for (auto it = sections_.begin(); it != sections_.end(); ++it) {
        if (SameName(it->name, c.section)) {
          sections_.erase(it);
          return;
        }
      }
      return;
  }
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value) {
  WriteString(Section, Ident, std::to_string(Value));
}

void TIniFile::WriteBool(const std::string& Section, const std::string& Ident, bool Value) {
  WriteString(Section, Ident, Value ? "1" : "0");
}

bool TIniFile::SectionExists(const std::string& Section) const { return FindSection(Section) != nullptr; }

bool TIniFile::ValueExists(const std::string& Section, const std::string& Ident) const {
  return FindEntry(Section, Ident) != nullptr;
}

std::vector<std::string> TIniFile::ReadSection(const std::string& Section) const {
  std::vector<std::string> keys;
  // The parameter hides the type of the same name, hence the word struct.
  if (const struct Section* s = FindSection(Section)) {
    for (const Entry& e : s->entries) keys.push_back(e.key);
  }
  return keys;
}

void TIniFile::EraseSection(const std::string& Section) {
  Change c{Change::kEraseSection, Section, {}, {}};
  Apply(c);
  pending_.push_back(std::move(c));
}

void TIniFile::DeleteKey(const std::string& Section, const std::string& Ident) {
  Change c{Change::kDeleteKey, Section, Ident, {}};
  Apply(c);
  pending_.push_back(std::move(c));
}

bool TIniFile::UpdateFile() {
  // With nothing queued the file is not touched, so an object used only for reading never writes
  // it.
  if (pending_.empty()) return true;
  std::lock_guard<std::mutex> lock(FileLock());
  // Replay this object's changes on what is in the file now.
  std::string text;
  // The old copy must go first: Parse keeps the first value of a key, so entries left here would
  // win over newer ones on disk.
  sections_.clear();
  if (platform::CurrentEnv()->ReadFileToString(path_, &text)) Parse(text);
  for (const Change& c : pending_) Apply(c);
  // On failure the queue is kept, so a later call, or the destructor, tries the same changes
  // again.
  if (!platform::WriteFileAtomically(path_, Render(), false)) return false;
  pending_.clear();
  return true;
}

}  // namespace stow::core
