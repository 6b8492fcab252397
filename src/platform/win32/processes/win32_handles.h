#pragma once
// The platform's handle values are the Win32 handles themselves.
#include <cstdint>

#include "platform/processes.h"

namespace kova::platform::win32 {

inline void* native(ProcessHandle process) { return reinterpret_cast<void*>(process.value); }
inline void* native(ThreadHandle thread) { return reinterpret_cast<void*>(thread.value); }
inline void* native(SnapshotHandle snapshot) { return reinterpret_cast<void*>(snapshot.value); }

// A FILETIME's two halves as one count.
inline std::uint64_t filetime_count(std::uint32_t low, std::uint32_t high) {
  return (std::uint64_t{high} << 32) | low;
}

}  // namespace kova::platform::win32
