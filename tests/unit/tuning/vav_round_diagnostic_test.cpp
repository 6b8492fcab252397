// The thermal trend of a round and the candidate round diagnostic record: built from a
// round, written with all seventeen keys, read back in object and array form.
#include "tuning/vav_rounds/candidate_round_diagnostic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"
#include "tuning/vav_rounds/thermal_trace.h"

namespace kova::tuning::vav {
namespace {

SensorCollectionReport trend_report(const std::vector<std::pair<std::uint64_t, double>>& readings) {
  SensorCollectionReport report;
  for (const auto& [offset, temperature] : readings) {
    SensorSnapshot s;
    s.offset_ms = offset;
    s.cpu_temperature_c = temperature;
    s.package_power_w = 100.0;
    report.samples.push_back(s);
  }
  return report;
}

TEST(VavThermalTrend, DirectionFromTheHalfMedians) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, double>> readings;
    const char* direction;
  };
  const Case cases[] = {
      {"three readings", {{0, 70}, {1000, 71}, {2000, 72}}, "insufficient_data"},
      {"rising by 0.5", {{0, 70}, {1000, 70}, {2000, 70.5}, {3000, 70.5}}, "rising"},
      {"falling by 0.5", {{0, 70.5}, {1000, 70.5}, {2000, 70}, {3000, 70}}, "falling"},
      {"flat", {{0, 70}, {1000, 70.2}, {2000, 70.4}, {3000, 70.4}}, "flat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_thermal_trend(trend_report(c.readings)).direction, c.direction);
  }
}

TEST(VavThermalTrend, BinsOfFiveSecondsAndCadence) {
  SensorCollectionReport report =
      trend_report({{1000, 70}, {2000, 71}, {3000, 72}, {6500, 73}, {7000, 74}});
  report.samples.insert(report.samples.begin() + 1, SensorSampleError{"读数失败"});
  const ThermalTrace trace = classify_thermal_trend(report);
  ASSERT_EQ(trace.bins.size(), 2u);
  EXPECT_EQ(trace.bins[0], (ThermalBin{1000, 3, 71.0, 100.0}));
  EXPECT_EQ(trace.bins[1], (ThermalBin{6000, 2, 74.0, 100.0}));
  // Steps 1000, 1000, 3500, 500: the median step is 1000, the largest 3500.
  EXPECT_EQ(trace.maximum_sample_gap_ms, 3500u);
  EXPECT_FALSE(trace.cadence_valid);
  EXPECT_TRUE(
      classify_thermal_trend(trend_report({{0, 70}, {1000, 70}, {2900, 70}})).cadence_valid);
}

SensorBaselineRound diagnostic_round() {
  SensorBaselineRound round;
  round.index = 2;
  round.report = trend_report({{0, 70}, {1000, 71}});
  round.report.samples.push_back(SensorSampleError{"读数失败"});
  round.report.error_count = 1;
  round.report.started_at_unix_ms = 1'700'000'000'000;
  round.report.actual_duration_ms = 10'000;
  round.report.coverage = {0.5, 0.5, 0, 0, 0};
  round.workload.status = workload::WorkloadStatus::Completed;
  round.workload.elapsed_ms = 10'010;
  round.workload.iterations = 42;
  return round;
}

TEST(VavCandidateRoundDiagnostic, WritesAllSeventeenKeysAndReadsBack) {
  const IntelVavCandidateRoundDiagnostic record = candidate_round_diagnostic(diagnostic_round());
  EXPECT_EQ(record.sample_count, 3u);
  EXPECT_EQ(record.temperature_p95_c, 71.0);
  EXPECT_EQ(record.effective_clock_median_mhz, std::nullopt);
  const json::Value written = serialize_candidate_round_diagnostic(record);
  const json::Members* object = written.as_object();
  ASSERT_TRUE(object);
  std::vector<std::string> keys;
  for (const auto& member : *object) keys.push_back(member.key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "thermal_trace", "workload_window", "index", "started_at_unix_ms",
                "actual_duration_ms", "sample_count", "error_count", "stop_reason",
                "ready_for_hardware_tuning", "coverage", "temperature_p95_c", "package_power_p95_w",
                "effective_clock_median_mhz", "cpu_utilization_p95_pct", "workload_status",
                "workload_elapsed_ms", "workload_iterations"}));
  const std::string text = json::write_compact(written);
  EXPECT_NE(text.find("\"stop_reason\":null"), std::string::npos) << text;
  EXPECT_NE(text.find("\"cpu_utilization_p95_pct\":null"), std::string::npos) << text;

  json::Array array;
  array.push_back(written);
  auto back = read_candidate_round_diagnostics(json::Value(array));
  ASSERT_TRUE(back) << back.error().message;
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ(back->front(), record);
}

std::string minimal_object(const std::string& status, bool with_iterations) {
  return std::string(
             R"({"index":1,"started_at_unix_ms":5,"actual_duration_ms":6,"sample_count":0,)") +
         R"("error_count":0,"ready_for_hardware_tuning":true,"coverage":{"temperature_ratio":1,)" +
         R"("package_power_ratio":1,"reported_clock_ratio":1,"effective_clock_ratio":1,)" +
         R"("cpu_utilization_ratio":1},"temperature_p95_c":null,"workload_status":")" + status +
         R"(","workload_elapsed_ms":7)" + (with_iterations ? R"(,"workload_iterations":8})" : "}");
}

TEST(VavCandidateRoundDiagnostic, ReadingRules) {
  auto read = [](const std::string& element) {
    auto value = json::parse("[" + element + "]");
    EXPECT_TRUE(value);
    return read_candidate_round_diagnostics(*value);
  };
  auto object = read(minimal_object("Cancelled", true));
  ASSERT_TRUE(object) << object.error().message;
  EXPECT_EQ(object->front().temperature_p95_c, std::nullopt);
  EXPECT_EQ(object->front().thermal_trace, std::nullopt);
  EXPECT_EQ(object->front().workload_status, workload::WorkloadStatus::Cancelled);
  EXPECT_EQ(object->front().workload_iterations, 8u);

  const auto missing = read(minimal_object("Completed", false));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("workload_iterations"), std::string::npos);
  EXPECT_FALSE(read(minimal_object("completed", true)));

  const std::string positional =
      R"([null,null,3,5,6,0,0,null,false,[0,0,0,0,0],null,null,null,null,"Error",7,8])";
  auto array = read(positional);
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(array->front().index, 3u);
  EXPECT_EQ(array->front().workload_status, workload::WorkloadStatus::Error);
  EXPECT_FALSE(
      read(R"([null,null,3,5,6,0,0,null,false,[0,0,0,0,0],null,null,null,null,"Error",7])"));
}

}  // namespace
}  // namespace kova::tuning::vav
