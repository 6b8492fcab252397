#include "app/frame_capture.h"

#include "app/command_line.h"

namespace kova::app {
namespace {

Result<json::Value> not_available_after_bound_check(std::uint8_t seconds) {
  if (seconds < 5 || seconds > 30) return fail(kCaptureLengthMessage);
  return fail(kModeNotAvailableMessage);
}

}  // namespace

Result<json::Value> sample_frames_as_json(const std::string&, std::uint8_t seconds) {
  return not_available_after_bound_check(seconds);
}

Result<json::Value> run_frame_diagnostic_as_json(const std::string&, std::uint8_t seconds) {
  return not_available_after_bound_check(seconds);
}

}  // namespace kova::app
