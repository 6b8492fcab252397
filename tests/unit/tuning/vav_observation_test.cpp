// The read-only Vav2 observation on a simulated machine: the plan it takes from the
// readback, what refuses it before any measurement, the gates and their texts, and a
// written report that the two-hour gate admits.
#include "tuning/vav_observation/quality_observation.h"

#include <gtest/gtest.h>

#include "support/tuning_drive/drive_round_script.h"
#include "tuning/vav_load_calibration/load_calibration.h"
#include "tuning/vav_observation/observation_plan.h"
#include "unit/tuning/vav_write_fixture.h"

namespace kova::tuning::vav {
namespace {

using namespace write_fixture;

TEST(Vav2ObservationPlan, RoundsLastAtLeastTenSecondsWithOneSampleLessThanTheirSlots) {
  const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> cases[] = {
      {0, 10, 19}, {5, 10, 19}, {10, 10, 19}, {11, 11, 21}, {30, 30, 59}, {64, 64, 127}};
  for (const auto& [seconds, round, samples] : cases) {
    SCOPED_TRACE(seconds);
    power_limit::PackagePowerLimitReadback readback;
    readback.vav2_window_state = "read_only_quality_gate";
    readback.vav2_observation_seconds = seconds;
    readback.vav2_encoded = 0x0A;
    readback.vav2_seconds = 1.0;
    const Vav2ObservationPlan plan = plan_vav2_observation(readback);
    EXPECT_EQ(plan.observation_seconds, round);
    EXPECT_EQ(plan.minimum_samples, samples);
    EXPECT_FALSE(plan.write_ready);
  }
  power_limit::PackagePowerLimitReadback none;
  none.vav2_window_state = "unavailable";
  none.vav2_observation_seconds = 30;
  EXPECT_EQ(json::to_compact(plan_vav2_observation(none)),
            R"({"state":"unavailable","vav2_encoded":0,"vav2_seconds":0.0,)"
            R"("observation_seconds":0,"interval_ms":500,"minimum_samples":0,)"
            R"("write_ready":false,"detail":"固件未提供独立 Vav2 时间窗口，无法生成观测计划"})");
}

SensorBaselineReport observed_run(std::uint32_t rounds) {
  SensorBaselineReport run;
  run.config = {rounds, 10'000, 500};
  run.warmup.steady = true;
  run.warmup.drift_limit_c = 1.5;
  run.peak_temperature_c = 85.0;
  run.thermal_limit_c = 95.0;
  for (std::uint32_t i = 1; i <= rounds; ++i) {
    auto round = round_fixture::vav_round({85.0, 180.0, 4000.0, 90.0}, i);
    round.workload.status = workload::WorkloadStatus::Completed;
    run.rounds.push_back(round);
  }
  run.successful_rounds = rounds;
  run.fault_delta.reliable = true;
  return run;
}

TEST(VavObservationVerdict, TheGatesAndTheirFailures) {
  VavRoundConfirmation passed{.summary = "确认摘要", .passed = true};
  VavRoundConfirmation excluded = passed;
  excluded.confirmation_excluded_round = 5;
  VavRoundConfirmation failed = passed;
  failed.passed = false;
  SensorBaselineReport raw = observed_run(4);
  raw.repeatability.repeatable = true;
  SensorBaselineReport unsafe_unsteady = observed_run(4);
  unsafe_unsteady.peak_temperature_c.reset();
  unsafe_unsteady.warmup.steady = false;
  unsafe_unsteady.issues = {"乙", "Vav2 x", "乙"};
  SensorBaselineReport unsteady = observed_run(4);
  unsteady.warmup.steady = false;
  struct Case {
    const char* what;
    SensorBaselineReport run;
    VavRoundConfirmation decision;
    bool passed;
    bool raw;
    std::vector<std::string> failures;
  };
  const Case cases[] = {
      {"raw path", raw, failed, true, true, {}},
      {"decision path", observed_run(4), passed, true, false, {}},
      {"five rounds, one excluded", observed_run(5), excluded, true, false, {}},
      {"five rounds, none excluded", observed_run(5), passed, false, false,
       {"原始跨轮重复性与参考负载归一化均未通过", "确认摘要"}},
      {"hard safety and warm-up", unsafe_unsteady, passed, false, false,
       {"Vav2 x", "Vav2 只读观测硬安全门未通过", "乙"}},
      {"warm-up", unsteady, passed, false, false,
       {"Vav2 只读观测测量有效性门未通过：最长预热后温度漂移 0.00 °C / ≤ 1.50 °C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const VavObservationVerdict v = judge_vav_observation(c.run, c.decision);
    EXPECT_EQ(v.passed, c.passed);
    EXPECT_EQ(v.raw_repeatability, c.raw);
    EXPECT_EQ(v.gate_failures, c.failures);
    if (c.passed)
      EXPECT_NE(v.detail.find(c.raw ? "原始跨轮重复性通过" : "确认摘要"), std::string::npos);
    else
      EXPECT_EQ(v.detail.rfind("Vav2 只读跨轮质量门未通过：" + c.failures.front(), 0), 0u);
  }
}

class VavObservationTest : public VavWriteTest {
 protected:
  void SetUp() override {
    VavWriteTest::SetUp();
    set_register(power_limit_with_code(0x0A));  // 1 s: 10-second rounds
    script_.warmup.steady = true;
    script_.warmup.drift_limit_c = 1.5;
    for (std::uint32_t i = 1; i <= 4; ++i) {
      auto round = round_fixture::vav_round({85.0, 180.0, 4000.0, 90.0}, i);
      round.workload.status = workload::WorkloadStatus::Completed;
      script_.rounds.push_back(round);
    }
    script_.summary.successful_rounds = 4;
    script_.summary.peak_temperature_c = 85.0;
    script_.summary.thermal_limit_c = 95.0;
    script_.summary.fault_delta = FaultDelta{.reliable = true};
    // No report yet: the observation is what writes it.
    testing::write_host_file(*vav_quality_report_path(platform().environment), "{}");
  }
  Result<IntelVavQualityReport> observe() {
    testing::VavScriptedSource source(script_, platform().clock);
    return evaluate_vav_quality(context(), source);
  }
  testing::VavScriptSource script_;
};

TEST_F(VavObservationTest, RefusalsComeBeforeAnyBaselineAndWriteNoReport) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string message;
    bool baseline_asked;
  };
  const Case cases[] = {
      {"a protected game",
       [&] {
         machine().start_process({.exe_name = "cs2.exe", .image_path = "C:\\Games\\cs2.exe"});
       },
       kObservationProtectedGame, false},
      {"no Vav2 window", [&] { set_register(kPowerLimitWithoutVav2); }, kObservationNoWindow,
       false},
      {"rounds over 60 s", [&] { set_register(power_limit_with_code(0x10)); },
       "传感器基线单轮时长必须位于 5000..=60000 ms", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    c.arrange();
    const std::size_t opened = device().handles_opened();
    auto report = observe();
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message, c.message);
    EXPECT_EQ(!asked_ages_.empty(), c.baseline_asked);
    if (c.message == kObservationProtectedGame) {
      EXPECT_EQ(device().handles_opened(), opened);
    }
    EXPECT_EQ(testing::read_host_file(*vav_quality_report_path(platform().environment)), "{}");
  }
}

TEST_F(VavObservationTest, ARawRepeatablePassIsWrittenAndAdmittedByTheGate) {
  script_.summary.repeatability = SensorBaselineRepeatability{.repeatable = true};
  script_.summary.quality_status = BaselineQualityStatus::borderline_passed;
  auto report = observe();
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_TRUE(report->passed) << report->detail;
  EXPECT_EQ(report->quality_status, "BorderlinePassed");
  EXPECT_FALSE(report->normalization_applied);
  EXPECT_EQ(report->observation_seconds, 10u);
  EXPECT_EQ(report->total_rounds, 4u);
  EXPECT_FALSE(report->confirmation_round_added);
  EXPECT_TRUE(report->baseline_ready);
  EXPECT_NE(report->detail.find("原始跨轮重复性通过"), std::string::npos);
  EXPECT_EQ(asked_ages_, std::vector<std::uint64_t>{7'200'000});
  EXPECT_EQ(report->reference_source, std::optional<std::string>(kCalibrationFromCurrentBaseline));
  EXPECT_EQ(load_recent_vav_quality_report(platform()), report);
  EXPECT_EQ(read_register(), power_limit_with_code(0x0A));
}

TEST_F(VavObservationTest, ADecisionPassIsNormalizedAndAFailedGateIsStillWritten) {
  auto normalized = observe();
  ASSERT_TRUE(normalized) << normalized.error().message;
  EXPECT_TRUE(normalized->passed) << normalized->detail;
  EXPECT_EQ(normalized->quality_status, "PassedNormalized");
  EXPECT_TRUE(normalized->normalization_applied);

  script_.warmup.steady = false;
  auto failed = observe();
  ASSERT_TRUE(failed) << failed.error().message;
  EXPECT_FALSE(failed->passed);
  EXPECT_EQ(failed->state, "retest_recommended");
  EXPECT_FALSE(failed->baseline_ready);
  EXPECT_EQ(failed->gate_failures.size(), 1u);
  EXPECT_EQ(read_vav_quality_report(platform().environment, platform().files), failed);
}

}  // namespace
}  // namespace kova::tuning::vav
