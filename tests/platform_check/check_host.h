#pragma once
// What the platform check asks of the system it runs on and of its own process.
#include <windows.h>

#include <string>
#include <string_view>

namespace kova::testing {

inline bool running_under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

inline bool this_process_is_elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool read = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  CloseHandle(token);
  return read && elevation.TokenIsElevated != 0;
}

// The check's own program.
inline std::wstring this_check_path() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// The path of `name` in the check's own folder (the folder itself, ending in a
// separator, for an empty name).
inline std::wstring beside_this_check(std::wstring_view name = {}) {
  const std::wstring path = this_check_path();
  return path.substr(0, path.find_last_of(L"\\/") + 1) + std::wstring(name);
}

}  // namespace kova::testing
