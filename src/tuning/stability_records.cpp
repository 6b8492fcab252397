#include "tuning/stability_records.h"

namespace kova::tuning {

Result<StabilityEvaluationInput> deserialize_stability_evaluation_input(std::string_view text) {
  return json::decode_text<StabilityEvaluationInput>(text);
}

}  // namespace kova::tuning
