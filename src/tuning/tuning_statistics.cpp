#include "tuning/tuning_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

namespace kova::tuning {
namespace {

// 2^-52: sums of squares at most this mean the values do not vary.
constexpr double kConstantBound = 2.220446049250313e-16;

// IEEE-754 total order for the values sorted here (-0.0 before +0.0).
bool total_less(double a, double b) {
  if (a == b) return std::signbit(a) && !std::signbit(b);
  return a < b;
}
bool total_greater(double a, double b) {
  // NaN ranks above every number in total order (a positive NaN, as |x - m| gives).
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && !std::isnan(b);
  return total_less(b, a);
}

// Largest minus smallest, NaN skipped; infinities take part.
std::optional<double> span_of(const std::vector<double>& values) {
  if (values.size() < 2) return std::nullopt;
  double smallest = std::numeric_limits<double>::infinity();
  double largest = -std::numeric_limits<double>::infinity();
  for (double v : values) {
    if (std::isnan(v)) continue;
    smallest = std::min(smallest, v);
    largest = std::max(largest, v);
  }
  return largest - smallest;
}

// Rounded half away from zero, then saturated into an index (NaN and negatives: 0).
std::size_t rank_position(double position, std::size_t count) {
  const double rounded = std::round(position);
  if (!(rounded > 0)) return 0;
  if (rounded >= static_cast<double>(count - 1)) return count - 1;
  return static_cast<std::size_t>(rounded);
}

}  // namespace

std::optional<LinearFit> fit_linear_model(const std::vector<std::optional<double>>& xs,
                                          const std::vector<std::optional<double>>& ys) {
  if (xs.size() != ys.size() || xs.size() < 3) return std::nullopt;
  const auto present = [](const std::optional<double>& v) { return v.has_value(); };
  if (!std::ranges::all_of(xs, present) || !std::ranges::all_of(ys, present)) return std::nullopt;
  const auto n = static_cast<double>(xs.size());
  double sum_x = 0, sum_y = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    sum_x += *xs[i];
    sum_y += *ys[i];
  }
  const double mean_x = sum_x / n, mean_y = sum_y / n;
  double sxy = 0, sxx = 0, syy = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double dx = *xs[i] - mean_x, dy = *ys[i] - mean_y;
    sxy += dx * dy;
    sxx += dx * dx;
    syy += dy * dy;
  }
  // A NaN sum compares false and goes on.
  if (sxx <= kConstantBound || syy <= kConstantBound) return std::nullopt;
  LinearFit fit;
  fit.slope = sxy / sxx;
  fit.intercept = mean_y - mean_x * fit.slope;
  fit.correlation = sxy / std::sqrt(sxx * syy);
  double smallest = std::numeric_limits<double>::infinity();
  double largest = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double residual = *ys[i] - (*xs[i] * fit.slope + fit.intercept);
    if (std::isnan(residual)) continue;
    smallest = std::min(smallest, residual);
    largest = std::max(largest, residual);
  }
  fit.residual_range = largest - smallest;
  return fit;
}

std::optional<double> finite_median(std::vector<double> values, double fraction) {
  std::erase_if(values, [](double v) { return !std::isfinite(v); });
  if (values.empty()) return std::nullopt;
  std::ranges::stable_sort(values, total_less);
  if (fraction < 0) fraction = 0;
  if (fraction > 1) fraction = 1;
  return values[rank_position(fraction * static_cast<double>(values.size() - 1), values.size())];
}

std::optional<RobustSpread> robust_spread(const std::vector<std::optional<double>>& values,
                                          std::optional<double> range_limit, double outlier_floor) {
  if (values.size() < 2) return std::nullopt;
  std::vector<double> present;
  present.reserve(values.size());
  for (const auto& v : values) {
    if (!v) return std::nullopt;
    present.push_back(*v);
  }
  RobustSpread out;
  out.median = finite_median(present, 0.5);
  out.range = *span_of(present);
  if (out.median) {
    std::vector<std::pair<std::size_t, double>> deviations;
    deviations.reserve(present.size());
    for (std::size_t i = 0; i < present.size(); ++i)
      deviations.emplace_back(i, std::abs(present[i] - *out.median));
    std::vector<double> magnitudes;
    for (const auto& d : deviations) magnitudes.push_back(d.second);
    out.mad = finite_median(std::move(magnitudes), 0.5);
    if (present.size() > 2) {
      const double spread_bound = out.mad ? 3 * *out.mad : 0.0;
      // std::fmax takes the side that is not NaN.
      const double threshold = std::fmax(outlier_floor, spread_bound);
      std::ranges::stable_sort(deviations, [](const auto& a, const auto& b) {
        return total_greater(a.second, b.second);
      });
      const auto& top = deviations[0];
      const auto& runner_up = deviations[1];
      if (top.second > threshold && top.second > 1.5 * runner_up.second)
        out.outlier_index = top.first;
    }
  }
  std::vector<double> kept;
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (out.outlier_index != i) kept.push_back(present[i]);
  }
  out.range_without_outlier = span_of(kept);
  out.range_within_limit = range_limit && out.range <= *range_limit;
  out.range_without_outlier_within_limit =
      range_limit && out.range_without_outlier && *out.range_without_outlier <= *range_limit;
  return out;
}

json::Value serialize_linear_fit(const LinearFit& fit) { return json::encode(fit); }

}  // namespace kova::tuning
