#pragma once
// The live picture of the game runtime that the governor's tick produces: one
// session status per running library game, and the governor's own members as the
// JSON values it writes. The front end receives it as "resident-status".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace kova::games::resident {

// One running instance of a library game and what each runtime knob shows.
struct RuntimeSessionStatus {
  std::string id;
  std::string name;
  std::string process_name;
  std::uint32_t pid = 0;
  std::uint64_t started_unix_ms = 0;
  std::uint64_t creation_time = 0;
  std::optional<std::string> session_id;
  std::optional<std::uint64_t> policy_revision;
  std::optional<bool> policy_enabled;
  std::optional<std::string> policy_error;
  std::string process_priority_phase = "pending";
  std::optional<std::string> process_priority_target, process_priority_current, process_priority_error;
  std::string cpu_schedule_phase = "pending";
  std::optional<std::string> cpu_schedule_target, cpu_schedule_current, cpu_schedule_error;
  bool core_isolation_global_enabled = false;
  std::string core_isolation_mode = "off";
  std::string core_isolation_phase = "disabled";
  std::vector<std::uint32_t> core_isolation_preferred_cpu_set_ids;
  std::optional<std::string> core_isolation_error;
  std::string gpu_priority_phase = "pending";
  std::optional<std::string> gpu_priority_target, gpu_priority_current, gpu_priority_error;
  std::string thread_priority_phase = "pending";
  std::optional<std::string> thread_priority_target, thread_priority_current, thread_priority_error;
  std::optional<std::uint32_t> thread_priority_tid;
  std::optional<std::uint8_t> thread_stable_parallelism_estimate;
  std::optional<std::uint32_t> thread_observed_threads;
  std::string io_priority_phase = "pending";
  std::optional<std::string> io_priority_target, io_priority_current, io_priority_error;
  std::string game_memory_priority_phase = "disabled";
  std::optional<std::string> game_memory_priority_target, game_memory_priority_current,
      game_memory_priority_error;
  // Not written: the CPU Sets of the game's plan once the CPU schedule holds; the
  // policy-thread keeper stays off them.
  std::vector<std::uint32_t> confirmed_plan_cpu_set_ids;

  bool operator==(const RuntimeSessionStatus&) const = default;

  static auto json_record() {
    using namespace json;
    using S = RuntimeSessionStatus;
    return record<S>(
        "RuntimeSessionStatus", field("id", &S::id), field("name", &S::name),
        field("process_name", &S::process_name), field("pid", &S::pid),
        field("started_unix_ms", &S::started_unix_ms), field("creation_time", &S::creation_time),
        optional_field("session_id", &S::session_id), optional_field("policy_revision", &S::policy_revision),
        optional_field("policy_enabled", &S::policy_enabled), optional_field("policy_error", &S::policy_error),
        field("process_priority_phase", &S::process_priority_phase),
        optional_field("process_priority_target", &S::process_priority_target),
        optional_field("process_priority_current", &S::process_priority_current),
        optional_field("process_priority_error", &S::process_priority_error),
        field("cpu_schedule_phase", &S::cpu_schedule_phase),
        optional_field("cpu_schedule_target", &S::cpu_schedule_target),
        optional_field("cpu_schedule_current", &S::cpu_schedule_current),
        optional_field("cpu_schedule_error", &S::cpu_schedule_error),
        field("core_isolation_global_enabled", &S::core_isolation_global_enabled),
        field("core_isolation_mode", &S::core_isolation_mode),
        field("core_isolation_phase", &S::core_isolation_phase),
        field("core_isolation_preferred_cpu_set_ids", &S::core_isolation_preferred_cpu_set_ids),
        optional_field("core_isolation_error", &S::core_isolation_error),
        field("gpu_priority_phase", &S::gpu_priority_phase),
        optional_field("gpu_priority_target", &S::gpu_priority_target),
        optional_field("gpu_priority_current", &S::gpu_priority_current),
        optional_field("gpu_priority_error", &S::gpu_priority_error),
        field("thread_priority_phase", &S::thread_priority_phase),
        optional_field("thread_priority_target", &S::thread_priority_target),
        optional_field("thread_priority_current", &S::thread_priority_current),
        optional_field("thread_priority_error", &S::thread_priority_error),
        optional_field("thread_priority_tid", &S::thread_priority_tid),
        optional_field("thread_stable_parallelism_estimate", &S::thread_stable_parallelism_estimate),
        optional_field("thread_observed_threads", &S::thread_observed_threads),
        field("io_priority_phase", &S::io_priority_phase),
        optional_field("io_priority_target", &S::io_priority_target),
        optional_field("io_priority_current", &S::io_priority_current),
        optional_field("io_priority_error", &S::io_priority_error),
        field("game_memory_priority_phase", &S::game_memory_priority_phase),
        optional_field("game_memory_priority_target", &S::game_memory_priority_target),
        optional_field("game_memory_priority_current", &S::game_memory_priority_current),
        optional_field("game_memory_priority_error", &S::game_memory_priority_error));
  }
};

inline constexpr std::uint64_t kScanIntervalMs = 2000;

struct ResidentStatus {
  bool monitoring = false;
  // One entry per running library game, sorted by name.
  std::vector<RuntimeSessionStatus> running_games;
  std::uint64_t last_scan_unix_ms = 0;
  std::uint64_t scan_interval_ms = kScanIntervalMs;
  std::uint64_t last_tick_duration_ms = 0;
  // The governor's members, copied and compared whole, never read here.
  json::Value background;
  json::Value governor_shadow;
  std::optional<std::string> library_error;
  std::optional<std::string> session_error;
  // The process snapshot of the tick failed: the tick changed nothing and the rest of
  // the status is the last complete tick's.
  std::optional<std::string> scan_error;
  // Instances of games that ended and could not be released this tick (their journals
  // stay and the release is tried again at the next tick), kind by kind, "; " between.
  std::optional<std::string> release_error;
  json::Value process_lasso;
  json::Value worker_cpu;
  // Not written: the pids of every running process of a library game, sorted; the
  // telemetry separates game CPU from background CPU with them.
  std::vector<std::uint32_t> game_process_ids;

  static auto json_record() {
    using namespace json;
    using S = ResidentStatus;
    return record<S>("ResidentStatus", field("monitoring", &S::monitoring),
                     field("running_games", &S::running_games),
                     field("last_scan_unix_ms", &S::last_scan_unix_ms),
                     field("scan_interval_ms", &S::scan_interval_ms),
                     field("last_tick_duration_ms", &S::last_tick_duration_ms),
                     field("background", &S::background), field("governor_shadow", &S::governor_shadow),
                     optional_field("library_error", &S::library_error),
                     optional_field("session_error", &S::session_error),
                     optional_field("scan_error", &S::scan_error),
                     optional_field("release_error", &S::release_error),
                     field("process_lasso", &S::process_lasso), field("worker_cpu", &S::worker_cpu));
  }
};

// Before the governor's first tick: not monitoring, nothing running, every
// governor member at its initial value.
ResidentStatus new_resident_status();
// A full copy; readers take one and let the lock go.
inline ResidentStatus clone_resident_status(const ResidentStatus& status) { return status; }
// Whether `next` shows the user anything new: the scan time, the interval, the
// tick's duration and the pid list do not count.
bool resident_status_changed(const ResidentStatus& previous, const ResidentStatus& next);

}  // namespace kova::games::resident
