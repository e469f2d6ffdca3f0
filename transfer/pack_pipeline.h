#pragma once
// Carrying out packs beside the run that fills them: one thread writes a pack's files under
// their temporary names while another makes the pack before durable, places its files and
// reports them, and the run meanwhile reads the files of the next pack. Waiting for a
// flush of the disk then holds up neither the reading nor the writing.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transfer/apply_thread.h"

namespace stow::transfer {

// One pack's work in two steps: Write, then (on another thread, after Write has returned)
// Place. Place must report nothing as done that is not on disk.
class TPackJob {
 public:
  virtual ~TPackJob() = default;
  virtual void Write() = 0;
  virtual void Place() = 0;
};

// Writes and places packs in the order they are added, at most one in each step: adding
// waits for the writer to be free, so at most three packs exist at once (one being filled
// by the caller, one being written, one being placed). Belongs to one run's thread; freeing
// it waits for every pack added.
class TPackPipeline {
 public:
  TPackPipeline(const std::string& WriterName, const std::string& PlacerName);
  ~TPackPipeline();
  TPackPipeline(const TPackPipeline&) = delete;
  TPackPipeline& operator=(const TPackPipeline&) = delete;

  void Add(std::shared_ptr<TPackJob> Job);
  // Returns once every pack added has been placed.
  void WaitIdle();
  // Returns once the packs added so far have been written (their memory is free again).
  void WaitWritten();

 private:
  // Declared first, freed last: the writer hands its packs to it.
  TApplyThread Placer;
  TApplyThread Writer;
};

// Runs the steps of a batch on several threads at once, for steps that mostly wait for the
// disk (flushing many small files): waits that overlap are served together. The threads
// start with the first Run and end with the object. Belongs to one thread.
class TParallelSteps {
 public:
  TParallelSteps(std::string ClassName, size_t Ways);
  ~TParallelSteps();
  TParallelSteps(const TParallelSteps&) = delete;
  TParallelSteps& operator=(const TParallelSteps&) = delete;

  // Step(0) .. Step(Count - 1), each once, on the crew and the caller; returns once all have
  // ended, true when every one returned true. A step must not throw.
  bool Run(size_t Count, const std::function<bool(size_t)>& Step);

 private:
  std::string ClassName;
  size_t Ways;
  std::vector<std::unique_ptr<TApplyThread>> Crew;
};

}  // namespace stow::transfer
