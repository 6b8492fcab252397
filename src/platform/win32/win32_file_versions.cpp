#include "platform/win32/win32_file_versions.h"

#include <windows.h>

#include "platform/win32/wide_text.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

// The three calls, resolved from version.dll in the system directory, so a tool-mode
// start maps no library it does not use.
struct VersionCalls {
  using Size = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
  using Info = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
  using Query = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
  Size size = nullptr;
  Info info = nullptr;
  Query query = nullptr;
};

const VersionCalls& version_calls() {
  static const VersionCalls calls = [] {
    VersionCalls found;
    if (HMODULE module = LoadLibraryExW(L"version.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
      found.size = reinterpret_cast<VersionCalls::Size>(
          reinterpret_cast<void*>(GetProcAddress(module, "GetFileVersionInfoSizeW")));
      found.info = reinterpret_cast<VersionCalls::Info>(
          reinterpret_cast<void*>(GetProcAddress(module, "GetFileVersionInfoW")));
      found.query = reinterpret_cast<VersionCalls::Query>(
          reinterpret_cast<void*>(GetProcAddress(module, "VerQueryValueW")));
    }
    return found;
  }();
  return calls;
}

}  // namespace

std::uint32_t Win32FileVersions::version_info_size(const std::string& path) {
  const auto& calls = version_calls();
  if (!calls.size) return 0;
  DWORD ignored = 0;
  return calls.size(file_api_path(path).c_str(), &ignored);
}

SysResult<std::vector<std::uint8_t>> Win32FileVersions::version_info(const std::string& path,
                                                                     std::uint32_t size) {
  const auto& calls = version_calls();
  if (!calls.info) return sys_fail(ERROR_PROC_NOT_FOUND);
  std::vector<std::uint8_t> out(size, 0);
  if (!calls.info(file_api_path(path).c_str(), 0, size, out.data())) return last_fail();
  return out;
}

std::optional<std::vector<std::uint8_t>> Win32FileVersions::query_value(
    const std::vector<std::uint8_t>& data, const std::string& sub_block) {
  const auto& calls = version_calls();
  if (!calls.query || data.empty()) return std::nullopt;
  void* value = nullptr;
  UINT length = 0;
  if (!calls.query(data.data(), wide(sub_block).c_str(), &value, &length) || !value)
    return std::nullopt;
  // The length as VerQueryValueW reports it: bytes for the fixed record ("\\") and
  // the translation table, the blocks the system reads.
  const auto* bytes = static_cast<const std::uint8_t*>(value);
  return std::vector<std::uint8_t>(bytes, bytes + length);
}

}  // namespace kova::platform::win32
