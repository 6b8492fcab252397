#include "tuning/vav_quality_report/benefit_validation_plan.h"

namespace kova::tuning::vav {

json::Value serialize_vav_benefit_validation_plan(const VavBenefitValidationPlan& plan) {
  return json::encode(plan);
}

}  // namespace kova::tuning::vav
