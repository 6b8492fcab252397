#include "platform/win32/win32_environment.h"

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <shlobj.h>

#include "platform/win32/wide_text.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

using GetTempPath2Call = DWORD(WINAPI*)(DWORD, LPWSTR);

const KNOWNFOLDERID& folder_id(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::RoamingAppData:
      return FOLDERID_RoamingAppData;
    case KnownFolder::LocalAppData:
      return FOLDERID_LocalAppData;
    case KnownFolder::Startup:
      return FOLDERID_Startup;
    case KnownFolder::ProgramFiles:
      return FOLDERID_ProgramFiles;
    case KnownFolder::Documents:
      return FOLDERID_Documents;
    case KnownFolder::Music:
      return FOLDERID_Music;
  }
  return FOLDERID_RoamingAppData;
}

}  // namespace

std::optional<std::string> Win32Environment::get_var(const std::string& name) {
  const std::wstring wide_name = wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return narrow(value);
    }
    value.resize(length);
  }
}

void Win32Environment::set_var(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

void Win32Environment::unset_var(const std::string& name) {
  SetEnvironmentVariableW(wide(name).c_str(), nullptr);
}

SysResult<std::string> Win32Environment::temp_folder() {
  // GetTempPath2W (a SYSTEM process gets its own folder) where the system has it.
  auto call = reinterpret_cast<GetTempPath2Call>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  if (!call) call = GetTempPathW;
  std::wstring path(MAX_PATH + 1, L'\0');
  const DWORD length = call(static_cast<DWORD>(path.size()), path.data());
  if (length == 0) return last_fail();
  path.resize(length);
  return narrow(path);
}

SysResult<std::string> Win32Environment::known_folder(KnownFolder folder) {
  wchar_t* path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(folder_id(folder), KF_FLAG_DEFAULT, nullptr, &path);
  if (FAILED(result)) {
    CoTaskMemFree(path);
    // A failure HRESULT of a Win32 error carries the code in its low word.
    const auto code = static_cast<std::uint32_t>(result);
    return sys_fail((code >> 16 & 0x1FFF) == FACILITY_WIN32 ? code & 0xFFFF : code);
  }
  std::string out = narrow(path);
  CoTaskMemFree(path);
  return out;
}

// The path kept as the system gives it: a failing HRESULT with the system's text, and
// a lone surrogate refused rather than replaced.
std::expected<std::string, KnownFolderError> Win32Environment::known_folder_path(KnownFolder folder) {
  wchar_t* path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(folder_id(folder), KF_FLAG_DEFAULT, nullptr, &path);
  if (FAILED(result)) {
    CoTaskMemFree(path);
    const auto hresult = static_cast<std::uint32_t>(result);
    std::string text = win32_message(hresult);
    if (text.empty()) text = hresult_text(hresult, "");
    return std::unexpected(KnownFolderError{hresult, false, std::move(text)});
  }
  const std::wstring_view text(path);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    const bool low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    if (high || low) {
      CoTaskMemFree(path);
      return std::unexpected(KnownFolderError{0, true, kLoneSurrogateText});
    }
  }
  std::string out = narrow(text);
  CoTaskMemFree(path);
  return out;
}

}  // namespace kova::platform::win32
