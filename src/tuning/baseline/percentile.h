#pragma once
// The one order statistic of the baseline analysis: nearest rank on a sorted copy.
#include <optional>
#include <span>

namespace kova::tuning::baseline {

// The value at index round(q × (n − 1)), halves away from zero, of the values in
// ascending IEEE total order (−0.0 before 0.0); none for an empty list. q is in 0..=1.
std::optional<double> baseline_percentile(std::span<const double> values, double q);
// The same value, found by reordering `values` themselves instead of a copy of them:
// for a list that is the caller's own and read no more in its order. Any number of
// calls may follow on the reordered list.
std::optional<double> baseline_percentile_in_place(std::span<double> values, double q);

}  // namespace kova::tuning::baseline
