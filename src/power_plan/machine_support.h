#pragma once
// What this machine's power capabilities and processor topology confirm, read
// afresh for every classified inventory. Every fact may be unknown.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "json/record.h"
#include "platform/power.h"

namespace kova::power_plan {

struct MachineSupport {
  std::optional<std::uint64_t> efficiency_classes;
  std::optional<bool> battery;
  std::optional<bool> lid;
  std::optional<bool> sleep_button;
  std::optional<bool> power_button;
  std::optional<bool> standby;
  std::optional<bool> hibernate;
  std::optional<bool> modern_standby;
  std::optional<bool> video_dim;

  static auto json_record() {
    using namespace json;
    using M = MachineSupport;
    return record<M>("MachineSupport", optional_field("efficiency_classes", &M::efficiency_classes),
                     optional_field("battery", &M::battery), optional_field("lid", &M::lid),
                     optional_field("sleep_button", &M::sleep_button),
                     optional_field("power_button", &M::power_button),
                     optional_field("standby", &M::standby),
                     optional_field("hibernate", &M::hibernate),
                     optional_field("modern_standby", &M::modern_standby),
                     optional_field("video_dim", &M::video_dim));
  }
};

// How many distinct processor efficiency classes the CPU Set topology shows; a
// failure means unknown (its text is dropped).
using EfficiencyClassReader = std::function<Result<std::uint64_t>()>;

// Stands in until the CPU Set topology reader exists: the topology is unknown.
Result<std::uint64_t> unknown_cpu_topology();

// Never fails: what cannot be read stays absent.
MachineSupport read_power_capabilities(platform::PowerSchemes& power,
                                       const EfficiencyClassReader& efficiency_classes);

// The nine keys in order, an unknown fact as null.
json::Value serialize_machine_support(const MachineSupport& machine);
std::string serialize_machine_support_text(const MachineSupport& machine);

}  // namespace kova::power_plan
