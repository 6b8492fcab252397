#pragma once
// The recommendation section of the platform report: what the platform allows for
// every tunable parameter domain, and why no value is offered for any of them. The
// builders take only what they read (the vendor, the efficiency classes, the baseline
// report's run id and status), so the platform report mode hands them those.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "tuning/baseline/report.h"
#include "tuning/candidate_plan.h"
#include "tuning/cpu_vendor.h"

namespace kova::tuning {

enum class ConstraintKind { observe_only, vendor_interface_required, not_applicable };

// Internal, never written.
struct DomainConstraint {
  ParameterDomain domain = ParameterDomain::memory_frequency;
  ConstraintKind kind = ConstraintKind::observe_only;
  std::string unit;
  std::string reason;  // empty for observe_only
  bool operator==(const DomainConstraint&) const = default;
};

struct DomainConstraints {
  std::vector<DomainConstraint> constraints;  // the order of the recommendations
  CpuVendor vendor = CpuVendor::other;
};

enum class RecommendationStatus { candidate, insufficient_data, not_recommended };

struct PlatformRecommendation {
  ParameterDomain domain = ParameterDomain::memory_frequency;
  RecommendationStatus status = RecommendationStatus::not_recommended;
  std::optional<double> value;
  std::string unit;
  std::optional<double> margin;
  std::string reason;

  static auto json_record() {
    using R = PlatformRecommendation;
    return json::record<R>("PlatformRecommendation", json::field("domain", &R::domain),
                           json::field("status", &R::status),
                           json::optional_field("value", &R::value), json::field("unit", &R::unit),
                           json::optional_field("margin", &R::margin),
                           json::field("reason", &R::reason));
  }
};

struct PlatformTuningReport {
  std::uint32_t schema_version = 2;
  CpuVendor vendor = CpuVendor::other;
  std::string baseline_run_id;
  RecommendationStatus status = RecommendationStatus::not_recommended;
  std::vector<PlatformRecommendation> recommendations;
  std::vector<std::string> constraints;

  static auto json_record() {
    using R = PlatformTuningReport;
    return json::record<R>(
        "PlatformTuningReport", json::field("schema_version", &R::schema_version),
        json::field("vendor", &R::vendor), json::field("baseline_run_id", &R::baseline_run_id),
        json::field("status", &R::status), json::field("recommendations", &R::recommendations),
        json::field("constraints", &R::constraints));
  }
};

// A processor has efficiency cores when some class is not 0.
DomainConstraints build_domain_constraints(CpuVendor vendor,
                                           std::span<const std::uint8_t> efficiency_classes);

PlatformTuningReport build_tuning_recommendations(const DomainConstraints& constraints,
                                                  const std::string& baseline_run_id,
                                                  baseline::BaselineStatus baseline_status);

// Pretty, two-space indented, no trailing newline.
std::string serialize_recommendation_report(const PlatformTuningReport& report);

}  // namespace kova::tuning

template <>
struct kova::json::Enum<kova::tuning::RecommendationStatus> {
  using S = kova::tuning::RecommendationStatus;
  static constexpr std::pair<std::string_view, S> variants[] = {
      {"candidate", S::candidate},
      {"insufficient_data", S::insufficient_data},
      {"not_recommended", S::not_recommended}};
};
