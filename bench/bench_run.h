// What both benchmark drivers share: the item options taken from the command line, one
// timed run of the engine with its processor time, and the wait until the state
// document's writer has caught up with what the run queued. Not a test.
#pragma once

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "backup/backup_item_api.h"
#include "backup/backup_model.h"
#include "core/backup_config.h"
#include "core/change_queue.h"

namespace stow::bench {

// "--password P" enciphers the item; "--editions N" keeps N editions of replaced and
// deleted files. False, with the reason, on anything else.
inline bool ParseItemOptions(int argc, char** argv, core::TBackupConfigInfo* config, std::string* error) {
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--password" && i + 1 < argc) {
      config->SetEncryptInfo(true, argv[++i], "");
    } else if (a == "--editions" && i + 1 < argc) {
      config->SetDeleteInfo(true, std::atoi(argv[++i]));
    } else {
      *error = "unknown option: " + a;
      return false;
    }
  }
  return true;
}

// Processor seconds (user + system) of this process so far.
inline double ProcessCpuSeconds() {
  struct rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Largest resident set of this process so far, in KiB.
inline long MaxResidentKb() {
  struct rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Forgets this process's largest resident set so far, so that PeakResidentKb() covers only
// what follows. False where the kernel refuses; the peak then starts at the process start.
inline bool ResetPeakResident() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// Largest resident set since the start or the last ResetPeakResident(), in KiB; the
// process's whole-life figure where /proc cannot tell.
inline long PeakResidentKb() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  long kb = -1;
  if (f) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmHWM: %ld", &kb) == 1) break;
    std::fclose(f);
  }
  return kb >= 0 ? kb : MaxResidentKb();
}

// Returns once every XML change queued before the call has run (or after 600 s).
inline void WaitForXmlWriter() {
  struct TMark : core::TXmlChangeInfo {
    std::shared_ptr<std::atomic<bool>> done;
    void Update() override { done->store(true); }
  };
  if (!core::MyXmlChange) return;
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto* mark = new TMark;
  mark->done = done;
  mark->AddChange();
  for (int i = 0; i < 300000 && !done->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

struct TRunFigures {
  double seconds = 0;        // until the run ended; negative when it did not complete
  double drain_seconds = 0;  // until the state document's writer caught up
  double cpu_seconds = 0;    // this process's processor time over both
};

// One run of the item: BackupSelectItem, then a poll until it ends, then the wait for the
// XML writer. |extra_cpu| adds another process's processor seconds (the storage host).
template <typename ExtraCpu>
TRunFigures TimedRun(const std::string& des, const std::string& src, ExtraCpu extra_cpu) {
  TRunFigures f;
  const double cpu0 = ProcessCpuSeconds() + extra_cpu();
  auto start = std::chrono::steady_clock::now();
  backup::BackupItemUserApi::BackupSelectItem(des, src);
  while (backup::BackupItemInfoReadUtil::ReadIsBackuping(des, src))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!backup::BackupItemInfoReadUtil::ReadIsCompleted(des, src)) f.seconds = -f.seconds;
  WaitForXmlWriter();
  f.drain_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.cpu_seconds = ProcessCpuSeconds() + extra_cpu() - cpu0;
  return f;
}

inline void PrintRun(const char* name, const TRunFigures& f) {
  std::printf("%s_seconds=%.3f\n%s_drain_seconds=%.3f\n%s_cpu_seconds=%.3f\n", name, f.seconds, name,
              f.drain_seconds, name, f.cpu_seconds);
}

}  // namespace stow::bench
