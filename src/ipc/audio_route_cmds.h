#pragma once
// The real-time route commands: the capability report and the endpoint list, the
// route start (the source is always the probe's one virtual game input; the user only
// chooses the output), the managed-route refusals, and the rows of the whole route
// group. The route's own thread lives in the audio engine; these bodies take the
// audio state's slots one at a time in its lock order and answer texts for the page.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"
#include "devices/endpoint_probe.h"
#include "dsp/dsp_params.h"
#include "dsp/realtime_reference.h"
#include "documents/route_profiles.h"
#include "ipc/audio_state.h"
#include "ipc/audio_records.h"
#include "route/route_controller.h"
#include "route/route_status.h"

namespace kova::ipc {

inline constexpr const char* kRouteStartTaskFailed = "实时音频启动任务失败：";
inline constexpr const char* kProbeTaskFailed = "音频能力探针任务失败：";
inline constexpr const char* kRouteStartLabelSource = "自动检测的虚拟游戏输入端点";
inline constexpr const char* kRouteLabelOutput = "输出播放端点";
inline constexpr std::int64_t kFallbackDevicePeriodHns = 100000;

// What a preset gives a route: its DSP and, for a real-time reference preset, the
// reference enhancement.
struct RouteDspSettings {
  audio::BasicDsp basic_dsp;
  std::optional<audio::RealtimeReference> realtime_reference;
};

// The probe's endpoint whose id is `requested` byte for byte; otherwise the text that
// lists what the probe found (active render endpoints) and its enumeration problems.
Result<const audio::PlaybackEndpointInfo*> match_user_endpoint(const audio::AudioCapabilityReport& probe,
                                                               const std::string& requested, std::string_view label);

// The larger positive default period of the two, else 10 ms.
std::int64_t route_device_period_hns(const audio::PlaybackEndpointInfo& source,
                                     const audio::PlaybackEndpointInfo& output);

// Whether the held route's thread still runs or starts (none held: false); a failed
// read is answered in the code: message form.
Result<bool> held_route_live(std::optional<audio::RouteHandle>& handle);
// A recovery the user has not acknowledged refuses: `pending` for a marker that waits,
// "实时路由恢复记录无法读取（" + the reason + "）；请先检查游戏声音输出路径" + `unreadable_tail`
// for one that cannot be read.
Result<void> refuse_route_recovery(AudioState& state, std::string_view pending, std::string_view unreadable_tail);

// The managed route (a takeover of the game's audio, or a copy to two endpoints) does
// not exist here: always the "managed_route_unavailable" text.
Result<void> managed_route_diagnostics_enabled();

Result<RouteDspSettings> resolve_route_preset(AudioState& state, const std::optional<std::string>& preset_id);
Result<audio::RouteProfile> resolve_route_profile(AudioState& state, const std::optional<std::string>& profile_id,
                                                  const std::string& source_id, const std::string& output_id);
// Marks the status failed with the error (a poisoned `route` is skipped); its text.
std::string mark_route_start_failed(AudioState& state, const audio::EngineError& error);

Result<audio::AudioRouteStatus> route_start_body(AudioState& state, const RouteStartRequest& request);

// Every row of the route group, in the table's order.
std::vector<app::CommandSpec> audio_route_commands(app::ProcessServices& services);

}  // namespace kova::ipc
