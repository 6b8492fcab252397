// Whether the valid runs of a report set are repeatable.
#include "tuning/baseline/repeatability.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "json/json.h"

namespace kova::tuning::baseline {
namespace {

// Builds reports that carry only a status, a steady temperature and a clock ratio, passes sets of
// them to compare_baselines and checks the resulting figures, the verdict and their JSON form. A
// figure not given leaves its whole optional block unset, which is how the rows express a run
// without thermal or clock data.
BaselineReport run(std::optional<double> steady_c, std::optional<double> clock_ratio,
                   BaselineStatus status = BaselineStatus::valid) {
  BaselineReport report;
  report.status = status;
  if (steady_c) {
    report.thermal = ThermalSignature{};
    report.thermal->steady_temperature_median_c = *steady_c;
  }
  if (clock_ratio) {
    report.clock_stretching = ClockStretchResult{};
    report.clock_stretching->median_effective_to_reported_ratio = *clock_ratio;
  }
  return report;
}

TEST(BaselineRepeatabilityTest, TableOfReportSets) {
  using enum BaselineStatus;
  // The verdict needs three valid runs, so two identical ones fail. A temperature range of exactly
  // 3 °C still passes. Missing clock data does not block the verdict, but a clock range of 0.04
  // does, while 0.02 passes. A single thermal value or a mean of zero leaves no variation figure,
  // and neither set is repeatable.
  const struct {
    const char* name;
    std::vector<BaselineReport> reports;
    std::uint64_t accepted;
    std::optional<double> range;
    // The population standard deviation as a percentage of the mean. For 70, 71 and 73 the mean is
    // 71.333, the squared deviations sum to 4.667, a third of that has the root 1.247, and the
    // result is 1.748.
    std::optional<double> cv;
    std::optional<double> clock_range;
    bool repeatable;
  } cases[] = {
      {"no reports", {}, 0, std::nullopt, std::nullopt, std::nullopt, false},
      {"70, 71 and 73 °C with clocks 0.97 to 0.99",
       {run(70, 0.97), run(71, 0.98), run(73, 0.99)},
       3,
       3.0,
       1.748438031202776,
       0.99 - 0.97,
       true},
      {"two runs that agree", {run(70, 0.98), run(70, 0.98)}, 2, 0.0, 0.0, 0.0, false},
      {"five reports, three valid",
       {run(70, 0.98), run(90, 0.5, rejected), run(70.5, 0.98), run(10, 0.1, insufficient_data),
        run(71, 0.98)},
       3,
       1.0,
       100 * std::sqrt(((70 - 70.5) * (70 - 70.5) + 0 + 0.25) / 3) / 70.5,
       0.0,
       true},
      {"one thermal signature",
       {run(70, 0.98), run(std::nullopt, 0.98), run(std::nullopt, 0.98)},
       3,
       0.0,
       std::nullopt,
       0.0,
       false},
      {"no clock data",
       {run(70, std::nullopt), run(71, std::nullopt), run(72, std::nullopt)},
       3,
       2.0,
       100 * std::sqrt(2.0 / 3) / 71,
       std::nullopt,
       true},
      {"clocks 0.95 and 0.99",
       {run(70, 0.95), run(70, 0.99), run(70, std::nullopt)},
       3,
       0.0,
       0.0,
       0.99 - 0.95,
       false},
      {"a range just over 3 °C",
       {run(70, 0.98), run(71, 0.98), run(73.00000000000001, 0.98)},
       3,
       73.00000000000001 - 70,
       1.748438031202776,
       0.0,
       false},
      {"medians around zero",
       {run(-1, std::nullopt), run(1, std::nullopt), run(0, std::nullopt)},
       3,
       2.0,
       std::nullopt,
       std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    const BaselineRepeatabilityReport r = compare_baselines(c.reports);
    EXPECT_EQ(r.accepted_runs, c.accepted) << c.name;
    // Ranges are compared exactly, which is why the rows spell them as subtractions: 0.99 - 0.97
    // need not equal the double written 0.02.
    EXPECT_EQ(r.temperature_median_range_c, c.range) << c.name;
    // Presence is settled first, because the next line dereferences the figure.
    ASSERT_EQ(r.temperature_median_cv_pct.has_value(), c.cv.has_value()) << c.name;
    if (c.cv) { EXPECT_NEAR(*r.temperature_median_cv_pct, *c.cv, 1e-9) << c.name; }
    EXPECT_EQ(r.clock_ratio_range, c.clock_range) << c.name;
    EXPECT_EQ(r.repeatable, c.repeatable) << c.name;
  }
}

TEST(BaselineRepeatabilityTest, WritesNullForAbsentAndNonFiniteFigures) {
  EXPECT_EQ(
      json::to_compact(compare_baselines({})),
      R"({"accepted_runs":0,"temperature_median_range_c":null,"temperature_median_cv_pct":null,)"
      R"("clock_ratio_range":null,"repeatable":false})");
  // The range of 2e308 exceeds the largest double and becomes infinite. It is present in the
  // report, yet its JSON is the same null as for an absent figure.
  const std::vector<BaselineReport> huge = {run(1e308, std::nullopt), run(-1e308, std::nullopt),
                                            run(1e308, std::nullopt)};
  const BaselineRepeatabilityReport r = compare_baselines(huge);
  EXPECT_TRUE(std::isinf(*r.temperature_median_range_c));
  EXPECT_FALSE(r.repeatable);
  EXPECT_EQ(
      json::to_compact(r),
      R"({"accepted_runs":3,"temperature_median_range_c":null,"temperature_median_cv_pct":null,)"
      R"("clock_ratio_range":null,"repeatable":false})");
}

}  // namespace
}  // namespace kova::tuning::baseline
