/*
 * Feeds byte counts into a speed meter, refreshes it and reads back the two texts that the status
 * bar then shows. The expected texts come from the same size formatter, so the one literal check,
 * "0 B / S", is what pins the format itself.
 */
#include <gtest/gtest.h>

#include "core/my_size.h"
#include "support/queue_fixture.h"
#include "transfer/speed_meter.h"
#include "faces/backup_run_faces.h"

namespace stow::transfer {
namespace {

std::string Shown(int64_t bytes) { return core::MySize::getFileSizeStr(bytes) + " / S"; }

class SpeedMeterTest : public ::testing::Test {
 protected:
  void Refresh() {
    meter.RefreshSpeed();
    ASSERT_TRUE(test::FlushFaces());
  }
  std::string Up() { return ui::MainStatusBarSpeed().getUpSpeed(); }
  std::string Down() { return ui::MainStatusBarSpeed().getDownSpeed(); }

  test::QueueFixture queues;
  TMyRefreshSpeedHandler meter;
};

TEST_F(SpeedMeterTest, QuietSecondShowsZeroOnBothFigures) {
  Refresh();
  EXPECT_EQ(Up(), Shown(0));
  EXPECT_EQ(Down(), Shown(0));
  EXPECT_EQ(Shown(0), "0 B / S");
}

TEST_F(SpeedMeterTest, EachRefreshShowsTheSecondsSumsAndStartsOver) {
  meter.AddUpload(1000);
  meter.AddUpload(24);
  meter.AddDownload(3 * 1048576);
  Refresh();
  EXPECT_EQ(Up(), Shown(1024));
  EXPECT_EQ(Down(), Shown(3 * 1048576));
  Refresh();
  EXPECT_EQ(Up(), Shown(0));
  EXPECT_EQ(Down(), Shown(0));
}

TEST_F(SpeedMeterTest, AfterStopNothingIsCountedOrShown) {
  meter.AddUpload(500);
  meter.StopRun();
  // The marker is written after the stop, so finding it unchanged after Refresh shows that a
  // stopped meter posts nothing, not even a zero.
  ui::MainStatusBarSpeed().SetUpSpeed("before");
  meter.AddUpload(700);
  Refresh();
  EXPECT_EQ(Up(), "before");
  EXPECT_FALSE(meter.getIsRun());
}

}  // namespace
}  // namespace stow::transfer
