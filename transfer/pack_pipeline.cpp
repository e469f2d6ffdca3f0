/*
 * Runs work on helper threads in two ways: a pack's placing is queued by the writer thread once
 * its writing has ended, and a batch of separate steps is shared between a crew and the caller.
 */
#include "transfer/pack_pipeline.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace stow::transfer {

TPackPipeline::TPackPipeline(const std::string& WriterName, const std::string& PlacerName)
    : Placer(PlacerName), Writer(WriterName) {}

TPackPipeline::~TPackPipeline() { WaitIdle(); }

void TPackPipeline::Add(std::shared_ptr<TPackJob> Job) {
  Writer.Add([this, Job] {
    try {
      Job->Write();
    } catch (...) {
      // What was written before is still placed, or its temporary names would stay.
    }
    Placer.Add([Job] { Job->Place(); });
  });
}

void TPackPipeline::WaitIdle() {
  // The writer has to drain first: its last task adds to Placer, which could otherwise look idle
  // too early.
  Writer.WaitIdle();
  Placer.WaitIdle();
}

void TPackPipeline::WaitWritten() { Writer.WaitIdle(); }

TParallelSteps::TParallelSteps(std::string Name, size_t Count) : ClassName(std::move(Name)), Ways(Count) {}

TParallelSteps::~TParallelSteps() = default;

bool TParallelSteps::Run(size_t Count, const std::function<bool(size_t)>& Step) {
  std::atomic<size_t> next{0};
  std::atomic<bool> ok{true};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < Count;)
      if (!Step(i)) ok = false;
  };
  // Never more helpers than steps beyond the caller's own.
  const size_t helpers = Count > 1 ? std::min(Ways > 0 ? Ways - 1 : 0, Count - 1) : 0;
  while (Crew.size() < helpers) Crew.push_back(std::make_unique<TApplyThread>(ClassName));
  // With Ways 4 and Count 3, min(3, 2) gives two helpers. They use this call's locals by
  // reference, so it must wait for them before returning.
  for (size_t i = 0; i < helpers; ++i) Crew[i]->Add(work);
  work();
  for (size_t i = 0; i < helpers; ++i) Crew[i]->WaitIdle();
  return ok;
}

}  // namespace stow::transfer
