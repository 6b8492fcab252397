#include "tuning/vav_rounds/candidate_round_diagnostic.h"

#include "tuning/vav_rounds/vav_rounds.h"

namespace kova::tuning::vav {

IntelVavCandidateRoundDiagnostic candidate_round_diagnostic(const SensorBaselineRound& round) {
  const SensorCollectionReport& report = round.report;
  IntelVavCandidateRoundDiagnostic out;
  out.thermal_trace = classify_thermal_trend(report);
  out.workload_window = round.workload_window;
  out.index = round.index;
  out.started_at_unix_ms = report.started_at_unix_ms;
  out.actual_duration_ms = report.actual_duration_ms;
  out.sample_count = report.samples.size();
  out.error_count = report.error_count;
  out.stop_reason = report.stop_reason;
  out.ready_for_hardware_tuning = report.ready_for_hardware_tuning;
  out.coverage = report.coverage;
  out.temperature_p95_c = round_metric_quantile(report, &SensorSnapshot::cpu_temperature_c, 0.95);
  out.package_power_p95_w = round_metric_quantile(report, &SensorSnapshot::package_power_w, 0.95);
  out.effective_clock_median_mhz =
      round_metric_quantile(report, &SensorSnapshot::effective_clock_mhz, 0.5);
  out.cpu_utilization_p95_pct =
      round_metric_quantile(report, &SensorSnapshot::cpu_utilization_pct, 0.95);
  out.workload_status = round.workload.status;
  out.workload_elapsed_ms = round.workload.elapsed_ms;
  out.workload_iterations = round.workload.iterations;
  return out;
}

json::Value serialize_candidate_round_diagnostic(const IntelVavCandidateRoundDiagnostic& round) {
  return json::encode_as(round);
}

Result<BaselineRoundDiagnostic> decode_baseline_round_diagnostic(const json::Value& round) {
  auto decoded = json::decode_as<BaselineRoundDiagnostic>(round);
  if (!decoded) return fail(decoded.error().message);
  return std::move(*decoded);
}

Result<std::vector<IntelVavCandidateRoundDiagnostic>> read_candidate_round_diagnostics(
    const json::Value& rounds) {
  const json::Array* elements = rounds.as_array();
  if (elements == nullptr) return fail(json::invalid_type(rounds, "a sequence").message);
  std::vector<IntelVavCandidateRoundDiagnostic> out;
  out.reserve(elements->size());
  for (const json::Value& element : *elements) {
    auto round = decode_baseline_round_diagnostic(element);
    if (!round) return fail(round.error());
    out.push_back(std::move(*round));
  }
  return out;
}

}  // namespace kova::tuning::vav
