#pragma once
// A file handle of the platform layer is the Win32 HANDLE itself.
#include <windows.h>

#include <cstdint>

#include "platform/files.h"

namespace kova::platform::win32 {

inline HANDLE handle_of(FileHandle file) { return reinterpret_cast<HANDLE>(file.value); }
inline FileHandle file_of(HANDLE handle) { return FileHandle{reinterpret_cast<std::intptr_t>(handle)}; }

}  // namespace kova::platform::win32
