/*
 * Gives this computer a lasting 8-character id. A call to get looks first at an id made earlier in
 * this run, then at the settings file, and only then draws a new one and stores it enciphered. The
 * lock in get spans these steps, so threads racing at first use get the same id.
 */
#include "core/computer_id.h"

#include <mutex>

#include "core/app_data.h"
#include "core/ini_file.h"
#include "core/string_cipher.h"
#include "platform/system.h"

namespace stow::core {
namespace {

std::mutex g_mu;
// The id made by this run, with the settings file it was made for (only tests change the
// data folder while running).
std::string g_created_id;
std::string g_created_for;

}  // namespace

namespace MyComputerID {

bool IsValidID(const std::string& ComputerID) {
  if (ComputerID.size() != 8) return false;
  for (char ch : ComputerID) {
    if (!((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z'))) return false;
  }
  return true;
}

std::string ReadID() {
  try {
    TIniFile ini(MyIniFile::getIniFilePath());
    std::string id = MyEncrypt::DecodeStr(ini.ReadString(kSection, kKey, ""));
    return IsValidID(id) ? id : std::string();
  } catch (...) {
    return {};
  }
}

std::string CreateID() {
  std::string id;
  for (int i = 0; i < 8; ++i) {
    uint32_t d = platform::RandomBelow(36);
    // 0 to 9 give the digits, 10 to 35 the letters: 10 becomes 'A', 35 becomes 'Z'.
    id += static_cast<char>(d < 10 ? '0' + d : 'A' + (d - 10));
  }
  return id;
}

void WriteID(const std::string& ComputerID) {
  try {
    if (!MyIniFile::ConfirmWriteIni()) return;
    TIniFile ini(MyIniFile::getIniFilePath());
    ini.WriteString(kSection, kKey, MyEncrypt::EncodeStr(ComputerID));
    ini.UpdateFile();
  } catch (...) {
  }
}

std::string get() {
  std::lock_guard<std::mutex> lock(g_mu);
  const std::string ini_path = MyIniFile::getIniFilePath();
  if (!g_created_id.empty() && g_created_for == ini_path) return g_created_id;
  std::string id = ReadID();
  if (!id.empty()) return id;
  id = CreateID();
  WriteID(id);
  // WriteID reports no failure, so the id is remembered here; otherwise an unwritable settings
  // file would mean a new id at each call.
  g_created_id = id;
  g_created_for = ini_path;
  return id;
}

}  // namespace MyComputerID

}  // namespace stow::core
