#pragma once
// A settings file in INI form ("[Section]" lines, then "Key=Value" lines). The whole file
// is read when the object is made; writes change the copy in memory and UpdateFile (also
// run by the destructor when something changed) writes it back atomically, mode 0600.
// UpdateFile re-reads the file and applies only this object's changes to it, so that two
// objects open on one file (the settings window, the computer id) never undo each
// other's keys. Section and key names compare without regard to ASCII letter case, as in
// Windows profile files. Lists are the callers' business (a count key and numbered keys).
//
// Not thread-safe: one owner at a time. Callers that write check the file first
// (MyIniFile::ConfirmWriteIni).
#include <cstdint>
#include <string>
#include <vector>

namespace stow::core {

class TIniFile {
 public:
  explicit TIniFile(std::string path);
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;
  // Writes pending changes; errors dropped.
  ~TIniFile();

  const std::string& FileName() const { return path_; }

  std::string ReadString(const std::string& Section, const std::string& Ident, const std::string& Default) const;
  // Decimal (or "0x" hexadecimal); Default when missing or not a number.
  int32_t ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default) const;
  // A stored integer other than 0 is true; Default when missing or not a number.
  bool ReadBool(const std::string& Section, const std::string& Ident, bool Default) const;

  // Line breaks in names and values would split the file's lines: each CR or LF is
  // written as a blank.
  void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value);
  void WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value);
  // "1" or "0".
  void WriteBool(const std::string& Section, const std::string& Ident, bool Value);

  bool SectionExists(const std::string& Section) const;
  bool ValueExists(const std::string& Section, const std::string& Ident) const;
  // The keys of a section, in file order.
  std::vector<std::string> ReadSection(const std::string& Section) const;
  void EraseSection(const std::string& Section);
  void DeleteKey(const std::string& Section, const std::string& Ident);

  // Writes the file when something changed since it was read or last written. False when
  // the write failed (the file on disk is then as it was).
  bool UpdateFile();

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };

  // One change, replayed on the file's current text by UpdateFile.
  struct Change {
    enum Kind { kWrite, kDeleteKey, kEraseSection } kind;
    std::string section;
    std::string key;
    std::string value;
  };

  void Apply(const Change& c);
  void Parse(const std::string& text);
  std::string Render() const;
  const Section* FindSection(const std::string& name) const;
  Section* FindSection(const std::string& name);
  const Entry* FindEntry(const std::string& section, const std::string& key) const;

  std::string path_;
  std::vector<Section> sections_;
  std::vector<Change> pending_;
};

}  // namespace stow::core
