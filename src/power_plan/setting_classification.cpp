/*
 * Judges each enumerated setting twice and vets batches of processor values before a write.
 * classify_setting looks the setting up in the catalogue and, on a hit, runs the ordered checks of
 * catalogued_verdict, which stop at the first obstacle; that gives the applicability fields. The
 * editable flag and the manual fields are worked out separately, from identity, values and domain,
 * so a setting can be editable yet not applicable. check_named_key_relations handles the batches
 * and shares the value_allowed rule with the catalogue verdict. Nothing here keeps state between
 * calls.
 */
#include "power_plan/setting_classification.h"

#include <algorithm>
#include <set>

#include "core/text.h"
#include "power_plan/named_processor_settings.h"
#include "power_plan/scheme_guid.h"
#include "power_plan/setting_catalogue.h"

namespace kova::power_plan {
namespace {

constexpr std::string_view kBatterySubgroup = "e73a048d-bf27-4f12-9731-8b2076e8891f";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return contains(text, p); });
}

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

Verdict unconfirmed(std::string reason) { return {"unconfirmed", std::move(reason)}; }

// An unread capability gives unconfirmed, while lacking is for one known to be absent and gives
// not_applicable; the two must stay apart, since not knowing is no proof of absence.
Verdict unreadable(std::string_view what) {
  return unconfirmed("无法读取" + std::string(what) + "能力；不能仅凭设置存在判断适用");
}

Verdict lacking(std::string_view what) {
  return {"not_applicable", "系统能力报告不具备" + std::string(what) + "；保存策略不代表该功能生效"};
}

// Unnamed catalogue rows whose meaning is confirmed all the same.
constexpr std::string_view kConfirmedUnnamed[] = {
    "0b2d69d7-a2a1-449c-9680-f91c70521c60", "d3d55efd-c1ff-424e-9dc3-441be7833010",
    "d639518a-e56d-4345-8af2-b9f32fb26109", "dab60367-53fe-4fbc-825e-521d069d2456",
    "dbc9e238-6de9-49e3-92cd-8c2b4946b472", "fc95af4d-40e7-4b6d-835a-56d131dbc80e",
    "309dce9b-bef4-4119-9921-a851fb12f0f4", "12bbebe6-58d6-4636-95bb-3217ef867c1a",
    "d4c1d4c8-d5cc-43d3-b83e-fc51215cb04d", "0853a681-27c8-4100-a2fd-82013e970683",
    "48e6b7a6-50f5-4782-a5d4-53bb8f07e226", "d4e98f31-5ffe-4ce1-be31-1b38b384c009",
    "03680956-93bc-4294-bba6-4e0f09bb717f", "10778347-1370-4ee0-8bbd-33bdacaade49",
    "34c7b99f-9a6d-4b3c-8dc7-b6693b78cef4", "f3c5027d-cd16-4930-aa6b-90db844a8f00"};

// Processor settings that exist per efficiency class need that many classes.
std::optional<std::uint64_t> efficiency_classes_required(std::string_view symbol) {
  // The prefix keeps other numbered symbols out: GUID_BATTERY_DISCHARGE_ACTION_1 ends in _1 but
  // gets no class requirement.
  if (symbol.size() < 15 || !symbol.starts_with("GUID_PROCESSOR_")) return std::nullopt;
  // Three classes must be tested before two, because a HETERO_ symbol ending in _THRESHOLD_1 also
  // ends in _1 and would otherwise pass on a machine with only two classes.
  if (symbol.ends_with("_2") || (contains(symbol, "HETERO_") && symbol.ends_with("_THRESHOLD_1")))
    return 3;
  if (symbol.ends_with("_1") ||
      contains_any(symbol, {"HETERO", "CLASS0_", "CLASS1_", "THREAD_SCHEDULING", "ARCH_CLASS"}))
    return 2;
  return std::nullopt;
}

struct Capability {
  std::optional<bool> flag;
  std::string_view name;
};

