// The platform report's recommendations: the rows each vendor gets, in order, with
// their units and reasons, and the report's status and general rules by baseline.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"
#include "tuning/platform_recommendations.h"

namespace kova::tuning {
namespace {

using baseline::BaselineStatus;

struct Row {
  std::string domain;
  std::string unit;
  std::string reason;
};

constexpr const char* kObserved = "只读观察值不等于可调候选值";
constexpr const char* kNotAmd = "当前 CPU 不是 AMD 平台";
constexpr const char* kNotIntel = "当前 CPU 不是 Intel 平台";

std::vector<Row> rows(const PlatformTuningReport& report) {
  std::vector<Row> out;
  for (const auto& r : report.recommendations) {
    const json::Value domain = json::encode(r.domain);
    out.push_back({*domain.as_string(), r.unit, r.reason});
    EXPECT_EQ(r.status, RecommendationStatus::not_recommended);
    EXPECT_FALSE(r.value);
    EXPECT_FALSE(r.margin);
  }
  return out;
}

bool operator==(const Row& a, const Row& b) {
  return a.domain == b.domain && a.unit == b.unit && a.reason == b.reason;
}

std::vector<Row> intel_rows(const char* ecore_reason) {
  return {{"memory_frequency", "MHz", kObserved},
          {"memory_timings", "timings", kObserved},
          {"intel_pcore_ratio", "ratio", kObserved},
          {"intel_ecore_ratio", "ratio", ecore_reason},
          {"intel_ring_ratio", "ratio", kObserved},
          {"intel_voltage_offset", "mV", kObserved},
          {"intel_power_limit", "watt", "功耗限制依赖正式写入接口，不从软件估算值推导"},
          {"amd_curve_optimizer", "CO steps per core", kNotAmd},
          {"amd_pbo", "watt", kNotAmd},
          {"amd_boost_override", "MHz", kNotAmd}};
}

TEST(PlatformRecommendationsTest, EachVendorGetsItsRowsInOrder) {
  const std::vector<std::uint8_t> no_classes, zeros = {0, 0}, hybrid = {0, 1};
  std::vector<Row> other;
  for (const char* d :
       {"amd_curve_optimizer", "amd_pbo", "amd_boost_override", "intel_pcore_ratio",
        "intel_ecore_ratio", "intel_ring_ratio", "intel_voltage_offset", "intel_power_limit"})
    other.push_back({d, "unknown", "未识别为 AMD 或 Intel 平台"});
  struct Case {
    const char* name;
    CpuVendor vendor;
    const std::vector<std::uint8_t>& classes;
    std::vector<Row> rows;
  };
  const Case cases[] = {
      {"intel, classes all 0", CpuVendor::intel, zeros, intel_rows("未检测到 E-Core 域")},
      {"intel, no classes", CpuVendor::intel, no_classes, intel_rows("未检测到 E-Core 域")},
      {"intel, one class 1", CpuVendor::intel, hybrid, intel_rows(kObserved)},
      {"amd",
       CpuVendor::amd,
       hybrid,
       {{"memory_frequency", "MHz", kObserved},
        {"memory_timings", "timings", kObserved},
        {"amd_curve_optimizer", "CO steps per core", kObserved},
        {"amd_pbo", "watt", "PBO 依赖正式厂商写入接口和恢复契约"},
        {"amd_boost_override", "MHz", "Boost Override 依赖正式厂商写入接口；不从基准时钟猜测"},
        {"intel_pcore_ratio", "ratio", kNotIntel},
        {"intel_ecore_ratio", "ratio", kNotIntel},
        {"intel_ring_ratio", "ratio", kNotIntel},
        {"intel_voltage_offset", "mV", kNotIntel},
        {"intel_power_limit", "watt", kNotIntel}}},
      {"other", CpuVendor::other, hybrid, other},
  };
  for (const Case& c : cases) {
    const auto constraints = build_domain_constraints(c.vendor, c.classes);
    EXPECT_EQ(constraints.vendor, c.vendor) << c.name;
    const auto report = build_tuning_recommendations(constraints, "run-1", BaselineStatus::valid);
    EXPECT_TRUE(rows(report) == c.rows) << c.name;
    EXPECT_EQ(report.status, RecommendationStatus::not_recommended) << c.name;
    EXPECT_EQ(report.constraints.size(), 3u) << c.name;
  }
}

TEST(PlatformRecommendationsTest, AnUnusableBaselineMakesTheReportInsufficient) {
  const std::vector<std::uint8_t> classes = {0};
  const auto constraints = build_domain_constraints(CpuVendor::amd, classes);
  const auto valid = build_tuning_recommendations(constraints, "", BaselineStatus::valid);
  for (BaselineStatus status : {BaselineStatus::rejected, BaselineStatus::insufficient_data}) {
    const auto report = build_tuning_recommendations(constraints, "", status);
    EXPECT_EQ(report.status, RecommendationStatus::insufficient_data);
    ASSERT_EQ(report.constraints.size(), 4u);
    EXPECT_EQ(report.constraints[3], "基线不是 Valid，禁止生成可应用推荐");
    EXPECT_TRUE(rows(report) == rows(valid));
  }
  // The document itself: key order, nulls, the empty run id copied.
  const std::string text = serialize_recommendation_report(valid);
  EXPECT_TRUE(
      text.starts_with("{\n  \"schema_version\": 2,\n  \"vendor\": \"amd\",\n"
                       "  \"baseline_run_id\": \"\",\n  \"status\": \"not_recommended\",\n"
                       "  \"recommendations\": [\n    {\n"
                       "      \"domain\": \"memory_frequency\",\n"
                       "      \"status\": \"not_recommended\",\n      \"value\": null,\n"
                       "      \"unit\": \"MHz\",\n      \"margin\": null,\n"
                       "      \"reason\": \"只读观察值不等于可调候选值\"\n    },\n"))
      << text;
  EXPECT_TRUE(
      text.ends_with("  \"constraints\": [\n    \"推荐值是候选值，不代表已经写入或稳定\",\n"
                     "    \"必须先完成单域测试，再进行组合确认\",\n"
                     "    \"任何真实应用仍需厂商正式接口、快照、回读和恢复\"\n  ]\n}"))
      << text;
}

}  // namespace
}  // namespace kova::tuning
