#pragma once
// The policy writes happen in the desktop, the capture in the sidecar, whose own
// timeline is empty: the desktop matches its timeline against the sidecar's capture
// window ("alignment" of the result frame) and puts its answer into the report, the
// tool-write note of every candidate included. A report whose system correlation
// was voided keeps its fixed forms.
#include "core/result.h"
#include "json/value.h"

namespace kova::games {
class ActivityTimeline;
}

namespace kova::measure {

inline constexpr const char* kDiagnosticResultUnreadable = "长帧诊断结果解析失败: ";

// The report with the desktop's tool activity, or why the sidecar's answer could not
// be read ("长帧诊断结果解析失败: ..."). `alignment` is the result frame's member,
// null when it had none.
Result<json::Value> with_desktop_tool_activity(json::Value report, const json::Value* alignment,
                                               const games::ActivityTimeline& activity);

}  // namespace kova::measure