// The capability a setting depends on, if any (the first matching rule).
std::optional<Capability> capability_of(const SettingEntry& entry, std::string_view symbol,
                                        const MachineSupport& m) {
  // The subgroup test also catches rows without a symbol. Those arrive here with an empty text,
  // which none of the symbol rules below can match.
  if (entry.subgroup_guid == kBatterySubgroup || symbol == "GUID_ENERGY_SAVER_BATTERY_THRESHOLD")
    return Capability{m.battery, "系统电池"};
  if (contains_any(symbol, {"LIDCLOSE", "LIDOPEN"})) return Capability{m.lid, "机盖"};
  if (symbol == "GUID_SLEEPBUTTON_ACTION") return Capability{m.sleep_button, "睡眠按钮"};
  if (symbol == "GUID_POWERBUTTON_ACTION") return Capability{m.power_button, "电源按钮"};
  if (symbol.starts_with("GUID_HIBERNATE")) return Capability{m.hibernate, "S4 和休眠文件"};
  if (is_one_of(symbol, {"GUID_STANDBY_TIMEOUT", "GUID_UNATTEND_SLEEP_TIMEOUT"}))
    return Capability{m.standby, "待机状态"};
  // Whole names are listed where a shared prefix would mislead: GUID_STANDBY_RESET_PERCENT depends
  // on Modern Standby, but GUID_STANDBY_TIMEOUT above depends on the ordinary standby state.
  if (contains_any(symbol, {"STANDBY_BUDGET", "STANDBY_RESERVE"}) ||
      is_one_of(symbol, {"GUID_DEEP_SLEEP_ENABLED", "GUID_STANDBY_RESET_PERCENT",
                         "GUID_IDLE_RESILIENCY_PERIOD", "GUID_DISK_COALESCING_POWERDOWN_TIMEOUT",
                         "GUID_EXECUTION_REQUIRED_REQUEST_TIMEOUT"}))
    return Capability{m.modern_standby, "Modern Standby"};
  if (is_one_of(symbol, {"GUID_VIDEO_DIM_TIMEOUT", "GUID_DEVICE_POWER_POLICY_VIDEO_BRIGHTNESS",
                         "GUID_DEVICE_POWER_POLICY_VIDEO_DIM_BRIGHTNESS"}))
    return Capability{m.video_dim, "系统显示亮度调节"};
  return std::nullopt;
}

// Settings whose identity is known but whose value contract is not.
std::optional<std::string> semantic_caveat(std::string_view symbol, std::string_view guid) {
  if (contains(symbol, "HUPR_") || symbol == "GUID_USER_PRESENCE_PREDICTION")
    return "缺少人存在传感器/系统感知服务的能力确认，不能以 CPU 测试替代";
  if (contains_any(symbol, {"HETERO_CONTAINMENT", "ARCH_CLASS", "WPS_MIN", "RESTRICTION_COUNT",
                            "RESOURCE_PRIORITY"}))
    return "GUID 已核对；对应 QoS/架构评分或包含策略的值域及依赖契约未确认";
  if (contains_any(symbol, {"HETERO_INCREASE_THRESHOLD", "HETERO_DECREASE_THRESHOLD"}))
    return "GUID 已核对；分效率类别的打包阈值编码与交叉依赖未确认，不能按普通百分比写入";
  if (symbol == "GUID_PROCESSOR_PERF_AUTONOMOUS_ACTIVITY_WINDOW")
    return "活动窗口语义已知；CPPC/HWP 后端编码及生效能力尚未确认";
  if (guid == "498c044a-201b-4631-a522-5c744ed4e678")
    return "USB IOC/TD 调试开关，未确认面向用户的设置契约与设备恢复行为";
  if (guid == "4c793e7d-a264-42e1-87d3-7a0d2f523ccd")
    return "旧 Internet Explorer 计时器策略；未确认本机仍有消费此策略的组件";
  return std::nullopt;
}

// The verdict of a catalogued setting; `action_limited` tells the editable reason
// to add the standby/hibernate note.
Verdict catalogued_verdict(const SettingEntry& entry, const Identity& identity,
                           const MachineSupport& machine) {
  const std::string_view symbol = identity.symbol ? std::string_view(*identity.symbol) : "";
  // Comparing an optional with true makes an unknown flag count like false, so the note is added
  // unless standby and hibernate are both confirmed.
  const bool action_limited =
      is_one_of(symbol, {"GUID_BATTERY_DISCHARGE_ACTION_0", "GUID_BATTERY_DISCHARGE_ACTION_1",
                         "GUID_SLEEPBUTTON_ACTION", "GUID_POWERBUTTON_ACTION",
                         "GUID_LIDCLOSE_ACTION", "GUID_USERINTERFACEBUTTON_ACTION"}) &&
      (machine.standby != true || machine.hibernate != true);

  // Hardware limits come first, so they decide even if reading the values failed. For a processor
  // symbol ending in _2, a machine with 2 classes gives not_applicable, 3 lets the checks go on,
  // and an unknown count gives unconfirmed.
  if (const auto required = efficiency_classes_required(symbol)) {
    const std::string classes = "至少 " + std::to_string(*required) + " 个处理器效率类别";
    if (!machine.efficiency_classes) return unreadable(classes);
    if (*machine.efficiency_classes < *required) return lacking(classes);
  }
  if (const auto capability = capability_of(entry, symbol, machine))
    if (auto verdict = capability_applicability(capability->flag, capability->name)) return *verdict;
  if (auto caveat = semantic_caveat(symbol, entry.guid)) return unconfirmed(std::move(*caveat));
  // Being in the catalogue is not enough for a row without a symbol; its GUID must also be in the
  // confirmed list, compared by exact text.
  if (!identity.symbol && std::find(std::begin(kConfirmedUnnamed), std::end(kConfirmedUnnamed),
                                    entry.guid) == std::end(kConfirmedUnnamed))
    return unconfirmed("GUID 已枚举，但没有已确认的公开语义");
  if (entry.error) return unconfirmed("当前值或值域读取失败：" + *entry.error);
  if (entry.metadata_error) return unconfirmed("当前值或值域读取失败：" + *entry.metadata_error);
  if (entry.description.empty() || entry.name == entry.guid)
    return unconfirmed("缺少系统参数说明，暂不能确认手动设置语义");
  // Both current values must lie in the domain: with a range of 0 to 100 in steps of 5, AC 50 and
  // DC 52 end as unconfirmed.
  if (entry.ac && entry.dc && entry_value_allowed(entry, *entry.ac) &&
      entry_value_allowed(entry, *entry.dc)) {
    std::string reason =
        entry.subgroup_guid == kProcessorSubgroup
            ? "允许手动保存与回读；自主模式、空闲状态或工作负载可能使设置不产生行为变化"
            : "允许手动保存与回读；偏好由用户决定，设备策略是否生效取决于对应硬件/驱动";
    if (action_limited) reason += "；系统未具备待机/休眠能力时，对应动作不保证生效";
    return {"editable", std::move(reason)};
  }
  return unconfirmed("系统未提供完整合法值域，或当前 AC/DC 值不在声明范围内");
}

