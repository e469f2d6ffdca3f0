#pragma once
// A file layer for the copy, edition, pack and restore tests: passes everything to the POSIX
// layer unless told to fail appends after a byte budget, renames onto given targets or with a
// given error, removals, flushes of a whole file system, or given folders' flushes.
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace stow::test {

class FaultEnv : public platform::Env {
 public:
  // Appends succeed until this many bytes were written in total (then the byte budget is
  // written and the append fails); negative = never fail.
  int64_t append_budget = -1;
  // When set, only files whose path begins with it count against the budget (a daily log
  // written meanwhile does not).
  std::string budget_below;
  // Renames (either kind) whose target makes this true fail.
  std::function<bool(const std::string& to)> fail_rename;
  // Renames (either kind) for which this gives an error number fail with it (0: pass on).
  std::function<int(const std::string& from, const std::string& to)> rename_error;
  bool fail_remove = false;
  bool fail_sync_file_system = false;
  // Asked before each folder flush (SyncDir), from any thread; false fails the flush.
  std::function<bool(const std::string& dir)> sync_dir;

  FaultEnv() : base_(platform::CurrentEnv()) { platform::SetEnv(this); }
  ~FaultEnv() override { platform::SetEnv(base_); }

  std::unique_ptr<platform::WritableFile> NewWritableFile(const std::string& path, bool append) override {
    auto file = base_->NewWritableFile(path, append);
    if (!file) return nullptr;
    if (!budget_below.empty() && path.rfind(budget_below, 0) != 0) return file;
    return std::make_unique<File>(this, std::move(file));
  }
  bool ReadFileToString(const std::string& path, std::string* out) override {
    return base_->ReadFileToString(path, out);
  }
  bool RenameFile(const std::string& from, const std::string& to) override {
    return !FailRename(from, to) && base_->RenameFile(from, to);
  }
  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    return !FailRename(from, to) && base_->RenameNoReplace(from, to);
  }
  bool RemoveFile(const std::string& path) override { return !fail_remove && base_->RemoveFile(path); }
  bool FileExists(const std::string& path) override { return base_->FileExists(path); }
  bool SyncDir(const std::string& dir) override { return (!sync_dir || sync_dir(dir)) && base_->SyncDir(dir); }
  bool SyncFileSystem(const std::string& dir) override {
    return !fail_sync_file_system && base_->SyncFileSystem(dir);
  }

 private:
  bool FailRename(const std::string& from, const std::string& to) {
    if (fail_rename && fail_rename(to)) return true;
    const int err = rename_error ? rename_error(from, to) : 0;
    if (err != 0) errno = err;
    return err != 0;
  }

  class File : public platform::WritableFile {
   public:
    File(FaultEnv* env, std::unique_ptr<platform::WritableFile> f) : env_(env), f_(std::move(f)) {}
    bool Append(std::string_view data) override {
      if (env_->append_budget >= 0 && static_cast<int64_t>(data.size()) > env_->append_budget) {
        f_->Append(data.substr(0, static_cast<size_t>(env_->append_budget)));
        env_->append_budget = 0;
        return false;
      }
      if (env_->append_budget >= 0) env_->append_budget -= static_cast<int64_t>(data.size());
      return f_->Append(data);
    }
    bool Sync() override { return f_->Sync(); }
    bool Close() override { return f_->Close(); }

   private:
    FaultEnv* env_;
    std::unique_ptr<platform::WritableFile> f_;
  };

  platform::Env* base_;
};

}  // namespace stow::test
