/*
 * Holds the fixed table of processor power settings and answers look-ups in it by key or by
 * setting GUID. The three functions read the same constexpr array and hand out a view of it or a
 * pointer into it, so nothing is allocated and nothing has to be initialised first. A result stays
 * valid for the whole run of the program and must not be freed. Look-ups walk the table from the
 * top and compare text exactly, so a caller has to pass the table's own spelling.
 */
#include "power_plan/named_processor_settings.h"

namespace kova::power_plan {
namespace {

// Each row fills key, label, symbol, guid and group by position. All five are string views, so two
// swapped columns still compile and show up only as failed look-ups or wrong text. Units differ by
// row: the frequency limits are in MHz with 0 for no limit, while the two parking times count
// check intervals. A class 1 GUID is its base GUID with the last digit one higher, as in e100 and
// e101 for the frequency limit, so a slip of one digit names the other class.
constexpr NamedProcessorSetting kSettings[] = {
    {"frequency_limit", "最高处理器频率 (MHz，0 不限频)", "GUID_PROCESSOR_FREQUENCY_LIMIT", "75b0ae3f-bce0-45a7-8c89-c9611c25e100", "频率缩放"},
    {"frequency_limit_class1", "效率类别 1 最高频率 (MHz，0 不限频)", "GUID_PROCESSOR_FREQUENCY_LIMIT_1", "75b0ae3f-bce0-45a7-8c89-c9611c25e101", "效率类别 1"},
    {"increase_threshold_class1", "效率类别 1 性能提升阈值", "GUID_PROCESSOR_PERF_INCREASE_THRESHOLD_1", "06cadf0e-64ed-448a-8927-ce7bf90eb35e", "效率类别 1"},
    {"decrease_threshold_class1", "效率类别 1 性能下降阈值", "GUID_PROCESSOR_PERF_DECREASE_THRESHOLD_1", "12a0ab44-fe28-4fa9-b3bd-4b64f44960a7", "效率类别 1"},
    {"increase_policy_class1", "效率类别 1 性能提升策略", "GUID_PROCESSOR_PERF_INCREASE_POLICY_1", "465e1f50-b610-473a-ab58-00d1077dc419", "效率类别 1"},
    {"decrease_policy_class1", "效率类别 1 性能下降策略", "GUID_PROCESSOR_PERF_DECREASE_POLICY_1", "40fbefc7-2e9d-4d25-a185-0cfd8574bac7", "效率类别 1"},
    {"increase_time_class1", "效率类别 1 性能提升时间", "GUID_PROCESSOR_PERF_INCREASE_TIME_1", "984cf492-3bed-4488-a8f9-4286c97bf5ab", "效率类别 1"},
    {"decrease_time_class1", "效率类别 1 性能下降时间", "GUID_PROCESSOR_PERF_DECREASE_TIME_1", "d8edeb9b-95cf-4f95-a73c-b061973693c9", "效率类别 1"},
    {"performance_check_interval", "性能与停泊检查间隔 (ms)", "GUID_PROCESSOR_PERF_TIME_CHECK", "4d2b0152-7d5c-498b-88e2-34345392a2c5", "核心停泊"},
    {"epp", "处理器能效偏好", "GUID_PROCESSOR_PERF_ENERGY_PERFORMANCE_PREFERENCE", "36687f9e-e3a5-4dbf-b1dc-15eb381c6863", "性能与能效"},
    {"boost_mode", "Boost 策略", "GUID_PROCESSOR_PERF_BOOST_MODE", "be337238-0d82-4146-a960-4f3749d470c7", "性能与能效"},
    {"min_processor_state", "最低处理器状态", "GUID_PROCESSOR_THROTTLE_MINIMUM", "893dee8e-2bef-41e0-89c6-b55d0929964c", "频率缩放"},
    {"max_processor_state", "最高处理器状态", "GUID_PROCESSOR_THROTTLE_MAXIMUM", "bc5038f7-23e0-4960-96da-33abaf5935ec", "频率缩放"},
    {"min_cores", "核心停泊最小活跃比例", "GUID_PROCESSOR_CORE_PARKING_MIN_CORES", "0cc5b647-c1df-4637-891a-dec35c318583", "核心停泊"},
    {"max_cores", "核心停泊最大活跃比例", "GUID_PROCESSOR_CORE_PARKING_MAX_CORES", "ea062031-0e34-4ff1-9b6d-eb1059334028", "核心停泊"},
    {"increase_policy", "性能提升策略", "GUID_PROCESSOR_PERF_INCREASE_POLICY", "465e1f50-b610-473a-ab58-00d1077dc418", "升降频策略"},
    {"decrease_policy", "性能下降策略", "GUID_PROCESSOR_PERF_DECREASE_POLICY", "40fbefc7-2e9d-4d25-a185-0cfd8574bac6", "升降频策略"},
    {"increase_threshold", "性能提升阈值", "GUID_PROCESSOR_PERF_INCREASE_THRESHOLD", "06cadf0e-64ed-448a-8927-ce7bf90eb35d", "升降频策略"},
    {"decrease_threshold", "性能下降阈值", "GUID_PROCESSOR_PERF_DECREASE_THRESHOLD", "12a0ab44-fe28-4fa9-b3bd-4b64f44960a6", "升降频策略"},
    {"increase_time", "性能提升时间", "GUID_PROCESSOR_PERF_INCREASE_TIME", "984cf492-3bed-4488-a8f9-4286c97bf5aa", "升降频策略"},
    {"decrease_time", "性能下降时间", "GUID_PROCESSOR_PERF_DECREASE_TIME", "d8edeb9b-95cf-4f95-a73c-b061973693c8", "升降频策略"},
    {"autonomous_window", "自主性能活动窗口", "GUID_PROCESSOR_PERF_AUTONOMOUS_ACTIVITY_WINDOW", "cfeda3d0-7697-4566-a922-a9086cd49dfa", "频率缩放"},
    {"schedule_policy", "长线程异构调度偏好", "GUID_PROCESSOR_THREAD_SCHEDULING_POLICY", "93b8b6dc-0698-4d1c-9ee4-0644e900c85d", "P/E 调度"},
    {"short_schedule_policy", "短线程异构调度偏好", "GUID_PROCESSOR_SHORT_THREAD_SCHEDULING_POLICY", "bae08b81-2d5e-4688-ad6a-13243356654b", "P/E 调度"},
    {"parking_increase_policy", "解除停泊策略", "GUID_PROCESSOR_CORE_PARKING_INCREASE_POLICY", "c7be0679-2817-4d69-9d02-519a537ed0c6", "核心停泊"},
    {"parking_decrease_policy", "进入停泊策略", "GUID_PROCESSOR_CORE_PARKING_DECREASE_POLICY", "71021b41-c749-4d21-be74-a00f335d582b", "核心停泊"},
    {"parking_increase_time", "解除停泊检查间隔数", "GUID_PROCESSOR_CORE_PARKING_INCREASE_TIME", "2ddd5a84-5a71-437e-912a-db0b8c788732", "核心停泊"},
    {"parking_decrease_time", "进入停泊检查间隔数", "GUID_PROCESSOR_CORE_PARKING_DECREASE_TIME", "dfd10d17-d5eb-45dd-877a-9a34ddd15c82", "核心停泊"},
    {"epp_class1", "效率类别 1 能效偏好", "GUID_PROCESSOR_PERF_ENERGY_PERFORMANCE_PREFERENCE_1", "36687f9e-e3a5-4dbf-b1dc-15eb381c6864", "效率类别 1"},
    {"min_processor_state_class1", "效率类别 1 最低处理器状态", "GUID_PROCESSOR_THROTTLE_MINIMUM_1", "893dee8e-2bef-41e0-89c6-b55d0929964d", "效率类别 1"},
    {"max_processor_state_class1", "效率类别 1 最高处理器状态", "GUID_PROCESSOR_THROTTLE_MAXIMUM_1", "bc5038f7-23e0-4960-96da-33abaf5935ed", "效率类别 1"},
    {"min_cores_class1", "效率类别 1 最小活跃比例", "GUID_PROCESSOR_CORE_PARKING_MIN_CORES_1", "0cc5b647-c1df-4637-891a-dec35c318584", "效率类别 1"},
    {"max_cores_class1", "效率类别 1 最大活跃比例", "GUID_PROCESSOR_CORE_PARKING_MAX_CORES_1", "ea062031-0e34-4ff1-9b6d-eb1059334029", "效率类别 1"},
};

}  // namespace

// The span follows table order, so moving a row changes the order in which callers see the
// settings.
std::span<const NamedProcessorSetting> named_processor_settings() { return kSettings; }

// The comparison is case-sensitive and knows no braces: a GUID starting 75b0ae3f can match, but
// the same one written 75B0AE3F or wrapped in braces gives null.
const NamedProcessorSetting* find_named_setting_by_guid(std::string_view guid) {
  // The row is bound by reference because its address is returned; a copy would die with the loop.
  for (const auto& row : kSettings)
    if (row.guid == guid) return &row;
  return nullptr;
}

// Keys match whole, never by prefix: "increase_time" passes over "increase_time_class1", which
// stands earlier in the table, and returns the base row.
const NamedProcessorSetting* find_named_setting(std::string_view key) {
  for (const auto& row : kSettings)
    if (row.key == key) return &row;
  return nullptr;
}

}  // namespace kova::power_plan