bool is_nonzero_guid(std::string_view text) {
  auto guid = validate_scheme_guid(text);
  return guid && !guid->is_zero();
}

// A zero subgroup is accepted, as some settings belong to no subgroup, but the setting's own GUID
// must be non-zero.
bool identity_complete(const SettingEntry& entry) {
  return is_nonzero_guid(entry.guid) &&
         (text::equal_ignoring_ascii_case(entry.subgroup_guid, kZeroGuidText) ||
          is_nonzero_guid(entry.subgroup_guid));
}

bool domain_complete(const SettingEntry& entry) {
  // With option numbers, each must have an option of the same index and the counts must agree.
  // Numbers 0, 1, 2 with options 0, 1, 3 fail because 2 has no match; the range fields are then
  // not looked at.
  if (!entry.possible_values.empty()) {
    if (entry.possible_values.size() != entry.options.size()) return false;
    return std::all_of(entry.possible_values.begin(), entry.possible_values.end(), [&](std::uint32_t n) {
      return std::any_of(entry.options.begin(), entry.options.end(),
                         [&](const SettingOption& o) { return o.index == n; });
    });
  }
  return entry.minimum && entry.maximum && entry.increment && *entry.increment != 0 &&
         *entry.maximum >= *entry.minimum;
}

}  // namespace

bool value_allowed(std::span<const std::uint32_t> possible_values,
                   std::optional<std::uint32_t> minimum, std::optional<std::uint32_t> maximum,
                   std::optional<std::uint32_t> increment, std::uint32_t value) {
  // Option numbers take precedence: once there are any, the range is ignored even if it is
  // complete.
  if (!possible_values.empty())
    return std::find(possible_values.begin(), possible_values.end(), value) != possible_values.end();
  if (!minimum || !maximum || !increment || *increment == 0 || *maximum < *minimum) return false;
  // The lower bound is tested before the subtraction, which would wrap round for a smaller
  // unsigned value. With minimum 5, maximum 100 and increment 10, 25 passes since 20 % 10 is 0,
  // but 100 fails since 95 % 10 is 5.
  return value >= *minimum && value <= *maximum && (value - *minimum) % *increment == 0;
}

bool entry_value_allowed(const SettingEntry& entry, std::uint32_t value) {
  return value_allowed(entry.possible_values, entry.minimum, entry.maximum, entry.increment, value);
}

bool setting_value_allowed(const ProcessorSettingRange& setting, std::uint32_t value) {
  return value_allowed(setting.possible_values, setting.minimum, setting.maximum, setting.increment,
                       value);
}

std::optional<Verdict> capability_applicability(std::optional<bool> flag, std::string_view name) {
  if (!flag) return unreadable(name);
  if (!*flag) return lacking(name);
  return std::nullopt;
}

