#include "tuning/registry_reading.h"

#include "core/text.h"

namespace kova::tuning {
namespace {

using platform::RegistryData;
namespace reg = platform::reg;
namespace win32 = platform::win32;

}  // namespace

std::optional<std::string> registry_value_text(const RegistryData& data) {
  if (data.type != reg::kSz && data.type != reg::kExpandSz && data.type != reg::kMultiSz)
    return std::nullopt;
  std::string text = text::utf16_to_utf8(platform::registry_utf16_units(data.bytes));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (data.type == reg::kMultiSz)
    for (char& c : text)
      if (c == '\0') c = '\n';
  return text;
}

std::optional<std::uint32_t> registry_value_dword(const RegistryData& data) {
  if (data.bytes.size() != 4) return std::nullopt;
  const auto& b = data.bytes;
  if (data.type == reg::kDword)
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  if (data.type == reg::kDwordBigEndian)
    return b[3] | (b[2] << 8) | (b[1] << 16) | (static_cast<std::uint32_t>(b[0]) << 24);
  return std::nullopt;
}

platform::SysResult<RegistryData> read_registry_raw(platform::Registry& registry,
                                                    platform::RegistryKey key,
                                                    const std::string& name) {
  auto info = registry.query_value_info(key, name);
  if (!info) return std::unexpected(info.error());
  return registry.query_value(key, name, info->size);
}

std::optional<std::string> read_registry_text_value(platform::Registry& registry,
                                                    platform::RegistryKey key,
                                                    const std::string& name) {
  auto data = read_registry_raw(registry, key, name);
  if (!data) return std::nullopt;
  return registry_value_text(*data);
}

Result<bool> read_registry_flag(platform::Registry& registry, const std::string& subkey,
                                const std::string& value_name) {
  auto key = registry.open_key(platform::RegistryRoot::LocalMachine, subkey,
                               reg::kRead | reg::kWow64_64Key);
  if (!key) {
    if (platform::is_not_found(key.error())) return false;
    return fail("读取 " + subkey + " 失败: " + platform::os_error_text(key.error()));
  }
  auto data = read_registry_raw(registry, *key, value_name);
  (void)registry.close_key(*key);
  const std::string value_failed = "读取 " + subkey + "\\" + value_name + " 失败: ";
  if (!data) {
    if (platform::is_not_found(data.error())) return false;
    return fail(value_failed + platform::os_error_text(data.error()));
  }
  if (data->type != reg::kDword && data->type != reg::kDwordBigEndian)
    return fail(value_failed + platform::os_error_text(platform::sys_error(win32::kBadFileType)));
  const auto number = registry_value_dword(*data);
  if (!number)
    return fail(value_failed + platform::os_error_text(platform::sys_error(win32::kInvalidData)));
  return *number != 0;
}

}  // namespace kova::tuning
