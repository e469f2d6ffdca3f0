/*
 * Tests the lock that allows one running copy per folder, the request a refused copy sends to the
 * first, the desktop autostart entry, and file operations that must not lose existing content. A
 * copy takes the lock and then listens; only after that can another copy's request reach its
 * callback. Every test works in temporary folders of its own. One test installs a failing Env for
 * the whole process and has to take it out again before that object goes out of scope.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <chrono>
#include <thread>

#include "platform/autostart.h"
#include "platform/env.h"
#include "platform/single_instance.h"
#include "support/test_support.h"

namespace stow::platform {
namespace {

// Polls every 10 ms for about 2 s. The condition is asked once more at the end, so one that came
// true during the last sleep still counts; it must therefore be harmless to repeat.
bool WaitFor(const std::function<bool()>& cond) {
  for (int i = 0; i < 200 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return cond();
}

TEST(SingleInstance, SecondCopyOfOneFolderIsRefusedAndAsksTheFirstToShow) {
  test::TempDir dir;
  SingleInstance first(dir.path());
  ASSERT_TRUE(first.TryAcquire());
  // Atomic because the callback runs while this thread is polling. It is destroyed before |first|,
  // so listening has to stop within the test.
  std::atomic<int> shows{0};
  first.Listen([&] { ++shows; });

  SingleInstance second(dir.path());
  EXPECT_FALSE(second.TryAcquire());
  EXPECT_TRUE(second.NotifyRunning());
  EXPECT_TRUE(WaitFor([&] { return shows == 1; }));

  // Once the running copy stops listening (it is closing), a later start reaches nothing.
  first.StopListening();
  second.NotifyRunning();
  // A callback that should not come cannot be waited for, so the test allows it a fixed time to
  // show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(shows, 1);
  EXPECT_FALSE(second.TryAcquire()) << "the lock is held until the copy ends";
}

TEST(SingleInstance, TwoFoldersRunSideBySideAndTheLockIsFreedWithItsOwner) {
  test::TempDir a, b;
  {
    SingleInstance one(a.path()), two(b.path());
    EXPECT_TRUE(one.TryAcquire());
    EXPECT_TRUE(two.TryAcquire());
  }
  // Succeeds only if the end of |one| released the lock.
  SingleInstance again(a.path());
  EXPECT_TRUE(again.TryAcquire());
  // Nobody listens: a later start is told so instead of hanging.
  SingleInstance later(b.path());
  EXPECT_FALSE(later.NotifyRunning());
}

TEST(Autostart, EntryStartsHiddenAndQuotesThePath) {
  test::TempDir dir;
  // Points the configuration folder at the temporary one, so the user's real autostart entries
  // stay untouched.
  test::ScopedEnv cfg("XDG_CONFIG_HOME", dir.path());
  ASSERT_TRUE(WriteAutostartEntry("Prog", "/opt/my dir/a\"b"));
  std::string text = test::ReadFile(dir.Sub("autostart/Prog.desktop"));
  // The quote in the path is escaped twice: quoting the argument turns " into \", and the desktop
  // file's own string escaping doubles the backslash, so the file holds \\".
  EXPECT_NE(text.find("Exec=\"/opt/my dir/a\\\\\"b\" h\n"), std::string::npos) << text;
  EXPECT_TRUE(RemoveAutostartEntry("Prog"));
  EXPECT_TRUE(RemoveAutostartEntry("Prog"));  // nothing left to remove is no failure
  struct stat st;
  EXPECT_NE(::stat(dir.Sub("autostart/Prog.desktop").c_str(), &st), 0);
}

// Fails the rename that would publish a new file, as a crash before it would.
class NoRenameEnv : public Env {
 public:
  std::unique_ptr<WritableFile> NewWritableFile(const std::string& p, bool a) override {
    return PosixEnv()->NewWritableFile(p, a);
  }
  bool ReadFileToString(const std::string& p, std::string* o) override { return PosixEnv()->ReadFileToString(p, o); }
  // Both renames fail, whichever one the publishing uses. Everything else reaches the real layer,
  // so a temporary file really is written and has to be cleaned up.
  bool RenameFile(const std::string&, const std::string&) override { return false; }
  bool RenameNoReplace(const std::string&, const std::string&) override { return false; }
  bool RemoveFile(const std::string& p) override { return PosixEnv()->RemoveFile(p); }
  bool FileExists(const std::string& p) override { return PosixEnv()->FileExists(p); }
  bool SyncDir(const std::string& d) override { return PosixEnv()->SyncDir(d); }
};

TEST(WriteFileAtomically, KeepsBackupAndLeavesTargetWhenRenameFails) {
  test::TempDir dir;
  std::string f = dir.Sub("state.dat");
  ASSERT_TRUE(WriteFileAtomically(f, "one", true));
  ASSERT_TRUE(WriteFileAtomically(f, "two", true));
  EXPECT_EQ(test::ReadFile(f), "two");
  // The second write kept the content it replaced.
  EXPECT_EQ(test::ReadFile(f + ".bak"), "one");

  NoRenameEnv env;
  SetEnv(&env);
  EXPECT_FALSE(WriteFileAtomically(f, "three", true));
  SetEnv(nullptr);
  EXPECT_EQ(test::ReadFile(f), "two");
  // No temporary file is left behind.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++entries;
  // The two are state.dat and state.dat.bak; a leftover temporary file would make three.
  EXPECT_EQ(entries, 2);
}

TEST(RenameNoReplace, NeverOverwrites) {
  test::TempDir dir;
  test::WriteFile(dir.Sub("a"), "a");
  test::WriteFile(dir.Sub("b"), "b");
  // A plain POSIX rename would replace b here without complaint.
  EXPECT_FALSE(PosixEnv()->RenameNoReplace(dir.Sub("a"), dir.Sub("b")));
  EXPECT_EQ(test::ReadFile(dir.Sub("b")), "b");
  // Also shows that the refused rename left its source in place, since a's content is what arrives
  // at c.
  EXPECT_TRUE(PosixEnv()->RenameNoReplace(dir.Sub("a"), dir.Sub("c")));
  EXPECT_EQ(test::ReadFile(dir.Sub("c")), "a");
}

}  // namespace
}  // namespace stow::platform
