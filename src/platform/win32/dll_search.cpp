#include "platform/win32/dll_search.h"

#include <windows.h>

#include <cstddef>

namespace kova::platform::win32 {
namespace {

// The layout mingw-w64's winnt.h gives the 64-bit load configuration names the
// field Reserved1; Windows 10 reads it as DependentLoadFlags.
constexpr WORD kDependentLoadFlags = LOAD_LIBRARY_SEARCH_SYSTEM32;
static_assert(offsetof(IMAGE_LOAD_CONFIG_DIRECTORY64, Reserved1) == 0x4E);

}  // namespace

void search_dlls_in_system32_only() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

}  // namespace kova::platform::win32

// The image's load configuration. The linker keeps it in a section of its own and
// tools/pe_load_config.py points the image's load-configuration directory at it after
// the link (this linker does not fill that directory in itself).
extern "C" __attribute__((section(".loadcfg"), used)) constinit const IMAGE_LOAD_CONFIG_DIRECTORY64
    _load_config_used{.Size = sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64),
                      .Reserved1 = kova::platform::win32::kDependentLoadFlags};
