/*
 * Reads a whole live session report and moves out only its capture; a reader error passes through
 * unchanged.
 */
#include "tuning/live_session_capture.h"

#include <utility>

#include "tuning/live_session_report.h"

namespace kova::tuning {

Result<baseline::BaselineCapture> capture_of_live_session_report(std::string_view text) {
  auto report = deserialize_live_session_report(text);
  if (!report) return std::unexpected(std::move(report.error()));
  return std::move(report->capture);
}

}  // namespace kova::tuning
