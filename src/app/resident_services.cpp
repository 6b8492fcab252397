/*
 * Publishes runtime status and telemetry to the page for the life of the desktop process.
 * start_resident_services builds one shared state, gives its status emitter to the governor's tick
 * callback, and then starts a loop that calls telemetry_tick until the threads are ending.
 * Governor ticks and telemetry ticks send resident status through the same emitter, and both kinds
 * of event take their order from one sequencer. Where a hook in the services is filled, it takes
 * the place of the built-in step.
 */
#include "app/resident_services.h"

#include <chrono>

#include "app/desktop_services.h"
#include "app/tray.h"
#include "app/window_memory.h"
#include "app/window_presentation.h"
#include "ipc/audio_game_binding.h"

namespace kova::app {
namespace {
using namespace std::chrono_literals;
namespace resident = games::resident;

// Three outcomes reach telemetry_tick: a record, an empty optional (nothing to send this time) or
// an error. A filled hook replaces the sampler entirely, so state.sampler is not touched then.
Result<std::optional<SystemTelemetry>> sample(TelemetryThreadState& state, DesktopServices& services,
                                              bool presented) {
  const std::uint64_t now_ns = services.platform.clock.monotonic_ns();
  if (services.resident.sample_system_telemetry) return services.resident.sample_system_telemetry(presented, now_ns);
  return resident::sample_system_telemetry(state.sampler, presented, now_ns, *services.resident_state,
                                           resident::telemetry_sources(services.platform));
}

// The governor's status callback: tray text, then the event.
ResidentTickCallback publish_resident_tick(std::shared_ptr<platform::shell::AppHandle> app,
                                           DesktopServices& services,
                                           std::shared_ptr<resident::ResidentStatusEmitter> emitter) {
  // The returned callback keeps its own copy of this publication, and with it the shared app
  // handle and emitter. `services` is held by reference and must outlive the governor that calls
  // back.
  resident::ResidentPublication publication;
  publication.update_tray_status = [app, &services](const std::vector<std::string>& names) {
    update_tray_status(*app, services.platform, names);
  };
  // After the tray text, before the event: the route takes the running games' binding.
  publication.auto_apply_game_binding = [app](const std::vector<resident::RuntimeSessionStatus>& games) -> Result<void> {
    auto audio = app->state<ipc::AudioState>();
    // Without a registered audio state there is nothing to bind, which counts as success and not
    // as a failed tick.
    if (!audio) return {};
    std::vector<ipc::RunningGame> running;
    for (const resident::RuntimeSessionStatus& game : games) running.push_back({game.id, game.name});
    return ipc::auto_apply_game_binding(*audio, running);
  };
  publication.emit_resident_status = [emitter](bool changed) { resident::emit_resident_status(*emitter, changed); };
  publication.error_line = services.error_line;
  return [publication](const resident::ResidentStatus& status, bool changed) {
    resident::publish_resident_tick(publication, status, changed);
  };
}

}  // namespace

// Doubt is settled as true, so a missing handle or a failed lookup keeps telemetry_tick sampling
// and sending as for a visible window.
bool main_window_presented(platform::shell::AppHandle& app,
                           const std::optional<platform::WindowHandle>& window) {
  if (!window) return true;
  auto presentation = window_presentation_state(app, *window);
  if (!presentation) return true;  // the handle no longer names a window
  return presentation_shown(*presentation);
}

// Unlike main_window_presented, the bridge passes doubt on: no handle gives nullopt and a failed
// lookup gives its error, leaving the decision to the emitter.
resident::RuntimeEventBridge runtime_event_bridge(platform::shell::AppHandle& app,
                                                  std::optional<platform::WindowHandle> window,
                                                  std::function<void(std::string_view)> error_line) {
  // The callbacks outlive this call, so they hold a shared handle and not the `app` reference.
  auto shared = app.share();
  resident::RuntimeEventBridge bridge;
  bridge.main_window_shown = [shared, window]() -> std::optional<Result<bool>> {
    if (!window) return std::nullopt;
    auto presentation = window_presentation_state(*shared, *window);
    if (!presentation) return Result<bool>(std::unexpected(presentation.error()));
    return Result<bool>(presentation_shown(*presentation));
  };
  bridge.emit = [shared](std::string_view event, std::string payload) -> Result<void> {
    auto sent = shared->emit(event, std::move(payload));
    if (!sent) return fail(platform::os_error_text(sent.error()));
    return {};
  };
  bridge.error_line = std::move(error_line);
  return bridge;
}

void telemetry_tick(TelemetryThreadState& state, DesktopServices& services) {
  platform::shell::AppHandle& app = *state.app;
  request_webview_memory_target(app);
  const bool presented = main_window_presented(app, state.main_window);
  const std::uint8_t now_value = presented ? 1 : 0;
  // The exchange stores the new value and compares the old one in one step, so the page hears
  // changes only. From the initial 2, a shown window gives 2 to 1 and sends "true"; the next tick
  // gives 1 to 1 and stays silent; hiding gives 1 to 0 and sends "false".
  if (state.last_presentation.exchange(now_value) != now_value)
    (void)app.emit(kWindowPresentationEvent, presented ? "true" : "false");
  const ResidentHooks& hooks = services.resident;
  if (presented) {
    if (hooks.emit_resident_status)
      hooks.emit_resident_status(app, false);
    else if (state.status_emitter)
      resident::emit_resident_status(*state.status_emitter, false);
  }
  auto outcome = sample(state, services, presented);
  // Only a successful sample without a record ends the tick here. An error goes on and is sent as
  // a failure record, so the page learns of it.
  if (outcome && !*outcome) return;
  const auto bridge = runtime_event_bridge(app, state.main_window, services.error_line);
  resident::emit_system_telemetry(
      bridge, *state.sequencer,
      outcome ? **outcome
              : telemetry_failure_record(outcome.error().message, services.platform.clock.unix_ms_or_zero()));
}

Result<void> start_resident_services(platform::shell::AppHandle& app, DesktopServices& services) {
  auto state = std::make_shared<TelemetryThreadState>();
  // The handle is read once and reused by each tick and by the bridge. When the lookup fails it
  // stays empty, which counts as presented.
  if (auto hwnd = main_window_hwnd(app)) state->main_window = *hwnd;
  state->app = app.share();
  state->status_emitter = std::make_shared<resident::ResidentStatusEmitter>();
  state->status_emitter->bridge = runtime_event_bridge(app, state->main_window, services.error_line);
  state->status_emitter->state = services.resident_state;
  state->status_emitter->sequencer = state->sequencer;
  // The governor starts before the telemetry thread, so its failure returns with neither thread
  // below started.
  if (services.resident.start_runtime_governor) {
    auto on_tick = publish_resident_tick(state->app, services, state->status_emitter);
    if (auto started = services.resident.start_runtime_governor(app, std::move(on_tick)); !started) return started;
  }
  auto threads = services.threads;
  auto started =
      threads->start(services.platform.threads, "brumel-telemetry", [state, threads, &services] {
        // The end is checked between passes only, so a stop takes effect after the current tick
        // and its sleep. The sleep follows the work, which makes the period one second plus the
        // tick's own time.
        while (!threads->ending()) {
          telemetry_tick(*state, services);
          services.platform.clock.sleep_for(1s);
        }
      });
  if (!started) return fail("启动系统遥测失败: " + platform::os_error_text(started.error()));
  if (services.resident.session_heartbeat) {
    auto heartbeat = threads->start(services.platform.threads, "brumel-session-heartbeat", [threads, &services] {
      services.resident.session_heartbeat([threads] { return threads->ending(); });
    });
    if (!heartbeat) return fail("启动会话心跳失败: " + platform::os_error_text(heartbeat.error()));
  }
  return {};
}

}  // namespace kova::app
