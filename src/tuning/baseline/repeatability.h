#pragma once
// Whether several baseline runs agree well enough to count as repeatable, judged on
// the steady temperature median and the median clock ratio of the valid runs. The
// caller chooses the reports; nothing checks that they come from one machine.
#include <cstdint>
#include <optional>
#include <span>

#include "json/record.h"
#include "tuning/baseline/report.h"

namespace kova::tuning::baseline {

// Only written. A figure that is not finite is written as null, like an absent one.
struct BaselineRepeatabilityReport {
  std::uint64_t accepted_runs = 0;
  std::optional<double> temperature_median_range_c;
  std::optional<double> temperature_median_cv_pct;
  std::optional<double> clock_ratio_range;
  bool repeatable = false;

  bool operator==(const BaselineRepeatabilityReport&) const = default;

  static auto json_record() {
    using namespace kova::json;
    using S = BaselineRepeatabilityReport;
    return record<S>("BaselineRepeatabilityReport", field("accepted_runs", &S::accepted_runs),
                     optional_field("temperature_median_range_c", &S::temperature_median_range_c),
                     optional_field("temperature_median_cv_pct", &S::temperature_median_cv_pct),
                     optional_field("clock_ratio_range", &S::clock_ratio_range),
                     field("repeatable", &S::repeatable));
  }
};

// Only "valid" reports take part, in input order.
BaselineRepeatabilityReport compare_baselines(std::span<const BaselineReport> reports);

}  // namespace kova::tuning::baseline
