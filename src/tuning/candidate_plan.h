#pragma once
// A candidate search plan: the candidate values of one tunable hardware parameter in
// the order they are tried, and the outcome of testing one of them. The front end
// builds plans; the runner and the replay check them, each with its own messages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "json/externally_tagged.h"
#include "json/json.h"

namespace kova::tuning {

enum class ParameterDomain {
  amd_curve_optimizer,
  amd_pbo,
  amd_boost_override,
  intel_pcore_ratio,
  intel_ecore_ratio,
  intel_ring_ratio,
  intel_voltage_offset,
  intel_power_limit,
  memory_frequency,
  memory_timings,
};

enum class CandidatePlanStatus { ready, verified, insufficient_data, unsupported };

inline constexpr std::size_t kMaxPlanValues = 40;

struct CandidateSearchPlan {
  std::uint32_t schema_version = 1;
  ParameterDomain domain = ParameterDomain::amd_curve_optimizer;
  CandidatePlanStatus status = CandidatePlanStatus::ready;
  std::optional<double> observed_value;  // carried, never judged
  std::vector<double> values;
  std::string unit;
  std::string direction;  // "ascending" or "descending", exactly
  std::string reason;

  static auto json_record() {
    using P = CandidateSearchPlan;
    return json::record<P>("CandidateSearchPlan", json::field("schema_version", &P::schema_version),
                           json::field("domain", &P::domain), json::field("status", &P::status),
                           json::optional_field("observed_value", &P::observed_value),
                           json::field("values", &P::values), json::field("unit", &P::unit),
                           json::field("direction", &P::direction),
                           json::field("reason", &P::reason));
  }
};

namespace outcome {

struct Passed {
  static constexpr std::string_view json_variant = "passed";
  double score = 0;
  bool operator==(const Passed&) const = default;
  static auto json_record() {
    return json::record<Passed>("Passed", json::field("score", &Passed::score));
  }
};
struct Failed {
  static constexpr std::string_view json_variant = "failed";
  std::string reason;
  bool operator==(const Failed&) const = default;
  static auto json_record() {
    return json::record<Failed>("Failed", json::field("reason", &Failed::reason));
  }
};
struct TemperatureExceeded {
  static constexpr std::string_view json_variant = "temperature_exceeded";
  double temperature_c = 0;
  bool operator==(const TemperatureExceeded&) const = default;
  static auto json_record() {
    return json::record<TemperatureExceeded>(
        "TemperatureExceeded", json::field("temperature_c", &TemperatureExceeded::temperature_c));
  }
};
struct WheaDetected {
  static constexpr std::string_view json_variant = "whea_detected";
  std::uint32_t count = 0;
  bool operator==(const WheaDetected&) const = default;
  static auto json_record() {
    return json::record<WheaDetected>("WheaDetected", json::field("count", &WheaDetected::count));
  }
};
struct ExternalOverride {
  static constexpr std::string_view json_variant = "external_override";
  bool operator==(const ExternalOverride&) const = default;
};
struct NotExecuted {
  static constexpr std::string_view json_variant = "not_executed";
  bool operator==(const NotExecuted&) const = default;
};

}  // namespace outcome

// Only `Passed` lets testing go on; every other outcome stops it.
using ReplayOutcome =
    std::variant<outcome::Passed, outcome::Failed, outcome::TemperatureExceeded,
                 outcome::WheaDetected, outcome::ExternalOverride, outcome::NotExecuted>;

inline bool is_pass(const ReplayOutcome& o) { return std::holds_alternative<outcome::Passed>(o); }

// The number an outcome carries is finite, or the message refusing it.
Result<void> check_outcome_number(const ReplayOutcome& o);

// The runner's and the replay's checks accept the same plans and group the refusals
// into different messages.
Result<void> check_plan_for_runner(const CandidateSearchPlan& plan);
Result<void> check_plan_for_replay(const CandidateSearchPlan& plan);

}  // namespace kova::tuning

template <>
struct kova::json::Enum<kova::tuning::ParameterDomain> {
  using D = kova::tuning::ParameterDomain;
  static constexpr std::pair<std::string_view, D> variants[] = {
      {"amd_curve_optimizer", D::amd_curve_optimizer},
      {"amd_pbo", D::amd_pbo},
      {"amd_boost_override", D::amd_boost_override},
      {"intel_pcore_ratio", D::intel_pcore_ratio},
      {"intel_ecore_ratio", D::intel_ecore_ratio},
      {"intel_ring_ratio", D::intel_ring_ratio},
      {"intel_voltage_offset", D::intel_voltage_offset},
      {"intel_power_limit", D::intel_power_limit},
      {"memory_frequency", D::memory_frequency},
      {"memory_timings", D::memory_timings}};
};

template <>
struct kova::json::Enum<kova::tuning::CandidatePlanStatus> {
  using S = kova::tuning::CandidatePlanStatus;
  static constexpr std::pair<std::string_view, S> variants[] = {
      {"ready", S::ready},
      {"verified", S::verified},
      {"insufficient_data", S::insufficient_data},
      {"unsupported", S::unsupported}};
};

template <>
struct kova::json::ExternallyTagged<kova::tuning::ReplayOutcome> {
  static constexpr std::string_view name = "ReplayOutcome";
};
