// Runs the client's backup engine headless against a storage computer on loopback (the
// storage host program, started here as a second process) on one folder, twice: a first
// backup, then an unchanged re-run. Prints the seconds of each. Used by
// bench/network_backup.sh; not a test.
//
//   stow_network_backup_bench <storage host program> <source folder> <work folder>
//                             [--password P] [--editions N]
//
// The work folder receives the client's and the storage computer's data folders and the
// storage folder. LAN=0 in the environment places the storage computer off this computer's
// LAN (no extra sender connections). Without a password the stored tree can be compared
// with what the other tools make. Output lines, for each of "first" and "rerun":
// "<run>_seconds=<s>", "<run>_drain_seconds=<s>" (until the client's state document
// caught up), "<run>_cpu_seconds=<s>" (client and storage host together); then
// "max_rss_kb=<KiB>" (the client) and "stored=<stored folder>".
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backup/backup_item_api.h"
#include "backup/backup_model.h"
#include "backup/backup_steps.h"
#include "backup/network_backup_steps.h"
#include "bench/bench_run.h"
#include "core/computer_key.h"
#include "core/backup_config.h"
#include "core/settings.h"
#include "core/stowhaven.h"
#include "core/xml_state.h"
#include "network/network_steps.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "platform/system.h"

namespace {

using namespace stow;

constexpr char kHostID[] = "STOR0001";

void Login(const std::string& path) {
  network::PcInfo->SetAccountInfo("bench", "", "127.0.0.1");
  network::TAccountAddInfo("127.0.0.1", "bench").Update();
  network::TBackupListAddInfo add("127.0.0.1", "bench");
  add.SetBackupPath(path);
  add.Update();
}

// Processor seconds (user + system) that process |pid| has used so far; 0 when unknown.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  // Fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// The storage computer's process: started with pipes, stopped with "quit".
struct Host {
  pid_t pid = -1;
  int in = -1;
  int port = 0;

  bool Start(std::vector<std::string> args) {
    int to[2], from[2];
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) return false;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(to[0], 0);
      ::dup2(from[1], 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    in = to[1];
    std::string line;
    char c;
    while (::read(from[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(from[0]);
    if (line.rfind("READY ", 0) != 0) return false;
    port = std::atoi(line.c_str() + 6);
    return port > 0;
  }
  void Stop() {
    if (pid <= 0) return;
    (void)!::write(in, "quit\n", 5);
    ::close(in);
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // As the client program starts: the figures are those a user's client has.
  platform::ReturnFreedMemoryPromptly();
  core::TBackupConfigInfo config;
  std::string error;
  if (argc < 4 || !bench::ParseItemOptions(argc - 4, argv + 4, &config, &error)) {
    std::fprintf(stderr, "usage: %s <storage host program> <source folder> <work folder> [--password P] [--editions N]\n%s\n",
                 argv[0], error.c_str());
    return 2;
  }
  const std::string host_bin = argv[1], src = argv[2], work = argv[3];
  const std::string cloud = work + "/cloud";
  std::filesystem::create_directories(work + "/client");
  std::filesystem::create_directories(cloud);
  const char* lan = std::getenv("LAN");
  ::setenv("STOWHAVEN_DATA_DIR", (work + "/client").c_str(), 1);
  ::setenv("STOWHAVEN_WEB_ROOT", "", 1);
  ::setenv("STOWHAVEN_UPNP", "off", 1);
  ::setenv("STOWHAVEN_BIND_ADDRESS", "127.0.0.1", 1);
  // An own address outside 127.0.0.0/8 puts the storage computer off the LAN; nothing is
  // sent to it.
  ::setenv("STOWHAVEN_LOCAL_IP", lan && std::string(lan) == "0" ? "192.0.2.10" : "127.0.0.1", 1);
  core::ReloadSettings();

  network::FillNetworkSteps(core::StowhavenSteps());
  // The storage computer is scripted here; a network cycle would reset it and search the LAN.
  core::StowhavenSteps().StartSearchMaster = {};
  backup::FillBackupSteps(core::StowhavenSteps());
  backup::FillNetworkBackupSteps(core::StowhavenSteps());
  int rc = 0;
  Host host;
  {
    core::TStowhaven core;
    const std::string own_id = network::PcInfo->PcID.get();
    if (!host.Start({host_bin, "--data", work + "/host", "--cloud", cloud, "--pc-id", kHostID, "--peer",
                     own_id + "=127.0.0.1:1", "--key", own_id + "=" + core::ComputerKey::OwnKey()})) {
      std::fprintf(stderr, "the storage host did not start\n");
      return 1;
    }
    {
      // Access objects hold the peer model's lock while they live.
      network::TNetPcAddInfo add(kHostID);
      add.SetPcName("bench storage");
      add.Update();
    }
    {
      network::TNetPcSocketInfo socket(kHostID);
      socket.SetSocket("127.0.0.1", std::to_string(host.port));
      socket.Update();
    }
    network::TNetPcOnlineInfo(kHostID).Update();

    const std::string des = std::string(kHostID) + ":" + cloud;
    Login(src);
    backup::DesItemAppApi::AddNetworkItem(des, 0);
    backup::BackupItemUserApi::AddItem(des, src, config);
    auto host_cpu = [&host] { return ProcessCpuSeconds(host.pid); };
    const bench::TRunFigures first = bench::TimedRun(des, src, host_cpu);
    const bench::TRunFigures rerun = bench::TimedRun(des, src, host_cpu);
    bench::PrintRun("first", first);
    bench::PrintRun("rerun", rerun);
    std::printf("max_rss_kb=%ld\nstored=%s/%s/_Driver%s\n", bench::MaxResidentKb(), cloud.c_str(), own_id.c_str(),
                src.c_str());
    std::fflush(stdout);
    if (first.seconds < 0 || rerun.seconds < 0) {
      std::fprintf(stderr, "a run did not complete\n");
      rc = 1;
    }
    core::MyXmlUtil::LastSaveXml();
  }
  core::MyXmlUtil::FreeXml();
  host.Stop();
  return rc;
}
