#pragma once
// The background work that runs for the whole desktop process: the runtime governor
// with the automatic memory cleanup, and the telemetry thread, which once a second
// keeps the web view's memory target in line with the main window, tells the page
// whether that window is presented, lets a deferred resident status out and, while
// the window is presented, samples the system telemetry.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "games/resident/monitor_loop.h"
#include "games/resident/status_events.h"
#include "games/resident/system_telemetry.h"
#include "platform/shell.h"
#include "platform/threads.h"

namespace kova::app {

struct DesktopServices;

inline constexpr const char* kWindowPresentationEvent = "window-presentation";
using games::resident::kSystemTelemetryEvent;

using games::resident::SystemTelemetry;
using games::resident::telemetry_failure_record;

using ResidentTickCallback = std::function<void(const games::resident::ResidentStatus&, bool changed)>;

// What the resident services' owners provide. An empty slot is a service whose
// owner is not built yet.
struct ResidentHooks {
  // Builds the governor, starts "brumel-governor" (games::resident::start_runtime_monitor
  // with `on_tick` as the status callback), then "brumel-memory-auto". Without a
  // governor no monitor runs.
  std::function<Result<void>(platform::shell::AppHandle&, ResidentTickCallback on_tick)> start_runtime_governor;
  // In place of the PDH sampler: nothing, a record, or a failure.
  std::function<Result<std::optional<SystemTelemetry>>(bool presented, std::uint64_t now_ns)>
      sample_system_telemetry;
  // In place of the status emitter: sends a pending resident status when one waits.
  std::function<void(platform::shell::AppHandle&, bool force)> emit_resident_status;
  // The session heartbeat's loop, run on "brumel-session-heartbeat" until `ending`
  // answers true or the application exits.
  std::function<void(const std::function<bool()>& ending)> session_heartbeat;
};

struct TelemetryThreadState {
  std::optional<platform::WindowHandle> main_window;
  std::shared_ptr<platform::shell::AppHandle> app;
  // 0 not presented, 1 presented, 2 not yet known.
  std::atomic<std::uint8_t> last_presentation{2};
  // Shared by "resident-status" and "system-telemetry".
  std::shared_ptr<games::resident::RuntimeEventSequencer> sequencer =
      std::make_shared<games::resident::RuntimeEventSequencer>();
  // The resident status's publisher; set by start_resident_services.
  std::shared_ptr<games::resident::ResidentStatusEmitter> status_emitter;
  games::resident::TelemetrySampler sampler;
};

// A window that is missing or gone counts as presented.
bool main_window_presented(platform::shell::AppHandle& app,
                           const std::optional<platform::WindowHandle>& window);
// How the runtime status events reach the page: the main window's presentation,
// the shell's emit, the standard error stream of the desktop process.
games::resident::RuntimeEventBridge runtime_event_bridge(platform::shell::AppHandle& app,
                                                         std::optional<platform::WindowHandle> window,
                                                         std::function<void(std::string_view)> error_line);
// One tick of "brumel-telemetry".
void telemetry_tick(TelemetryThreadState& state, DesktopServices& services);
Result<void> start_resident_services(platform::shell::AppHandle& app, DesktopServices& services);

}  // namespace kova::app
