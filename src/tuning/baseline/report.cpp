/*
 * Parses a single report or an array of them through the JSON reader, following each type's
 * json_record.
 */
#include "tuning/baseline/report.h"

namespace kova::tuning::baseline {

Result<BaselineReport> deserialize_baseline_report(std::string_view text) {
  return json::decode_text<BaselineReport>(text);
}

Result<std::vector<BaselineReport>> deserialize_baseline_report_set(std::string_view text) {
  return json::decode_text<std::vector<BaselineReport>>(text);
}

}  // namespace kova::tuning::baseline
