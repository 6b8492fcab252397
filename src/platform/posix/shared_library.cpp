/*
 * Wraps dlopen and dlsym so that a failure carries dlerror's text.
 */
#include "platform/posix/shared_library.h"

#include <dlfcn.h>

namespace kova::platform::posix {
namespace {

std::string loader_text() {
  const char* text = ::dlerror();
  return text ? text : "";
}

}  // namespace

Result<void*> open_shared_library(const char* library) {
  // RTLD_NOW makes an unresolved function fail here, not at its first call; RTLD_LOCAL keeps the
  // library's symbols from later ones.
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(loader_text());
  return handle;
}

Result<void*> shared_library_symbol(void* library, const char* symbol) {
  ::dlerror();
  void* address = ::dlsym(library, symbol);
  if (!address) return fail(loader_text());
  return address;
}

}  // namespace kova::platform::posix
