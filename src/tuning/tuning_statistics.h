#pragma once
// The statistics the tuning code judges short series of measurements with: a
// least-squares line, nearest-rank medians and percentiles, and a robust spread with
// a single-outlier rule. Pure functions; a statistic that cannot be formed is absent
// and the caller words its own verdict.
#include <cstdint>
#include <optional>
#include <vector>

#include "json/json.h"

namespace kova::tuning {

// A non-finite member writes as null, and null does not read back.
struct LinearFit {
  double slope = 0;
  double intercept = 0;
  double correlation = 0;     // signed Pearson coefficient
  double residual_range = 0;  // largest minus smallest residual; 0 when collinear

  bool operator==(const LinearFit&) const = default;
  static auto json_record() {
    return json::record<LinearFit>("LinearFit", json::field("slope", &LinearFit::slope),
                                   json::field("intercept", &LinearFit::intercept),
                                   json::field("correlation", &LinearFit::correlation),
                                   json::field("residual_range", &LinearFit::residual_range));
  }
};

struct RobustSpread {
  double range = 0;
  std::optional<double> range_without_outlier;
  std::optional<double> median;
  std::optional<double> mad;  // raw median absolute deviation, no scale factor
  std::optional<std::uint64_t> outlier_index;
  bool range_within_limit = false;
  bool range_without_outlier_within_limit = false;

  bool operator==(const RobustSpread&) const = default;
};

// Absent when the lengths differ, fewer than 3 pairs are given, an entry is absent,
// or the x or the y values do not vary (a sum of squares at most 2^-52). Sums are
// taken in input order.
std::optional<LinearFit> fit_linear_model(const std::vector<std::optional<double>>& xs,
                                          const std::vector<std::optional<double>>& ys);

// The finite value at `fraction` (clamped to 0..1) of the sorted finite values, by
// nearest rank with halves away from zero: 0.5 gives the median, the upper middle
// for an even count. Reorders `values`. Absent when no value is finite.
std::optional<double> finite_median(std::vector<double> values, double fraction);

// Absent when an entry is absent or fewer than two are given. An outlier is named
// only when its deviation from the median exceeds both max(`outlier_floor`, 3 × mad)
// and 1.5 × the runner-up's deviation.
std::optional<RobustSpread> robust_spread(const std::vector<std::optional<double>>& values,
                                          std::optional<double> range_limit, double outlier_floor);

json::Value serialize_linear_fit(const LinearFit& fit);

}  // namespace kova::tuning
