#include "tuning/vav_anomaly/quality_diagnostics.h"

namespace kova::tuning::vav {

std::string quality_diagnostics_pretty(const IntelVavQualityDiagnostics& diagnostics) {
  return json::to_pretty(diagnostics);
}

std::string quality_diagnostics_compact(const IntelVavQualityDiagnostics& diagnostics) {
  return json::to_compact(diagnostics);
}

Result<IntelVavQualityDiagnostics> read_quality_diagnostics(const json::Value& value) {
  return json::decode<IntelVavQualityDiagnostics>(value);
}

}  // namespace kova::tuning::vav
