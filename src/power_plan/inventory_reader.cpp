#include "power_plan/inventory_reader.h"

#include <cstring>

#include "core/text.h"
#include "power_plan/named_processor_settings.h"
#include "power_plan/power_text.h"
#include "power_plan/scheme_guid.h"
#include "power_plan/setting_classification.h"

namespace kova::power_plan {
namespace {

using platform::win32::kFileNotFound;
using platform::win32::kMoreData;
using platform::win32::kNoMoreItems;
using platform::win32::kSuccess;

constexpr std::uint32_t kEnumerationBudget = 4096;
constexpr std::uint32_t kHighestOption = 255;
constexpr std::uint32_t kFirstValueBytes = 256;
constexpr std::uint32_t kLargestValueBytes = 65536;

const Guid* pointer(const std::optional<Guid>& guid) { return guid ? &*guid : nullptr; }

std::string trimmed(std::string_view text) { return std::string(text::trim_unicode_space(text)); }

bool is_gap(std::uint32_t code) { return code == kFileNotFound || code == kNoMoreItems; }

// The option's value data: a 256-byte buffer, and one larger call when Windows asks
// for up to 64 KiB.
std::uint32_t read_option_data(platform::PowerSchemes& power, const Guid* subgroup,
                               const Guid& setting, std::uint32_t index, SettingOption& option) {
  std::vector<std::uint8_t> buffer(kFirstValueBytes);
  std::uint32_t type = 0;
  auto size = static_cast<std::uint32_t>(buffer.size());
  std::uint32_t code = power.read_possible_value(subgroup, &setting, &type, index, buffer.data(), &size);
  if (code == kMoreData) {
    if (size <= kFirstValueBytes || size > kLargestValueBytes) return kMoreData;
    buffer.assign(size, 0);
    code = power.read_possible_value(subgroup, &setting, &type, index, buffer.data(), &size);
  }
  if (code != kSuccess) return code;
  buffer.resize(std::min<std::size_t>(buffer.size(), size));
  option.data = std::move(buffer);
  option.value_type = type;
  return kSuccess;
}

// Every setting of the scheme's subgroups, then those outside any subgroup, each read
// by `read_entry`. A subgroup whose settings cannot be listed is an error of the
// inventory.
template <class ReadEntry>
Result<SettingInventory> walk_scheme(platform::PowerSchemes& power, const Guid& scheme, ReadEntry read_entry) {
  SettingInventory inventory;
  inventory.scheme_guid = scheme_guid_text(scheme);
  auto subgroups = enumerate_power_settings(power, scheme, std::nullopt, EnumerationLevel::subgroups);
  if (!subgroups) return fail(subgroups.error());

  const auto read_group = [&](const std::optional<Guid>& subgroup, const std::string& label) {
    auto settings = enumerate_power_settings(power, scheme, subgroup, EnumerationLevel::settings);
    if (!settings) {
      inventory.errors.push_back(label + ": " + settings.error().message);
      return;
    }
    for (const Guid& setting : *settings) inventory.settings.push_back(read_entry(power, scheme, subgroup, setting));
  };
  for (const Guid& subgroup : *subgroups) read_group(subgroup, scheme_guid_text(subgroup));
  read_group(std::nullopt, "none");
  return inventory;
}

}  // namespace

SettingEntry read_setting_values(platform::PowerSchemes& power, const Guid& scheme,
                                 const std::optional<Guid>& subgroup, const Guid& setting) {
  const Guid* group = pointer(subgroup);
  SettingEntry entry;
  entry.subgroup_guid = subgroup ? scheme_guid_text(*subgroup) : kZeroGuidText;
  entry.guid = scheme_guid_text(setting);
  std::uint32_t ac = 0;
  std::uint32_t dc = 0;
  const auto ac_code = power.read_ac_value_index(&scheme, group, &setting, &ac);
  const auto dc_code = power.read_dc_value_index(&scheme, group, &setting, &dc);
  if (ac_code == kSuccess) entry.ac = ac;
  if (dc_code == kSuccess) entry.dc = dc;
  if (ac_code != kSuccess || dc_code != kSuccess)
    entry.error = "AC 读取码 " + std::to_string(ac_code) + "；DC 读取码 " + std::to_string(dc_code);
  return entry;
}

Result<std::vector<Guid>> enumerate_power_settings(platform::PowerSchemes& power,
                                                   const Guid& scheme,
                                                   const std::optional<Guid>& subgroup,
                                                   EnumerationLevel level) {
  const auto access = level == EnumerationLevel::subgroups ? platform::PowerAccess::subgroup
                                                           : platform::PowerAccess::individual_setting;
  std::vector<Guid> listed;
  for (std::uint32_t index = 0; index < kEnumerationBudget; ++index) {
    std::uint8_t buffer[sizeof(Guid)] = {};
    std::uint32_t size = sizeof buffer;
    const auto code = power.enumerate(&scheme, pointer(subgroup), access, index, buffer, &size);
    if (code == kNoMoreItems) return listed;
    if (code != kSuccess || size != sizeof buffer)
      return fail("PowerEnumerate index " + std::to_string(index) + ": " + std::to_string(code));
    Guid guid;
    std::memcpy(&guid, buffer, sizeof guid);
    listed.push_back(guid);
  }
  return fail("PowerEnumerate 未正常结束，清单不完整");
}

std::optional<std::string> read_friendly_name(platform::PowerSchemes& power, const Guid& scheme,
                                              const std::optional<Guid>& subgroup,
                                              const std::optional<Guid>& setting) {
  const PowerText read = read_power_text([&](std::uint8_t* buffer, std::uint32_t* size) {
    return power.read_friendly_name(&scheme, pointer(subgroup), pointer(setting), buffer, size);
  });
  if (read.code != kSuccess) return std::nullopt;
  return read.text;
}

std::variant<SettingOption, std::uint32_t> read_setting_option(platform::PowerSchemes& power,
                                                               const std::optional<Guid>& subgroup,
                                                               const Guid& setting,
                                                               std::uint32_t index) {
  const Guid* group = pointer(subgroup);
  const PowerText name = read_power_text([&](std::uint8_t* buffer, std::uint32_t* size) {
    return power.read_possible_friendly_name(group, &setting, index, buffer, size);
  });
  if (name.code != kSuccess) return name.code;
  SettingOption option;
  option.index = index;
  option.name = trimmed(name.text);
  if (const auto code = read_option_data(power, group, setting, index, option); code != kSuccess)
    return code;
  const PowerText description = read_power_text([&](std::uint8_t* buffer, std::uint32_t* size) {
    return power.read_possible_description(group, &setting, index, buffer, size);
  });
  if (description.code == kSuccess) option.description = trimmed(description.text);
  return option;
}

Result<std::vector<SettingOption>> read_setting_options(platform::PowerSchemes& power,
                                                        const std::optional<Guid>& subgroup,
                                                        const Guid& setting) {
  std::uint32_t minimum = 0;
  const auto kind = power.read_value_min(pointer(subgroup), &setting, &minimum);
  if (kind == kSuccess) return std::vector<SettingOption>{};
  if (!is_gap(kind)) return fail("值域类型读取失败: " + std::to_string(kind));
  std::vector<SettingOption> options;
  for (std::uint32_t index = 0; index <= kHighestOption; ++index) {
    auto read = read_setting_option(power, subgroup, setting, index);
    if (auto* option = std::get_if<SettingOption>(&read)) {
      if (option->name.empty()) return fail("选项 " + std::to_string(index) + " 名称为空");
      options.push_back(std::move(*option));
      continue;
    }
    const auto code = std::get<std::uint32_t>(read);
    if (!is_gap(code))
      return fail("选项 " + std::to_string(index) + " 读取失败: " + std::to_string(code));
  }
  // The end check: a setting with more options than the numbers read is not complete.
  auto beyond = read_setting_option(power, subgroup, setting, kHighestOption + 1);
  if (std::holds_alternative<SettingOption>(beyond)) return fail("离散选项超过已支持的编号范围");
  if (const auto code = std::get<std::uint32_t>(beyond); !is_gap(code))
    return fail("离散选项终止检查失败: " + std::to_string(code));
  return options;
}

std::vector<std::uint32_t> collect_power_setting_indices(const std::vector<SettingOption>& options) {
  std::vector<std::uint32_t> indices;
  indices.reserve(options.size());
  for (const auto& option : options) indices.push_back(option.index);
  return indices;
}

Result<std::vector<std::uint32_t>> read_option_indices(platform::PowerSchemes& power,
                                                       const std::optional<Guid>& subgroup,
                                                       const Guid& setting) {
  auto options = read_setting_options(power, subgroup, setting);
  if (!options) return fail(options.error());
  return collect_power_setting_indices(*options);
}

SettingEntry read_setting_entry(platform::PowerSchemes& power, const Guid& scheme,
                                const std::optional<Guid>& subgroup, const Guid& setting) {
  const Guid* group = pointer(subgroup);
  SettingEntry entry = read_setting_values(power, scheme, subgroup, setting);

  std::uint32_t value = 0;
  if (power.read_value_min(group, &setting, &value) == kSuccess) entry.minimum = value;
  if (power.read_value_max(group, &setting, &value) == kSuccess) entry.maximum = value;
  if (power.read_value_increment(group, &setting, &value) == kSuccess) entry.increment = value;

  const bool in_processor_subgroup = entry.subgroup_guid == kProcessorSubgroup;
  const auto* named = in_processor_subgroup ? find_named_setting_by_guid(entry.guid) : nullptr;
  if (named) entry.key = std::string(named->key);
  entry.group = named ? std::string(named->group) : "手动设置";

  if (auto options = read_setting_options(power, subgroup, setting)) {
    entry.possible_values = collect_power_setting_indices(*options);
    entry.options = std::move(*options);
  } else {
    entry.metadata_error = options.error().message;
  }

  entry.subgroup_name = "none";
  if (subgroup)
    if (auto name = read_friendly_name(power, scheme, subgroup, std::nullopt)) entry.subgroup_name = *name;
  entry.name = read_friendly_name(power, scheme, subgroup, setting).value_or(entry.guid);

  entry.search_status = "manual_only";
  entry.search_reason = in_processor_subgroup
                            ? "尚无该参数的专用刺激/评分方法；不纳入当前 CPU 自动筛选"
                            : "用户偏好或其他设备场景；不交给 CPU 吞吐负载自动决定";

  const PowerText description = read_power_text([&](std::uint8_t* buffer, std::uint32_t* size) {
    return power.read_description(&scheme, group, &setting, buffer, size);
  });
  if (description.code == kSuccess) entry.description = trimmed(description.text);
  const PowerText units = read_power_text([&](std::uint8_t* buffer, std::uint32_t* size) {
    return power.read_value_units_specifier(group, &setting, buffer, size);
  });
  if (units.code == kSuccess) entry.units = trimmed(units.text);

  entry.attributes = power.read_setting_attributes(group, &setting);
  return entry;
}

Result<SettingInventory> read_scheme_inventory(platform::PowerSchemes& power, const Guid& scheme) {
  return walk_scheme(power, scheme, read_setting_entry);
}

Result<SettingInventory> read_scheme_values(platform::PowerSchemes& power, const Guid& scheme) {
  return walk_scheme(power, scheme, read_setting_values);
}

Result<SettingInventory> read_setting_inventory(platform::PowerSchemes& power, const Guid& scheme,
                                                const EfficiencyClassReader& efficiency_classes) {
  auto inventory = read_scheme_inventory(power, scheme);
  if (!inventory) return inventory;
  inventory->machine = read_power_capabilities(power, efficiency_classes);
  for (auto& entry : inventory->settings) {
    classify_setting(entry, inventory->machine);
    entry.search_status = "paused";
    entry.search_reason = "自动校准已暂停；手动编辑不运行候选发现或负载";
  }
  return inventory;
}

}  // namespace kova::power_plan
