/*
 * Parses one capture document through the JSON reader into its record.
 */
#include "tuning/baseline/capture.h"

namespace kova::tuning::baseline {

Result<BaselineCapture> deserialize_baseline_capture(std::string_view text) {
  return json::decode_text<BaselineCapture>(text);
}

}  // namespace kova::tuning::baseline
