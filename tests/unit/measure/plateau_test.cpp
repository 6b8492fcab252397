// The plateau choice among measured points, on points built by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "measure/timer/timer_stage.h"

namespace kova::measure {
namespace {

// A point whose uncertainty 2·stdev/√count is `uncertainty` (count 16: stdev = 2·u).
TimerPoint point(double requested_ms, double median, double uncertainty,
                 std::vector<double> blocks = {}) {
  TimerPoint p;
  p.requested_ms = requested_ms;
  p.actual_ms = requested_ms;
  p.stats.count = 16;
  p.stats.median = median;
  p.stats.stdev = uncertainty * 2.0;
  p.block_medians_ms = blocks.empty() ? std::vector<double>{median, median, median} : blocks;
  p.stage = "fine";
  return p;
}

TEST(Plateau, NoPointsOrNoComparableMedianIsRefused) {
  auto none = select_stable_plateau({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "没有获得可比较的计时器候选");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto all_nan = select_stable_plateau({point(0.5, nan, 0.01), point(0.6, nan, 0.01)});
  ASSERT_FALSE(all_nan);
  EXPECT_EQ(all_nan.error().message, "无法选择稳定平台");
}

TEST(Plateau, TiedPointsGiveTheLowestRequest) {
  struct Case {
    const char* name;
    std::vector<TimerPoint> points;
    std::vector<std::size_t> tied;
    std::size_t chosen;
    double noise_floor;
    bool stable;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      // Uncertainties 0.01, 0.02, 0.03: the floor is the middle one.
      {"one clear winner",
       {point(0.52, 0.30, 0.01), point(0.50, 0.10, 0.02), point(0.54, 0.20, 0.03)},
       {1},
       1,
       0.02,
       true},
      // 0.504 is the best median; 0.500 lies within the floor of it and wins as the lower request.
      {"two tied",
       {point(0.504, 0.030, 0.01), point(0.500, 0.035, 0.01), point(0.52, 0.5, 0.01)},
       {0, 1},
       1,
       0.01,
       true},
      // Even count: the floor is the mean of the two middle uncertainties (0.002, 0.004).
      {"even count floor",
       {point(0.5, 0.2, 0.001), point(0.6, 0.1, 0.002), point(0.7, 0.3, 0.004),
        point(0.8, 0.4, 0.006)},
       {1},
       1,
       0.003,
       true},
      // The uncertainty never counts below 0.5 µs; a negative median counts by its size.
      {"floor minimum and negative median",
       {point(0.5, -0.1, 0.0), point(0.6, 0.2, 0.0)},
       {0},
       0,
       0.0005,
       true},
      {"a NaN median is passed over",
       {point(0.5, nan, 0.01), point(0.6, 0.2, 0.01)},
       {1},
       1,
       0.01,
       true},
      // Block medians 0.1 and 0.2 differ by more than max(2 × 0.001, 0.003).
      {"unstable blocks", {point(0.5, 0.1, 0.001, {0.1, 0.2, 0.1})}, {0}, 0, 0.001, false},
      {"stable within 3 µs",
       {point(0.5, 0.1, 0.0005, {0.100, 0.103, 0.101})},
       {0},
       0,
       0.0005,
       true},
      {"fewer than three blocks", {point(0.5, 0.1, 0.01, {0.1, 0.1})}, {0}, 0, 0.01, false},
  };
  for (const Case& c : cases) {
    auto choice = select_stable_plateau(c.points);
    ASSERT_TRUE(choice) << c.name << ": " << choice.error().message;
    EXPECT_EQ(choice->tied, c.tied) << c.name;
    EXPECT_EQ(choice->chosen, c.chosen) << c.name;
    EXPECT_DOUBLE_EQ(choice->noise_floor_ms, c.noise_floor) << c.name;
    EXPECT_EQ(choice->stable, c.stable) << c.name;
  }
}

}  // namespace
}  // namespace kova::measure
