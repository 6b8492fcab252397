#include "measure/stats.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kova::measure {
namespace {

// The element at q × (n − 1), taken to the nearest index (halves away from zero),
// without interpolation between neighbours.
double order_statistic(const std::vector<double>& sorted, double q) {
  const double position = std::round(q * static_cast<double>(sorted.size() - 1));
  // A negative or NaN position saturates to the first element.
  const std::size_t index = position > 0 ? static_cast<std::size_t>(position) : 0;
  return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

std::optional<Stats> summarize_stats(std::span<const double> samples, double threshold) {
  if (samples.empty()) return std::nullopt;
  const auto n = static_cast<double>(samples.size());
  double sum = 0;
  for (const double x : samples) sum += x;

  Stats s;
  s.count = samples.size();
  s.mean = sum / n;

  std::vector<double> sorted(samples.begin(), samples.end());
  // An unordered pair compares as equal, so the sort never fails on odd input.
  std::stable_sort(sorted.begin(), sorted.end(), [](double a, double b) { return a < b; });
  s.median = order_statistic(sorted, 0.5);
  s.p25 = order_statistic(sorted, 0.25);
  s.p75 = order_statistic(sorted, 0.75);
  s.p1_low = order_statistic(sorted, 0.01);
  s.p99 = order_statistic(sorted, 0.99);
  s.p99_9 = order_statistic(sorted, 0.999);
  s.min = sorted.front();
  s.max = sorted.back();
  s.iqr = s.p75 - s.p25;

  double squares = 0;
  for (const double x : samples) squares += (x - s.mean) * (x - s.mean);
  s.stdev = std::sqrt(squares / n);

  s.over_threshold = static_cast<std::uint64_t>(
      std::count_if(samples.begin(), samples.end(), [&](double x) { return x > threshold; }));
  s.threshold = threshold;
  return s;
}

}  // namespace kova::measure
