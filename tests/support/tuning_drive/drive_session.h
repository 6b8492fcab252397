#pragma once
// The live session report step of the tuning stand-in (no command reads it directly):
//   {"op":"live_session_report","text":TEXT} → {"capture_run_id": R, "confidence": C,
//    "fault_delta_present": B}, or {"error": the reader's text}
#include "core/result.h"
#include "json/value.h"

namespace kova::testing {

Result<json::Value> drive_live_session_report(const json::Value& step);

}  // namespace kova::testing
