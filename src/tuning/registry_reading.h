#pragma once
// Registry values as the platform inventory and the vendor-tool scan read them: every
// value read raw (its type and bytes), then decoded by pure rules. Text is UTF-16
// with invalid units replaced and trailing zero characters dropped, the inner zeros
// of a multi-string becoming line feeds; a number is a DWORD of exactly four bytes in
// either byte order.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/registry.h"

namespace kova::tuning {

// REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ as text; any other type is none.
std::optional<std::string> registry_value_text(const platform::RegistryData& data);
// REG_DWORD (little-endian) or REG_DWORD_BIG_ENDIAN of exactly four bytes; else none.
std::optional<std::uint32_t> registry_value_dword(const platform::RegistryData& data);

// RegQueryValueExW for the size, then for the data.
platform::SysResult<platform::RegistryData> read_registry_raw(platform::Registry& registry,
                                                              platform::RegistryKey key,
                                                              const std::string& name);
// A value read and decoded as text; a missing value or another type is none.
std::optional<std::string> read_registry_text_value(platform::Registry& registry,
                                                    platform::RegistryKey key,
                                                    const std::string& name);

// A flag below HKEY_LOCAL_MACHINE (native view): a non-zero DWORD is true, a missing
// key or value false; any other failure, another type (os error 222) or another
// length (os error 13) is the message "读取 <subkey>[\<value>] 失败: " + the OS text.
Result<bool> read_registry_flag(platform::Registry& registry, const std::string& subkey,
                                const std::string& value_name);

}  // namespace kova::tuning
