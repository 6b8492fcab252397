#pragma once
// Point statistics of a list of samples: order statistics, mean, spread and a count
// over a threshold. Samples keep the caller's unit; the threshold is in that unit too.
// There is no empty Stats: no samples, no statistics.
#include <cstdint>
#include <optional>
#include <span>

#include "json/json.h"

namespace kova::measure {

struct Stats {
  std::uint64_t count = 0;
  double mean = 0;
  double median = 0;
  double p1_low = 0;
  double p99 = 0;
  double p99_9 = 0;
  double p25 = 0;
  double p75 = 0;
  double max = 0;
  double min = 0;
  double iqr = 0;
  double stdev = 0;
  // Samples strictly greater than the threshold.
  std::uint64_t over_threshold = 0;
  double threshold = 0;

  bool operator==(const Stats&) const = default;

  static auto json_record() {
    using namespace json;
    return record<Stats>(
        "Stats", field("count", &Stats::count), field("mean", &Stats::mean),
        field("median", &Stats::median), field("p1_low", &Stats::p1_low), field("p99", &Stats::p99),
        field("p99_9", &Stats::p99_9), field("p25", &Stats::p25), field("p75", &Stats::p75),
        field("max", &Stats::max), field("min", &Stats::min), field("iqr", &Stats::iqr),
        field("stdev", &Stats::stdev), field("over_threshold", &Stats::over_threshold),
        field("threshold", &Stats::threshold));
  }
};

// The caller's samples are left as they are.
std::optional<Stats> summarize_stats(std::span<const double> samples, double threshold);

}  // namespace kova::measure
