#pragma once
// The argument of `hardware_tuning_sensor_backend_action`: one of twenty actions by
// name, some with a payload of measurement values. It is only ever read, never
// written back.
//
// The JSON form is the action's name as a string, or an object with that name as its
// only key: null (or nothing) for an action without payload, an object holding every
// payload field for one with a payload. A payload's keys are taken in ascending
// bytewise order, as the page's arguments are read; unknown keys are ignored, a key
// given twice is refused, and after the last key the first missing field in declared
// order is named. The texts are the JSON reader's own ("string or map", "map with a
// single key", "unknown variant", "unit", "struct variant", "f64", "u64", "u8").
#include <cstdint>
#include <optional>
#include <string_view>

#include "json/codec.h"

namespace kova::ipc {

// In declared order; the position is never accepted in place of the name.
enum class BackendActionName : std::uint8_t {
  open_lhm_release_page,
  start_detected_lhm,
  probe_intel_power_limit_write,
  probe_intel_power_limit_linkage,
  probe_intel_pl2_write,
  probe_intel_pcore_ratio_write,
  probe_intel_ring_ratio_write,
  probe_intel_voltage_offset_write,
  run_intel_voltage_search,
  cancel_intel_voltage_search,
  run_intel_power_limit_candidate,
  evaluate_intel_pl2_candidate,
  evaluate_intel_vav_quality,
  probe_intel_vav_write,
  evaluate_intel_vav_candidate,
  evaluate_intel_power_limit_candidate,
  apply_intel_pl2_candidate,
  restore_intel_pl2,
  apply_intel_power_limit_candidate,
  restore_intel_power_limit,
};

std::string_view backend_action_name(BackendActionName name);

// The payload fields an action carries are set; the others stay empty.
struct SensorBackendAction {
  BackendActionName name = BackendActionName::open_lhm_release_page;
  std::optional<double> candidate_watts;          // watts
  std::optional<std::uint64_t> hold_seconds;      // how long a written candidate is held
  std::optional<std::uint64_t> duration_ms;       // one measurement round
  std::optional<std::uint64_t> interval_ms;       // sampling interval
  std::optional<std::uint8_t> candidate_encoded;  // a Vav time window, encoded

  bool operator==(const SensorBackendAction&) const = default;
};

}  // namespace kova::ipc

template <>
struct kova::json::Codec<kova::ipc::SensorBackendAction> {
  static Decoded<kova::ipc::SensorBackendAction> decode(const Value& v);
};
