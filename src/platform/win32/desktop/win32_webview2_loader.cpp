#include "platform/win32/desktop/win32_webview2_loader.h"

#include <windows.h>

#include <string>

#include "platform/win32/trust/win32_trust.h"
#include "platform/win32/wide_text.h"

namespace kova::platform::win32 {
namespace {

std::uint32_t last_hresult() { return static_cast<std::uint32_t>(HRESULT_FROM_WIN32(GetLastError())); }

// The folder of the running executable, with its trailing separator.
std::wstring own_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

}  // namespace

std::expected<void*, std::uint32_t> Win32WebView2Loader::module() {
  std::lock_guard lock(mutex_);
  if (loaded_) return *loaded_;
  const std::wstring path = own_folder() + wide(kWebView2LoaderFile);
  // Held open, shared for reading only, from the check until the load: nobody can
  // replace or change the file in between.
  HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    loaded_ = std::unexpected(last_hresult());
    return *loaded_;
  }
  if (const std::uint32_t verdict = verify_file_signed_by(path, kWebView2LoaderSigner); verdict != 0) {
    CloseHandle(held);
    loaded_ = std::unexpected(verdict);
    return *loaded_;
  }
  // The file just checked, by its full path; what it imports comes from System32.
  HMODULE loader = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const std::uint32_t failure = loader ? 0 : last_hresult();
  CloseHandle(held);
  if (loader) loaded_ = static_cast<void*>(loader);
  else loaded_ = std::unexpected(failure);
  return *loaded_;
}

std::expected<void*, std::uint32_t> Win32WebView2Loader::entry(const char* name) {
  auto loader = module();
  if (!loader) return std::unexpected(loader.error());
  FARPROC found = GetProcAddress(static_cast<HMODULE>(*loader), name);
  if (!found) return std::unexpected(last_hresult());
  return reinterpret_cast<void*>(found);
}

std::expected<std::string, std::uint32_t> Win32WebView2Loader::available_version(
    const std::optional<std::string>& browser_folder) {
  using VersionCall = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  auto found = entry("GetAvailableCoreWebView2BrowserVersionString");
  if (!found) return std::unexpected(found.error());
  const auto call = reinterpret_cast<VersionCall>(*found);
  const std::wstring folder = browser_folder ? wide(*browser_folder) : std::wstring();
  LPWSTR version = nullptr;
  const HRESULT result = call(browser_folder ? folder.c_str() : nullptr, &version);
  if (FAILED(result)) return std::unexpected(static_cast<std::uint32_t>(result));
  // No runtime: success with no version.
  if (!version) return std::unexpected(kWebView2NotFound);
  std::string text = narrow(version);
  CoTaskMemFree(version);
  return text;
}

}  // namespace kova::platform::win32
