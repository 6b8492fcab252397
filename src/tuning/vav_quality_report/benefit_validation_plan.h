#pragma once
// The game benefit validation that follows a Vav candidate, as the discovery report
// shows it: the control and candidate runs in their order, their counts, the time
// they take and whether the plan can start. Written only; nothing reads it back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace kova::tuning::vav {

struct VavBenefitValidationPlan {
  std::uint32_t schema_version = 0;
  std::string state;
  bool ready = false;
  std::optional<std::uint8_t> target_encoded;  // the candidate's encoded Vav2 value
  std::vector<std::string> sequence;           // one label per run, in order
  std::uint32_t control_runs = 0;
  std::uint32_t candidate_runs = 0;
  std::uint32_t estimated_minutes = 0;
  std::string detail;

  bool operator==(const VavBenefitValidationPlan&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = VavBenefitValidationPlan;
    return record<S>(
        "VavBenefitValidationPlan", field("schema_version", &S::schema_version),
        field("state", &S::state), field("ready", &S::ready),
        optional_field("target_encoded", &S::target_encoded), field("sequence", &S::sequence),
        field("control_runs", &S::control_runs), field("candidate_runs", &S::candidate_runs),
        field("estimated_minutes", &S::estimated_minutes), field("detail", &S::detail));
  }
};

// The plan as the member of the discovery report; written compactly, keys in order.
json::Value serialize_vav_benefit_validation_plan(const VavBenefitValidationPlan& plan);

}  // namespace kova::tuning::vav
