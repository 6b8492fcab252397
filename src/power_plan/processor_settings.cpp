/*
 * Reads and writes AC value indexes of processor settings through the PowerSchemes interface. The
 * reading pass sorts the table of named settings into ranges and unavailable entries, and those
 * ranges then act as the snapshot that edits and writes are checked against. Edits go through
 * check_custom_edits, which turns them into writes, and then to write_processor_settings, which
 * compares, writes and reads back. No setting values are kept between calls, so the caller carries
 * the ranges from one step to the next.
 */
#include "power_plan/processor_settings.h"

#include <algorithm>

#include "power_plan/inventory_reader.h"
#include "power_plan/named_processor_settings.h"

namespace kova::power_plan {
namespace {

using platform::win32::kSuccess;

constexpr const char* kAutonomousMode = "8baa4a8a-14c6-4451-8e8b-14bdbd197537";

// Parsed on first use and shared afterwards; C++ makes the initialisation of a function-local
// static thread-safe. The dereference relies on kProcessorSubgroup being valid GUID text.
const Guid& processor_subgroup() {
  static const Guid guid = *platform::guid_from_text(kProcessorSubgroup);
  return guid;
}

// Text that is not a GUID never reaches the power interface: it becomes kInvalidParameter and
// takes the same failure path as a refused read, with the code in the message.
Result<std::uint32_t> read_ac(platform::PowerSchemes& power, const Guid& scheme, std::string_view setting) {
  const auto guid = platform::guid_from_text(setting);
  std::uint32_t value = 0;
  const auto code = guid ? power.read_ac_value_index(&scheme, &processor_subgroup(), &*guid, &value)
                         : platform::win32::kInvalidParameter;
  if (code != kSuccess) return fail("读取电源设置失败: " + std::to_string(code));
  return value;
}

// The pointer leads into the caller's vector and holds only while that vector is unchanged. Null
// means no range has the key.
const ProcessorSettingRange* range_of(const std::vector<ProcessorSettingRange>& ranges, std::string_view key) {
  const auto found = std::find_if(ranges.begin(), ranges.end(),
                                  [&](const ProcessorSettingRange& r) { return r.key == key; });
  return found == ranges.end() ? nullptr : &*found;
}

// The range parts Windows returned; a failing call leaves its part absent.
void read_range_parts(platform::PowerSchemes& power, const Guid& setting, ProcessorSettingRange& range) {
  // One variable serves all three reads, so it is copied only after its own call succeeded;
  // otherwise a failed maximum could inherit the minimum.
  std::uint32_t value = 0;
  if (power.read_value_min(&processor_subgroup(), &setting, &value) == kSuccess) range.minimum = value;
  if (power.read_value_max(&processor_subgroup(), &setting, &value) == kSuccess) range.maximum = value;
  if (power.read_value_increment(&processor_subgroup(), &setting, &value) == kSuccess) range.increment = value;
}

}  // namespace

Result<std::uint32_t> read_processor_setting(platform::PowerSchemes& power, const Guid& scheme,
                                             std::string_view key) {
  const auto* named = find_named_setting(key);
  if (!named) return fail("不支持的电源设置键: " + std::string(key));
  return read_ac(power, scheme, named->guid);
}

// There is no error result: a failure concerns one table entry, which then goes to the unavailable
// list, and the loop moves on. An entry ends in exactly one of the two lists.
ProcessorSettings read_setting_range(platform::PowerSchemes& power, const Guid& scheme,
                                     const EfficiencyClassReader& efficiency_classes) {
  std::optional<bool> hybrid;
  // Three states: two classes give true, one gives false, and a failed read leaves it unset, so
  // the applicability check can tell unknown from no.
  if (auto classes = efficiency_classes()) hybrid = *classes > 1;
  std::optional<std::uint32_t> autonomous_mode;
  if (auto mode = read_ac(power, scheme, kAutonomousMode)) autonomous_mode = *mode;

  ProcessorSettings settings;
  for (const auto& named : named_processor_settings()) {
    const auto unavailable = [&](std::string status, std::string message) {
      settings.unavailable.push_back(
          {std::string(named.key), std::string(named.label), std::move(message), std::move(status)});
    };
    // Asked before the setting itself is read, so a verdict takes precedence over a read error.
    if (auto verdict = named_key_applicability(named.key, hybrid, autonomous_mode)) {
      unavailable(std::move(verdict->status), std::move(verdict->reason));
      continue;
    }
    auto current = read_ac(power, scheme, named.guid);
    if (!current) {
      unavailable("read_error", current.error().message);
      continue;
    }
    // read_ac has just succeeded with the same text, so this parse needs no check of its own.
    const Guid setting = *platform::guid_from_text(named.guid);
    ProcessorSettingRange range{std::string(named.key), std::string(named.label), std::string(named.guid), *current};
    read_range_parts(power, setting, range);
    // Unlike a missing minimum, maximum or increment, a failure here drops the whole range.
    auto options = read_option_indices(power, processor_subgroup(), setting);
    if (!options) {
      unavailable("read_error", options.error().message);
      continue;
    }
    range.possible_values = std::move(*options);
    settings.ranges.push_back(std::move(range));
  }
  return settings;
}

// With a current value of 50, an edit expecting 50 and wanting 80 becomes a write of 80. Expecting
// 60 is refused as changed elsewhere, and wanting 50 is refused as no change.
Result<std::vector<ProcessorSettingWrite>> check_custom_edits(const std::vector<CustomEdit>& edits,
                                                              const std::vector<ProcessorSettingRange>& ranges) {
  std::vector<ProcessorSettingWrite> writes;
  for (const auto& edit : edits) {
    const auto* range = range_of(ranges, edit.key);
    if (!range) return fail(edit.key + " 未适配或当前不适用");
    if (range->current_ac != edit.expected_ac) return fail(edit.key + " 已被外部修改，请刷新后重新编辑");
    if (edit.value == edit.expected_ac) return fail(edit.key + " 没有实际改动");
    writes.push_back({range->key, range->guid, edit.value});
  }
  return writes;
}

// The relations and the comparison come before the first write, so a refusal there leaves the
// scheme untouched.
Result<std::vector<PowerPlanChange>> write_processor_settings(
    platform::PowerSchemes& power, const Guid& scheme, const std::vector<ProcessorSettingWrite>& writes,
    const std::vector<ProcessorSettingRange>& ranges) {
  if (!check_named_key_relations(writes, ranges))
    return fail("候选范围、设置身份或参数间约束校验失败；未写入");
  // The copy must still hold what was read, edited or not.
  for (const auto& range : ranges) {
    auto now = read_ac(power, scheme, range.guid);
    if (!now) return fail(now.error());
    if (*now != range.current_ac) return fail(range.key + " 方案副本与原始快照不一致；未写入");
  }
  for (const auto& write : writes) {
    const Guid setting = *platform::guid_from_text(write.guid);
    const auto code = power.write_ac_value_index(&scheme, &processor_subgroup(), &setting, write.value);
    if (code != kSuccess) return fail(write.key + " 写入失败: " + std::to_string(code));
  }
  std::vector<PowerPlanChange> changes;
  // Reading back waits until all writes are done, so a later write that disturbed an earlier
  // setting shows up as a mismatch.
  for (const auto& write : writes) {
    auto read_back = read_ac(power, scheme, write.guid);
    if (!read_back) return fail(read_back.error());
    const auto* before = range_of(ranges, write.key);
    if (!before) return fail(write.key + " 缺少原始快照");
    if (*read_back != write.value)
      return fail(write.key + " 回读不一致：目标 " + std::to_string(write.value) + "，实际 " +
                  std::to_string(*read_back));
    // The old value comes from the snapshot, which the comparison above matched with the scheme:
    // 50 before, 80 written and 80 read back gives 50, 80, 80.
    changes.push_back({write.key, before->current_ac, write.value, *read_back});
  }
  return changes;
}

}  // namespace kova::power_plan
