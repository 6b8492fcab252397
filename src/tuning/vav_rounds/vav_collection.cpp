/*
 * Runs the observation and candidate collections by pairing a fixed planned round count with a
 * predicate that decides whether one more round is wanted. Each entry point refuses a plan with
 * another count before touching the source, then hands run_sensor_baseline a policy whose callback
 * applies the matching predicate to the collected rounds.
 */
#include "tuning/vav_rounds/vav_collection.h"

#include <algorithm>

#include "tuning/vav_rounds/vav_quality_gate.h"

namespace kova::tuning::vav {

bool vav_quality_confirmation_predicate(const std::vector<SensorBaselineRound>& rounds,
                                        const LoadReferenceModel& model) {
  return vav_temperature_single_anomaly(rounds, model);
}

bool vav_candidate_confirmation_predicate(const std::vector<SensorBaselineRound>& rounds,
                                          const LoadReferenceModel& model) {
  // The count and completeness are tested here because vav_load_single_anomaly checks neither: it
  // reads at most the first three rounds, whatever state they are in.
  return rounds.size() == 3 && std::ranges::all_of(rounds, round_is_complete) &&
         vav_load_single_anomaly(rounds, model).flag;
}

Result<SensorBaselineReport> run_vav_quality_rounds(const SensorBaselineConfig& plan,
                                                    const LoadReferenceModel& model,
                                                    RoundSource& source, platform::Clock& clock) {
  if (plan.rounds != 4) return fail(kVavQualityPlanRefused);
  // The callback borrows `model` and the policy is a local passed by address, so neither the
  // policy nor a copy of its callback may rely on this frame after the call returns.
  const VavConfirmationPolicy policy{std::nullopt, [&model](const auto& rounds) {
                                       return vav_quality_confirmation_predicate(rounds, model);
                                     }};
  return run_sensor_baseline(plan, &policy, source, clock);
}

Result<SensorBaselineReport> run_candidate_rounds(const SensorBaselineConfig& plan,
                                                  const LoadReferenceModel& model,
                                                  std::optional<std::uint64_t> deadline_ns,
                                                  RoundSource& source, platform::Clock& clock) {
  if (plan.rounds != 3) return fail(kVavCandidatePlanRefused);
  const VavConfirmationPolicy policy{deadline_ns, [&model](const auto& rounds) {
                                       return vav_candidate_confirmation_predicate(rounds, model);
                                     }};
  return run_sensor_baseline(plan, &policy, source, clock);
}

}  // namespace kova::tuning::vav
