#pragma once
// The audio stand-in's route steps (see audio_drive.h), on one route handle, one
// route status record and one recovery marker state for the whole run:
//   "validate_route_endpoints" {source, output}   a fresh probe, then the status
//       record replaced → the record (an error answer carries it as "status")
//   "start_route" {config: {source_endpoint_id, output_endpoint_id, dsp, reference?,
//       buffer_hns?, sample_rate?, test_signal?}}  null
//   "route_runtime_status"                        the runtime state
//   "update_route_preset" {dsp, reference?}       null
//   "route_thread_finished"                       true or false (false without a route)
//   "stop_route"                                  the runtime state (the handle goes)
//   the status operations, each answering the record afterwards:
//   "route_status", "route_mark_running" {preset_id?, active_game_id?, auto_applied?},
//   "route_refresh_running", "route_mark_failed" {error_code, error_message},
//   "route_mark_stopped" {note?}, "route_manual_recovery_ack",
//   "record_route_start_detail" {route_profile_id?},
//   "record_auto_apply_detail" {auto_apply_notice?},
//   "copy_route_counters" (from the running route's state)
//   the marker operations in the roaming engine folder (or {folder}):
//   "write_route_recovery_marker"                 the bytes (kept as present)
//   "load_route_recovery_marker"                  {"absent"} | {"present": bytes} |
//                                                 {"unreadable": reason} (kept)
//   "clear_route_recovery_marker" {expected?}     null; the bytes kept are expected
//                                                 unless given; absent afterwards
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "json/value.h"
#include "platform/platform.h"

namespace kova::testing {

class RouteSteps {
 public:
  explicit RouteSteps(platform::Platform& platform);
  ~RouteSteps();
  RouteSteps(const RouteSteps&) = delete;
  RouteSteps& operator=(const RouteSteps&) = delete;

  // nullopt when `op` is no route step.
  std::optional<Result<json::Value>> run(const std::string& op, const json::Value& step);

 private:
  struct Held;
  Result<json::Value> run_status_step(const std::string& op, const json::Value& step);
  Result<json::Value> run_marker_step(const std::string& op, const json::Value& step);

  platform::Platform& platform_;
  std::unique_ptr<Held> held_;
};

}  // namespace kova::testing
