#pragma once
// A shared library of this machine mapped while the process runs (dlopen), for the
// libraries only a few commands call: a process that never calls them never maps them.
#include <string>
#include <utility>

#include "core/result.h"

namespace kova::platform::posix {

// Maps `library` (a file name the dynamic loader looks up, or a path), or answers the
// handle it already has; the failure is the loader's words.
Result<void*> open_shared_library(const char* library);

// The address of `symbol` in an opened library; the failure is the loader's words.
Result<void*> shared_library_symbol(void* library, const char* symbol);

// Resolves `symbol` into `slot`, typed as the function it names.
template <class Function>
Result<void> resolve_symbol(void* library, const char* symbol, Function& slot) {
  auto address = shared_library_symbol(library, symbol);
  if (!address) return std::unexpected(std::move(address.error()));
  slot = reinterpret_cast<Function>(*address);
  return {};
}

}  // namespace kova::platform::posix
