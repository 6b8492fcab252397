#include "platform/win32/win32_registry.h"

#include <windows.h>

#include "platform/win32/wide_text.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

// The longest key name and value name the registry allows, with the terminator.
constexpr DWORD kMaxKeyName = 256;
constexpr DWORD kMaxValueName = 16384;

HKEY root_key(RegistryRoot root) {
  return root == RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}
HKEY key_of(RegistryKey key) { return reinterpret_cast<HKEY>(key.value); }
RegistryKey handle_of(HKEY key) { return RegistryKey{reinterpret_cast<std::uintptr_t>(key)}; }

}  // namespace

SysResult<RegistryKey> Win32Registry::open_key(RegistryRoot root, const std::string& path,
                                               std::uint32_t access) {
  HKEY key = nullptr;
  if (auto opened =
          status_result(RegOpenKeyExW(root_key(root), wide(path).c_str(), 0, access, &key));
      !opened)
    return std::unexpected(opened.error());
  return handle_of(key);
}

SysResult<RegistryKey> Win32Registry::create_key(RegistryRoot root, const std::string& path,
                                                 std::uint32_t access) {
  HKEY key = nullptr;
  if (auto created =
          status_result(RegCreateKeyExW(root_key(root), wide(path).c_str(), 0, nullptr,
                                        REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr));
      !created)
    return std::unexpected(created.error());
  return handle_of(key);
}

SysResult<RegistryValueInfo> Win32Registry::query_value_info(RegistryKey key,
                                                             const std::string& name) {
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (auto queried = status_result(
          RegQueryValueExW(key_of(key), wide(name).c_str(), nullptr, &type, nullptr, &size));
      !queried)
    return std::unexpected(queried.error());
  return RegistryValueInfo{type, size};
}

SysResult<RegistryData> Win32Registry::query_value(RegistryKey key, const std::string& name,
                                                   std::uint32_t capacity) {
  RegistryData out;
  out.bytes.resize(capacity);
  DWORD type = REG_NONE;
  DWORD size = capacity;
  if (auto queried = status_result(RegQueryValueExW(key_of(key), wide(name).c_str(), nullptr, &type,
                                                    capacity ? out.bytes.data() : nullptr, &size));
      !queried)
    return std::unexpected(queried.error());
  out.type = type;
  out.bytes.resize(size);
  return out;
}

SysResult<void> Win32Registry::set_value(RegistryKey key, const std::string& name,
                                         const RegistryData& data) {
  return status_result(RegSetValueExW(key_of(key), wide(name).c_str(), 0, data.type,
                                      data.bytes.data(), static_cast<DWORD>(data.bytes.size())));
}

SysResult<void> Win32Registry::delete_value(RegistryKey key, const std::string& name) {
  return status_result(RegDeleteValueW(key_of(key), wide(name).c_str()));
}

SysResult<void> Win32Registry::delete_key(RegistryRoot root, const std::string& path) {
  // A root key itself is not deleted.
  if (path.empty()) return sys_fail(ERROR_ACCESS_DENIED);
  return status_result(RegDeleteKeyExW(root_key(root), wide(path).c_str(), 0, 0));
}

SysResult<std::string> Win32Registry::enum_key(RegistryKey key, std::uint32_t index) {
  std::wstring name(kMaxKeyName, L'\0');
  DWORD length = kMaxKeyName;
  if (auto listed = status_result(RegEnumKeyExW(key_of(key), index, name.data(), &length, nullptr,
                                                nullptr, nullptr, nullptr));
      !listed)
    return std::unexpected(listed.error());
  name.resize(length);
  return narrow(name);
}

SysResult<std::string> Win32Registry::enum_value(RegistryKey key, std::uint32_t index) {
  std::wstring name(kMaxValueName, L'\0');
  DWORD length = kMaxValueName;
  if (auto listed = status_result(RegEnumValueW(key_of(key), index, name.data(), &length, nullptr,
                                                nullptr, nullptr, nullptr));
      !listed)
    return std::unexpected(listed.error());
  name.resize(length);
  return narrow(name);
}

SysResult<void> Win32Registry::close_key(RegistryKey key) {
  return status_result(RegCloseKey(key_of(key)));
}

}  // namespace kova::platform::win32
