#include "platform/env.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace stow::platform {
namespace {

namespace fs = std::filesystem;

// A layer that passes appends on and leaves AppendFrom to the base, as a fault layer does.
class WrapEnv : public Env {
 public:
  std::unique_ptr<WritableFile> NewWritableFile(const std::string& path, bool append) override {
    auto f = PosixEnv()->NewWritableFile(path, append);
    if (!f) return nullptr;
    return std::make_unique<File>(std::move(f));
  }
  bool ReadFileToString(const std::string& p, std::string* out) override { return PosixEnv()->ReadFileToString(p, out); }
  bool RenameFile(const std::string& f, const std::string& t) override { return PosixEnv()->RenameFile(f, t); }
  bool RenameNoReplace(const std::string& f, const std::string& t) override {
    return PosixEnv()->RenameNoReplace(f, t);
  }
  bool RemoveFile(const std::string& p) override { return PosixEnv()->RemoveFile(p); }
  bool FileExists(const std::string& p) override { return PosixEnv()->FileExists(p); }
  bool SyncDir(const std::string& d) override { return PosixEnv()->SyncDir(d); }

 private:
  class File : public WritableFile {
   public:
    explicit File(std::unique_ptr<WritableFile> f) : f_(std::move(f)) {}
    bool Append(std::string_view data) override { return f_->Append(data); }
    bool Sync() override { return f_->Sync(); }
    bool Close() override { return f_->Close(); }

   private:
    std::unique_ptr<WritableFile> f_;
  };
};

class EnvTest : public ::testing::Test {
 protected:
  EnvTest() : source_(dir_.Sub("source")), data_(test::Bytes(1500000, 7)) { test::WriteFile(source_, data_); }

  test::TempDir dir_;
  std::string source_;
  std::string data_;
};

// The POSIX layer copies without the bytes passing through memory, and falls back to
// reading them where it cannot (a file continued by appending); a wrapping layer goes
// through its own Append. Either way the range asked for arrives, and a source that ends
// before it is told apart from a write that failed.
TEST_F(EnvTest, AppendFromCopiesTheRangeAskedForOrTellsTheSourceEndedEarly) {
  WrapEnv wrap;
  struct Case {
    const char* name;
    Env* env;
    bool append;
  };
  const Case cases[] = {{"posix", PosixEnv(), false}, {"posix, appending", PosixEnv(), true}, {"wrapping layer", &wrap, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir_.Sub(std::string("copy-") + c.name);
    test::WriteFile(target, "head");
    int fd = ::open(source_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto out = c.env->NewWritableFile(target, c.append);
    ASSERT_TRUE(out);
    bool read_failed = true;
    EXPECT_TRUE(out->AppendFrom(fd, 1000, 1200000, &read_failed));
    EXPECT_FALSE(read_failed);
    out->BeginSync();
    // Past the end of the source: the part that exists arrives, then the copy fails as a read.
    EXPECT_FALSE(out->AppendFrom(fd, 1400000, 200000, &read_failed));
    EXPECT_TRUE(read_failed);
    EXPECT_TRUE(out->Sync());
    EXPECT_TRUE(out->Close());
    ::close(fd);
    const std::string expected =
        (c.append ? std::string("head") : std::string()) + data_.substr(1000, 1200000) + data_.substr(1400000);
    EXPECT_TRUE(test::ReadFile(target) == expected);
  }
}

// A new file is made afresh whatever stands at its name, and never through it.
TEST_F(EnvTest, NewFileReplacesWhateverStandsAtItsName) {
  const std::string outside = dir_.Sub("outside");
  test::WriteFile(outside, "outside stays");
  struct Case {
    const char* name;
    void (*plant)(const std::string& at, const std::string& outside);
  };
  const Case cases[] = {
      {"nothing", [](const std::string&, const std::string&) {}},
      {"an old file", [](const std::string& at, const std::string&) { test::WriteFile(at, "old content, longer"); }},
      {"a link to a file elsewhere", [](const std::string& at, const std::string& o) { fs::create_symlink(o, at); }},
      {"a dangling link", [](const std::string& at, const std::string&) { fs::create_symlink("/nonexistent/x", at); }},
      {"a second name of a file elsewhere", [](const std::string& at, const std::string& o) { fs::create_hard_link(o, at); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string at = dir_.Sub("target");
    fs::remove(at);
    c.plant(at, outside);
    auto out = PosixEnv()->NewWritableFile(at, false);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->Append("new"));
    EXPECT_TRUE(out->Close());
    EXPECT_FALSE(fs::is_symlink(at));
    EXPECT_EQ(test::ReadFile(at), "new");
    EXPECT_EQ(test::ReadFile(outside), "outside stays");
  }
}

// Folder flushes handed to several threads at once: each noted folder once, however often it
// was noted; one that fails makes the batch fail while the others are still flushed; the
// next batch starts empty.
TEST(FileBatchFlushTest, FolderFlushesRunThroughTheGivenStepsOnceEach) {
  class CountingEnv : public WrapEnv {
   public:
    bool SyncDir(const std::string& d) override {
      std::lock_guard<std::mutex> lock(mu);
      ++flushed[d];
      return d != failing;
    }
    std::mutex mu;
    std::map<std::string, int> flushed;
    std::string failing;
  };
  const FileBatchFlush::ForEach on_threads = [](size_t count, const std::function<bool(size_t)>& step) {
    std::vector<char> ok(count);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i) threads.emplace_back([&, i] { ok[i] = step(i); });
    for (auto& t : threads) t.join();
    return std::all_of(ok.begin(), ok.end(), [](char v) { return v != 0; });
  };
  CountingEnv env;
  SetEnv(&env);
  FileBatchFlush flush;
  for (const char* d : {"/a", "/b", "/a", "/c", "/b"}) flush.AddFolder(d);
  env.failing = "/b";
  EXPECT_FALSE(flush.FlushFolders(on_threads));
  EXPECT_EQ(env.flushed, (std::map<std::string, int>{{"/a", 1}, {"/b", 1}, {"/c", 1}}));
  env.failing.clear();
  flush.AddFolder("/d");
  EXPECT_TRUE(flush.FlushFolders(on_threads));
  EXPECT_EQ(env.flushed, (std::map<std::string, int>{{"/a", 1}, {"/b", 1}, {"/c", 1}, {"/d", 1}}));
  EXPECT_TRUE(flush.FlushFolders(on_threads));
  SetEnv(nullptr);
}

}  // namespace
}  // namespace stow::platform
