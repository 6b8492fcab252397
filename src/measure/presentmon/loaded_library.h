#pragma once
// A run-time loaded library held for one scope: freed on every path out of it.
#include "platform/libraries.h"

namespace kova::measure {

class LoadedLibrary {
 public:
  LoadedLibrary(platform::Libraries& libraries, platform::LibraryHandle handle)
      : libraries_(libraries), handle_(handle) {}
  ~LoadedLibrary() { (void)libraries_.free_library(handle_); }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  platform::LibraryHandle handle() const { return handle_; }

 private:
  platform::Libraries& libraries_;
  platform::LibraryHandle handle_;
};

}  // namespace kova::measure
