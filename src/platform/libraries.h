#pragma once
// Run-time loaded libraries (LoadLibraryA, LoadLibraryExW, GetProcAddress, FreeLibrary).
#include <cstdint>
#include <string>

#include "platform/sys_error.h"

namespace kova::platform {

struct LibraryHandle {
  std::uintptr_t value = 0;
};
// An entry point of a loaded library; callers pass it to the area that knows how to
// call it (valid only while the library stays loaded).
struct EntryPoint {
  std::uintptr_t value = 0;
};

class Libraries {
 public:
  virtual ~Libraries() = default;
  virtual SysResult<LibraryHandle> load_library(const std::string& name) = 0;
  // LoadLibraryExW of a file by its full path (LOAD_WITH_ALTERED_SEARCH_PATH): the
  // search path is never consulted.
  virtual SysResult<LibraryHandle> load_library_path(const std::string& full_path) = 0;
  // LoadLibraryExW(path, nullptr, flags) as the caller gives the flags (0: the
  // standard search order for the library's own dependencies).
  virtual SysResult<LibraryHandle> load_library_ex(const std::string& path, std::uint32_t flags) = 0;
  virtual SysResult<EntryPoint> get_proc_address(LibraryHandle library, const std::string& name) = 0;
  virtual SysResult<void> free_library(LibraryHandle library) = 0;
};

}  // namespace kova::platform
