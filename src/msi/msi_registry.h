#pragma once
// A device's registry values as the interrupt settings read and write them, all below
// HKEY_LOCAL_MACHINE: each operation opens its keys and closes them before it returns.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/registry.h"

namespace kova::msi {

inline constexpr const char* kEnumPath = "SYSTEM\\CurrentControlSet\\Enum";
inline constexpr const char* kClassPath = "SYSTEM\\CurrentControlSet\\Control\\Class";

// Enum\<instance_id>\Device Parameters\Interrupt Management\<leaf>
std::string interrupt_management_path(const std::string& instance_id, const std::string& leaf);
std::string msi_settings_path(const std::string& instance_id);

// A key opened for the length of a scope.
class OpenedKey {
 public:
  static std::expected<OpenedKey, platform::SysError> open(platform::Registry& registry,
                                                           const std::string& path,
                                                           std::uint32_t access);
  OpenedKey(OpenedKey&& other) noexcept : registry_(other.registry_), key_(other.key_) {
    other.registry_ = nullptr;
  }
  OpenedKey& operator=(OpenedKey&&) = delete;
  ~OpenedKey();
  platform::RegistryKey key() const { return key_; }

 private:
  OpenedKey(platform::Registry& registry, platform::RegistryKey key)
      : registry_(&registry), key_(key) {}
  platform::Registry* registry_;
  platform::RegistryKey key_;
};

// A string value: REG_SZ / REG_EXPAND_SZ, or REG_MULTI_SZ with its inner NULs as line
// feeds; trailing NULs dropped, white space trimmed. Anything else reads as "".
std::string read_string_value(platform::Registry& registry, platform::RegistryKey key,
                              const std::string& name);
// A REG_MULTI_SZ as its list; any other type reads as an empty list.
std::vector<std::string> read_multi_string_value(platform::Registry& registry,
                                                 platform::RegistryKey key,
                                                 const std::string& name);
// A REG_DWORD or REG_DWORD_BIG_ENDIAN of exactly 4 bytes; anything else is nullopt.
std::optional<std::uint32_t> read_dword_value(platform::Registry& registry,
                                              platform::RegistryKey key, const std::string& name);
// The raw data, nullopt when missing, unreadable or empty.
std::optional<std::vector<std::uint8_t>> read_raw_value(platform::Registry& registry,
                                                        platform::RegistryKey key,
                                                        const std::string& name);

// The MSISupported override: nullopt when the key or the value is missing.
Result<std::optional<std::uint32_t>> read_msi_supported(platform::Registry& registry,
                                                        const std::string& instance_id);

// The same, telling apart a value that is there but is not a 4-byte number.
struct MsiSupportedFailure {
  Error error;
  bool mistyped = false;
};
std::expected<std::optional<std::uint32_t>, MsiSupportedFailure> query_msi_supported(
    platform::Registry& registry, const std::string& instance_id);

// Sets the override (or removes it for nullopt) and confirms it by reading it back.
Result<void> write_msi_supported(platform::Registry& registry, const std::string& instance_id,
                                 std::optional<std::uint32_t> value);

}  // namespace kova::msi
