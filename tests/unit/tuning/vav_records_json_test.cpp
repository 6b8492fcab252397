// The JSON forms of the baseline run records and of the gate results: a sample is
// {"Reading": snapshot} or {"Error": {"message"}}, fields in declaration order.
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "tuning/vav_rounds/baseline_attempt_history.h"
#include "tuning/vav_rounds/sensor_baseline_records.h"
#include "tuning/vav_rounds/thermal_trace.h"
#include "tuning/vav_rounds/vav_quality_gate.h"

namespace kova::tuning::vav {
namespace {

TEST(VavRecordsJson, SamplesAreTaggedAndAReportReadsBack) {
  SensorBaselineReport report;
  report.config = {4, 10000, 1000};
  report.quality_status = BaselineQualityStatus::borderline_passed;
  SensorBaselineRound round;
  round.index = 1;
  SensorSnapshot reading;
  reading.offset_ms = 250;
  reading.cpu_temperature_c = 70.5;
  round.report.samples = {reading, SensorSampleError{"读数失败"}};
  round.report.error_count = 1;
  report.rounds = {round};

  const std::string text = json::write_compact(json::encode_as(report));
  EXPECT_NE(text.find(R"("samples":[{"Reading":{"offset_ms":250,"cpu_temperature_c":70.5,)"
                      R"("package_power_w":null,"effective_clock_mhz":null,)"
                      R"("cpu_utilization_pct":null,"reported_clock_mhz":null}},)"
                      R"({"Error":{"message":"读数失败"}}])"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("quality_status":"borderline_passed")"), std::string::npos);
  auto value = json::parse(text);
  ASSERT_TRUE(value);
  auto back = json::decode_as<SensorBaselineReport>(*value);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, report);
}

TEST(VavRecordsJson, ConfirmationWritesItsEightFieldsInOrder) {
  VavRoundConfirmation confirmation;
  confirmation.summary = "s";
  confirmation.confirmation_excluded_round = 2;
  EXPECT_EQ(json::write_compact(json::encode_as(confirmation)),
            R"({"power_residual_range_w":null,"temperature_residual_range_c":null,)"
            R"("effective_clock_range_mhz":null,"effective_clock_median_mhz":null,)"
            R"("summary":"s","passed":false,"temperature_range_c":null,)"
            R"("confirmation_excluded_round":2})");
}

template <class T>
T vav_read_back(const T& record) {
  auto value = json::parse(json::to_pretty(record));
  EXPECT_TRUE(value);
  auto back = json::decode_as<T>(*value);
  EXPECT_TRUE(back) << back.error().message;
  return back ? *back : T{};
}

TEST(VavRecordsJson, ModelGateAndTraceReadBackFromTheirText) {
  LoadReferenceModel model;
  model.power_by_utility = {1.25, -3.5, 0.998, 0.75};
  model.temperature_by_power = {0.2, 41.0, 0.91, 1.5};
  model.power_range_limit_w = 2.5;
  model.temperature_range_limit_c = 3.0;
  model.effective_clock_range_limit_mhz = 120.0;
  EXPECT_EQ(vav_read_back(model), model);
  EXPECT_EQ(json::to_compact(model).substr(0, 30), R"({"power_by_utility":{"slope":1)");

  ReferenceGateResult gate;
  gate.power_residual_range_w = 0.5;
  gate.effective_clock_median_mhz = 4100.0;
  gate.summary = kReferenceGateMissingData;
  EXPECT_EQ(vav_read_back(gate), gate);

  ThermalTrace trace;
  trace.first_temperature_median_c = 70.0;
  trace.second_temperature_median_c = 71.0;
  trace.temperature_delta_c = 1.0;
  trace.maximum_sample_gap_ms = 1000;
  trace.cadence_valid = true;
  trace.direction = "rising";
  trace.bins = {{0, 5, 70.0, std::nullopt}, {5000, 5, 71.0, 99.5}};
  EXPECT_EQ(vav_read_back(trace), trace);
  EXPECT_EQ(json::to_compact(trace),
            R"({"first_temperature_median_c":70.0,"second_temperature_median_c":71.0,)"
            R"("first_power_median_w":null,"second_power_median_w":null,)"
            R"("temperature_delta_c":1.0,"power_delta_w":null,"maximum_sample_gap_ms":1000,)"
            R"("cadence_valid":true,"direction":"rising","bins":[)"
            R"({"offset_ms":0,"sample_count":5,"temperature_median_c":70.0,"power_median_w":null},)"
            R"({"offset_ms":5000,"sample_count":5,"temperature_median_c":71.0,)"
            R"("power_median_w":99.5}]})");
}

// A stored round in its positional form with the three quantiles the fit reads.
std::string vav_stored_round(int index, const std::string& temperature, double power,
                             double utility) {
  return "[null,null," + std::to_string(index) + ",0,10000,10,0,null,true,[1,1,1,1,1]," +
         temperature + "," + std::to_string(power) + ",4000," + std::to_string(utility) +
         R"(,"Completed",10000,7])";
}

std::string vav_history_entry(const std::string& third_temperature) {
  FaultDelta delta;
  delta.reliable = true;
  std::string rounds;
  for (int i = 0; i < 5; ++i) {
    const double u = 80.0 + 4 * i;
    if (i) rounds += ",";
    rounds +=
        vav_stored_round(i + 1, i == 2 ? third_temperature : std::to_string(40.0 + u), 2.0 * u, u);
  }
  return R"({"schema_version":1,"hardware_key":"k","recorded_at_unix_ms":9,)"
         R"("started_at_unix_ms":5,"ready_for_hardware_tuning":true,"quality_status":"passed",)"
         R"("successful_rounds":5,"rounds":[)" +
         rounds + R"(],"fault_delta":)" + json::to_compact(delta) + R"(,)" +
         R"("repeatability":{"load_normalized":true,)"
         R"("repeatable":true,"robustly_repeatable":true,"package_power_limit_w":2,)"
         R"("temperature_limit_c":3,"effective_clock_limit_mhz":100},"issues":[],"extra":1})";
}

TEST(VavRecordsJson, AHistoryEntryFitsTheModelFromItsStoredRounds) {
  auto entry = json::decode_text<BaselineAttemptHistoryEntry>(vav_history_entry("128"));
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(entry->rounds.size(), 5u);
  EXPECT_EQ(entry->rounds[2].index, 3u);
  const auto model = fit_load_reference_model(*entry);
  ASSERT_TRUE(model);
  EXPECT_DOUBLE_EQ(model->power_by_utility.slope, 2.0);
  EXPECT_DOUBLE_EQ(model->temperature_by_power.slope, 0.5);
  EXPECT_EQ(model->temperature_range_limit_c, 3.0);

  auto gap = json::decode_text<BaselineAttemptHistoryEntry>(vav_history_entry("null"));
  ASSERT_TRUE(gap) << gap.error().message;
  EXPECT_FALSE(fit_load_reference_model(*gap));
}

}  // namespace
}  // namespace kova::tuning::vav
