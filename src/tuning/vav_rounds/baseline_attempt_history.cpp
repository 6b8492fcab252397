#include "tuning/vav_rounds/baseline_attempt_history.h"

namespace kova::tuning::vav {

std::optional<LoadReferenceModel> fit_load_reference_model(
    const BaselineAttemptHistoryEntry& entry) {
  OptionalSeries utility;
  OptionalSeries package_power;
  OptionalSeries temperature;
  for (const BaselineRoundDiagnostic& round : entry.rounds) {
    utility.push_back(round.cpu_utilization_p95_pct);
    package_power.push_back(round.package_power_p95_w);
    temperature.push_back(round.temperature_p95_c);
  }
  return fit_load_reference_model_from_values(utility, package_power, temperature,
                                              entry.repeatability);
}

}  // namespace kova::tuning::vav
