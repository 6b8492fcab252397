/*
 * Puts the desktop's record of policy writes into a report that arrives as JSON. The input is
 * checked step by step and the first unreadable part ends the call with an error; only then is the
 * activity matched to the capture window and written in. The correlation and the candidates' notes
 * take the same write count, so they cannot disagree.
 */
#include "measure/longframe/desktop_tool_activity.h"

#include <string>
#include <vector>

#include "games/runtime_activity/activity_timeline.h"
#include "json/record.h"
#include "measure/longframe/candidate_classification.h"
#include "measure/longframe/diagnostic_report.h"
#include "measure/longframe/long_frame_windows.h"
#include "measure/longframe/system_correlation.h"
#include "measure/sorted_json.h"

namespace kova::measure {
namespace {

Result<json::Value> unreadable(const std::string& detail) {
  return fail(kDiagnosticResultUnreadable + detail);
}

// Every candidate's last caveat is the tool-write note; it is written anew.
void rewrite_tool_write_notes(json::Value& report, std::uint64_t capture_write_count) {
  // Each lookup passes null on, so a report without a classification or candidates is left as it
  // is rather than refused.
  json::Value* classification = report.find("candidate_classification");
  json::Value* candidates = classification ? classification->find("candidates") : nullptr;
  json::Array* rows = candidates ? candidates->as_array() : nullptr;
  if (!rows) return;
  for (json::Value& row : *rows) {
    json::Value* counter = row.find("counter_evidence");
    json::Array* lines = counter ? counter->as_array() : nullptr;
    if (!lines) continue;
    const json::Value note(tool_write_note_text(capture_write_count));
    // Replacing the last line relies on the classifier having appended its note last; the caveats
    // before it stay. An empty list gains the note instead.
    if (lines->empty())
      lines->push_back(note);
    else
      lines->back() = note;
  }
}

}  // namespace

Result<json::Value> with_desktop_tool_activity(json::Value report, const json::Value* alignment,
                                               const games::ActivityTimeline& activity) {
  if (!report.is_object()) return unreadable("诊断报告不是 JSON 对象");
  json::Value* correlation = report.find("system_correlation");
  if (!correlation || !correlation->is_object()) return unreadable("缺少 system_correlation");
  const json::Value* status = correlation->find("status");
  // Any other status, or one that is not a string, returns the report unchanged before the
  // alignment is looked at, so a voided correlation needs no capture window.
  if (!status || !status->as_string() || *status->as_string() != kSystemTimelineAvailable)
    return report;

  // A computed correlation without its capture window cannot be matched: its tool
  // activity would claim that we wrote nothing.
  if (!alignment || alignment->is_null()) return unreadable("缺少 alignment");
  auto window = json::decode<DiagnosticAlignment>(*alignment);
  if (!window) return unreadable(window.error().message);
  // QPC ticks become time only by dividing by this frequency, so zero leaves no usable window.
  if (window->qpc_frequency_hz == 0) return unreadable("alignment 的 QPC 频率为 0");
  const json::Value* incidents = report.find("long_frame_incidents");
  if (!incidents) return unreadable("缺少 long_frame_incidents");
  auto windows = json::decode<std::vector<LongFrameWindow>>(*incidents);
  if (!windows) return unreadable(windows.error().message);

  // The window bounds, frame origin and frequency all come from the one alignment, so the activity
  // is placed on the capture's own clock.
  const games::ToolActivityReport tool =
      runtime_activity_report(activity, window->trace_start_qpc, window->trace_end_qpc,
                              window->frame_origin_qpc, window->qpc_frequency_hz, *windows);
  // `correlation` points into `report`, so this edits the report that is returned. It comes after
  // the last check that can fail.
  correlation->insert("tool_activity_correlation", with_sorted_keys(json::encode(tool)));
  rewrite_tool_write_notes(report, tool.capture_write_count);
  return report;
}

}  // namespace kova::measure
