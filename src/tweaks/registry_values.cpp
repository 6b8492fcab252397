#include "tweaks/registry_values.h"

#include <charconv>
#include <utility>

#include "core/text.h"

namespace kova::tweaks {
namespace {

using platform::Registry;
using platform::RegistryKey;
namespace reg = platform::reg;

// Runs `use` on the opened key and closes it whatever `use` answers.
template <class F>
auto with_key(Registry& registry, platform::SysResult<RegistryKey> key, F&& use) {
  auto result = use(*key);
  (void)registry.close_key(*key);
  return result;
}

std::string value_path(const std::string& path, const std::string& name) {
  return path + "\\" + name;
}

std::optional<std::uint32_t> parse_decimal(std::string_view text) {
  text = text::trim_end(text);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

thread_local RegistryReadWatch* current_watch = nullptr;

// A read that found nothing is a value's absence; any other refusal is a failed read.
template <class T>
void tell_if_refused(const platform::SysResult<T>& read, const char* call, const std::string& path,
                     const std::string& name) {
  if (read) return;
  const std::uint32_t code = read.error().code;
  if (platform::is_not_found(code) || code == platform::win32::kMoreData) return;
  RegistryReadWatch::tell(std::string(call) + " failed for: " + value_path(path, name));
}

}  // namespace

RegistryReadWatch::RegistryReadWatch() : outer_(current_watch) { current_watch = this; }
RegistryReadWatch::~RegistryReadWatch() { current_watch = outer_; }
void RegistryReadWatch::tell(std::string failure) {
  if (current_watch && !current_watch->refused_) current_watch->refused_ = std::move(failure);
}

Result<TweakProbe> probe_fully(Tweak& tweak) {
  RegistryReadWatch watch;
  auto probe = tweak.probe();
  if (probe && watch.refused())
    return fail(std::string(tweak.definition().id) + " " + kStateUnknown + "：" + *watch.refused());
  return probe;
}

namespace {

// A value of at most 4 bytes as a little-endian number, with its registered type.
std::optional<std::pair<std::uint32_t, std::uint32_t>> read_low_bytes(Registry& registry, RegistryRoot hive,
                                                                      const std::string& path,
                                                                      const std::string& name) {
  auto key = registry.open_key(hive, path, reg::kRead);
  if (!key) {
    tell_if_refused(key, "RegOpenKeyExW", path, name);
    return std::nullopt;
  }
  return with_key(registry, key, [&](RegistryKey k) -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
    auto data = registry.query_value(k, name, 4);
    if (!data) {
      tell_if_refused(data, "RegQueryValueExW", path, name);
      return std::nullopt;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < data->bytes.size() && i < 4; ++i)
      value |= std::uint32_t{data->bytes[i]} << (8 * i);
    return std::pair{value, data->type};
  });
}

}  // namespace

std::optional<std::uint32_t> read_registry_dword(Registry& registry, RegistryRoot hive,
                                                 const std::string& path, const std::string& name) {
  auto read = read_low_bytes(registry, hive, path, name);
  if (!read || read->second != reg::kDword) return std::nullopt;
  return read->first;
}

Result<void> write_registry_dword(Registry& registry, RegistryRoot hive, const std::string& path,
                                  const std::string& name, std::uint32_t value) {
  auto key = registry.create_key(hive, path, reg::kSetValue);
  if (!key) return fail("RegCreateKeyExW failed for: " + value_path(path, name));
  return with_key(registry, key, [&](RegistryKey k) -> Result<void> {
    if (!registry.set_value(k, name, platform::reg_dword(value)))
      return fail("RegSetValueExW failed for: " + value_path(path, name));
    return {};
  });
}

Result<void> delete_registry_value(Registry& registry, RegistryRoot hive, const std::string& path,
                                   const std::string& name) {
  auto key = registry.open_key(hive, path, reg::kSetValue);
  if (!key) {
    // Nothing to delete only when the key is not there; a key that refuses the open
    // may still hold the value.
    if (key.error().code == platform::win32::kFileNotFound) return {};
    return fail("RegOpenKeyExW failed for: " + value_path(path, name));
  }
  return with_key(registry, key, [&](RegistryKey k) -> Result<void> {
    auto deleted = registry.delete_value(k, name);
    if (deleted || deleted.error().code == platform::win32::kFileNotFound) return {};
    return fail("RegDeleteValueW failed for: " + value_path(path, name));
  });
}

std::vector<std::string> absent_registry_keys(Registry& registry, RegistryRoot hive,
                                              const std::vector<std::string>& paths) {
  std::vector<std::string> absent;
  for (const auto& path : paths) {
    auto key = registry.open_key(hive, path, reg::kQueryValue);
    if (key) {
      (void)registry.close_key(*key);
    } else if (key.error().code == platform::win32::kFileNotFound) {
      absent.push_back(path);
    }
  }
  return absent;
}

Result<void> delete_registry_key_if_empty(Registry& registry, RegistryRoot hive,
                                          const std::string& path) {
  auto key = registry.open_key(hive, path, reg::kQueryValue | reg::kEnumerateSubKeys);
  if (!key) {
    if (key.error().code == platform::win32::kFileNotFound) return {};
    return fail("RegOpenKeyExW failed for: " + path);
  }
  auto empty = with_key(registry, key, [&](RegistryKey k) -> Result<bool> {
    auto value = registry.enum_value(k, 0);
    if (value) return false;
    if (value.error().code != platform::win32::kNoMoreItems)
      return fail("RegEnumValueW failed for: " + path);
    auto subkey = registry.enum_key(k, 0);
    if (subkey) return false;
    if (subkey.error().code != platform::win32::kNoMoreItems)
      return fail("RegEnumKeyExW failed for: " + path);
    return true;
  });
  if (!empty) return std::unexpected(empty.error());
  if (!*empty) return {};
  auto deleted = registry.delete_key(hive, path);
  if (deleted || deleted.error().code == platform::win32::kFileNotFound) return {};
  return fail("RegDeleteKeyExW failed for: " + path);
}

std::optional<std::string> read_registry_text(Registry& registry, RegistryRoot hive,
                                              const std::string& path, const std::string& name) {
  auto key = registry.open_key(hive, path, reg::kRead);
  if (!key) {
    tell_if_refused(key, "RegOpenKeyExW", path, name);
    return std::nullopt;
  }
  return with_key(registry, key, [&](RegistryKey k) -> std::optional<std::string> {
    auto info = registry.query_value_info(k, name);
    if (!info) tell_if_refused(info, "RegQueryValueExW", path, name);
    if (!info || info->size == 0) return std::nullopt;
    auto data = registry.query_value(k, name, info->size);
    if (!data) {
      tell_if_refused(data, "RegQueryValueExW", path, name);
      return std::nullopt;
    }
    std::u16string units = platform::registry_utf16_units(data->bytes);
    if (const auto nul = units.find(u'\0'); nul != std::u16string::npos) units.resize(nul);
    return text::utf16_to_utf8(units);
  });
}

Result<void> write_registry_string(Registry& registry, RegistryRoot hive, const std::string& path,
                                   const std::string& name, const std::string& text) {
  const platform::RegistryData data = platform::reg_sz(text);
  auto key = registry.create_key(hive, path, reg::kSetValue);
  if (!key) return fail("RegCreateKeyExW (sz) failed for: " + value_path(path, name));
  return with_key(registry, key, [&](RegistryKey k) -> Result<void> {
    if (!registry.set_value(k, name, data))
      return fail("RegSetValueExW (sz) failed for: " + value_path(path, name));
    return {};
  });
}

std::optional<RegistryNumber> read_registry_number(Registry& registry, RegistryRoot hive,
                                                   const std::string& path,
                                                   const std::string& name) {
  std::optional<std::uint32_t> type;
  if (auto key = registry.open_key(hive, path, reg::kRead)) {
    type = with_key(registry, key, [&](RegistryKey k) -> std::optional<std::uint32_t> {
      auto info = registry.query_value_info(k, name);
      if (!info) {
        tell_if_refused(info, "RegQueryValueExW", path, name);
        return std::nullopt;
      }
      return info->type;
    });
  } else {
    tell_if_refused(key, "RegOpenKeyExW", path, name);
  }
  if (!type) return std::nullopt;
  if (*type == reg::kSz || *type == reg::kExpandSz) {
    auto text = read_registry_text(registry, hive, path, name);
    if (!text) return std::nullopt;
    auto value = parse_decimal(*text);
    if (!value) return std::nullopt;
    return RegistryNumber{*value, reg::kSz};
  }
  auto read = read_low_bytes(registry, hive, path, name);
  if (!read) return std::nullopt;
  return RegistryNumber{read->first,
                        read->second == reg::kDword ? std::optional<std::uint32_t>(reg::kDword) : std::nullopt};
}

Result<void> write_registry_number(Registry& registry, RegistryRoot hive, const std::string& path,
                                   const std::string& name, std::uint32_t value,
                                   std::uint32_t type) {
  if (type == reg::kSz)
    return write_registry_string(registry, hive, path, name, std::to_string(value));
  return write_registry_dword(registry, hive, path, name, value);
}

}  // namespace kova::tweaks
