// Backs one folder up with the client's backup engine, then restores it with the restore
// engine into a new folder, headless, and prints the seconds of each. Used by
// bench/local_restore.sh and bench/system_tree.sh; not a test.
//
//   stow_local_restore_bench <source folder> <destination folder> <data folder>
//                            <restore folder> [--password P]
//
// Output lines: "backup_seconds=<s>" (until the backup run ended), "backup_cpu_seconds=<s>",
// "restore_seconds=<s>" (until the job ended), "restore_drain_seconds=<s>" (until the state
// document's writer caught up), "restore_cpu_seconds=<s>",
// "restore_completed=<0|1>", "max_rss_kb=<KiB>" (the whole process, backup included),
// "restore_max_rss_kb=<KiB>" (from the restore's start on), "stored=<stored folder>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "backup/backup_item_api.h"
#include "backup/backup_model.h"
#include "backup/backup_steps.h"
#include "bench/bench_run.h"
#include "core/backup_config.h"
#include "core/my_file_path.h"
#include "core/settings.h"
#include "core/stowhaven.h"
#include "core/xml_state.h"
#include "network/network_steps.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "restore/ops/restore_down_ops.h"
#include "restore/state/restore_model.h"
#include "restore/queue/restore_queue.h"
#include "restore/restore_steps.h"
#include "storage/cloud_steps.h"

namespace {

using namespace stow;

// The engine starts only paths that the logged-in account lists; the bench stands in for
// the login.
void Login(const std::string& path) {
  network::PcInfo->SetAccountInfo("bench", "", "127.0.0.1");
  network::TAccountAddInfo("127.0.0.1", "bench").Update();
  network::TBackupListAddInfo add("127.0.0.1", "bench");
  add.SetBackupPath(path);
  add.Update();
}

}  // namespace

int main(int argc, char** argv) {
  core::TBackupConfigInfo config;
  std::string error;
  if (argc < 5 || !bench::ParseItemOptions(argc - 5, argv + 5, &config, &error)) {
    std::fprintf(stderr,
                 "usage: %s <source folder> <destination folder> <data folder> <restore folder> [--password P]\n%s\n",
                 argv[0], error.c_str());
    return 2;
  }
  const std::string src = argv[1], des = argv[2], save = argv[4];
  ::setenv("STOWHAVEN_DATA_DIR", argv[3], 1);
  ::setenv("STOWHAVEN_WEB_ROOT", "", 1);
  ::setenv("STOWHAVEN_UPNP", "off", 1);
  core::ReloadSettings();

  network::FillNetworkSteps(core::StowhavenSteps());
  core::StowhavenSteps().StartSearchMaster = {};  // no network cycle: nothing here needs one
  backup::FillBackupSteps(core::StowhavenSteps());
  storage::FillCloudSteps(core::StowhavenSteps());
  restore::FillRestoreSteps(core::StowhavenSteps());
  int rc = 0;
  {
    core::TStowhaven core;
    Login(src);
    backup::DesItemUserApi::AddLocalItem(des);
    backup::BackupItemUserApi::AddItem(des, src, config);
    const bench::TRunFigures backed = bench::TimedRun(des, src, [] { return 0.0; });
    if (backed.seconds < 0) {
      std::fprintf(stderr, "the backup did not complete\n");
      rc = 1;
    } else {
      std::printf("backup_seconds=%.3f\nbackup_cpu_seconds=%.3f\n", backed.seconds, backed.cpu_seconds);
      restore::TRestoreDownAddParams job;
      job.RestorePath = src;
      job.OwnerPcID = "My Computer";
      job.RestoreFrom = des;
      job.OwnerName = "My Computer";
      job.IsFile = false;
      job.IsEncrypt = config.IsEncrypt;
      job.Password = config.Password;
      job.SavePath = save;
      bench::ResetPeakResident();
      const double cpu0 = bench::ProcessCpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      restore::RestoreDownUserApi::AddLocalItem(job);
      while (restore::RestoreDownInfoReadUtil::ReadIsRestoring(job.RestorePath, job.OwnerPcID, job.RestoreFrom))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      bench::WaitForXmlWriter();
      const double drain = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double cpu = bench::ProcessCpuSeconds() - cpu0;
      const bool completed = restore::RestoreDownInfoReadUtil::ReadLocalStartRestore().empty();
      std::printf("restore_seconds=%.3f\nrestore_drain_seconds=%.3f\nrestore_cpu_seconds=%.3f\n", seconds, drain, cpu);
      std::printf("restore_completed=%d\nmax_rss_kb=%ld\nrestore_max_rss_kb=%ld\nstored=%s\n", completed ? 1 : 0,
                  bench::MaxResidentKb(), bench::PeakResidentKb(),
                  core::MyFilePath::getLocalBackupPath(des, src).c_str());
      std::fflush(stdout);
      if (!completed) {
        std::fprintf(stderr, "the restore did not complete\n");
        rc = 1;
      }
    }
  }
  core::MyXmlUtil::FreeXml();
  return rc;
}
