#pragma once
// The verdict steps of the baseline analysis: the ordered quality issues a report's
// figures raise, its status and its quality score.
#include <cstdint>
#include <vector>

#include "tuning/baseline/capture.h"
#include "tuning/baseline/report.h"

namespace kova::tuning::baseline {

// The issues of a report whose figures are filled in, in their fixed order.
std::vector<QualityIssue> raise_quality_issues(const BaselineReport& report,
                                               const BaselineConfig& config,
                                               std::uint64_t load_samples);

BaselineStatus baseline_status(const BaselineReport& report, const BaselineConfig& config);

// 100 minus the penalty of the issues, the missing ratio and incomplete coverage,
// limited to 0..=100 and rounded with halves away from zero.
std::uint8_t quality_score(const BaselineReport& report);

}  // namespace kova::tuning::baseline
