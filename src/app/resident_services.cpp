#include "app/resident_services.h"

#include <chrono>

#include "app/desktop_services.h"
#include "app/window_memory.h"
#include "app/window_presentation.h"

namespace kova::app {
namespace {
using namespace std::chrono_literals;

// Whole milliseconds since 1970; 0 for a clock set before it.
std::uint64_t unix_ms_or_zero(platform::Clock& clock) {
  const std::uint64_t filetime = clock.precise_filetime();
  return filetime < platform::kFiletimeUnixEpoch
             ? 0
             : (filetime - platform::kFiletimeUnixEpoch) / 10'000;
}
}  // namespace

bool main_window_presented(platform::shell::AppHandle& app,
                           const std::optional<platform::WindowHandle>& window) {
  if (!window) return true;
  auto presentation = window_presentation_state(app, *window);
  if (!presentation) return true;  // the handle no longer names a window
  return presentation_shown(*presentation);
}

SystemTelemetry telemetry_failure_record(std::string error, std::uint64_t unix_ms) {
  SystemTelemetry record;
  record.sampled_at_unix_ms = unix_ms;
  record.error = std::move(error);
  return record;
}

void emit_system_telemetry(platform::shell::AppHandle& app,
                           const std::optional<platform::WindowHandle>& window,
                           const SystemTelemetry& record) {
  if (window) {
    auto presentation = window_presentation_state(app, *window);
    if (presentation && !presentation_shown(*presentation)) return;
  }
  (void)app.emit(kSystemTelemetryEvent, json::to_compact(record));
}

void telemetry_tick(TelemetryThreadState& state, DesktopServices& services) {
  platform::shell::AppHandle& app = *state.app;
  request_webview_memory_target(app);
  const bool presented = main_window_presented(app, state.main_window);
  const std::uint8_t now_value = presented ? 1 : 0;
  if (state.last_presentation.exchange(now_value) != now_value)
    (void)app.emit(kWindowPresentationEvent, presented ? "true" : "false");
  const ResidentHooks& hooks = services.resident;
  if (presented && hooks.emit_resident_status) hooks.emit_resident_status(app, false);
  if (!hooks.sample_system_telemetry) return;
  auto sample = hooks.sample_system_telemetry(presented, services.platform.clock.monotonic_ns());
  if (!sample) {
    emit_system_telemetry(
        app, state.main_window,
        telemetry_failure_record(sample.error().message, unix_ms_or_zero(services.platform.clock)));
  } else if (*sample) {
    emit_system_telemetry(app, state.main_window, **sample);
  }
}

Result<void> start_resident_services(platform::shell::AppHandle& app, DesktopServices& services) {
  std::optional<platform::WindowHandle> main_window;
  if (auto hwnd = main_window_hwnd(app)) main_window = *hwnd;
  if (services.resident.start_runtime_governor) {
    if (auto started = services.resident.start_runtime_governor(app); !started) return started;
  }
  auto state = std::make_shared<TelemetryThreadState>();
  state->main_window = main_window;
  state->app = app.share();
  auto threads = services.threads;
  auto started =
      threads->start(services.platform.threads, "brumel-telemetry", [state, threads, &services] {
        while (!threads->ending()) {
          telemetry_tick(*state, services);
          services.platform.clock.sleep_for(1s);
        }
      });
  if (!started) return fail("启动系统遥测失败: " + platform::os_error_text(started.error()));
  return {};
}

}  // namespace kova::app
