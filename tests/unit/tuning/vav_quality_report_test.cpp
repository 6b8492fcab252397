// The Vav quality report document on the simulated machine: written and read back
// byte for byte, the silent reader's refusals and defaults, the two-hour gate on the
// machine's clock and at its boundary, a failed rename, and the benefit plan's form.
#include "tuning/vav_quality_report/quality_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "json/json.h"
#include "storage/data_folder.h"
#include "support/sim_test.h"
#include "tuning/hardware_tuning_files.h"
#include "tuning/vav_quality_report/benefit_validation_plan.h"

namespace kova::tuning::vav {
namespace {

constexpr std::uint64_t kReportMinuteMs = 60'000;

IntelVavQualityReport quality_report_sample(std::uint64_t measured_at) {
  IntelVavQualityReport r;
  r.state = "passed";
  r.measured_at_unix_ms = measured_at;
  r.passed = true;
  r.observation_seconds = 30;
  r.interval_ms = 500;
  r.adaptive_rounds = true;
  r.confirmation_round_added = true;
  r.excluded_round = 2;
  r.successful_rounds = 5;
  r.total_rounds = 5;
  r.quality_status = "PassedNormalized";
  r.temperature_coverage = 1.0;
  r.package_power_coverage = 0.98;
  r.effective_clock_coverage = 0.96;
  r.repeatable = true;
  r.baseline_ready = true;
  r.warmup_steady = true;
  r.normalization_applied = true;
  r.reference_baseline_started_at_unix_ms = measured_at - 30 * kReportMinuteMs;
  r.reference_source = "current_safe_baseline";
  r.adjusted_power_range_w = 1.25;
  IntelVavQualityDiagnostics diagnostics;
  diagnostics.pattern = "single_round_temperature_confirmed";
  diagnostics.summary = "原四轮第 2 轮温度偏离已由第 5 轮独立确认；最终仅使用其余 4 轮判定";
  diagnostics.confirmation_excluded_round = 2;
  r.diagnostics = diagnostics;
  r.fault_delta.reliable = true;
  r.detail = "Vav2 只读跨轮质量门通过";
  return r;
}

class VavQualityReportTest : public testing::SimTest {
 protected:
  std::uint64_t now() { return unix_time_ms(platform().clock); }
  std::string report_path() { return *vav_quality_report_path(platform().environment); }
  void SetUp() override {
    SimTest::SetUp();
    writer_ = std::make_unique<storage::AtomicWriter>(platform().files, platform().directories,
                                                      platform().random);
  }
  storage::AtomicWriter& writer() { return *writer_; }
  std::optional<IntelVavQualityReport> read() {
    return read_vav_quality_report(platform().environment, platform().files);
  }
  void store_text(const std::string& text) { testing::write_host_file(report_path(), text); }

