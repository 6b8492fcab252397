#include "msi/msi_registry.h"

#include "core/text.h"

namespace kova::msi {
namespace {

using platform::Registry;
using platform::RegistryKey;
using platform::RegistryRoot;
using platform::SysError;
namespace reg = platform::reg;
namespace win32 = platform::win32;

constexpr std::uint32_t kWriteAccess = reg::kRead | reg::kCreateSubKey | reg::kSetValue;

std::string system_text(const SysError& error) { return platform::os_error_text(error); }

std::optional<platform::RegistryData> query_whole(Registry& registry, RegistryKey key,
                                                  const std::string& name) {
  auto info = registry.query_value_info(key, name);
  if (!info) return std::nullopt;
  auto data = registry.query_value(key, name, info->size);
  if (!data) return std::nullopt;
  return std::move(*data);
}

bool is_blank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

std::u16string without_trailing_nuls(std::u16string units) {
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  return units;
}

std::uint32_t little_endian(const std::vector<std::uint8_t>& b) {
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}
std::uint32_t big_endian(const std::vector<std::uint8_t>& b) {
  return std::uint32_t{b[3]} | std::uint32_t{b[2]} << 8 | std::uint32_t{b[1]} << 16 |
         std::uint32_t{b[0]} << 24;
}

// A number of one of the two DWORD types with exactly 4 bytes.
std::optional<std::uint32_t> dword_of(std::uint32_t type, const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() != 4) return std::nullopt;
  if (type == reg::kDword) return little_endian(bytes);
  if (type == reg::kDwordBigEndian) return big_endian(bytes);
  return std::nullopt;
}

}  // namespace

std::string interrupt_management_path(const std::string& instance_id, const std::string& leaf) {
  return std::string(kEnumPath) + "\\" + instance_id +
         "\\Device Parameters\\Interrupt Management\\" + leaf;
}

std::string msi_settings_path(const std::string& instance_id) {
  return interrupt_management_path(instance_id, "MessageSignaledInterruptProperties");
}

std::expected<OpenedKey, SysError> OpenedKey::open(Registry& registry, const std::string& path,
                                                   std::uint32_t access) {
  auto key = registry.open_key(RegistryRoot::LocalMachine, path, access);
  if (!key) return std::unexpected(key.error());
  return OpenedKey(registry, *key);
}

OpenedKey::~OpenedKey() {
  if (registry_) (void)registry_->close_key(key_);
}

std::string read_string_value(Registry& registry, RegistryKey key, const std::string& name) {
  const auto data = query_whole(registry, key, name);
  if (!data ||
      (data->type != reg::kSz && data->type != reg::kExpandSz && data->type != reg::kMultiSz))
    return {};
  std::u16string units = without_trailing_nuls(platform::registry_utf16_units(data->bytes));
  if (data->type == reg::kMultiSz)
    for (auto& unit : units)
      if (unit == u'\0') unit = u'\n';
  std::size_t begin = 0, end = units.size();
  while (begin < end && is_blank(units[begin])) ++begin;
  while (end > begin && is_blank(units[end - 1])) --end;
  return text::utf16_to_utf8(std::u16string_view(units).substr(begin, end - begin));
}

std::vector<std::string> read_multi_string_value(Registry& registry, RegistryKey key,
                                                 const std::string& name) {
  const auto data = query_whole(registry, key, name);
  if (!data || data->type != reg::kMultiSz) return {};
  const std::u16string units = without_trailing_nuls(platform::registry_utf16_units(data->bytes));
  std::vector<std::string> items;
  if (units.empty()) return items;
  std::size_t start = 0;
  while (true) {
    const auto nul = units.find(u'\0', start);
    items.push_back(text::utf16_to_utf8(std::u16string_view(units).substr(start, nul - start)));
    if (nul == std::u16string::npos) break;
    start = nul + 1;
  }
  return items;
}

