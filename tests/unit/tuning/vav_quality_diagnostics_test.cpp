// The quality diagnostics records: written with every key (null for absent and
// non-finite values) in pretty and compact form, read from objects and arrays, and
// refused with texts that name the record or the field.
#include "tuning/vav_anomaly/quality_diagnostics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <string>

#include "json/json.h"

namespace kova::tuning::vav {
namespace {

IntelVavQualityDiagnostics diagnostics_sample() {
  IntelVavQualityDiagnostics d;
  d.reference_age_ms = 600000;
  d.confirmation_excluded_round = 2;
  d.pattern = "single_round_temperature_confirmed";
  d.summary = "原四轮第 2 轮温度偏离已由第 5 轮独立确认；最终仅使用其余 4 轮判定";
  d.anomalies.temperature_round = 2;
  d.margins.adjusted_power_margin_w = 0.75;
  d.margins.effective_clock_margin_mhz = std::numeric_limits<double>::infinity();
  IntelVavQualityRoundDiagnostic round;
  round.index = 1;
  round.sample_count = 20;
  round.temperature_coverage = 1.0;
  round.ready_for_hardware_tuning = true;
  round.temperature_p95_c = 71.5;
  d.rounds = {round};
  return d;
}

std::string diagnostics_without_space(std::string text) {
  std::erase_if(text, [](unsigned char c) { return std::isspace(c) != 0; });
  return text;
}

Result<IntelVavQualityDiagnostics> diagnostics_from_text(const std::string& text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  return read_quality_diagnostics(*value);
}

TEST(VavQualityDiagnostics, WritesEveryKeyAndReadsBack) {
  const IntelVavQualityDiagnostics d = diagnostics_sample();
  const std::string pretty = quality_diagnostics_pretty(d);
  const std::string compact = quality_diagnostics_compact(d);
  EXPECT_NE(pretty, compact);
  EXPECT_EQ(diagnostics_without_space(pretty), diagnostics_without_space(compact));
  EXPECT_TRUE(compact.starts_with(
      R"({"reference_age_ms":600000,"reference_max_age_ms":0,"confirmation_excluded_round":2,)"
      R"("pattern":"single_round_temperature_confirmed",)"))
      << compact;
  EXPECT_NE(compact.find(R"("margins":{"adjusted_power_margin_w":0.75,)"
                         R"("raw_temperature_margin_c":null,"adjusted_temperature_margin_c":null,)"
                         R"("effective_clock_margin_mhz":null})"),
            std::string::npos)
      << compact;
  EXPECT_NE(compact.find(R"("rounds":[{"workload_window":null,"thermal_trace":null,"index":1,)"),
            std::string::npos);

  auto back = diagnostics_from_text(pretty);
  ASSERT_TRUE(back) << back.error().message;
  IntelVavQualityDiagnostics expected = d;
  expected.margins.effective_clock_margin_mhz.reset();  // written as null
  EXPECT_EQ(*back, expected);

  EXPECT_EQ(json::to_compact(IntelVavQualityAnomalies{}),
            R"({"temperature_round":null,"package_power_round":null,)"
            R"("effective_clock_round":null,"cpu_utilization_round":null,)"
            R"("power_residual_round":null,"temperature_residual_round":null,)"
            R"("common_environment_round":null})");
}

// The sample's compact text with one part replaced.
std::string diagnostics_text_with(const std::string& from, const std::string& to) {
  std::string text = quality_diagnostics_compact(diagnostics_sample());
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(VavQualityDiagnostics, ReadingRules) {
  auto no_excluded =
      diagnostics_from_text(diagnostics_text_with(R"("confirmation_excluded_round":2,)", ""));
  ASSERT_TRUE(no_excluded) << no_excluded.error().message;
  EXPECT_EQ(no_excluded->confirmation_excluded_round, std::nullopt);

  auto null_quantile = diagnostics_from_text(
      diagnostics_text_with(R"("temperature_p95_c":71.5)", R"("temperature_p95_c":null)"));
  ASSERT_TRUE(null_quantile) << null_quantile.error().message;
  EXPECT_EQ(null_quantile->rounds.front().temperature_p95_c, std::nullopt);

  auto shuffled = diagnostics_from_text(
      diagnostics_text_with(R"({"reference_age_ms":600000,"reference_max_age_ms":0,)",
                            R"({"extra":[1],"reference_max_age_ms":0,"reference_age_ms":600000,)"));
  ASSERT_TRUE(shuffled) << shuffled.error().message;
  EXPECT_EQ(shuffled->reference_age_ms, 600000u);

  auto margins_array = diagnostics_from_text(diagnostics_text_with(
      R"("margins":{"adjusted_power_margin_w":0.75,"raw_temperature_margin_c":null,"adjusted_temperature_margin_c":null,"effective_clock_margin_mhz":null})",
      R"("margins":[1.5,null,-0.25,null])"));
  ASSERT_TRUE(margins_array) << margins_array.error().message;
  EXPECT_EQ(margins_array->margins.adjusted_temperature_margin_c, -0.25);

  struct Refusal {
    const char* name;
    std::string text;
    const char* message;  // the start of the refusal
  };
  const std::string margins_object =
      R"("margins":{"adjusted_power_margin_w":0.75,"raw_temperature_margin_c":null,"adjusted_temperature_margin_c":null,"effective_clock_margin_mhz":null})";
  const Refusal refusals[] = {
      {"no pattern",
       diagnostics_text_with(R"("pattern":"single_round_temperature_confirmed",)", ""),
       "missing field `pattern`"},
      {"no sample count", diagnostics_text_with(R"("sample_count":20,)", ""),
       "missing field `sample_count`"},
      {"short margins", diagnostics_text_with(margins_object, R"("margins":[1,2,3])"),
       "invalid length 3, expected struct IntelVavQualityMargins with 4 elements"},
      {"long margins", diagnostics_text_with(margins_object, R"("margins":[1,2,3,4,5])"),
       "trailing characters"},
      {"short anomalies",
       diagnostics_text_with(R"("anomalies":{)", R"("anomalies":[1,2,3,4,5,6],"x":{)"),
       "invalid length 6, expected struct IntelVavQualityAnomalies with 7 elements"},
      {"short round", diagnostics_text_with(R"("rounds":[{)", R"("rounds":[[null,null,1],{)"),
       "invalid length 3, expected struct IntelVavQualityRoundDiagnostic with 17 elements"},
      {"short record", "[1,0,null,\"p\",\"s\",{},{}]",
       "invalid length 7, expected struct IntelVavQualityDiagnostics with 8 elements"},
      {"anomalies of the wrong type",
       diagnostics_text_with(R"("anomalies":{)", R"("anomalies":"x","y":{)"),
       "invalid type: string \"x\", expected struct IntelVavQualityAnomalies"},
      {"a round of the wrong type", diagnostics_text_with(R"("rounds":[{)", R"("rounds":[7,{)"),
       "invalid type: integer `7`, expected struct IntelVavQualityRoundDiagnostic"},
      {"a record of the wrong type", "true",
       "invalid type: boolean `true`, expected struct IntelVavQualityDiagnostics"},
      {"a repeated key", diagnostics_text_with(R"("pattern":)", R"("summary":"a","pattern":)"),
       "duplicate field `summary`"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const auto read = diagnostics_from_text(r.text);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().message.starts_with(r.message)) << read.error().message;
  }
}

}  // namespace
}  // namespace kova::tuning::vav
