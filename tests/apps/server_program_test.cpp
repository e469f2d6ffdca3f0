// The real server program on its own: what a first start sets up, what a later start
// keeps, the hand-over of a second start and the end on SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <pugixml.hpp>
#include <string>
#include <thread>
#include <vector>

#include "apps/server_peer.h"

namespace stow::apps {
namespace {

// Follows symbolic links, as stat does; a path that does not exist gives false.
bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DailyLogs(const PeerClient& server) { return server.Report(); }

// A second start on |data|, as a user would; its exit code, or -1 when it still ran after 10 s.
// Should it not hand over, it stays on loopback all the same.
int SecondStart(const std::string& data, const std::string& config) {
  // Picked before the fork, so the child only has to install ready-made strings.
  const std::vector<std::string> net_env = test::LoopbackNetworkEnv(test::RandomLoopbackIp(), test::FreeUdpPort());
  const pid_t pid = ::fork();
  if (pid == 0) {
    // putenv keeps the pointer and makes no copy: net_env must stay alive until execv has replaced
    // the process.
    for (const std::string& entry : net_env) ::putenv(const_cast<char*>(entry.c_str()));
    ::setenv("STOWHAVEN_DATA_DIR", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // execv wants writable argument strings, so the path goes into a std::string. Unlike
    // MakeServer's programs, this one gets no --headless, hence the offscreen platform above.
    std::string bin = STOW_SERVER_BIN;
    char* argv[] = {bin.data(), nullptr};
    ::execv(bin.c_str(), argv);
    ::_exit(127);
  }
  // 100 polls with 100 ms between them make up the 10 s.
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    // With WNOHANG waitpid gives 0 while the child runs and its pid once it has ended, which also
    // reaps it. A child ended by a signal counts as -1 too; a failed execv shows as 127.
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(100ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

TEST(ServerProgram, FirstStartSetsUpStorageAndPortHandsOverAndEndsOnSigterm) {
  test::TempDir dir;
  std::unique_ptr<PeerClient> server = MakeServer(dir.path(), "SRVA0001", test::FreeUdpPort(), 0);
  ::unlink((server->Data() + "/MyInfo.dat").c_str());  // a first start
  server->SetEnv("STOWHAVEN_SERVER_PORT", "28484");
  server->Start();
  // A status may lack keys, and at() throws on a missing one, so count() is asked first.
  ASSERT_TRUE(server->WaitFor([](const Status& s) {
    return s.count("cycles") && s.at("cycles") != "0" && s.count("lan") && PortOf(s.at("lan")) == 28484;
  })) << server->Report();
  Status status = server->ReadStatus();
  EXPECT_EQ(status["cloud"], "Rozov Ori") << "nothing in the settings file";
  const std::string ip = server->ip();
  // The expected port follows from the last part of the loopback address: one ending in .37 gives
  // 37 + 16160 = 16197.
  EXPECT_EQ(PortOf(status["internet"]), std::stoi(ip.substr(ip.rfind('.') + 1)) + 16160) << server->Report();
  const std::string storage = server->Data() + "/Stowhaven.Backup";
  EXPECT_TRUE(IsFolder(storage));

  EXPECT_EQ(SecondStart(server->Data(), dir.Sub("SRVA0001/config")), 0) << "the second start hands over and ends";
  // The first server may log the request after the second has ended, so the log is polled; the
  // status itself is ignored.
  EXPECT_TRUE(server->WaitFor([&](const Status&) {
    return DailyLogs(*server).find("A later start asked for the main window") != std::string::npos;
  }, 10s)) << server->Report();

  // Stopped before the state file is read, so that the file is what the ended program left.
  ASSERT_EQ(server->Stop(), 0) << "ended by its exit sequence, before the watchdog\n" << server->Report();
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file((server->Data() + "/MyInfo.dat").c_str()));
  pugi::xml_node root = doc.child("qx");
  EXPECT_EQ(std::string(root.child("mpi").child_value("lp")), "28484");
  EXPECT_EQ(std::string(root.child("mnci").child_value("st")), "Local");
  EXPECT_EQ(std::string(root.child("mcif").child("cpl").child("lc").child_value("cp")), storage);

  // A later start keeps what the state file holds, whatever the setting says now.
  server->SetEnv("STOWHAVEN_SERVER_PORT", "28485");
  // The port must still be 28484 although the environment now says 28485.
  server->Start();
  EXPECT_TRUE(server->WaitFor([](const Status& s) {
    return s.count("cycles") && s.at("cycles") != "0" && s.count("lan") && PortOf(s.at("lan")) == 28484;
  })) << server->Report();
  EXPECT_EQ(server->Stop(), 0) << server->Report();
  // Loading again discards the old tree and with it the node held in root, so the lookup starts
  // from doc.
  doc.load_file((server->Data() + "/MyInfo.dat").c_str());
  EXPECT_EQ(doc.child("qx").child("mcif").child("cpl").select_nodes("lc").size(), 1u) << "no second storage folder";
}

TEST(ServerProgram, CloudNameComesFromTheSettingsFile) {
  test::TempDir dir;
  std::unique_ptr<PeerClient> server = MakeServer(dir.path(), "SRVB0001", test::FreeUdpPort(), 28484, "Harbour East");
  server->Start();
  EXPECT_TRUE(server->WaitFor([](const Status& s) { return s.count("cloud") && s.at("cloud") == "Harbour East"; }))
      << server->Report();
  EXPECT_EQ(server->Stop(), 0) << server->Report();
  // Read after the stop: a whole run, its end included, must leave the name in the file.
  EXPECT_NE(test::ReadFile(server->Data() + "/MyConfig.dat").find("edtCloudName=Harbour East"), std::string::npos);
}

}  // namespace
}  // namespace stow::apps
