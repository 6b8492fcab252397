#pragma once
// What the hardware recovery banner is told: whether an applied PL1 or PL2 limit is
// on record for the user to restore, and how the start-up recovery went.
#include <cstdint>

#include "json/record.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace kova::tuning::power_limit {

struct HardwareRecoveryStatus {
  bool pl1_recorded = false;
  bool pl2_recorded = false;
  // The start-up recovery's status byte: 0 running, 1 passed, 2 failed.
  std::uint8_t startup_status = 0;

  bool operator==(const HardwareRecoveryStatus&) const = default;

  static auto json_record() {
    using namespace kova::json;
    using S = HardwareRecoveryStatus;
    return record<S>("HardwareRecoveryStatus", field("pl1_recorded", &S::pl1_recorded),
                     field("pl2_recorded", &S::pl2_recorded),
                     field("startup_status", &S::startup_status));
  }
};

// Reads both application records anew (PL1, then PL2) without any lock: a limit is
// recorded when its record loads and is active. Never fails: a record that does not
// load counts as not recorded.
HardwareRecoveryStatus hardware_recovery_status(platform::Environment& environment,
                                                platform::FileSystem& files,
                                                std::uint8_t startup_status);

}  // namespace kova::tuning::power_limit
