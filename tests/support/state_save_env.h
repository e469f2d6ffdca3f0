#pragma once
// Saves of one file (the state file) through a file layer the test steers: each rename onto
// that file can wait until the test lets it go, and the saves can fail at their write or at
// their rename. Every other file passes to the POSIX layer. The test installs it with
// platform::SetEnv and takes it away before it goes.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace stow::test {

class StateSaveEnv : public platform::Env {
 public:
  enum Fault { kNone, kFailWrite, kFailRename };
  // |hold|: each save waits before its rename until Allow or Release lets it go.
  StateSaveEnv(std::string path, bool hold, Fault fault = kNone)
      : path_(std::move(path)), allowed_(hold ? 0 : kAll), fault_(fault) {}
  // A save still inside a rename (the writer thread may be behind the test's step) is let go
  // and finished with this layer before it goes.
  ~StateSaveEnv() override {
    std::unique_lock<std::mutex> lock(mu_);
    allowed_ = kAll;
    cv_.notify_all();
    cv_.wait(lock, [&] { return renaming_ == 0; });
  }

  // Waits until |n| saves have reached their rename.
  bool WaitArrived(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived_ >= n; });
  }
  int Arrived() {
    std::lock_guard<std::mutex> lock(mu_);
    return arrived_;
  }
  // Lets the first |n| saves rename.
  void Allow(int n) {
    std::lock_guard<std::mutex> lock(mu_);
    allowed_ = n;
    cv_.notify_all();
  }
  // Lets every save rename from now on.
  void Release() { Allow(kAll); }

  std::unique_ptr<platform::WritableFile> NewWritableFile(const std::string& p, bool a) override {
    if (fault_ == kFailWrite && p.rfind(path_ + ".tmp", 0) == 0) return std::make_unique<FailingFile>();
    return platform::PosixEnv()->NewWritableFile(p, a);
  }
  bool RenameFile(const std::string& from, const std::string& to) override {
    if (to == path_) {
      std::unique_lock<std::mutex> lock(mu_);
      const int number = ++arrived_;
      ++renaming_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return allowed_ >= number; });
      --renaming_;
      cv_.notify_all();
      if (fault_ == kFailRename) return false;
    }
    return platform::PosixEnv()->RenameFile(from, to);
  }
  bool ReadFileToString(const std::string& p, std::string* o) override {
    return platform::PosixEnv()->ReadFileToString(p, o);
  }
  bool RenameNoReplace(const std::string& a, const std::string& b) override {
    return platform::PosixEnv()->RenameNoReplace(a, b);
  }
  bool RemoveFile(const std::string& p) override { return platform::PosixEnv()->RemoveFile(p); }
  bool FileExists(const std::string& p) override { return platform::PosixEnv()->FileExists(p); }
  bool SyncDir(const std::string& d) override { return platform::PosixEnv()->SyncDir(d); }

 private:
  static constexpr int kAll = 1 << 30;

  class FailingFile : public platform::WritableFile {
   public:
    bool Append(std::string_view) override { return false; }
    bool Sync() override { return false; }
    bool Close() override { return true; }
  };

  const std::string path_;
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  int renaming_ = 0;
  int allowed_;
  const Fault fault_;
};

// |env| as the file layer for one scope.
class ScopedEnvLayer {
 public:
  explicit ScopedEnvLayer(platform::Env* env) { platform::SetEnv(env); }
  ~ScopedEnvLayer() { platform::SetEnv(nullptr); }
  ScopedEnvLayer(const ScopedEnvLayer&) = delete;
  ScopedEnvLayer& operator=(const ScopedEnvLayer&) = delete;
};

}  // namespace stow::test
