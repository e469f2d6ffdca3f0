// Runs the client's backup engine headless on one folder, twice (a first backup into an
// empty destination, then an unchanged re-run), and prints the seconds of each. Used by
// bench/local_backup.sh; not a test.
//
//   stow_local_backup_bench <source folder> <destination folder> <data folder>
//                           [--password P] [--editions N]
//
// Without a password the stored tree can be compared with what cp and rsync make. Output
// lines, for each of "first" and "rerun": "<run>_seconds=<s>" (until the run ended),
// "<run>_drain_seconds=<s>" (until the state document's writer caught up),
// "<run>_cpu_seconds=<s>"; then "max_rss_kb=<KiB>" and "stored=<stored folder>".
#include <cstdio>
#include <cstdlib>
#include <string>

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
  if (argc < 4 || !bench::ParseItemOptions(argc - 4, argv + 4, &config, &error)) {
    std::fprintf(stderr, "usage: %s <source folder> <destination folder> <data folder> [--password P] [--editions N]\n%s\n",
                 argv[0], error.c_str());
    return 2;
  }
  const std::string src = argv[1], des = argv[2];
  ::setenv("STOWHAVEN_DATA_DIR", argv[3], 1);
  ::setenv("STOWHAVEN_WEB_ROOT", "", 1);
  ::setenv("STOWHAVEN_UPNP", "off", 1);
  core::ReloadSettings();

  network::FillNetworkSteps(core::StowhavenSteps());
  core::StowhavenSteps().StartSearchMaster = {};  // no network cycle: nothing here needs one
  backup::FillBackupSteps(core::StowhavenSteps());
  int rc = 0;
  {
    core::TStowhaven core;
    Login(src);
    backup::DesItemUserApi::AddLocalItem(des);
    backup::BackupItemUserApi::AddItem(des, src, config);
    auto no_extra = [] { return 0.0; };
    const bench::TRunFigures first = bench::TimedRun(des, src, no_extra);
    const bench::TRunFigures rerun = bench::TimedRun(des, src, no_extra);
    bench::PrintRun("first", first);
    bench::PrintRun("rerun", rerun);
    std::printf("max_rss_kb=%ld\nstored=%s\n", bench::MaxResidentKb(),
                core::MyFilePath::getLocalBackupPath(des, src).c_str());
    std::fflush(stdout);
    if (first.seconds < 0 || rerun.seconds < 0) {
      std::fprintf(stderr, "a run did not complete\n");
      rc = 1;
    }
  }
  core::MyXmlUtil::FreeXml();
  return rc;
}
