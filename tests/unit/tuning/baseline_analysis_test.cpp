// The baseline analysis on captures built around one that passes with no issue: the
// validation order, the thresholds, the derived figures, the issues in their order,
// the status and the score.
#include "tuning/baseline/analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tuning/baseline/percentile.h"
#include "unit/tuning/baseline_fixture.h"

namespace kova::tuning::baseline {
namespace {

using testing::good_capture;
using testing::kFirstLoadMs;
using testing::kLastLoadMs;
using testing::load_samples;

// Takes the capture by value, so a test can go on changing its own copy and analyse it again. A
// refused capture is recorded as a failure and yields a default report, because a fatal ASSERT
// cannot be used in a function that returns a value.
BaselineReport analyzed(BaselineCapture capture) {
  auto report = analyze_baseline(std::move(capture));
  EXPECT_TRUE(report) << report.error().message;
  return report.value_or(BaselineReport{});
}

// Keeps the report's order, so comparing the whole list catches a missing, extra or misplaced
// issue.
std::vector<std::string> codes_of(const BaselineReport& report) {
  std::vector<std::string> codes;
  for (const auto& issue : report.issues) codes.push_back(issue.code);
  return codes;
}

// For tests that care about one code and leave the other issues open.
bool has_issue(const BaselineReport& report, std::string_view code) {
  for (const auto& issue : report.issues)
    if (issue.code == code) return true;
  return false;
}

TEST(BaselinePercentileTest, NearestRankWithHalvesAwayFromZero) {
  EXPECT_EQ(baseline_percentile(std::vector<double>{}, 0.5), std::nullopt);
  // The input is unsorted on purpose. For four values the position is (4 - 1) * 0.5 = 1.5, which
  // rounds up to index 2 of 1, 2, 3, 4 and gives 3; no average of the middle two is taken.
  EXPECT_EQ(baseline_percentile(std::vector<double>{4, 2, 3, 1}, 0.5), 3.0);
  const std::vector<double> ten = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  // 9 * 0.95 = 8.55 rounds to index 9, the largest value.
  EXPECT_EQ(baseline_percentile(ten, 0.95), 10.0);
  EXPECT_EQ(baseline_percentile(ten, 0.0), 1.0);
  EXPECT_EQ(baseline_percentile(ten, 1.0), 10.0);
  // Total order: −0.0 sorts before 0.0.
  const auto low = baseline_percentile(std::vector<double>{0.0, -0.0}, 0.0);
  ASSERT_TRUE(low);
  // Since -0.0 == 0.0, an equality check could not tell which of the two came back; only the sign
  // bit can.
  EXPECT_TRUE(std::signbit(*low));
}

TEST(BaselineAnalysisTest, AGoodCaptureGivesAValidReportWithEveryFigure) {
  const BaselineReport r = analyzed(good_capture());
  EXPECT_EQ(r.status, BaselineStatus::valid);
  EXPECT_EQ(r.quality_score, 100);
  EXPECT_TRUE(r.issues.empty()) << ::testing::PrintToString(codes_of(r));
  EXPECT_EQ(r.run_id, "run-1");
  EXPECT_EQ(r.sensor_source, good_capture().sensor_source);
  // 145 samples one second apart span 144 intervals. The load runs from 10000 to 139000 ms, so its
  // 130 samples span 129000 ms.
  EXPECT_EQ(r.timing.duration_ms, 144000u);
  EXPECT_EQ(r.timing.load_duration_ms, 129000u);
  EXPECT_EQ(r.timing.interval_median_ms, 1000.0);
  EXPECT_EQ(r.timing.missing_ratio, 0.0);
  EXPECT_EQ(r.coverage, (SensorCoverage{1, 1, 1, 1, 1, 1}));
  ASSERT_TRUE(r.thermal);
  EXPECT_EQ(r.thermal->idle_temperature_c, 40.0);
  ASSERT_TRUE(r.thermal->warmup_rise_c_per_minute);
  // The fixture warms 0.25 °C each second, which is 15 °C a minute; the tolerance allows for
  // floating-point error in the computed rate.
  EXPECT_NEAR(*r.thermal->warmup_rise_c_per_minute, 15.0, 1e-9);
  EXPECT_EQ(r.thermal->steady_temperature_median_c, 65.0);
  EXPECT_EQ(r.thermal->steady_temperature_iqr_c, 0.0);
  EXPECT_EQ(r.thermal->peak_temperature_c, 65.0);
  // Counted from the last load sample at 139000 ms to the first cooldown sample at 140000 ms,
  // whose 41 °C is close enough to the idle 40 °C.
  EXPECT_EQ(r.thermal->cooldown_recovery_ms, 1000u);
  ASSERT_TRUE(r.clock_stretching);
  EXPECT_EQ(r.clock_stretching->evaluated_samples, 130u);
  // 3920 / 4000 MHz in each load sample. The idle samples, with 790 of 800 MHz, are not evaluated.
  EXPECT_EQ(r.clock_stretching->median_effective_to_reported_ratio, 0.98);
  EXPECT_FALSE(r.clock_stretching->detected);
  EXPECT_EQ(r.load_utilization_median_pct, 95.0);
  EXPECT_EQ(r.background_cpu_p95_pct, 5.0);
}

// Pins the order of the checks: a case that breaks several rules at once expects the message of
// the earliest one. Reordering the checks would change which message a caller sees.
TEST(BaselineAnalysisTest, ValidationRefusesInCheckOrder) {
  using Change = std::function<void(BaselineCapture&)>;
  // NaN compares false with everything, so a check written as "below the minimum or above the
  // maximum" would let it pass; the cases using it require a refusal.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* message;
    Change change;
  } cases[] = {
      {"不支持的 baseline schema 2",
       [](auto& c) {
         c.schema_version = 2;
         c.run_id = " ";
         c.samples.resize(1);
       }},
      {"run_id 不能为空",
       [](auto& c) {
         // Contains the ideographic space U+3000 besides ASCII blanks, so trimming ASCII
         // whitespace alone would not find this id empty.
         c.run_id = " \t\u3000\n";
         c.sensor_source.read_only = false;
       }},
      {"HC2 只接受只读传感器来源",
       [](auto& c) {
         c.sensor_source.read_only = false;
         c.samples.resize(1);
       }},
      {"至少需要两个样本",
       [](auto& c) {
         c.samples.resize(1);
         c.config.expected_interval_ms = 0;
       }},
      {"elapsed_ms 必须严格递增",
       [](auto& c) {
         // Two equal times are enough for a refusal; time need not run backwards.
         c.samples[5].elapsed_ms = c.samples[4].elapsed_ms;
         c.config.expected_interval_ms = 0;
       }},
      // Times are checked over every sample before any reading.
      {"elapsed_ms 必须严格递增",
       [](auto& c) {
         c.samples[0].cpu_temperature_c = 151;
         c.samples.back().elapsed_ms = c.samples[c.samples.size() - 2].elapsed_ms;
       }},
      {"expected_interval_ms 必须大于零",
       [](auto& c) {
         c.config.expected_interval_ms = 0;
         c.config.maximum_missing_ratio = 2;
       }},
      {"maximum_missing_ratio 必须位于 0..=1",
       [](auto& c) {
         c.config.maximum_missing_ratio = 1.5;
         c.config.clock_stretch_fraction_threshold = -1;
       }},
      {"clock_stretch_fraction_threshold 必须位于 0..=1",
       [nan](auto& c) {
         c.config.clock_stretch_fraction_threshold = nan;
         c.config.clock_stretch_ratio_threshold = 2;
       }},
      {"clock_stretch_ratio_threshold 必须位于 0..=1",
       [](auto& c) {
         c.config.clock_stretch_ratio_threshold = -0.1;
         c.samples[0].cpu_temperature_c = 151;
       }},
      // Within a sample the readings go in their order; samples go in capture order.
      {"cpu_temperature_c 超出有效范围",
       [](auto& c) {
         c.samples[3].cpu_temperature_c = 150.5;
         c.samples[3].package_power_w = -1;
         c.samples[4].reported_clock_mhz = -1;
       }},
      {"package_power_w 超出有效范围", [](auto& c) { c.samples[3].package_power_w = 5000.5; }},
      {"reported_clock_mhz 超出有效范围",
       [](auto& c) {
         // The temperature of sample 4 is out of range too, and temperature comes before clocks
         // within a sample, but sample 3 is finished first.
         c.samples[3].reported_clock_mhz = 20001;
         c.samples[4].cpu_temperature_c = -51;
       }},
      {"effective_clock_mhz 超出有效范围",
       [](auto& c) { c.samples[3].effective_clock_mhz = std::numeric_limits<double>::infinity(); }},
      {"cpu_utilization_pct 超出有效范围",
       [nan](auto& c) {
         // Being dropped does not exempt a sample from the range checks.
         c.samples[3].dropped = true;
         c.samples[3].cpu_utilization_pct = nan;
       }},
      {"background_cpu_pct 超出有效范围",
       [](auto& c) { c.samples.back().background_cpu_pct = 100.5; }},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh good capture, so its changes cannot leak into the next.
    BaselineCapture capture = good_capture();
    c.change(capture);
    auto report = analyze_baseline(std::move(capture));
    ASSERT_FALSE(report) << c.message;
    EXPECT_EQ(report.error().message, c.message);
  }
  // The range ends themselves pass, an absent reading is never checked, and two
  // samples are enough.
  BaselineCapture edges = good_capture();
  edges.samples[0].cpu_temperature_c = -50;
  edges.samples[1].cpu_temperature_c = 150;
  edges.samples[2].cpu_temperature_c.reset();
  edges.samples[2].package_power_w = 5000;
  edges.samples[2].background_cpu_pct = 0;
  EXPECT_TRUE(analyze_baseline(edges));
  // Leaves the samples at -50 and 150 °C. Such a short capture is accepted here; having too little
  // data is reported through issues and status, not as a refusal.
  edges.samples.resize(2);
  EXPECT_TRUE(analyze_baseline(edges));
}

// Sets off thirteen issues in one capture and compares the full list, so order, severity and the
// numbers in the texts are all fixed. The faults sit on separate load samples to keep their
// sources apart.
TEST(BaselineAnalysisTest, EveryIssueInItsOrderWithItsDetail) {
  BaselineCapture c = good_capture();
  c.config.minimum_load_samples = 1000;
  c.config.minimum_load_duration_ms = 200000;
  c.config.maximum_missing_ratio = 0;
  c.samples[0].dropped = true;  // 1 of 145 missing
  auto load = load_samples(c);
  // 66 of 130 at 50 %: the median is 50, and the 64 others still give clock ratios.
  for (int i = 0; i < 66; ++i) load[i]->cpu_utilization_pct = 50;
  for (auto* s : load) {
    s->background_cpu_pct = 20;
    // 3000 / 4000 gives a ratio of 0.75 for the load samples still busy enough to be judged.
    s->effective_clock_mhz = 3000;
  }
  // Under nine tenths with a temperature, yet a thermal signature.
  for (int i = 1; i < 10; ++i) c.samples[i].cpu_temperature_c.reset();
  // Clears the five cooldown samples and the last load sample, index 139. With samples 1 to 9
  // cleared as well and dropped sample 0 not counted, coverage ends at 130 of 145, about 0.897,
  // once the next line restores one reading.
  for (int i = 0; i < 6; ++i) c.samples[c.samples.size() - 1 - i].cpu_temperature_c.reset();
  // Has to follow the loop above, which clears this very sample; set earlier, the 96 °C peak would
  // be lost and the temperature limit issue with it.
  load.back()->cpu_temperature_c = 96;
  load[3]->whea_errors_delta = 2;
  load[4]->test_errors_delta = 1;
  load[5]->reboot_observed = true;
  load[6]->limit_flags = {LimitFlag::thermal};
  load[7]->limit_flags = {LimitFlag::power};

  const BaselineReport r = analyzed(c);
  ASSERT_TRUE(r.thermal);
  const std::vector<QualityIssue> expected = {
      {"load_samples_insufficient", IssueSeverity::error, "有效负载样本 130，低于要求 1000"},
      {"load_duration_insufficient", IssueSeverity::error,
       "负载持续 129000 ms，低于要求 200000 ms"},
      {"sampling_loss_exceeded", IssueSeverity::error, "采集缺失率 0.69% 超出限制"},
      {"workload_utilization_low", IssueSeverity::error, "负载 CPU 中位数仅 50.0%"},
      {"background_noise_exceeded", IssueSeverity::error, "后台 CPU 噪声超过基线质量门"},
      {"temperature_coverage_insufficient", IssueSeverity::error,
       "温度覆盖不足，不能形成散热稳态签名"},
      {"temperature_limit_exceeded", IssueSeverity::error, "峰值温度超过配置上限"},
      {"whea_error", IssueSeverity::error, "测试期间出现 WHEA 错误"},
      {"test_error", IssueSeverity::error, "固定工作量返回校验错误"},
      {"abnormal_termination", IssueSeverity::error, "测试期间出现异常退出或重启"},
      {"thermal_limit_observed", IssueSeverity::warning, "测试期间观察到温度限制状态"},
      {"non_thermal_limit_observed", IssueSeverity::warning,
       "测试期间观察到功耗、电流、电压或可靠性限制状态"},
      {"clock_stretching_detected", IssueSeverity::error, "有效时钟持续显著低于报告时钟"},
  };
  EXPECT_EQ(r.issues, expected);
  // Data is there but temperature coverage is low and required.
  EXPECT_EQ(r.status, BaselineStatus::insufficient_data);
  EXPECT_EQ(r.quality_score, 0);

  // Dropping the requirement turns the coverage error at index 5 into a warning with another code.
  // The other errors remain, so the status changes from insufficient data to rejected.
  c.config.require_thermal_data = false;
  const BaselineReport optional = analyzed(c);
  EXPECT_EQ(optional.issues[5],
            (QualityIssue{"temperature_coverage_optional", IssueSeverity::warning,
                          "当前阶段不要求温度数据，不能形成散热稳态签名"}));
  EXPECT_EQ(optional.status, BaselineStatus::rejected);
}

TEST(BaselineAnalysisTest, ACaptureWithoutLoadSamplesHasInsufficientData) {
  BaselineCapture c = good_capture();
  // The samples keep their utilisation and background readings, yet both sensors are reported
  // missing below: those figures are taken from load samples only.
  for (auto& s : c.samples) s.workload_active = false;
  const BaselineReport r = analyzed(c);
  EXPECT_EQ(r.timing.load_duration_ms, 0u);
  EXPECT_FALSE(r.thermal);
  EXPECT_FALSE(r.clock_stretching);
  EXPECT_FALSE(r.load_utilization_median_pct);
  EXPECT_EQ(codes_of(r), (std::vector<std::string>{
                             "load_samples_insufficient", "load_duration_insufficient",
                             "utilization_sensor_missing", "background_sensor_missing",
                             "temperature_coverage_insufficient", "clock_stretching_unavailable"}));
  EXPECT_EQ(r.issues[0].detail, "有效负载样本 0，低于要求 120");
  EXPECT_EQ(r.status, BaselineStatus::insufficient_data);
}

TEST(BaselineAnalysisTest, ThresholdsAreStrictWhereTheyShouldBe) {
  // Values equal to their limits raise nothing.
  BaselineCapture at_limits = good_capture();
  // An idle sample is dropped, so the load figures compared with the limits below do not change.
  at_limits.samples[0].dropped = true;
  // Written as the same division the ratio comes from, 1 missing of 145, so the two doubles are
  // exactly equal.
  at_limits.config.maximum_missing_ratio = 1.0 / 145;
  at_limits.config.minimum_load_utilization_median_pct = 95;
  at_limits.config.maximum_background_median_pct = 5;
  at_limits.config.maximum_background_p95_pct = 5;
  at_limits.config.maximum_temperature_c = 65;
  // Every ratio equals the threshold, so none is below it.
  at_limits.config.clock_stretch_ratio_threshold = 0.98;
  const BaselineReport equal = analyzed(at_limits);
  EXPECT_EQ(equal.timing.missing_ratio, 1.0 / 145);
  EXPECT_EQ(codes_of(equal), std::vector<std::string>{});
  EXPECT_EQ(equal.clock_stretching->below_threshold_fraction, 0.0);

  // One step past each limit raises each issue.
  BaselineCapture past = at_limits;
  // nextafter moves the limit by one representable double, the smallest step that can turn
  // equality into a violation.
  past.config.maximum_missing_ratio = std::nextafter(1.0 / 145, 0.0);
  past.config.minimum_load_utilization_median_pct = std::nextafter(95.0, 100.0);
  past.config.maximum_temperature_c = std::nextafter(65.0, 0.0);
  EXPECT_EQ(
      codes_of(analyzed(past)),
      (std::vector<std::string>{"sampling_loss_exceeded", "workload_utilization_low",
                                "temperature_limit_exceeded", "clock_stretching_unavailable"}))
      << "the raised minimum leaves no clock ratio";
  // Starts again from the capture at its limits and lowers only the 95th percentile limit. The
  // median still equals its own limit, so one of the two is enough to raise the issue.
  BaselineCapture noisy = at_limits;
  noisy.config.maximum_background_p95_pct = std::nextafter(5.0, 0.0);
  EXPECT_EQ(codes_of(analyzed(noisy)), std::vector<std::string>{"background_noise_exceeded"});

  // A below-threshold share equal to the fraction threshold counts as detected.
  BaselineCapture half = good_capture();
  auto load = load_samples(half);
  // 65 of the 130 load samples drop to a ratio of 0.75 while the rest stay at 0.98, a share of
  // exactly 0.5.
  for (std::size_t i = 0; i < load.size() / 2; ++i) load[i]->effective_clock_mhz = 3000;
  const BaselineReport detected = analyzed(half);
  ASSERT_TRUE(detected.clock_stretching);
  EXPECT_EQ(detected.clock_stretching->below_threshold_fraction, 0.5);
  EXPECT_TRUE(detected.clock_stretching->detected);
  EXPECT_EQ(detected.status, BaselineStatus::rejected);
}

TEST(BaselineAnalysisTest, FourSteadyTemperaturesGiveNoSignatureAndFiveDo) {
  BaselineCapture c = good_capture();
  c.config.steady_window_ms = 3000;  // the last four load samples
  const BaselineReport four = analyzed(c);
  // Every sample has a temperature, so the issue below comes from the missing signature and not
  // from low coverage.
  EXPECT_EQ(four.coverage.temperature_ratio, 1.0);
  EXPECT_FALSE(four.thermal);
  EXPECT_EQ(codes_of(four), std::vector<std::string>{"temperature_coverage_insufficient"});
  EXPECT_EQ(four.status, BaselineStatus::insufficient_data);
  // The window reaches back from the last load sample at 139000 ms with both ends included: 3000
  // ms covers 136000 to 139000, four samples, and 4000 ms adds the one at 135000.
  c.config.steady_window_ms = 4000;
  EXPECT_TRUE(analyzed(c).thermal);

  // Exactly nine tenths with a signature raises nothing.
  BaselineCapture ninety = good_capture();
  ninety.samples.resize(140);  // 10 idle, 130 load
  // Clears all 10 idle samples and the first 4 load samples, leaving 126 of 140, exactly 0.9. The
  // signature still forms without any idle temperature or cooldown sample.
  for (int i = 0; i < 14; ++i) ninety.samples[i].cpu_temperature_c.reset();
  const BaselineReport nine_tenths = analyzed(ninety);
  EXPECT_EQ(nine_tenths.coverage.temperature_ratio, 126.0 / 140);
  EXPECT_TRUE(nine_tenths.thermal);
  EXPECT_FALSE(has_issue(nine_tenths, "temperature_coverage_insufficient"));
}

TEST(BaselineAnalysisTest, ClockVerdictNeedsTheMinimumNumberOfRatios) {
  BaselineCapture c = good_capture();
  // Equal to the number of ratios the fixture gives, one for each load sample, so the minimum
  // itself is enough and 131 is not.
  c.config.clock_stretch_minimum_samples = 130;
  EXPECT_TRUE(analyzed(c).clock_stretching);
  c.config.clock_stretch_minimum_samples = 131;
  const BaselineReport fewer = analyzed(c);
  EXPECT_FALSE(fewer.clock_stretching);
  EXPECT_EQ(codes_of(fewer), std::vector<std::string>{"clock_stretching_unavailable"});
  EXPECT_EQ(fewer.status, BaselineStatus::valid);
  // An unavailable clock verdict is only a warning: it costs 5 points and leaves the status valid.
  EXPECT_EQ(fewer.quality_score, 95);
  // Reported clocks under 1000 MHz give no ratio.
  c.config.clock_stretch_minimum_samples = 1;
  // The effective clock stays at 3920 MHz, so the missing ratio is due to the low reported clock
  // alone, even with a minimum of one.
  for (auto* s : load_samples(c)) s->reported_clock_mhz = 999.5;
  EXPECT_FALSE(analyzed(c).clock_stretching);
}

TEST(BaselineAnalysisTest, GapsCountRoundedIntervalsBeyondTheExpectedOne) {
  const struct {
    std::uint64_t interval;
    std::uint64_t gap;
  } cases[] = {{400, 0}, {1499, 0}, {1500, 1}, {2499, 1}, {2500, 2}, {3000, 2}};
  // An interval is divided by the expected 1000 ms, rounded, and reduced by the one sample that
  // did arrive: 1499 gives 1 - 1 = 0, 1500 gives 2 - 1 = 1, 2500 gives 3 - 1 = 2. An interval of
  // 400 rounds to 0 and must stay at 0, not go below it.
  for (const auto& g : cases) {
    BaselineCapture c = good_capture();
    // Shifting everything from sample 3 onwards changes only the interval between samples 2 and 3;
    // all others stay at 1000 ms.
    for (std::size_t i = 3; i < c.samples.size(); ++i)
      c.samples[i].elapsed_ms = c.samples[i].elapsed_ms + g.interval - 1000;
    const BaselineReport r = analyzed(c);
    EXPECT_EQ(r.timing.estimated_gap_samples, g.gap) << g.interval;
    // The estimated gaps count in the denominator too: two gaps give 2 / 147, not 2 / 145.
    EXPECT_EQ(r.timing.missing_ratio, static_cast<double>(g.gap) / static_cast<double>(g.gap + 145))
        << g.interval;
  }
  // Gaps at the far end of the range stay at the u64 maximum.
  BaselineCapture wide = good_capture();
  wide.samples.resize(3);
  wide.config.expected_interval_ms = 1;
  // Splits the u64 range into intervals of 2^63 - 1 and 2^63 ms. At 1 ms per sample their gaps add
  // up to about the whole range, so the sum must not wrap to a small number.
  wide.samples[1].elapsed_ms = std::numeric_limits<std::uint64_t>::max() / 2;
  wide.samples[2].elapsed_ms = std::numeric_limits<std::uint64_t>::max();
  const BaselineReport r = analyzed(wide);
  EXPECT_EQ(r.timing.estimated_gap_samples, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(r.timing.missing_ratio, 1.0);
}

TEST(BaselineAnalysisTest, DroppedSamplesCountInTheTimingAndAsIdleTemperatures) {
  BaselineCapture c = good_capture();
  // Only dropped idle samples carry a temperature (33 °C), and the first cooldown
  // sample back near it is dropped too.
  for (int i = 0; i < testing::kIdleSamples; ++i) {
    c.samples[i].cpu_temperature_c.reset();
    c.samples[i].dropped = i % 2 == 0;
    // Samples 0, 2, 4, 6 and 8 are dropped and read 33 °C; the other five idle samples have no
    // temperature, so an idle figure of 33 can only come from dropped ones.
    if (c.samples[i].dropped) c.samples[i].cpu_temperature_c = 33;
  }
  auto& first_cool = c.samples[testing::kIdleSamples + testing::kLoadSamples];
  auto& second_cool = c.samples[testing::kIdleSamples + testing::kLoadSamples + 1];
  first_cool.cpu_temperature_c = 50;
  second_cool.dropped = true;
  // Near the idle 33 °C, while the sample before it is still at 50. Recovery is therefore this
  // sample's 141000 ms minus 139000, the 2000 expected below, although the sample is dropped.
  second_cool.cpu_temperature_c = 34.5;
  // A dropped sample during the load is no load sample.
  load_samples(c)[1]->dropped = true;

  const BaselineReport r = analyzed(c);
  // Five idle samples, one cooldown sample and one load sample.
  EXPECT_EQ(r.timing.dropped_samples, 7u);
  EXPECT_EQ(r.timing.missing_ratio, 7.0 / 145);
  // Dropped samples do not count as covered even with a reading: 145 less 7 dropped and 5 without
  // a temperature is 133. Power is missing only in the 7 dropped ones, hence 138.
  EXPECT_EQ(r.coverage.temperature_ratio, 133.0 / 145);
  EXPECT_EQ(r.coverage.power_ratio, 138.0 / 145);
  ASSERT_TRUE(r.thermal);
  EXPECT_EQ(r.thermal->idle_temperature_c, 33.0);
  EXPECT_EQ(r.thermal->cooldown_recovery_ms, 2000u);
  EXPECT_EQ(r.clock_stretching->evaluated_samples, 129u);
}

TEST(BaselineAnalysisTest, ScoresFollowTheirExampleAndStopAtZero) {
  // One error, one warning, missing ratio 0.02 and full coverage: 100 − 23.6.
  BaselineCapture c = good_capture();
  for (int i = 0; i < 2; ++i)
    c.samples.push_back(testing::idle_sample(c.samples.back().elapsed_ms + 1000, 41));
  // Widens one interval to 4000 ms, which counts as 3 gaps. With the two added samples there are
  // 147, and 3 / (147 + 3) is exactly the 0.02 wanted.
  for (std::size_t i = 3; i < c.samples.size(); ++i) c.samples[i].elapsed_ms += 3000;
  // Taken after the samples are added, because push_back may move the vector's storage and leave
  // earlier pointers dangling.
  auto load = load_samples(c);
  load[0]->whea_errors_delta = 1;
  // The flag is listed twice in one sample, but the count is of samples, so it comes to 1.
  load[1]->limit_flags = {LimitFlag::thermal, LimitFlag::thermal};
  const BaselineReport r = analyzed(c);
  EXPECT_EQ(r.timing.missing_ratio, 0.02);
  EXPECT_EQ(codes_of(r), (std::vector<std::string>{"whea_error", "thermal_limit_observed"}));
  EXPECT_EQ(r.faults.thermal_limit_samples, 1u);
  // 100 - 23.6 = 76.4, rounded to 76.
  EXPECT_EQ(r.quality_score, 76);
  EXPECT_EQ(r.status, BaselineStatus::rejected);

  // Six errors alone.
  BaselineCapture six = good_capture();
  auto six_load = load_samples(six);
  six_load[0]->whea_errors_delta = 1;
  six_load[1]->test_errors_delta = 1;
  six_load[2]->unexpected_exit = true;
  // The load peaks at 65 °C, has a median background of 5 % and a clock ratio of 0.98, so these
  // three limits each add one error to the three faults above.
  six.config.maximum_temperature_c = 60;
  six.config.maximum_background_median_pct = 1;
  six.config.clock_stretch_ratio_threshold = 0.99;
  const BaselineReport zero = analyzed(six);
  EXPECT_EQ(zero.issues.size(), 6u) << ::testing::PrintToString(codes_of(zero));
  EXPECT_EQ(zero.quality_score, 0);
}

TEST(BaselineAnalysisTest, FaultSumsSaturate) {
  BaselineCapture c = good_capture();
  c.samples.resize(2);
  for (auto& s : c.samples) {
    // Twice 4000000000 is above the 32-bit maximum of 4294967295, so the sum has to stop there
    // instead of wrapping.
    s.whea_errors_delta = 4000000000u;
    s.test_errors_delta = 4000000000u;
    // Two flags that are not thermal in each sample still count once per sample, which gives 2 and
    // not 4.
    s.limit_flags = {LimitFlag::other, LimitFlag::voltage};
  }
  c.samples[1].unexpected_exit = true;
  // On the same sample as the unexpected exit: the two are counted separately, one each. Both
  // samples here are idle ones, so faults are gathered outside the load as well.
  c.samples[1].reboot_observed = true;
  const BaselineReport r = analyzed(c);
  EXPECT_EQ(r.faults.whea_errors, 4294967295u);
  EXPECT_EQ(r.faults.test_errors, 4294967295u);
  EXPECT_EQ(r.faults.unexpected_exits, 1u);
  EXPECT_EQ(r.faults.reboot_observations, 1u);
  EXPECT_EQ(r.faults.thermal_limit_samples, 0u);
  EXPECT_EQ(r.faults.other_limit_samples, 2u);
}

}  // namespace
}  // namespace kova::tuning::baseline
