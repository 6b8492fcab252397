/*
 * Encodes a finished report as JSON whose object keys are in sorted order.
 */
#include "measure/longframe/diagnostic_report.h"

#include "measure/sorted_json.h"

namespace kova::measure {

json::Value serialize_diagnostic_result(const LongFrameDiagnosticReport& report) {
  return with_sorted_keys(json::encode(report));
}

}  // namespace kova::measure
