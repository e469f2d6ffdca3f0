#include "core/daily_log.h"

#include <sys/stat.h>

#include <ctime>
#include <mutex>

#include "core/settings.h"
#include "platform/env.h"

namespace stow::core {
namespace {

std::mutex& LogLock() {
  static std::mutex mu;
  return mu;
}

std::tm LocalNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::string DateTimeText(const std::tm& tm) {
  char buf[32];
  if (tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0) {
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  } else {
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  }
  return buf;
}

void WriteEntry(const std::string& text, const std::string& path, const std::tm& tm) {
  try {
    // One entry is written with a single append under the lock, so entries never interleave.
    std::string entry = DateTimeText(tm) + "   " + text + "\r\n\r\n";
    std::lock_guard<std::mutex> lock(LogLock());
    // The real file layer: the log is written from every thread, also while a test has
    // swapped in a layer of its own that ends with its scope.
    auto file = platform::PosixEnv()->NewWritableFile(path, true);
    if (!file) return;
    file->Append(entry);
    file->Close();
  } catch (...) {
  }
}

}  // namespace

std::string LogFolder() { return Settings().data_dir + "/Log"; }

void WriteLog(const std::string& text) {
  std::tm tm = LocalNow();
  // The file and the entry take their date from one reading of the clock.
  char name[32];
  std::strftime(name, sizeof name, "Log.%Y%m%d.txt", &tm);
  std::string folder = LogFolder();
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  WriteEntry(text, folder + "/" + name, tm);
}

void WriteLogFile(const std::string& text, const std::string& path) { WriteEntry(text, path, LocalNow()); }

}  // namespace stow::core
