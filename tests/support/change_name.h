#pragma once
// The class name of a queued change, without its namespace ("TBackupItemAddFace"): what
// tests compare when they check which changes an operation queued, and in which order.
#include <cxxabi.h>

#include <cstdlib>
#include <string>
#include <typeinfo>

#include "core/change_info.h"

namespace stow::test {

inline std::string ChangeClassName(const core::TChangeInfo& change) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(change).name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : typeid(change).name();
  std::free(name);
  size_t colon = out.rfind("::");
  return colon == std::string::npos ? out : out.substr(colon + 2);
}

}  // namespace stow::test
