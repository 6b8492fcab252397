/*
 * Resolves one symbol of a shared library and returns its address; failure prints the reason to
 * stderr and aborts.
 */
#include "platform/posix/first_use/first_use.h"

#include <cstdio>
#include <cstdlib>

#include "platform/posix/shared_library.h"

namespace kova::platform::posix {

void* first_use_symbol(const char* library, const char* symbol) {
  auto handle = open_shared_library(library);
  // A failed open becomes a failed lookup, so both reach the one report below.
  auto address = handle ? shared_library_symbol(*handle, symbol) : Result<void*>(std::unexpected(handle.error()));
  if (address) return *address;
  std::fprintf(stderr, "kova: %s\n", address.error().message.c_str());
  std::abort();
}

}  // namespace kova::platform::posix
