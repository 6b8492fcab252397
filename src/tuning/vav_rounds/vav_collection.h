#pragma once
// How many rounds each Vav measurement plans and when it asks for its one confirmation
// round: the read-only observation four plus a fifth, the candidate check three plus a
// fourth within its hold.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/result.h"
#include "tuning/vav_rounds/sensor_baseline_run.h"
#include "tuning/vav_rounds/vav_rounds.h"

namespace kova::tuning::vav {

inline constexpr const char* kVavQualityPlanRefused = "只读单异常确认只允许从 4 轮采集开始";
inline constexpr const char* kVavCandidatePlanRefused = "单异常确认只允许从 3 轮候选采集开始";

bool vav_quality_confirmation_predicate(const std::vector<SensorBaselineRound>& rounds,
                                        const LoadReferenceModel& model);

bool vav_candidate_confirmation_predicate(const std::vector<SensorBaselineRound>& rounds,
                                          const LoadReferenceModel& model);

// No deadline: the fifth round is taken whenever the four ask for it.
Result<SensorBaselineReport> run_vav_quality_rounds(const SensorBaselineConfig& plan,
                                                    const LoadReferenceModel& model,
                                                    RoundSource& source, platform::Clock& clock);

// `deadline_ns` is the restore deadline of the candidate's hold.
Result<SensorBaselineReport> run_candidate_rounds(const SensorBaselineConfig& plan,
                                                  const LoadReferenceModel& model,
                                                  std::optional<std::uint64_t> deadline_ns,
                                                  RoundSource& source, platform::Clock& clock);

}  // namespace kova::tuning::vav
