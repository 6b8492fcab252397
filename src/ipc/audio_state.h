#pragma once
// The audio module's state, the one managed state every audio command receives: the
// engine data folder, why the document store is unusable (if it is), and twelve named
// slots, each behind its own lock. Built once at start-up and never failing: whatever
// cannot be had is kept as a text that the commands needing it answer with.
//
// Lock order, where one lock is taken while another is held: the offline gate before
// every slot; `store` before `route_context` and `route`; `route_runtime` before
// `route`; `route` before `route_context`. Nothing takes them the other way, and
// `route_recovery`, `store` and `separation` are never taken while another slot is
// held.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "documents/store.h"
#include "documents/uuid_text.h"
#include "dsp/dsp_params.h"
#include "dsp/realtime_reference.h"
#include "engine/checked_path.h"
#include "engine/engine_error.h"
#include "engine/poisonable_lock.h"
#include "ipc/audio_analysis_job.h"
#include "ipc/audio_recording_session.h"
#include "ipc/audio_separation_state.h"
#include "ipc/audio_slot.h"
#include "platform/platform.h"
#include "recording/recording_location.h"
#include "route/route_controller.h"
#include "route/route_recovery.h"
#include "route/route_status.h"

namespace kova::ipc {

// What the running route was started or last changed with.
struct RouteContext {
  audio::BasicDsp basic_dsp = default_route_dsp();
  // The preset chosen at the route start.
  std::optional<std::string> preset_id;
  std::optional<audio::RealtimeReference> realtime_reference;
  // The preset whose parameters the route carries now.
  std::optional<std::string> applied_preset_id;
  // The game whose binding is applied automatically; none while the user's own choice
  // applies.
  std::optional<std::string> applied_game_id;

  // No filters or dynamic bands, 0 dB preamp, a -1 dBFS ceiling, linked dynamics.
  static audio::BasicDsp default_route_dsp();
};

// None, pending (the marker's bytes) or unreadable (the reader's text).
using RouteRecoveryState = audio::RecoveryMarkerState;

// The recording storage configuration, or why it could not be loaded.
using RecordingStorageSlot = Result<audio::RecordingStorage>;
// The configuration as the engine data folder `data_dir` and the installation hold it.
RecordingStorageSlot load_recording_storage(platform::Platform& platform,
                                            const std::optional<audio::CheckedPath>& data_dir);
// Every root the library lists, as the stored configuration names them; none when the
// engine folder or the configuration cannot be read.
std::vector<std::string> known_recording_roots(platform::Platform& platform);

struct AudioState {
  explicit AudioState(platform::Platform& platform) : platform(platform) {}
  AudioState(const AudioState&) = delete;
  AudioState& operator=(const AudioState&) = delete;

  platform::Platform& platform;
  // The engine data folder; none when it cannot be resolved.
  std::optional<audio::CheckedPath> audio_data_dir;
  // Why the document store is unusable, "code: message"; set exactly when `store`
  // holds none.
  std::optional<std::string> store_error;

  AudioSlot<RecordingStorageSlot> recording_storage{"recording_storage", fail("音频配置目录不可用")};
  // The cancel flags of the waveform and the assisted equaliser job that run.
  AudioSlot<CancelFlag> waveform{"waveform"};
  AudioSlot<CancelFlag> assisted{"assisted"};
  // Held by the one offline job that runs (see `enter_offline_gate`).
  audio::PoisonableMutex offline_gate;
  // The module is shutting down: set once, by the exit hook; lowered again only by the
  // safe exit's clearing of its marks when the exit did not go through.
  std::atomic<bool> exiting{false};
  AudioSlot<RecordingSession> recording{"recording"};
  AudioSlot<AnalysisJob> analysis{"analysis"};
  AudioSlot<SeparationState> separation{"separation"};
  // The running route's handle: whoever takes it out stops the route.
  AudioSlot<std::optional<audio::RouteHandle>> route_runtime{"route_runtime"};
  AudioSlot<audio::AudioRouteStatus> route{"route", audio::initial_route_status()};
  AudioSlot<RouteContext> route_context{"route_context"};
  AudioSlot<RouteRecoveryState> route_recovery{"route_recovery"};
  // The engine document store, opened on the data folder.
  AudioSlot<std::optional<audio::Store>> store{"store"};
};

// Builds the state in this order: the data folder, the store, the route recovery
// marker, the recording storage. Never fails.
std::shared_ptr<AudioState> create_audio_state(platform::Platform& platform);

// The offline gate's guard: held for the whole of one offline job.
using OfflineGateGuard = audio::PoisonableMutex::HeldLock;
inline constexpr const char* kOfflineGateBusy = "离线试听正在处理，请等待完成后再操作";
inline constexpr const char* kAudioModuleExiting = "音频模块正在退出";
// Never waits: "音频模块正在退出" once shutdown began, "离线试听正在处理，请等待完成后再操作"
// while another job holds the gate (or its lock is poisoned).
Result<OfflineGateGuard> enter_offline_gate(AudioState& state);

// The engine data folder, or "音频数据目录不可用".
Result<audio::CheckedPath> audio_data_dir_required(const AudioState& state);
// The engine error as the commands show it: code, ": ", message.
inline std::string format_prefixed_error(const audio::EngineError& error) { return audio::engine_error_detail(error); }
// The text as a UUID, or `label` + " UUID 无效：" + the parser's description.
Result<audio::Uuid> parse_labeled_uuid(std::string_view label, std::string_view text);
// The folder new recordings go to: the stored load message unchanged, or the current
// root (a failed lookup in the code: message form).
Result<std::string> recording_root_for_paths(AudioState& state);
// The controlled recording roots, or the stored load message.
Result<std::vector<std::string>> recording_root_for_library(AudioState& state);

}  // namespace kova::ipc
