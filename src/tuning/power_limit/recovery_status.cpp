#include "tuning/power_limit/recovery_status.h"

#include "tuning/power_limit/application_status.h"

namespace kova::tuning::power_limit {

HardwareRecoveryStatus hardware_recovery_status(platform::Environment& environment,
                                                platform::FileSystem& files,
                                                std::uint8_t startup_status) {
  const auto pl1 = load_pl1_application_status(environment, files);
  const auto pl2 = load_pl2_application_status(environment, files);
  return {pl1 && pl1->active, pl2 && pl2->active, startup_status};
}

}  // namespace kova::tuning::power_limit
