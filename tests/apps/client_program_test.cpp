// Starts the real client program, as a user or the desktop would, each run with its own
// data and configuration folders, and without a display.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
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
  // |env| entries ("NAME=value") come last and win over the defaults.
  ClientProcess(const std::string& data_dir, const std::string& config_dir, std::vector<std::string> args = {},
                std::vector<std::string> env = {}) {
    // Chosen for each process, so that clients running side by side in one test have network
    // settings of their own.
    const std::vector<std::string> net_env = test::LoopbackNetworkEnv(test::RandomLoopbackIp(), test::FreeUdpPort());
    int out[2];
    // The flag closes both pipe ends at exec, but the copies dup2 makes at 1 and 2 do not carry
    // it. The program therefore writes through those two alone, and a client started later does
    // not hold this pipe open.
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
      // putenv keeps the pointer and does not copy, so the strings must live until exec, as they
      // do here. An entry replaces an earlier one of the same name: "QT_QPA_PLATFORM=xcb" takes
      // the place of the "offscreen" set above.
      for (const std::string& entry : env) ::putenv(const_cast<char*>(entry.c_str()));
      std::vector<char*> argv;
      // A local copy, because argv needs writable char pointers; it and args have to stay in scope
      // until exec.
      std::string bin = STOW_CLIENT_BIN;
      argv.push_back(bin.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(bin.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent's write end is closed by now, so reading can come to an end once the program and
    // its heirs have closed theirs.
    out_ = out[0];
  }
  // Ends the process even when a failed assertion left the test early. After WaitExit has
  // collected it, the number may belong to another process, so exited_ keeps the signal from being
  // sent.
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
    // The search covers all output since the start, so text that was read during an earlier wait
    // is found at once.
    while (output_.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the top, where the deadline decides whether
      // to go on.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      // At the end of the output, or on a read error, no more text can come, so the wait ends
      // before its limit.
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
        // An end by signal is reported the way a shell does it: SIGKILL, number 9, gives 137, so
        // it can't pass for a clean exit with 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  // With WNOHANG, waitpid gives 0 only while the child has not ended.
  bool Running() { return !exited_ && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  void Signal(int sig) { ::kill(pid_, sig); }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  std::string output_;
};

// Part of what the program prints once it is up. Tests wait for it before they send a signal, and
// take its absence as proof that a start went no further.
constexpr char kReady[] = "Stop it with";

// Polls |cond| every 50 ms until it holds; false once |limit| has passed.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tried before the clock is looked at, so it runs at least once whatever the
  // limit.
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Everything the program logged in the data folder so far.
std::string LogText(const std::string& data_dir) {
  std::string out;
  std::error_code ec;
  // With the error code a missing Log folder gives empty text instead of an exception, so tests
  // can poll before the program has made it.
  for (const auto& e : std::filesystem::directory_iterator(data_dir + "/Log", ec)) out += test::ReadFile(e.path());
  return out;
}

// This text and the next are searched for in the log word for word, so a change of the program's
// messages has to be made here too.
constexpr char kMinimised[] = "No system tray: the main window is minimised instead of hidden";
constexpr char kShown[] = "A later start asked for the main window: it is shown";

// An X server without window manager or tray, on a display number it picks itself.
class XServer {
 public:
  XServer() {
    int fds[2];
    // Made without the close-on-exec flag, unlike the client's pipe: the server must inherit the
    // write end, whose number it gets after -displayfd.
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      const std::string fd = std::to_string(fds[1]);
      ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1024x768x24",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    // Reads byte by byte up to the line end, waiting at most ten seconds for each; a server that
    // fails to start closes the pipe, which ends the loop as well.
    while (number.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1)
      number += c;
    ::close(fds[0]);
    // Only a number with its line end is complete: "5\n" becomes ":5". Otherwise display_ stays
    // empty, which is how a test learns that the server did not come up.
    if (!number.empty() && number.back() == '\n') display_ = ":" + number.substr(0, number.size() - 1);
  }
  // SIGTERM lets the server remove its lock and socket files, which SIGKILL would leave behind.
  ~XServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Runs started on the same Data() share their state, which is how a test passes it from one run to
// the next; the temporary folder keeps tests apart.
class ClientProgramTest : public ::testing::Test {
 protected:
  std::string Data() { return dir_.Sub("data"); }
  std::string Config() { return dir_.Sub("config"); }
  // A data folder whose state says the account is logged in, so that the program starts
  // on its main window rather than on the login window: a first run writes the state, which
  // is then marked logged in.
  void SeedLoggedIn() {
    {
      ClientProcess first(Data(), Config());
      ASSERT_TRUE(first.WaitForOutput(kReady)) << first.output();
      first.Signal(SIGTERM);
      // The program has to be gone before its state file is edited, or its save at the end could
      // overwrite the change.
      ASSERT_EQ(first.WaitExit(), 0) << first.output();
    }
    pugi::xml_document doc;
    const std::string state = Data() + "/MyInfo.dat";
    ASSERT_TRUE(doc.load_file(state.c_str()));
    pugi::xml_node mpi = doc.child("qx").child("mpi");
    ASSERT_TRUE(mpi);
    // An existing node is reused, so the state does not end up with two of them.
    pugi::xml_node is = mpi.child("is") ? mpi.child("is") : mpi.append_child("is");
    is.text().set("1");
    ASSERT_TRUE(doc.save_file(state.c_str()));
    if (::mkdir((Data() + "/Log").c_str(), 0700) != 0) {
      ASSERT_EQ(errno, EEXIST);
    }
  }
  test::TempDir dir_;
};

TEST_F(ClientProgramTest, FirstRunWritesStateAndSettingsAndSigtermSavesAndEnds) {
  ClientProcess client(Data(), Config());
  ASSERT_TRUE(client.WaitForOutput(kReady)) << client.output();
  client.Signal(SIGTERM);
  ASSERT_EQ(client.WaitExit(), 0) << client.output();
  // Without a display the program's own message is all it says.
  EXPECT_EQ(client.output().find("does not support"), std::string::npos) << client.output();

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file((Data() + "/MyInfo.dat").c_str()));
  pugi::xml_node mpi = doc.child("qx").child("mpi");
  // A run that finds no state file gets this port; the next test shows that a state file without
  // an id leads to 9393 instead.
  EXPECT_EQ(std::string(mpi.child_value("lp")), "8383");
  std::string id = mpi.child_value("pi");
  ASSERT_EQ(id.size(), 8u);

  std::string ini = test::ReadFile(Data() + "/MyConfig.dat");
  auto at = ini.find("ComputerID=");
  ASSERT_NE(at, std::string::npos) << ini;
  // Skips the 11 characters of "ComputerID=" and takes 16, two for each of the 8 characters of the
  // id.
  std::string stored = ini.substr(at + 11, 16);
  EXPECT_EQ(core::MyEncrypt::DecodeStr(stored), id) << "the id is stored enciphered";
  EXPECT_EQ(ini.find(id), std::string::npos);

  struct stat st;
  ASSERT_EQ(::stat(Data().c_str(), &st), 0);
  // 077 covers the bits of group and others: mode 0700 leaves 0, while 0750 would leave 050 and
  // fail.
  EXPECT_EQ(st.st_mode & 077, 0u) << "the data folder is the owner's only";
}

TEST_F(ClientProgramTest, StateWithoutComputerIdGetsLanPort9393) {
  ::mkdir(Data().c_str(), 0700);
  // The file has an mpi node but no pi in it, so the program meets an existing state that lacks
  // the id.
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
  EXPECT_TRUE(second.WaitForOutput("runs already on this data folder")) << second.output();
  // The exit code is 0 because a second start is no error, and the shorter limit holds it to
  // ending promptly.
  EXPECT_EQ(second.WaitExit(5s), 0);
  EXPECT_EQ(second.output().find(kReady), std::string::npos) << "the second start made no window";
  EXPECT_TRUE(first.Running());

  // Shares the configuration folder with the first run and differs in the data folder, which shows
  // that the latter alone decides.
  ClientProcess other(dir_.Sub("other-data"), Config());
  EXPECT_TRUE(other.WaitForOutput(kReady)) << other.output();
  EXPECT_TRUE(first.Running());
  EXPECT_TRUE(other.Running());

  // One client gets SIGINT and the other SIGTERM, so both signals are shown to end the program
  // with 0.
  other.Signal(SIGINT);
  first.Signal(SIGTERM);
  EXPECT_EQ(other.WaitExit(), 0);
  EXPECT_EQ(first.WaitExit(), 0);
}

TEST_F(ClientProgramTest, WithoutATrayAHiddenStartIsMinimisedAndASecondStartShowsIt) {
  // A fatal assertion inside a helper returns from the helper only; this wrapper makes it stop the
  // test as well.
  ASSERT_NO_FATAL_FAILURE(SeedLoggedIn());
  ClientProcess first(Data(), Config(), {"h"});
  ASSERT_TRUE(first.WaitForOutput(kReady)) << first.output();
  EXPECT_TRUE(WaitFor([&] { return LogText(Data()).find(kMinimised) != std::string::npos; })) << LogText(Data());
  // The message must not be there yet, so that finding it later can be put down to the second
  // start.
  EXPECT_EQ(LogText(Data()).find(kShown), std::string::npos);

  ClientProcess second(Data(), Config());
  EXPECT_EQ(second.WaitExit(), 0) << second.output();
  EXPECT_TRUE(WaitFor([&] { return LogText(Data()).find(kShown) != std::string::npos; })) << LogText(Data());
  EXPECT_TRUE(first.Running());
  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitExit(), 0);
}

TEST_F(ClientProgramTest, TheCloseBoxWithoutATrayMinimisesAndTheProgramStays) {
#ifndef STOW_CLOSE_REQUEST_BIN
  GTEST_SKIP() << "built without the X11 library that sends a close request";
#else
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb to show a real window on";
  // Declared before the client and so destroyed after it: the display outlasts the program that
  // draws on it.
  XServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not report its display";
  ASSERT_NO_FATAL_FAILURE(SeedLoggedIn());
  // The extra entries replace the offscreen default, since a close request needs a real window on
  // this server.
  ClientProcess client(Data(), Config(), {}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display()});
  // A desktop's close box: asked again until the window exists.
  const std::string close = "DISPLAY=" + x.display() + " " + STOW_CLOSE_REQUEST_BIN + " 'Stowhaven Client'";
  ASSERT_TRUE(WaitFor([&] { return client.Running() && std::system(close.c_str()) == 0; }))
      << (client.WaitForOutput("\x01", 0ms), client.output());
  EXPECT_TRUE(WaitFor([&] { return LogText(Data()).find(kMinimised) != std::string::npos; })) << LogText(Data());
  EXPECT_TRUE(client.Running()) << "the close box does not end the program";
  client.Signal(SIGTERM);
  EXPECT_EQ(client.WaitExit(), 0) << client.output();
#endif
}

TEST_F(ClientProgramTest, OneShotWordsDoTheirTaskAndExitWithoutAWindow) {
  const std::string entry = Config() + "/autostart/Stowhaven_Cloud_Client.desktop";
  struct stat st;
  {
    // The word that counts comes second, which shows that an argument before it does not hide it.
    ClientProcess suo(Data(), Config(), {"ignored", "suo"});
    EXPECT_EQ(suo.WaitExit(), 0);
    EXPECT_EQ(suo.output().find(kReady), std::string::npos);
  }
  ASSERT_EQ(::stat(entry.c_str(), &st), 0);
  // The path stands in quotes, and the "h" after it makes the automatic start a hidden one.
  EXPECT_NE(test::ReadFile(entry).find(std::string("Exec=\"") + STOW_CLIENT_BIN + "\" h"), std::string::npos)
      << test::ReadFile(entry);
  {
    ClientProcess suc(Data(), Config(), {"suc"});
    EXPECT_EQ(suc.WaitExit(), 0);
  }
  // A stat that fails is the wanted outcome: the entry written by the first run has been removed.
  EXPECT_NE(::stat(entry.c_str(), &st), 0);

  ::mkdir(Data().c_str(), 0700);
  test::WriteFile(Data() + "/MyInfo.dat", "<qx/>");
  ::chmod((Data() + "/MyInfo.dat").c_str(), 0400);
  {
    // The file was set to 0400 just before, so the owner's write bit checked below has to come
    // from this run.
    ClientProcess adm(Data(), Config(), {"adm"});
    EXPECT_EQ(adm.WaitExit(), 0);
    EXPECT_EQ(adm.output().find(kReady), std::string::npos);
  }
  ASSERT_EQ(::stat((Data() + "/MyInfo.dat").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IWUSR) << "adm made the state file writable";
}

}  // namespace
}  // namespace stow::apps