void classify_setting(SettingEntry& entry, const MachineSupport& machine) {
  entry.editable = false;
  entry.blocked_values.clear();
  entry.interface_source.clear();
  Verdict verdict;
  if (const Identity* identity = find_identity(entry.subgroup_guid, entry.guid)) {
    entry.interface_source = identity->symbol
                                 ? "Windows SDK 10.0.26100.0 / " + *identity->symbol
                                 : "Windows PowrProf 本机设置元数据；设备驱动消费策略";
    verdict = catalogued_verdict(entry, *identity, machine);
  } else {
    verdict = unconfirmed("此 GUID/子组不在已核对目录；需核查供应方语义和依赖后接入");
  }

  entry.applicability_status = std::move(verdict.status);
  entry.applicability_reason = std::move(verdict.reason);
  if (!entry.key) entry.key = entry.subgroup_guid + "/" + entry.guid;
  if (entry.interface_source.empty()) entry.interface_source = "Windows PowrProf 本机枚举与原生值域";
  // The catalogue verdict plays no part here. A lid setting on a machine known to have no lid is
  // not_applicable but still becomes editable if its GUIDs, domain and both values were read
  // without error.
  entry.editable = identity_complete(entry) && domain_complete(entry) && entry.ac && entry.dc &&
                   !entry.error && !entry.metadata_error;
  if (entry.editable) {
    entry.manual_status = "editable";
    entry.manual_reason = "可保存 AC/DC；原生值域已读取，不代表对应硬件一定生效";
  } else {
    entry.manual_status = "unconfirmed";
    entry.manual_reason = "原生身份、AC/DC 或合法值域不完整：" +
                          (entry.error            ? *entry.error
                           : entry.metadata_error ? *entry.metadata_error
                                                  : std::string("缺少可验证的设置元数据"));
  }
}

std::optional<Verdict> named_key_applicability(std::string_view key, std::optional<bool> hybrid,
                                               std::optional<std::uint32_t> autonomous_mode) {
  // Passing the hybrid test does not end the matter. On a hybrid machine increase_threshold_class1
  // goes on to the autonomous-mode rule below, and mode 1 still makes it not_applicable.
  if (contains(key, "schedule_policy") || key.ends_with("_class1")) {
    if (!hybrid) return unconfirmed("尚未读到完整处理器拓扑；未确认异构参数适用性");
    if (!*hybrid) return Verdict{"not_applicable", "已确认当前处理器不是混合架构；此异构参数不适用"};
  } else if (key.size() < 7) {
    return std::nullopt;
  }
  if (key == "autonomous_window")
    return unconfirmed("尚未确认 CPPC v2 活动窗口接口；仅查看，不根据设置存在推断生效");
  if (key.starts_with("increase_") || key.starts_with("decrease_")) {
    // An empty optional equals neither 0 nor 1, so an unread mode, like any other number, falls
    // through to unconfirmed.
    if (autonomous_mode == 0u) return std::nullopt;
    if (autonomous_mode == 1u) return Verdict{"not_applicable", "自主性能模式已启用；传统升降频策略不适用"};
    return unconfirmed("未确认自主性能模式状态；暂不试写传统升降频策略");
  }
  return std::nullopt;
}

bool check_named_key_relations(std::span<const ProcessorSettingWrite> candidates,
                               std::span<const ProcessorSettingRange> settings) {
  // The set holds views into the candidates' own keys, which outlive it. A second insert of the
  // same key fails, because two values for one key would leave the outcome undecided.
  std::set<std::string_view> keys;
  for (const auto& candidate : candidates)
    if (!keys.insert(candidate.key).second) return false;

  for (const auto& candidate : candidates) {
    const bool fits = std::any_of(settings.begin(), settings.end(), [&](const ProcessorSettingRange& s) {
      return s.key == candidate.key && s.guid == candidate.guid &&
             setting_value_allowed(s, candidate.value);
    });
    if (!fits) return false;
  }

  // The value a key will have: its candidate, else the scheme's current one.
  const auto value_of = [&](std::string_view key) -> std::optional<std::uint32_t> {
    // Candidates are searched first so that a pair can move together: with current states 5 and
    // 50, writing minimum 60 and maximum 80 passes, while minimum 60 alone fails against 50.
    for (const auto& candidate : candidates)
      if (candidate.key == key) return candidate.value;
    for (const auto& setting : settings)
      if (setting.key == key) return setting.current_ac;
    return std::nullopt;
  };
  constexpr std::pair<std::string_view, std::string_view> kOrderedPairs[] = {
      {"min_processor_state", "max_processor_state"},
      {"min_cores", "max_cores"},
      {"min_processor_state_class1", "max_processor_state_class1"},
      {"min_cores_class1", "max_cores_class1"},
      {"decrease_threshold", "increase_threshold"},
      {"decrease_threshold_class1", "increase_threshold_class1"}};
  // Each pair is compared, including ones no candidate touches, so current values already out of
  // order also make the call fail. Equal values pass, and a pair with a key missing from both
  // lists is skipped.
  for (const auto& [lower_key, upper_key] : kOrderedPairs) {
    const auto lower = value_of(lower_key);
    const auto upper = value_of(upper_key);
    if (lower && upper && *lower > *upper) return false;
  }
  return true;
}

}  // namespace kova::power_plan
