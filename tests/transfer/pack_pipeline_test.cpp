/*
 * Sends small recording jobs through TPackPipeline and checks the order in which their Write and
 * Place steps reach a shared Journal. One test calls WaitIdle and counts the steps while the
 * pipeline still exists; the other counts them once the pipeline has gone out of scope. The
 * journal is declared outside that scope because the jobs hold a raw pointer to it.
 */
#include "transfer/pack_pipeline.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace stow::transfer {
namespace {

// What the jobs did, in the order they did it.
struct Journal {
  std::mutex lock;
  std::vector<std::string> steps;
  void Add(const std::string& step) {
    std::lock_guard<std::mutex> hold(lock);
    steps.push_back(step);
  }
  size_t IndexOf(const std::string& step) {
    std::lock_guard<std::mutex> hold(lock);
    for (size_t i = 0; i < steps.size(); ++i)
      if (steps[i] == step) return i;
    // A step that was not recorded compares as later than the recorded ones.
    return steps.size();
  }
};

class RecordingJob : public TPackJob {
 public:
  RecordingJob(Journal* journal, int n, bool throw_in_write = false)
      : journal_(journal), n_(n), throw_in_write_(throw_in_write) {}
  void Write() override {
    journal_->Add("W" + std::to_string(n_));
    // Thrown after the journal entry, so "W2" still counts towards the 12 steps expected.
    if (throw_in_write_) throw std::runtime_error("write failed");
  }
  void Place() override { journal_->Add("P" + std::to_string(n_)); }

 private:
  Journal* journal_;
  int n_;
  bool throw_in_write_;
};

// Pack 2's write fails: what it wrote is still placed, and the packs after it go on.
TEST(PackPipeline, EveryPackIsWrittenThenPlacedInTheOrderOfAddingEvenWhenAWriteFails) {
  Journal journal;
  constexpr int kPacks = 6;
  {
    TPackPipeline pipeline("TestPackWriter", "TestPackPlacer");
    for (int n = 0; n < kPacks; ++n) pipeline.Add(std::make_shared<RecordingJob>(&journal, n, n == 2));
    pipeline.WaitIdle();
    EXPECT_EQ(journal.steps.size(), 2u * kPacks) << "WaitIdle returned before every pack was placed";
  }
  for (int n = 0; n < kPacks; ++n) {
    const std::string w = "W" + std::to_string(n), p = "P" + std::to_string(n);
    EXPECT_LT(journal.IndexOf(w), journal.IndexOf(p)) << "pack " << n << " placed before it was written";
    // Comparing neighbours is enough to order the whole run; W0 W1 P0 P1 passes too.
    if (n > 0) {
      EXPECT_LT(journal.IndexOf("W" + std::to_string(n - 1)), journal.IndexOf(w)) << n;
      EXPECT_LT(journal.IndexOf("P" + std::to_string(n - 1)), journal.IndexOf(p)) << n;
    }
  }
}

TEST(PackPipeline, FreeingItWaitsForThePacksAdded) {
  Journal journal;
  {
    TPackPipeline pipeline("TestPackWriter", "TestPackPlacer");
    for (int n = 0; n < 3; ++n) pipeline.Add(std::make_shared<RecordingJob>(&journal, n));
  }
  // Three jobs of two steps each, with no WaitIdle call before the scope ends.
  EXPECT_EQ(journal.steps.size(), 6u);
}

}  // namespace
}  // namespace stow::transfer
