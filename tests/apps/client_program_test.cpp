// Starts the real client program, as a user or the desktop would, each run with its own
// data and configuration folders, and without a display.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <pugixml.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/string_cipher.h"
#include "support/loopback_net.h"
#include "support/test_support.h"

namespace stow::apps {
namespace {

using namespace std::chrono_literals;

// One run of the client program with its output read through a pipe.
class ClientProcess {
 public:
  ClientProcess(const std::string& data_dir, const std::string& config_dir, std::vector<std::string> args = {}) {
    const std::vector<std::string> net_env = test::LoopbackNetworkEnv(test::RandomLoopbackIp(), test::FreeUdpPort());
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::setenv("STOWHAVEN_DATA_DIR", data_dir.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", config_dir.c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      // The network comes up at start: on a loopback address of its own.
      for (const std::string& entry : net_env) ::putenv(const_cast<char*>(entry.c_str()));
      std::vector<char*> argv;
      std::string bin = STOW_CLIENT_BIN;
      argv.push_back(bin.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(bin.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~ClientProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // Reads output until |text| shows up; false after |limit|.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return output_.find(text) != std::string::npos;
      output_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  // Waits for the process to end; its exit code, or -1 when it did not end in time.
  int WaitExit(std::chrono::milliseconds limit = 15s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        WaitForOutput("\x01", 0ms);  // drain what is left
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  bool Running() { return !exited_ && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  void Signal(int sig) { ::kill(pid_, sig); }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  std::string output_;
};

constexpr char kReady[] = "Stop it with";

class ClientProgramTest : public ::testing::Test {
 protected:
  std::string Data() { return dir_.Sub("data"); }
  std::string Config() { return dir_.Sub("config"); }
  test::TempDir dir_;
};

TEST_F(ClientProgramTest, FirstRunWritesStateAndSettingsAndSigtermSavesAndEnds) {
  ClientProcess client(Data(), Config());
  ASSERT_TRUE(client.WaitForOutput(kReady)) << client.output();
  client.Signal(SIGTERM);
  ASSERT_EQ(client.WaitExit(), 0) << client.output();

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file((Data() + "/MyInfo.dat").c_str()));
  pugi::xml_node mpi = doc.child("qx").child("mpi");
  EXPECT_EQ(std::string(mpi.child_value("lp")), "8383");
  std::string id = mpi.child_value("pi");
  ASSERT_EQ(id.size(), 8u);

  std::string ini = test::ReadFile(Data() + "/MyConfig.dat");
  auto at = ini.find("ComputerID=");
  ASSERT_NE(at, std::string::npos) << ini;
  std::string stored = ini.substr(at + 11, 16);
  EXPECT_EQ(core::MyEncrypt::DecodeStr(stored), id) << "the id is stored enciphered";
  EXPECT_EQ(ini.find(id), std::string::npos);

  struct stat st;
  ASSERT_EQ(::stat(Data().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "the data folder is the owner's only";
}

TEST_F(ClientProgramTest, StateWithoutComputerIdGetsLanPort9393) {
  ::mkdir(Data().c_str(), 0700);
  test::WriteFile(Data() + "/MyInfo.dat", "<qx><mpi><pn>x</pn></mpi></qx>");
  ClientProcess client(Data(), Config());
  ASSERT_TRUE(client.WaitForOutput(kReady)) << client.output();
  client.Signal(SIGTERM);
  ASSERT_EQ(client.WaitExit(), 0);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file((Data() + "/MyInfo.dat").c_str()));
  EXPECT_EQ(std::string(doc.child("qx").child("mpi").child_value("lp")), "9393");
}

TEST_F(ClientProgramTest, SecondStartOnOneDataFolderExitsAtOnceAndOtherFoldersRunSideBySide) {
  ClientProcess first(Data(), Config(), {"h"});
  ASSERT_TRUE(first.WaitForOutput(kReady)) << first.output();

  ClientProcess second(Data(), Config());
  EXPECT_EQ(second.WaitExit(5s), 0);
  EXPECT_EQ(second.output().find(kReady), std::string::npos) << "the second start made no window";
  EXPECT_TRUE(first.Running());

  ClientProcess other(dir_.Sub("other-data"), Config());
  EXPECT_TRUE(other.WaitForOutput(kReady)) << other.output();
  EXPECT_TRUE(first.Running());
  EXPECT_TRUE(other.Running());

  other.Signal(SIGINT);
  first.Signal(SIGTERM);
  EXPECT_EQ(other.WaitExit(), 0);
  EXPECT_EQ(first.WaitExit(), 0);
}

TEST_F(ClientProgramTest, OneShotWordsDoTheirTaskAndExitWithoutAWindow) {
  const std::string entry = Config() + "/autostart/Stowhaven_Cloud_Client.desktop";
  struct stat st;
  {
    ClientProcess suo(Data(), Config(), {"ignored", "suo"});
    EXPECT_EQ(suo.WaitExit(), 0);
    EXPECT_EQ(suo.output().find(kReady), std::string::npos);
  }
  ASSERT_EQ(::stat(entry.c_str(), &st), 0);
  EXPECT_NE(test::ReadFile(entry).find(std::string("Exec=\"") + STOW_CLIENT_BIN + "\" h"), std::string::npos)
      << test::ReadFile(entry);
  {
    ClientProcess suc(Data(), Config(), {"suc"});
    EXPECT_EQ(suc.WaitExit(), 0);
  }
  EXPECT_NE(::stat(entry.c_str(), &st), 0);

  ::mkdir(Data().c_str(), 0700);
  test::WriteFile(Data() + "/MyInfo.dat", "<qx/>");
  ::chmod((Data() + "/MyInfo.dat").c_str(), 0400);
  {
    ClientProcess adm(Data(), Config(), {"adm"});
    EXPECT_EQ(adm.WaitExit(), 0);
    EXPECT_EQ(adm.output().find(kReady), std::string::npos);
  }
  ASSERT_EQ(::stat((Data() + "/MyInfo.dat").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IWUSR) << "adm made the state file writable";
}

}  // namespace
}  // namespace stow::apps
