#pragma once
// Helpers of the engine tests: waiting for the change queues, and a folder of the data
// folder kind with the two queues and the state document, without the whole core.
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "backup/backup_item_api.h"
#include "backup/backup_model.h"
#include "core/backup_config.h"
#include "core/change_queue.h"
#include "core/xml_state.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "support/test_support.h"
#include "ui/model/backup_run_faces.h"

namespace stow::test {

template <class Base>
class QueueMarker : public Base {
 public:
  explicit QueueMarker(std::promise<void>* p) : p_(p) {}
  void Update() override { p_->set_value(); }

 private:
  std::promise<void>* p_;
};

// True once every XML change queued before the call has run (false after 20 s).
inline bool FlushXml() {
  if (!core::MyXmlChange) return false;
  std::promise<void> p;
  auto f = p.get_future();
  (new QueueMarker<core::TXmlChangeInfo>(&p))->AddChange();
  return f.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

// The same for faces.
inline bool FlushFaces() {
  if (!core::MyFaceChange) return false;
  std::promise<void> p;
  auto f = p.get_future();
  (new QueueMarker<core::TFaceChangeInfo>(&p))->AddChange();
  return f.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

// Logs this computer into |account| on |server|, an account that lists |paths| (the login
// itself is the network's business).
inline void LoginAccount(const std::string& account, const std::string& server, const std::vector<std::string>& paths) {
  network::PcInfo->SetAccountInfo(account, "", server);
  network::TAccountRemoveInfo(server, account).Update();
  network::TAccountAddInfo(server, account).Update();
  for (const std::string& path : paths) {
    network::TBackupListAddInfo add(server, account);
    add.SetBackupPath(path);
    add.Update();
  }
}

// The options of an encrypted item keeping |editions| deleted editions (none for 0).
inline core::TBackupConfigInfo EncryptedConfig(const std::string& password, int32_t editions) {
  core::TBackupConfigInfo c;
  c.SetEncryptInfo(true, password, "the usual");
  c.SetDeleteInfo(editions > 0, editions);
  return c;
}

// Waits (at most |ticks| × 25 ms) until the item's run has ended and its changes are applied.
inline void WaitRun(const std::string& des, const std::string& path, int ticks) {
  using namespace std::chrono_literals;
  for (int i = 0; i < ticks && backup::BackupItemInfoReadUtil::ReadIsBackuping(des, path); ++i)
    std::this_thread::sleep_for(25ms);
  ASSERT_FALSE(backup::BackupItemInfoReadUtil::ReadIsBackuping(des, path)) << "run of " << path << " did not end";
  ASSERT_TRUE(FlushXml());
  ASSERT_TRUE(FlushFaces());
}

// The user's "back up" on one item; the completed popup of the run, if any.
inline std::optional<ui::TBackupHintShown> RunItem(const std::string& des, const std::string& path, int ticks) {
  ui::BackupHintView().Take();
  backup::BackupItemUserApi::BackupSelectItem(des, path);
  WaitRun(des, path, ticks);
  std::optional<ui::TBackupHintShown> done;
  for (auto& h : ui::BackupHintView().Take())
    if (h.IsCompleted && h.BackupPath == path) done = h;
  return done;
}

// A data folder with a loaded state document and both change queues running.
class QueueFixture {
 public:
  QueueFixture() : data_("STOWHAVEN_DATA_DIR", dir_.Sub("data")), web_("STOWHAVEN_WEB_ROOT", "") {
    core::MyXmlUtil::LoadXml();
    core::MyXmlChange = new core::TMyXmlChange;
    core::MyFaceChange = new core::TMyFaceChange;
  }
  ~QueueFixture() {
    core::MyFaceChange->StopThread();
    delete core::MyFaceChange;
    core::MyFaceChange = nullptr;
    core::MyXmlChange->StopThread();
    delete core::MyXmlChange;
    core::MyXmlChange = nullptr;
    core::MyXmlUtil::FreeXml();
  }
  QueueFixture(const QueueFixture&) = delete;
  QueueFixture& operator=(const QueueFixture&) = delete;

  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  ScopedEnv data_, web_;
};

}  // namespace stow::test
