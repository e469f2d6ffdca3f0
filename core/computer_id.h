#pragma once
// This computer's id: 8 characters of 0-9 and A-Z, made once from the system's secure
// random source and kept enciphered (MyEncrypt) in the settings file "MyConfig.dat",
// section "Stowhaven", key "ComputerID". Any thread may call these.
#include <string>

namespace stow::core {

namespace MyComputerID {
inline constexpr char kSection[] = "Stowhaven";
inline constexpr char kKey[] = "ComputerID";

// The id made by this run (for this settings file), else the stored one (read again at
// each call), else a new one, stored and kept for the rest of the run.
std::string get();
// The stored id, deciphered; empty when missing or not a well-formed id (a stored value
// that does not decipher to 8 characters of 0-9A-Z would end up in stored paths).
std::string ReadID();
// A new random id.
std::string CreateID();
// Stores the id enciphered when the settings file is writable; errors dropped.
void WriteID(const std::string& ComputerID);
// 8 characters, each 0-9 or A-Z.
bool IsValidID(const std::string& ComputerID);
}  // namespace MyComputerID

}  // namespace stow::core
