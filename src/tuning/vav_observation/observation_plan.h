#pragma once
// The plan of a read-only Vav2 observation, taken from the power-limit readback: how
// long each round lasts and how many samples it should hold at the window the
// firmware currently uses. The plan never allows a write.
#include <cstdint>
#include <string>

#include "json/record.h"
#include "tuning/power_limit/power_limit_readback.h"

namespace kova::tuning::vav {

inline constexpr const char* kObservationState = "read_only_quality_gate";
inline constexpr std::uint32_t kObservationIntervalMs = 500;

struct Vav2ObservationPlan {
  std::string state;
  std::uint8_t vav2_encoded = 0;
  double vav2_seconds = 0;
  std::uint32_t observation_seconds = 0;
  std::uint32_t interval_ms = kObservationIntervalMs;
  std::uint32_t minimum_samples = 0;
  bool write_ready = false;
  std::string detail;

  bool operator==(const Vav2ObservationPlan&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = Vav2ObservationPlan;
    return record<S>("Vav2ObservationPlan", field("state", &S::state),
                     field("vav2_encoded", &S::vav2_encoded),
                     field("vav2_seconds", &S::vav2_seconds),
                     field("observation_seconds", &S::observation_seconds),
                     field("interval_ms", &S::interval_ms),
                     field("minimum_samples", &S::minimum_samples),
                     field("write_ready", &S::write_ready), field("detail", &S::detail));
  }
};

// Rounds of at least 10 s; minimum samples one short of the round's 500 ms slots.
Vav2ObservationPlan plan_vav2_observation(const power_limit::PackagePowerLimitReadback& readback);

}  // namespace kova::tuning::vav
