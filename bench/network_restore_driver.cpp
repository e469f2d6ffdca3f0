// Restores one folder with the client's restore engine, headless, from a storage computer on
// loopback (the storage host program, started here as a second process). The folder is
// first copied into the host's storage folder as a backup would have stored it (untimed).
// Used by bench/network_restore.sh; not a test.
//
//   stow_network_restore_bench <storage host program> <source folder> <work folder>
//
// LAN=0 in the environment places the storage computer off this computer's LAN (one
// connection instead of four). Output lines: "stored=<stored folder>" (before the restore),
// "restore_seconds=<s>" (until the job ended), "restore_cpu_seconds=<s>" (client and host
// together), "host_cpu_seconds=<s>" (the host's part), "restore_completed=<0|1>",
// "max_rss_kb=<KiB>" (the client, from the restore's start on), "restored=<folder>".
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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

#include "bench/bench_run.h"
#include "core/computer_key.h"
#include "core/settings.h"
#include "core/stowhaven.h"
#include "core/xml_state.h"
#include "network/network_steps.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "platform/system.h"
#include "restore/ops/restore_down_ops.h"
#include "restore/state/restore_model.h"
#include "restore/restore_steps.h"
#include "transfer/file_mode.h"

namespace {

using namespace stow;
namespace fs = std::filesystem;

constexpr char kHostID[] = "STOR0001";

double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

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

// Copies the tree with its files' times and the record of their permission bits, as the
// storage side keeps them.
bool CopyTree(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path target = fs::path(to) / fs::relative(it->path(), from);
    if (it->is_directory()) {
      fs::create_directories(target, ec);
    } else if (it->is_regular_file()) {
      if (!fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec)) return false;
      fs::last_write_time(target, fs::last_write_time(it->path()), ec);
      struct stat st;
      if (ec || ::stat(it->path().c_str(), &st) != 0 ||
          !transfer::FileModeUtil::WriteStoredMode(target, static_cast<uint32_t>(st.st_mode)))
        return false;
    }
  }
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <storage host program> <source folder> <work folder>\n", argv[0]);
    return 2;
  }
  // As the programs do: large blocks go back to the system when freed.
  platform::ReturnFreedMemoryPromptly();
  const std::string host_bin = argv[1], src = argv[2], work = argv[3];
  const std::string cloud = work + "/cloud", save = work + "/restored";
  fs::create_directories(work + "/client");
  fs::create_directories(cloud);
  const char* lan = std::getenv("LAN");
  ::setenv("STOWHAVEN_DATA_DIR", (work + "/client").c_str(), 1);
  ::setenv("STOWHAVEN_WEB_ROOT", "", 1);
  ::setenv("STOWHAVEN_UPNP", "off", 1);
  ::setenv("STOWHAVEN_BIND_ADDRESS", "127.0.0.1", 1);
  ::setenv("STOWHAVEN_LOCAL_IP", lan && std::string(lan) == "0" ? "192.0.2.10" : "127.0.0.1", 1);
  core::ReloadSettings();

  network::FillNetworkSteps(core::StowhavenSteps());
  core::StowhavenSteps().StartSearchMaster = {};
  restore::FillRestoreSteps(core::StowhavenSteps());
  int rc = 0;
  Host host;
  {
    core::TStowhaven core;
    const std::string own_id = network::PcInfo->PcID.get();
    const std::string stored = cloud + "/" + own_id + "/_Driver" + src;
    if (!CopyTree(src, stored)) {
      std::fprintf(stderr, "the tree could not be stored\n");
      return 1;
    }
    // On disk before the clock starts, as a backup's data is long before its restore:
    // otherwise the kernel writes the copy back while the restore runs, and the restore's
    // flushes wait behind it.
    ::sync();
    std::printf("stored=%s\n", stored.c_str());
    if (!host.Start({host_bin, "--data", work + "/host", "--cloud", cloud, "--pc-id", kHostID, "--peer",
                     own_id + "=127.0.0.1:1", "--key", own_id + "=" + core::ComputerKey::OwnKey()})) {
      std::fprintf(stderr, "the storage host did not start\n");
      return 1;
    }
    {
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

    restore::TRestoreDownAddParams job;
    job.RestorePath = src;
    job.OwnerPcID = own_id;
    job.RestoreFrom = std::string(kHostID) + ":" + cloud;
    job.OwnerName = "bench";
    job.IsFile = false;
    job.SavePath = save;
    bench::ResetPeakResident();  // the untimed copy into the storage folder is not the restore's
    const double client_cpu0 = bench::ProcessCpuSeconds(), host_cpu0 = ProcessCpuSeconds(host.pid);
    const auto start = std::chrono::steady_clock::now();
    restore::RestoreDownUserApi::AddNetworkItem(job);
    // Queued, then running: wait for the start, then for the end (bounded).
    for (int i = 0; i < 500 && !restore::RestoreDownInfoReadUtil::ReadIsRestoring(job.RestorePath, job.OwnerPcID,
                                                                                  job.RestoreFrom);
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    while (restore::RestoreDownInfoReadUtil::ReadIsRestoring(job.RestorePath, job.OwnerPcID, job.RestoreFrom))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double host_cpu = ProcessCpuSeconds(host.pid) - host_cpu0;
    const double cpu = bench::ProcessCpuSeconds() - client_cpu0 + host_cpu;
    bench::WaitForXmlWriter();
    const bool completed = restore::RestoreDownInfoReadUtil::ReadIsCompleted(job.RestorePath, job.OwnerPcID,
                                                                            job.RestoreFrom);
    std::printf(
        "restore_seconds=%.3f\nrestore_cpu_seconds=%.3f\nhost_cpu_seconds=%.3f\nrestore_completed=%d\nmax_rss_kb=%ld\n"
        "restored=%s\n",
        seconds, cpu, host_cpu, completed ? 1 : 0, bench::PeakResidentKb(), save.c_str());
    std::fflush(stdout);
    if (!completed) {
      std::fprintf(stderr, "the restore did not complete\n");
      rc = 1;
    }
    core::MyXmlUtil::LastSaveXml();
  }
  core::MyXmlUtil::FreeXml();
  host.Stop();
  return rc;
}
