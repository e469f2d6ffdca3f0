// The settings file: read by the settings loader and the computer id, read generically, and
// changed and written back; what was written must read back, and the keys it did not
// change must keep their values.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/app_data.h"
#include "core/computer_id.h"
#include "core/ini_file.h"
#include "core/string_cipher.h"
#include "core/system_integration.h"
#include "fuzz/fuzz_support.h"

using namespace stow;

namespace {
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  fuzz::ResetDir(fuzz::ScratchDir() + "/data");
  const std::string path = core::MyIniFile::getIniFilePath();
  fuzz::WriteFile(path, text);

  core::SettingInfoIni::Load();
  core::MyComputerID::ReadID();
  core::MyEncrypt::DecodeStr(text);

  struct Seen {
    std::string section, key, value;
  };
  std::vector<Seen> before;
  {
    core::TIniFile ini(path);
    for (const char* section : {"Setting", "setting", "", "a"}) {
      ini.SectionExists(section);
      for (const std::string& key : ini.ReadSection(section)) {
        before.push_back({section, key, ini.ReadString(section, key, "\x01")});
        ini.ReadInteger(section, key, -7);
        ini.ReadBool(section, key, true);
      }
    }
    ini.WriteString("Fuzz", "Key", text.substr(0, 64));
    ini.DeleteKey("Setting", "edtCloudIDNum");
    ini.UpdateFile();
  }
  core::TIniFile again(path);
  std::string expect = text.substr(0, 64);
  for (char& c : expect)
    if (c == '\r' || c == '\n') c = ' ';
  // Values are kept trimmed.
  expect.erase(0, std::min(expect.size(), expect.find_first_not_of(" \t")));
  expect.erase(expect.find_last_not_of(" \t") + 1);
  if (again.ReadString("Fuzz", "Key", "\x01") != expect) std::abort();
  for (const Seen& s : before) {
    if (Lower(s.section) == "fuzz" || (Lower(s.section) == "setting" && Lower(s.key) == "edtcloudidnum")) continue;
    if (again.ReadString(s.section, s.key, "\x01") != s.value) std::abort();
  }
  return 0;
}
