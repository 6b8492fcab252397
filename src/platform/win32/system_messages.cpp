// The system's own message for a Win32 code (FormatMessageW), in the user's language.
#include <windows.h>

#include "platform/sys_error.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_error.h"

namespace kova::platform {

std::string win32_message(std::uint32_t code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || !text) return {};
  std::wstring message(text, length);
  LocalFree(text);
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
    message.pop_back();
  return win32::narrow(message);
}

namespace win32 {

SysError last_error() { return sys_error(GetLastError()); }

}  // namespace win32
}  // namespace kova::platform
