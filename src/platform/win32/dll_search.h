#pragma once
// Where the program's DLLs come from: System32 alone. kova.exe is started from the
// Downloads folder and runs elevated, so a DLL planted beside it must never be
// loaded in place of Windows' own. The loader reads the image's load configuration
// (its DependentLoadFlags) for the static imports; the entry points narrow every
// later load to System32 before anything else runs.
namespace kova::platform::win32 {

// The first call of each entry point: every load by a bare name searches System32.
void search_dlls_in_system32_only();

}  // namespace kova::platform::win32
