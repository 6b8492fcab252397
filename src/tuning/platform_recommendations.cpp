#include "tuning/platform_recommendations.h"

#include <algorithm>

namespace kova::tuning {
namespace {

using enum ParameterDomain;
using enum ConstraintKind;

constexpr const char* kNotAmd = "当前 CPU 不是 AMD 平台";
constexpr const char* kNotIntel = "当前 CPU 不是 Intel 平台";
constexpr const char* kObservedIsNoCandidate = "只读观察值不等于可调候选值";

std::vector<DomainConstraint> intel_rows(bool has_efficiency_cores) {
  return {
      {memory_frequency, observe_only, "MHz", ""},
      {memory_timings, observe_only, "timings", ""},
      {intel_pcore_ratio, observe_only, "ratio", ""},
      has_efficiency_cores
          ? DomainConstraint{intel_ecore_ratio, observe_only, "ratio", ""}
          : DomainConstraint{intel_ecore_ratio, not_applicable, "ratio", "未检测到 E-Core 域"},
      {intel_ring_ratio, observe_only, "ratio", ""},
      {intel_voltage_offset, observe_only, "mV", ""},
      {intel_power_limit, vendor_interface_required, "watt",
       "功耗限制依赖正式写入接口，不从软件估算值推导"},
      {amd_curve_optimizer, not_applicable, "CO steps per core", kNotAmd},
      {amd_pbo, not_applicable, "watt", kNotAmd},
      {amd_boost_override, not_applicable, "MHz", kNotAmd},
  };
}

std::vector<DomainConstraint> amd_rows() {
  return {
      {memory_frequency, observe_only, "MHz", ""},
      {memory_timings, observe_only, "timings", ""},
      {amd_curve_optimizer, observe_only, "CO steps per core", ""},
      {amd_pbo, vendor_interface_required, "watt", "PBO 依赖正式厂商写入接口和恢复契约"},
      {amd_boost_override, vendor_interface_required, "MHz",
       "Boost Override 依赖正式厂商写入接口；不从基准时钟猜测"},
      {intel_pcore_ratio, not_applicable, "ratio", kNotIntel},
      {intel_ecore_ratio, not_applicable, "ratio", kNotIntel},
      {intel_ring_ratio, not_applicable, "ratio", kNotIntel},
      {intel_voltage_offset, not_applicable, "mV", kNotIntel},
      {intel_power_limit, not_applicable, "watt", kNotIntel},
  };
}

// Every processor domain, none of memory: nothing is known of this platform.
std::vector<DomainConstraint> other_rows() {
  std::vector<DomainConstraint> rows;
  for (ParameterDomain domain :
       {amd_curve_optimizer, amd_pbo, amd_boost_override, intel_pcore_ratio, intel_ecore_ratio,
        intel_ring_ratio, intel_voltage_offset, intel_power_limit})
    rows.push_back({domain, not_applicable, "unknown", "未识别为 AMD 或 Intel 平台"});
  return rows;
}

}  // namespace

DomainConstraints build_domain_constraints(CpuVendor vendor,
                                           std::span<const std::uint8_t> efficiency_classes) {
  switch (vendor) {
    case CpuVendor::intel: {
      const bool has_efficiency_cores =
          std::ranges::any_of(efficiency_classes, [](std::uint8_t c) { return c != 0; });
      return {intel_rows(has_efficiency_cores), vendor};
    }
    case CpuVendor::amd:
      return {amd_rows(), vendor};
    case CpuVendor::other:
      break;
  }
  return {other_rows(), CpuVendor::other};
}

PlatformTuningReport build_tuning_recommendations(const DomainConstraints& constraints,
                                                  const std::string& baseline_run_id,
                                                  baseline::BaselineStatus baseline_status) {
  PlatformTuningReport report;
  report.vendor = constraints.vendor;
  report.baseline_run_id = baseline_run_id;
  report.constraints = {"推荐值是候选值，不代表已经写入或稳定",
                        "必须先完成单域测试，再进行组合确认",
                        "任何真实应用仍需厂商正式接口、快照、回读和恢复"};
  const bool usable = baseline_status == baseline::BaselineStatus::valid;
  if (!usable) report.constraints.emplace_back("基线不是 Valid，禁止生成可应用推荐");
  report.status =
      usable ? RecommendationStatus::not_recommended : RecommendationStatus::insufficient_data;
  for (const DomainConstraint& c : constraints.constraints) {
    PlatformRecommendation r;
    r.domain = c.domain;
    r.unit = c.unit;
    r.reason = c.kind == observe_only ? kObservedIsNoCandidate : c.reason;
    report.recommendations.push_back(std::move(r));
  }
  return report;
}

std::string serialize_recommendation_report(const PlatformTuningReport& report) {
  return json::to_pretty(report);
}

}  // namespace kova::tuning
