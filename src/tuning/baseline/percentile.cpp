#include "tuning/baseline/percentile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace kova::tuning::baseline {
namespace {

// The IEEE total order as a signed integer order: negative values have their
// magnitude bits flipped so that more negative sorts first.
std::int64_t total_order_key(double d) {
  const auto bits = std::bit_cast<std::int64_t>(d);
  return bits ^ ((bits >> 63) & std::numeric_limits<std::int64_t>::max());
}

}  // namespace

std::optional<double> baseline_percentile(std::span<const double> values, double q) {
  std::vector<double> copy(values.begin(), values.end());
  return baseline_percentile_in_place(copy, q);
}

std::optional<double> baseline_percentile_in_place(std::span<double> values, double q) {
  if (values.empty()) return std::nullopt;
  const std::size_t last = values.size() - 1;
  const double rank = std::round(q * static_cast<double>(last));
  std::size_t index = 0;
  if (rank >= static_cast<double>(last))
    index = last;
  else if (rank > 0)
    index = static_cast<std::size_t>(rank);
  // Only the element at the rank is needed, so a selection stands in for the sort:
  // it finds the same value in linear time, whatever order an earlier one left.
  const auto by_total_order = [](double a, double b) {
    return total_order_key(a) < total_order_key(b);
  };
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end(),
                   by_total_order);
  return values[index];
}

}  // namespace kova::tuning::baseline
