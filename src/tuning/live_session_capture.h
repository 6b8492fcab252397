#pragma once
// The capture held by a live tuning session's report document, for the tools that
// accept such a report where they expect a baseline capture.
#include <string_view>

#include "core/result.h"
#include "tuning/baseline/capture.h"

namespace kova::tuning {

// A whole document holding one live session report, read whole (every required field
// at every level) and kept only for its "capture"; the error is the report reader's.
Result<baseline::BaselineCapture> capture_of_live_session_report(std::string_view text);

}  // namespace kova::tuning
