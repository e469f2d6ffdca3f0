// A server's copy runs without an item of the backup model behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backup/backup_engine.h"
#include "backup/backup_run.h"
#include "backup/ops_fixture.h"

namespace stow::backup {
namespace {

using CopyCancelTest = test::OpsTest;

TEST_F(CopyCancelTest, ACopyGoesOnWithoutAnItemButStopsWithTheQueue) {
  TMyBackupHandler queue;
  MyBackupHandler = &queue;
  TBackupCopyForm form("/srv/F", nullptr);
  TBackupParamsData copy, plain;
  for (TBackupParamsData* p : {&copy, &plain}) {
    p->DesItemID = "SRV00001:/store";
    p->SourcePath = "/srv/F/OWNERAAA/_Driver/home/a";
  }
  copy.CopyForm = &form;
  TBackupCancelReader copy_reader, plain_reader;
  copy_reader.SetParams(copy);
  plain_reader.SetParams(plain);
  // Past the reader's once-a-second look at the model, which holds neither item.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_TRUE(copy_reader.getIsRun());
  EXPECT_FALSE(plain_reader.getIsRun());
  // The user's stop and shut-down still end it.
  queue.IsBackupRun = false;
  EXPECT_FALSE(copy_reader.getIsRun());
  queue.IsBackupRun = true;
  queue.IsRun = false;
  EXPECT_FALSE(copy_reader.getIsRun());
  MyBackupHandler = nullptr;
}

}  // namespace
}  // namespace stow::backup
