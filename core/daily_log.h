#pragma once
// The daily log: "<data folder>/Log/Log.yyyymmdd.txt". Entries are the date and time,
// three blanks, the text, CR LF, then an empty line. The folder is never created: while it
// is missing nothing is logged. Logging never fails its caller.
#include <string>

namespace stow::core {

// The log folder ("<data folder>/Log").
std::string LogFolder();
// Writes one entry to today's file.
void WriteLog(const std::string& text);
// Writes one entry to |path|.
void WriteLogFile(const std::string& text, const std::string& path);

}  // namespace stow::core
