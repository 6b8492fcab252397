#include "platform/win32/shell/windows_program.h"

#include <windows.h>

#include <cstdio>

#include "platform/win32/dll_search.h"
#include "platform/win32/win32_command_line.h"

namespace kova::platform::win32 {
namespace {

// A handle the starter gave: a console, a file or a pipe it redirected to.
bool usable(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Binds one standard stream to the attached console, for the C run-time and for
// whoever asks the system for the handle.
void bind_to_console(DWORD which, FILE* stream, const wchar_t* device, const wchar_t* mode) {
  HANDLE handle = CreateFileW(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  SetStdHandle(which, handle);
  (void)_wfreopen(device, mode, stream);
}

// A windowed program gets no console of its own: started from a console, what a tool
// mode prints goes to that one. Streams the starter redirected stay where they are;
// a double-click (no console, no handles) opens none.
void attach_starters_console() {
  const bool in = usable(STD_INPUT_HANDLE), out = usable(STD_OUTPUT_HANDLE), err = usable(STD_ERROR_HANDLE);
  if (in && out && err) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!in) bind_to_console(STD_INPUT_HANDLE, stdin, L"CONIN$", L"r");
  if (!out) bind_to_console(STD_OUTPUT_HANDLE, stdout, L"CONOUT$", L"w");
  if (!err) bind_to_console(STD_ERROR_HANDLE, stderr, L"CONOUT$", L"w");
}

}  // namespace
}  // namespace kova::platform::win32

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  kova::platform::win32::search_dlls_in_system32_only();
  kova::platform::win32::attach_starters_console();
  // The arguments as the system holds them (UTF-16), not as the C run-time's code
  // page would narrow them.
  return kova::platform::win32::windows_program_main(kova::platform::win32::process_arguments());
}
