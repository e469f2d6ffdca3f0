// Runs the client's backup engine headless on one folder, twice (a first backup into an
// empty destination, then an unchanged re-run), and prints the seconds of each. Used by
// bench/local_backup.sh; not a test.
//
//   stow_local_backup_bench <source folder> <destination folder> <data folder>
//
// The item is unencrypted and keeps no editions, so the stored tree can be compared with
// what cp and rsync make. Output lines: "first_seconds=<s>", "rerun_seconds=<s>",
// "stored=<stored folder>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "backup/backup_item_api.h"
#include "backup/backup_model.h"
#include "backup/backup_steps.h"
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

// Seconds of one run, or a negative number when it did not complete.
double TimedRun(const std::string& des, const std::string& src) {
  auto start = std::chrono::steady_clock::now();
  backup::BackupItemUserApi::BackupSelectItem(des, src);
  while (backup::BackupItemInfoReadUtil::ReadIsBackuping(des, src))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return backup::BackupItemInfoReadUtil::ReadIsCompleted(des, src) ? s : -s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <source folder> <destination folder> <data folder>\n", argv[0]);
    return 2;
  }
  const std::string src = argv[1], des = argv[2];
  ::setenv("STOWHAVEN_DATA_DIR", argv[3], 1);
  ::setenv("STOWHAVEN_WEB_ROOT", "", 1);
  ::setenv("STOWHAVEN_UPNP", "off", 1);
  core::ReloadSettings();

  network::FillNetworkSteps(core::StowhavenSteps());
  backup::FillBackupSteps(core::StowhavenSteps());
  int rc = 0;
  {
    core::TStowhaven core;
    Login(src);
    backup::DesItemUserApi::AddLocalItem(des);
    backup::BackupItemUserApi::AddItem(des, src, core::TBackupConfigInfo{});
    const double first = TimedRun(des, src);
    const double rerun = TimedRun(des, src);
    std::printf("first_seconds=%.3f\nrerun_seconds=%.3f\nstored=%s\n", first, rerun,
                core::MyFilePath::getLocalBackupPath(des, src).c_str());
    if (first < 0 || rerun < 0) {
      std::fprintf(stderr, "a run did not complete\n");
      rc = 1;
    }
  }
  core::MyXmlUtil::FreeXml();
  return rc;
}
