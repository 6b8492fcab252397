#pragma once
// An event of the waits area as the kernel handle it is (the area hands out the
// HANDLE's value), for the calls of other areas that take one.
#include <windows.h>

#include <cstdint>

#include "platform/waits.h"

namespace kova::platform::win32 {

inline HANDLE native_event(EventHandle event) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(event));
}

}  // namespace kova::platform::win32
