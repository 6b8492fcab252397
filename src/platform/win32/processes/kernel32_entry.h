#pragma once
// Calls of kernel32 that the cross toolchain's import library lacks, or that some
// Windows-like systems do not export (a direct import would stop the executable
// from loading there): looked up once by name, null where missing.
#include <windows.h>

namespace kova::platform::win32 {

template <class Call>
Call kernel32_entry(const char* name) {
  return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

}  // namespace kova::platform::win32
