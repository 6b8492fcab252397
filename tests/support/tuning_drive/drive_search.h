#pragma once
// The recommendation and search-session steps of the tuning stand-in, for code no
// command reaches in this build:
//   {"op":"platform_recommendations","platform":{"vendor":V,"efficiency_classes":[...]},
//    "baseline":{"run_id":R,"status":S}}         → the platform tuning report
//   {"op":"search_resume","checkpoint":TEXT}     → the resumed session, or {"error": text}
#include "core/result.h"
#include "json/value.h"

namespace kova::testing {

Result<json::Value> drive_platform_recommendations(const json::Value& step);
Result<json::Value> drive_search_resume(const json::Value& step);

}  // namespace kova::testing
