#pragma once
// One named processor setting's AC change, as the journals, the recommendation, the
// custom plan and the library's change lists record it.
#include <cstdint>
#include <string>

#include "json/record.h"

namespace kova::power_plan {

struct PowerPlanChange {
  std::string key;
  std::uint32_t original_ac = 0;
  std::uint32_t target_ac = 0;
  std::uint32_t readback_ac = 0;

  bool operator==(const PowerPlanChange&) const = default;

  static auto json_record() {
    using namespace json;
    using C = PowerPlanChange;
    return record<C>("PowerPlanChange", field("key", &C::key), field("original_ac", &C::original_ac),
                     field("target_ac", &C::target_ac), field("readback_ac", &C::readback_ac));
  }
};

}  // namespace kova::power_plan