  std::unique_ptr<storage::AtomicWriter> writer_;
};

TEST_F(VavQualityReportTest, WrittenThenReadBackByteForByte) {
  const IntelVavQualityReport report = quality_report_sample(now());
  ASSERT_TRUE(write_vav_quality_report(writer(), platform().environment, report));
  const std::string text = testing::read_host_file(report_path());
  EXPECT_EQ(text, vav_quality_report_pretty(report));
  EXPECT_TRUE(text.starts_with("{\n  \"schema_version\": 7,\n  \"state\": \"passed\",\n"));
  EXPECT_TRUE(text.ends_with("\n}"));
  EXPECT_NE(text.find("\"effective_clock_range_mhz\": null,\n"), std::string::npos);
  EXPECT_EQ(read(), report);
  EXPECT_EQ(parse_vav_quality_report(vav_quality_report_compact(report)), report);
  EXPECT_TRUE(report_path().ends_with("\\Brumel\\hardware-tuning\\intel-vav-quality.json"));

  IntelVavQualityReport older = report;
  older.schema_version = 6;
  ASSERT_TRUE(write_vav_quality_report(writer(), platform().environment, older));
  EXPECT_EQ(read(), report);  // written as schema 7
}

// The report's compact text without the `dropped` keys.
std::string report_text_without(const IntelVavQualityReport& report,
                                std::initializer_list<std::string_view> dropped) {
  json::Value document = json::encode(report);
  std::erase_if(*document.as_object(), [&](const json::Member& m) {
    return std::ranges::find(dropped, m.key) != dropped.end();
  });
  return json::write_compact(document);
}

// The report's compact text with the value of `key` replaced by the JSON text `value`.
std::string report_text_with(const IntelVavQualityReport& report, std::string_view key,
                             const std::string& value) {
  json::Value document = json::encode(report);
  for (json::Member& m : *document.as_object())
    if (m.key == key) m.value = *json::parse(value);
  return json::write_compact(document);
}

TEST_F(VavQualityReportTest, TheSilentReaderRefusesDefectsAndDefaultsOptionals) {
  const IntelVavQualityReport sample = quality_report_sample(now());
  EXPECT_EQ(read(), std::nullopt);  // no document yet

  struct Absent {
    const char* name;
    std::string text;
  };
  std::string repeated = vav_quality_report_compact(sample);
  repeated.insert(1, R"("passed":false,)");
  std::string unknown_twice = vav_quality_report_compact(sample);
  unknown_twice.insert(1, R"("note":1,"note":2,)");
  std::string not_utf8 = report_text_with(sample, "detail", R"("x")");
  not_utf8.replace(not_utf8.find(R"("x")") + 1, 1, "\xff");
  const Absent absent[] = {
      {"schema absent", report_text_without(sample, {"schema_version"})},
      {"schema 0", report_text_with(sample, "schema_version", "0")},
      {"schema 8", report_text_with(sample, "schema_version", "8")},
      {"no detail", report_text_without(sample, {"detail"})},
      {"no fault delta", report_text_without(sample, {"fault_delta"})},
      {"no state", report_text_without(sample, {"state"})},
      {"a declared key twice", repeated},
      {"an unknown key twice", unknown_twice},
      {"invalid UTF-8", not_utf8},
      {"not JSON", "{"},
  };
  for (const Absent& a : absent) {
    SCOPED_TRACE(a.name);
    store_text(a.text);
    EXPECT_EQ(read(), std::nullopt);
  }

  store_text(report_text_with(sample, "schema_version", "6"));
  auto six = read();
  ASSERT_TRUE(six);
  EXPECT_EQ(six->schema_version, 6u);

  store_text(report_text_without(
      sample,
      {"confirmation_round_added", "normalization_applied", "excluded_round",
       "adjusted_power_range_w", "adjusted_temperature_range_c", "effective_clock_range_mhz",
       "reference_source", "reference_baseline_started_at_unix_ms", "diagnostics"}));
  IntelVavQualityReport defaults = sample;
  defaults.confirmation_round_added = false;
  defaults.normalization_applied = false;
  defaults.excluded_round.reset();
  defaults.adjusted_power_range_w.reset();
  defaults.reference_source.reset();
  defaults.reference_baseline_started_at_unix_ms.reset();
  defaults.diagnostics.reset();
  EXPECT_EQ(read(), defaults);
  store_text(report_text_with(sample, "diagnostics", "null"));
  ASSERT_TRUE(read());
  EXPECT_EQ(read()->diagnostics, std::nullopt);
  store_text(report_text_with(sample, "detail", R"("d")").insert(1, R"("extra":{"a":[1]},)"));
  ASSERT_TRUE(read());
  EXPECT_EQ(read()->detail, "d");
}

TEST_F(VavQualityReportTest, TheTwoHourGateOnTheMachineClock) {
  struct Case {
    const char* name;
    std::uint64_t measured_at;
    bool passed;
    std::uint32_t schema;
    bool admitted;
  };
  const std::uint64_t t = now();
  const Case cases[] = {
      {"ten minutes old, not passed", t - 10 * kReportMinuteMs, false, 7, true},
      {"three hours old", t - 180 * kReportMinuteMs, true, 7, false},
      {"one hour ahead", t + 60 * kReportMinuteMs, true, 7, false},
      {"schema 6", t - kReportMinuteMs, true, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntelVavQualityReport report = quality_report_sample(c.measured_at);
    report.passed = c.passed;
    ASSERT_TRUE(write_vav_quality_report(writer(), platform().environment, report));
    if (c.schema != kVavQualityReportSchema) {  // an older version's document
      store_text(report_text_with(report, "schema_version", std::to_string(c.schema)));
    }
    const auto recent = load_recent_vav_quality_report(platform());
    EXPECT_EQ(recent.has_value(), c.admitted);
    if (recent) {
      EXPECT_EQ(recent->passed, c.passed);
    }
  }
}

TEST(VavQualityReportGate, SevenTwoHundredThousandMillisecondsIsStillInside) {
  const std::uint64_t now = 1'767'225'600'000;
  EXPECT_TRUE(vav_quality_report_is_recent(quality_report_sample(now - 7'200'000), now));
  EXPECT_FALSE(vav_quality_report_is_recent(quality_report_sample(now - 7'200'001), now));
  EXPECT_TRUE(vav_quality_report_is_recent(quality_report_sample(now), now));
  EXPECT_FALSE(vav_quality_report_is_recent(quality_report_sample(now + 1), now));
  // A clock before 1970 reads 0: only a report measured at 0 passes.
  EXPECT_TRUE(vav_quality_report_is_recent(quality_report_sample(0), 0));
}

TEST_F(VavQualityReportTest, AFailedRenameLeavesTheEarlierDocument) {
  const IntelVavQualityReport earlier = quality_report_sample(now() - kReportMinuteMs);
  ASSERT_TRUE(write_vav_quality_report(writer(), platform().environment, earlier));
  IntelVavQualityReport later = quality_report_sample(now());
  later.passed = false;
  faults().fail_next("MoveFileExW", 5);
  const auto written = write_vav_quality_report(writer(), platform().environment, later);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message.starts_with(storage::kReplaceFailedPrefix))
      << written.error().message;
  EXPECT_EQ(read(), earlier);
}

TEST_F(VavQualityReportTest, AnUnknownDataFolderReadsNoneAndRefusesTheWrite) {
  ASSERT_TRUE(
      write_vav_quality_report(writer(), platform().environment, quality_report_sample(now())));
  platform().environment.unset_var("APPDATA");
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_EQ(load_recent_vav_quality_report(platform()), std::nullopt);
  const auto refused =
      write_vav_quality_report(writer(), platform().environment, quality_report_sample(now()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, storage::kDataFolderUnavailable);
}

TEST(VavBenefitValidationPlan, NineKeysInOrderCompact) {
  VavBenefitValidationPlan plan;
  plan.schema_version = 1;
  plan.state = "ready";
  plan.ready = true;
  plan.sequence = {"A", "A", "B", "A", "B", "A"};
  plan.control_runs = 4;
  plan.candidate_runs = 2;
  plan.estimated_minutes = 36;
  plan.detail = "严格 A-A-B-A-B-A";
  EXPECT_EQ(json::write_compact(serialize_vav_benefit_validation_plan(plan)),
            R"({"schema_version":1,"state":"ready","ready":true,"target_encoded":null,)"
            R"("sequence":["A","A","B","A","B","A"],"control_runs":4,"candidate_runs":2,)"
            R"("estimated_minutes":36,"detail":"严格 A-A-B-A-B-A"})");
  plan.target_encoded = 0x6A;
  EXPECT_NE(json::write_compact(serialize_vav_benefit_validation_plan(plan))
                .find(R"("target_encoded":106,)"),
            std::string::npos);
}

}  // namespace
}  // namespace kova::tuning::vav