std::optional<std::uint32_t> read_dword_value(Registry& registry, RegistryKey key,
                                              const std::string& name) {
  const auto data = query_whole(registry, key, name);
  if (!data) return std::nullopt;
  return dword_of(data->type, data->bytes);
}

std::optional<std::vector<std::uint8_t>> read_raw_value(Registry& registry, RegistryKey key,
                                                        const std::string& name) {
  auto data = query_whole(registry, key, name);
  if (!data || data->bytes.empty()) return std::nullopt;
  return std::move(data->bytes);
}

std::expected<std::optional<std::uint32_t>, MsiSupportedFailure> query_msi_supported(
    Registry& registry, const std::string& instance_id) {
  using Answer = std::expected<std::optional<std::uint32_t>, MsiSupportedFailure>;
  auto key = OpenedKey::open(registry, msi_settings_path(instance_id), reg::kRead);
  if (!key) {
    if (key.error().code == win32::kFileNotFound) return std::optional<std::uint32_t>();
    return std::unexpected(MsiSupportedFailure{
        Error{"打开 " + instance_id + " 的 MSI 配置失败: " + system_text(key.error()), {}}, false});
  }
  auto read_failure = [&](std::uint32_t code, bool mistyped) -> Answer {
    return std::unexpected(MsiSupportedFailure{
        Error{"读取 " + instance_id +
                  " 的 MSISupported 失败: " + system_text(platform::sys_error(code)),
              {}},
        mistyped});
  };
  auto info = registry.query_value_info(key->key(), "MSISupported");
  if (!info) {
    if (info.error().code == win32::kFileNotFound) return std::optional<std::uint32_t>();
    return read_failure(info.error().code, false);
  }
  if (info->type != reg::kDword && info->type != reg::kDwordBigEndian)
    return read_failure(win32::kBadFileType, true);
  if (info->size != 4) return read_failure(win32::kInvalidData, true);
  auto data = registry.query_value(key->key(), "MSISupported", 4);
  if (!data) {
    if (data.error().code == win32::kFileNotFound) return std::optional<std::uint32_t>();
    return read_failure(data.error().code, false);
  }
  // The value may have changed between the two queries.
  const auto number = dword_of(data->type, data->bytes);
  if (!number)
    return read_failure(data->bytes.size() == 4 ? win32::kBadFileType : win32::kInvalidData, true);
  return std::optional<std::uint32_t>(*number);
}

Result<std::optional<std::uint32_t>> read_msi_supported(Registry& registry,
                                                        const std::string& instance_id) {
  auto value = query_msi_supported(registry, instance_id);
  if (!value) return fail(std::move(value.error().error));
  return *value;
}

Result<void> write_msi_supported(Registry& registry, const std::string& instance_id,
                                 std::optional<std::uint32_t> value) {
  const std::string path = msi_settings_path(instance_id);
  if (value) {
    auto created = registry.create_key(RegistryRoot::LocalMachine, path, kWriteAccess);
    if (!created)
      return fail("打开 " + instance_id + " 的 MSI 写入路径失败: " + system_text(created.error()));
    auto set = registry.set_value(*created, "MSISupported", platform::reg_dword(*value));
    (void)registry.close_key(*created);
    if (!set)
      return fail("写入 " + instance_id + " 的 MSISupported 失败: " + system_text(set.error()));
  } else if (auto key = OpenedKey::open(registry, path, kWriteAccess)) {
    auto deleted = registry.delete_value(key->key(), "MSISupported");
    if (!deleted && deleted.error().code != win32::kFileNotFound)
      return fail("删除 " + instance_id + " 的 MSISupported 失败: " + system_text(deleted.error()));
  } else if (key.error().code != win32::kFileNotFound) {
    return fail("打开 " + instance_id + " 的 MSI 恢复路径失败: " + system_text(key.error()));
  }
  auto read_back = read_msi_supported(registry, instance_id);
  if (!read_back) return fail(std::move(read_back.error()));
  if (*read_back != value) return fail(instance_id + " 的 MSI 配置写入后回读不一致");
  return {};
}

}  // namespace kova::msi
