#pragma once
// The Windows registry as RegOpenKeyExW / RegCreateKeyExW / RegQueryValueExW /
// RegSetValueExW / RegDeleteValueW / RegDeleteKeyExW / RegEnumKeyExW / RegEnumValueW /
// RegCloseKey see
// it: keys opened with an access mask, values as a registered type plus raw bytes.
// The data is never converted: what was set is what a query answers, byte for byte.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/sys_error.h"

namespace kova::platform {

enum class RegistryRoot : std::uint8_t { CurrentUser, LocalMachine };

namespace reg {
inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kSz = 1;
inline constexpr std::uint32_t kExpandSz = 2;
inline constexpr std::uint32_t kBinary = 3;
inline constexpr std::uint32_t kDword = 4;
inline constexpr std::uint32_t kDwordBigEndian = 5;
inline constexpr std::uint32_t kMultiSz = 7;
inline constexpr std::uint32_t kQword = 11;

inline constexpr std::uint32_t kQueryValue = 0x0001;
inline constexpr std::uint32_t kSetValue = 0x0002;
inline constexpr std::uint32_t kCreateSubKey = 0x0004;
inline constexpr std::uint32_t kEnumerateSubKeys = 0x0008;
inline constexpr std::uint32_t kNotify = 0x0010;
inline constexpr std::uint32_t kDelete = 0x00010000;
inline constexpr std::uint32_t kRead = 0x20019;
inline constexpr std::uint32_t kWrite = 0x20006;
inline constexpr std::uint32_t kAllAccess = 0xF003F;
// Which view of a 64-bit machine's registry a key opens in: the native (64-bit) keys,
// or the keys 32-bit programs see, which HKLM\SOFTWARE keeps below
// SOFTWARE\WOW6432Node. No flag opens the native view; HKCU has one view.
inline constexpr std::uint32_t kWow64_64Key = 0x0100;
inline constexpr std::uint32_t kWow64_32Key = 0x0200;
// The rights that change a key (everything KEY_WRITE grants beyond reading).
inline constexpr std::uint32_t kChangeRights = kSetValue | kCreateSubKey;

// ERROR_MORE_DATA: the value's data does not fit the buffer offered.
inline constexpr std::uint32_t kErrorMoreData = 234;
}  // namespace reg

struct RegistryKey {
  std::uintptr_t value = 0;
};

struct RegistryData {
  std::uint32_t type = reg::kNone;
  std::vector<std::uint8_t> bytes;
  bool operator==(const RegistryData&) const = default;
};

// What RegQueryValueExW reports without a buffer: the type and the data's size.
struct RegistryValueInfo {
  std::uint32_t type = reg::kNone;
  std::uint32_t size = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // RegOpenKeyExW: ERROR_FILE_NOT_FOUND for a missing key, ERROR_ACCESS_DENIED when
  // the key refuses the access asked for.
  virtual SysResult<RegistryKey> open_key(RegistryRoot root, const std::string& path,
                                          std::uint32_t access) = 0;
  // RegCreateKeyExW (REG_OPTION_NON_VOLATILE, default security): opens the key or
  // creates it and every missing key above it.
  virtual SysResult<RegistryKey> create_key(RegistryRoot root, const std::string& path,
                                            std::uint32_t access) = 0;
  // RegQueryValueExW without a buffer.
  virtual SysResult<RegistryValueInfo> query_value_info(RegistryKey key,
                                                        const std::string& name) = 0;
  // RegQueryValueExW into a buffer of `capacity` bytes: data longer than that fails
  // with ERROR_MORE_DATA.
  virtual SysResult<RegistryData> query_value(RegistryKey key, const std::string& name,
                                              std::uint32_t capacity) = 0;
  virtual SysResult<void> set_value(RegistryKey key, const std::string& name,
                                    const RegistryData& data) = 0;
  virtual SysResult<void> delete_value(RegistryKey key, const std::string& name) = 0;
  // RegDeleteKeyExW: removes the key with its values. ERROR_FILE_NOT_FOUND for a
  // missing key, ERROR_ACCESS_DENIED for a key that still has subkeys or refuses
  // DELETE; a root key cannot be deleted.
  virtual SysResult<void> delete_key(RegistryRoot root, const std::string& path) = 0;
  // RegEnumKeyExW / RegEnumValueW: the name at `index`, ERROR_NO_MORE_ITEMS past the end.
  virtual SysResult<std::string> enum_key(RegistryKey key, std::uint32_t index) = 0;
  virtual SysResult<std::string> enum_value(RegistryKey key, std::uint32_t index) = 0;
  virtual SysResult<void> close_key(RegistryKey key) = 0;
};

// Registry data as Windows lays it out: strings are UTF-16LE with one NUL unit,
// multi-strings end with an extra NUL unit, numbers are little-endian.
RegistryData reg_sz(const std::string& text, std::uint32_t type = reg::kSz);
RegistryData reg_multi_sz(const std::vector<std::string>& items);
RegistryData reg_dword(std::uint32_t value);
// The UTF-16 units of string data as stored (little-endian pairs; an odd last byte
// is dropped), terminators included: the inverse of reg_sz / reg_multi_sz.
std::u16string registry_utf16_units(const std::vector<std::uint8_t>& bytes);
RegistryData reg_qword(std::uint64_t value);

// Subkey names that cannot be read, one by one, before a listing gives up on the key.
inline constexpr int kMaxUnreadableSubkeyNames = 64;

// Visits the names of a key's subkeys in index order. A name that cannot be read
// (ERROR_MORE_DATA) is passed over, at most kMaxUnreadableSubkeyNames times; any other
// failure (the key deleted while it is listed, its handle refused) ends the listing
// with that error, so a key that fails at every index is never walked to the end of
// the index range.
SysResult<void> for_each_subkey(Registry& registry, RegistryKey key,
                                const std::function<void(const std::string&)>& visit);

}  // namespace kova::platform
