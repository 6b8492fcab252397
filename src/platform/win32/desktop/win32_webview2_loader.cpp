#include "platform/win32/desktop/win32_webview2_loader.h"

#include <windows.h>

#include <softpub.h>
#include <wintrust.h>

#include <string>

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

// WinVerifyTrust's verdict on the file, and the publisher of its signature: 0 only
// for a valid signature chaining to a trusted root whose signer is `signer`.
std::uint32_t verify_signed_by(const std::wstring& path, const wchar_t* signer) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG verdict = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  std::uint32_t result = static_cast<std::uint32_t>(verdict);
  if (verdict == 0) {
    result = static_cast<std::uint32_t>(TRUST_E_NOSIGNATURE);
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* first = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (first && first->csCertChain > 0 && first->pasCertChain && first->pasCertChain[0].pCert) {
      wchar_t name[256] = {};
      CertGetNameStringW(first->pasCertChain[0].pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
      if (std::wstring(name) == signer) result = 0;
    }
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return result;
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
  if (const std::uint32_t verdict = verify_signed_by(path, kWebView2LoaderSigner); verdict != 0) {
    CloseHandle(held);
    loaded_ = std::unexpected(verdict);
    return *loaded_;
  }
  // The executable's folder alone: no other folder can hand a loader of its own in.
  HMODULE loader = LoadLibraryExW(wide(kWebView2LoaderFile).c_str(), nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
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
