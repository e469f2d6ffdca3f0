#include "transfer/pack_pipeline.h"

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
  Writer.WaitIdle();
  Placer.WaitIdle();
}

void TPackPipeline::WaitWritten() { Writer.WaitIdle(); }

}  // namespace stow::transfer
