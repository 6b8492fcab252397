#include "games/fullscreen_compat/compat_layer_registry.h"

#include <algorithm>

#include "core/text.h"
#include "tweaks/registry_values.h"

namespace kova::games {
namespace {

using platform::RegistryKey;
using platform::RegistryRoot;
using platform::win32::kFileNotFound;

constexpr const char* kPathNotUnicode = "游戏路径不是有效的 Unicode";

// Closes the key on every path out.
class HeldKey {
 public:
  HeldKey(platform::Registry& registry, RegistryKey key) : registry_(registry), key_(key) {}
  HeldKey(const HeldKey&) = delete;
  HeldKey& operator=(const HeldKey&) = delete;
  ~HeldKey() { (void)registry_.close_key(key_); }
  RegistryKey key() const { return key_; }

 private:
  platform::Registry& registry_;
  RegistryKey key_;
};

std::string error_text(const platform::SysError& error) { return platform::os_error_text(error); }

// String data as text: trailing NULs dropped; a multi-string's inner NULs become
// line breaks.
LayerValue string_data(const platform::RegistryData& data) {
  std::u16string units = platform::registry_utf16_units(data.bytes);
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  if (data.type == platform::reg::kMultiSz) std::replace(units.begin(), units.end(), u'\0', u'\n');
  return text::utf16_to_utf8(units);
}

}  // namespace

std::vector<std::string> compat_layer_key_chain() {
  const std::string full = kCompatLayersKey;
  std::vector<std::string> chain;
  const std::size_t first = full.find('\\');
  for (std::size_t at = full.find('\\', first + 1); at != std::string::npos; at = full.find('\\', at + 1))
    chain.push_back(full.substr(0, at));
  chain.push_back(full);
  return chain;
}

void remove_created_compat_keys(platform::Registry& registry, const std::vector<std::string>& keys) {
  const std::vector<std::string> chain = compat_layer_key_chain();
  for (auto key = chain.rbegin(); key != chain.rend(); ++key) {
    const bool created = std::any_of(keys.begin(), keys.end(), [&](const std::string& k) {
      return text::equal_ignoring_ascii_case(k, *key);
    });
    if (created) (void)tweaks::delete_registry_key_if_empty(registry, RegistryRoot::CurrentUser, *key);
  }
}

Result<LayerValue> read_compat_layer(platform::Registry& registry, const std::string& exe_path) {
  constexpr const char* kReadFailed = "读取游戏兼容性设置失败: ";
  auto opened = registry.open_key(RegistryRoot::CurrentUser, kCompatLayersKey, platform::reg::kRead);
  if (!opened) {
    if (opened.error().code == kFileNotFound) return LayerValue();
    return fail("打开当前用户兼容性设置失败: " + error_text(opened.error()));
  }
  HeldKey key(registry, *opened);
  if (!text::is_valid_utf8(exe_path)) return fail(kPathNotUnicode);
  auto info = registry.query_value_info(key.key(), exe_path);
  if (!info) {
    if (info.error().code == kFileNotFound) return LayerValue();
    return fail(kReadFailed + error_text(info.error()));
  }
  auto data = registry.query_value(key.key(), exe_path, info->size);
  if (!data) {
    if (data.error().code == kFileNotFound) return LayerValue();
    return fail(kReadFailed + error_text(data.error()));
  }
  if (data->type != platform::reg::kSz && data->type != platform::reg::kExpandSz &&
      data->type != platform::reg::kMultiSz) {
    return fail(kReadFailed + error_text(platform::sys_error(platform::win32::kInvalidData)));
  }
  return string_data(*data);
}

Result<void> write_compat_layer(platform::Registry& registry, const std::string& exe_path, const LayerValue& value) {
  constexpr const char* kWriteFailed = "写入全屏优化兼容性设置失败: ";
  auto created = registry.create_key(RegistryRoot::CurrentUser, kCompatLayersKey,
                                     platform::reg::kRead | platform::reg::kWrite);
  if (!created) return fail("打开兼容性设置写入权限失败: " + error_text(created.error()));
  HeldKey key(registry, *created);
  if (!text::is_valid_utf8(exe_path)) return fail(kPathNotUnicode);
  if (!value) {
    auto deleted = registry.delete_value(key.key(), exe_path);
    if (!deleted && deleted.error().code != kFileNotFound) return fail(kWriteFailed + error_text(deleted.error()));
    return {};
  }
  if (auto set = registry.set_value(key.key(), exe_path, platform::reg_sz(*value)); !set) {
    return fail(kWriteFailed + error_text(set.error()));
  }
  return {};
}

}  // namespace kova::games
