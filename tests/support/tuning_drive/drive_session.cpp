#include "support/tuning_drive/drive_session.h"

#include <string>

#include "json/json.h"
#include "tuning/live_session_report.h"

namespace kova::testing {
namespace {

struct LiveReportStep {
  std::string text;
  static auto json_record() {
    return json::record<LiveReportStep>("live_session_report",
                                        json::field("text", &LiveReportStep::text));
  }
};

}  // namespace

Result<json::Value> drive_live_session_report(const json::Value& step) {
  auto input = json::decode<LiveReportStep>(step);
  if (!input) return std::unexpected(input.error());
  auto report = tuning::deserialize_live_session_report(input->text);
  if (!report) return json::Value::object({{"error", report.error().message}});
  return json::Value::object(
      {{"capture_run_id", json::Value(report->capture.run_id)},
       {"confidence", json::encode_as(report->core_attribution.confidence)},
       {"fault_delta_present", json::Value(report->fault_delta.has_value())}});
}

}  // namespace kova::testing
