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
#include "json/json.h"
#include "platform/shell.h"
#include "platform/threads.h"

namespace kova::app {

struct DesktopServices;

inline constexpr const char* kWindowPresentationEvent = "window-presentation";
inline constexpr const char* kSystemTelemetryEvent = "system-telemetry";

struct SystemTelemetry {
  bool available = false;
  std::uint64_t sampled_at_unix_ms = 0;
  double system_cpu_percent = 0;
  std::optional<double> background_cpu_percent;
  std::optional<double> game_cpu_percent;
  std::vector<double> logical_cpu_percent;
  std::uint64_t memory_used_bytes = 0;
  std::uint64_t memory_total_bytes = 0;
  std::uint64_t memory_available_bytes = 0;
  std::uint64_t commit_used_bytes = 0;
  std::uint64_t commit_limit_bytes = 0;
  double memory_percent = 0;
  bool game_active = false;
  std::optional<std::string> error;

  static auto json_record() {
    return json::record<SystemTelemetry>(
        "SystemTelemetry", json::field("available", &SystemTelemetry::available),
        json::field("sampled_at_unix_ms", &SystemTelemetry::sampled_at_unix_ms),
        json::field("system_cpu_percent", &SystemTelemetry::system_cpu_percent),
        json::optional_field("background_cpu_percent", &SystemTelemetry::background_cpu_percent),
        json::optional_field("game_cpu_percent", &SystemTelemetry::game_cpu_percent),
        json::field("logical_cpu_percent", &SystemTelemetry::logical_cpu_percent),
        json::field("memory_used_bytes", &SystemTelemetry::memory_used_bytes),
        json::field("memory_total_bytes", &SystemTelemetry::memory_total_bytes),
        json::field("memory_available_bytes", &SystemTelemetry::memory_available_bytes),
        json::field("commit_used_bytes", &SystemTelemetry::commit_used_bytes),
        json::field("commit_limit_bytes", &SystemTelemetry::commit_limit_bytes),
        json::field("memory_percent", &SystemTelemetry::memory_percent),
        json::field("game_active", &SystemTelemetry::game_active),
        json::optional_field("error", &SystemTelemetry::error));
  }
};

// What the resident services' owners provide. An empty slot is a service whose
// owner is not built yet.
struct ResidentHooks {
  // Starts "brumel-governor", then "brumel-memory-auto".
  std::function<Result<void>(platform::shell::AppHandle&)> start_runtime_governor;
  // Nothing, a record, or a failure; answers nothing while not presented.
  std::function<Result<std::optional<SystemTelemetry>>(bool presented, std::uint64_t now_ns)>
      sample_system_telemetry;
  // Sends a pending resident status when one waits.
  std::function<void(platform::shell::AppHandle&, bool force)> emit_resident_status;
};

struct TelemetryThreadState {
  std::optional<platform::WindowHandle> main_window;
  std::shared_ptr<platform::shell::AppHandle> app;
  // 0 not presented, 1 presented, 2 not yet known.
  std::atomic<std::uint8_t> last_presentation{2};
};

// A window that is missing or gone counts as presented.
bool main_window_presented(platform::shell::AppHandle& app,
                           const std::optional<platform::WindowHandle>& window);
// The record a failed sample becomes.
SystemTelemetry telemetry_failure_record(std::string error, std::uint64_t unix_ms);
// Publishes the record unless the main window is minimised or hidden.
void emit_system_telemetry(platform::shell::AppHandle& app,
                           const std::optional<platform::WindowHandle>& window,
                           const SystemTelemetry& record);
// One tick of "brumel-telemetry".
void telemetry_tick(TelemetryThreadState& state, DesktopServices& services);
Result<void> start_resident_services(platform::shell::AppHandle& app, DesktopServices& services);

}  // namespace kova::app
