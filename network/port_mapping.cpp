/*
 * Keeps a process-wide factory under a mutex and builds mappers from it.
 */
#include "network/port_mapping.h"

#include <mutex>

namespace stow::network {

namespace {
std::mutex g_mu;
TPortMappingFactory g_factory;
}  // namespace

void SetPortMappingFactory(TPortMappingFactory factory) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_factory = std::move(factory);
}

std::unique_ptr<TPortMapping> NewPortMapping() {
  TPortMappingFactory factory;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Copied so the factory runs unlocked and can call SetPortMappingFactory without deadlock.
    factory = g_factory;
  }
  std::unique_ptr<TPortMapping> mapper;
  if (factory) mapper = factory();
  // Also covers a factory that returns null, so the result is never null.
  if (!mapper) mapper = std::make_unique<TPortMapping>();
  return mapper;
}

}  // namespace stow::network
