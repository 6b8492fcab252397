// The JSON forms of the baseline run records and of the gate results: a sample is
// {"Reading": snapshot} or {"Error": {"message"}}, fields in declaration order.
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "tuning/vav_rounds/sensor_baseline_records.h"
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

}  // namespace
}  // namespace kova::tuning::vav
