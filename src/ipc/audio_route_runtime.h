#pragma once
// The running route as the commands see it: the stored status brought up to date with
// the route thread (a thread that ended is joined and let go), the answered copy with
// the recovery notice laid over it, the stop, the preview update and the user's
// acknowledgement of a route recovery. Each routine takes the slots one at a time in
// the audio state's lock order.
#include "core/result.h"
#include "ipc/audio_state.h"
#include "ipc/audio_records.h"
#include "route/route_status.h"

namespace kova::ipc {

inline constexpr const char* kRouteAlreadyRunning = "实时音频链路已在运行，请先停止当前链路";

// Copies the thread's counters into the status and marks what the thread reports; a
// thread that has ended is stopped, taken out of `route_runtime`, and the context reset.
Result<void> route_status_snapshot(AudioState& state);
// A copy of the stored status with the recovery state laid over it.
Result<audio::AudioRouteStatus> route_recovery_status(AudioState& state);

Result<audio::AudioRouteStatus> route_stop_body(AudioState& state);
Result<audio::AudioRouteStatus> route_status_body(AudioState& state);
Result<audio::AudioRouteStatus> preview_update_body(AudioState& state, const AudioPreviewUpdateRequest& request);

// Confirmation first; refused while the route runs; removes the marker only when it is
// still the file this process knows.
Result<audio::AudioRouteStatus> acknowledge_route_recovery(bool confirmed, AudioState& state);

}  // namespace kova::ipc
