#include "platform/win32/win32_libraries.h"

#include <windows.h>

#include "platform/win32/wide_text.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

SysResult<LibraryHandle> loaded(HMODULE module) {
  if (!module) return last_fail();
  return LibraryHandle{reinterpret_cast<std::uintptr_t>(module)};
}

}  // namespace

SysResult<LibraryHandle> Win32Libraries::load_library(const std::string& name) {
  return loaded(LoadLibraryExW(wide(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

SysResult<LibraryHandle> Win32Libraries::load_library_path(const std::string& full_path) {
  return loaded(LoadLibraryExW(wide(full_path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

SysResult<LibraryHandle> Win32Libraries::load_library_ex(const std::string& path,
                                                         std::uint32_t flags) {
  return loaded(LoadLibraryExW(wide(path).c_str(), nullptr, flags));
}

SysResult<EntryPoint> Win32Libraries::get_proc_address(LibraryHandle library,
                                                       const std::string& name) {
  FARPROC entry = GetProcAddress(reinterpret_cast<HMODULE>(library.value), name.c_str());
  if (!entry) return last_fail();
  return EntryPoint{reinterpret_cast<std::uintptr_t>(entry)};
}

SysResult<void> Win32Libraries::free_library(LibraryHandle library) {
  if (!FreeLibrary(reinterpret_cast<HMODULE>(library.value))) return last_fail();
  return {};
}

}  // namespace kova::platform::win32
