#pragma once
#include "platform/libraries.h"

namespace kova::platform::win32 {

// Libraries loaded at run time. A library named without a path is looked for in the
// system directory only (LOAD_LIBRARY_SEARCH_SYSTEM32): a writable folder on the
// search path never supplies one.
class Win32Libraries final : public Libraries {
 public:
  SysResult<LibraryHandle> load_library(const std::string& name) override;
  SysResult<LibraryHandle> load_library_path(const std::string& full_path) override;
  SysResult<LibraryHandle> load_library_ex(const std::string& path, std::uint32_t flags) override;
  SysResult<EntryPoint> get_proc_address(LibraryHandle library, const std::string& name) override;
  SysResult<void> free_library(LibraryHandle library) override;
};

}  // namespace kova::platform::win32
