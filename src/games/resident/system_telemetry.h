#pragma once
// The system telemetry the front end shows while the main window is shown: total
// and per-processor CPU load from one wildcard PDH counter, the share the running
// games use, physical memory and commit charge.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "games/resident/resident_state.h"
#include "json/json.h"
#include "platform/platform.h"

namespace kova::games::resident {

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

// The record a failed pass becomes.
SystemTelemetry telemetry_failure_record(std::string error, std::uint64_t unix_ms);

// (processor group, logical processor number).
using ProcessorKey = std::pair<std::uint16_t, std::uint16_t>;

struct ProcessCpuReading {
  std::uint64_t cpu_time = 0;  // kernel + user, 100-ns units
  std::uint64_t at_ns = 0;     // monotonic
};
using ProcessTracker = std::map<std::uint32_t, ProcessCpuReading>;

// Owned by the telemetry thread. Open while the window is shown; closed, with
// everything it learned, when it is not or a call failed.
struct TelemetrySampler {
  std::optional<platform::PdhQuery> pdh_query;
  platform::PdhCounter pdh_counter;
  // The CPU Sets' processors in topology order; empty when it could not be read.
  std::vector<ProcessorKey> processor_order;
  std::map<ProcessorKey, double> last_values;
  ProcessTracker process_tracker;
  // No pass before this monotonic instant samples.
  std::optional<std::uint64_t> next_due_ns;
};

// The system calls the sampler makes.
struct TelemetrySources {
  platform::Pdh& pdh;
  platform::Memory& memory;
  platform::Processes& processes;
  platform::CpuSets& cpu_sets;
  platform::Clock& clock;
};
inline TelemetrySources telemetry_sources(platform::Platform& p) {
  return {p.pdh, p.memory, p.processes, p.cpu_sets, p.clock};
}

inline constexpr const char* kProcessorTimeCounter = "\\Processor Information(*)\\% Processor Time";

// Nothing (no record this pass), a sample, or the failure the pass ended with.
Result<std::optional<SystemTelemetry>> sample_system_telemetry(TelemetrySampler& sampler, bool shown,
                                                               std::uint64_t now_ns, const ResidentState& state,
                                                               const TelemetrySources& platform);

// The games' CPU time since their last reading, as a share of every logical
// processor; nothing when no process had an earlier reading. Every process read
// gets a new reading; an empty list forgets them all.
std::optional<double> measure_game_cpu(ProcessTracker& tracker, const std::vector<std::uint32_t>& pids,
                                       std::size_t logical_processors, platform::Processes& processes,
                                       platform::Clock& clock);

// The CPU split of a sample: without game processes everything is background;
// with them, the measured game share and the rest (never below 0), or nothing
// while no game process has an earlier reading.
struct CpuSplit {
  std::optional<double> background;
  std::optional<double> game;
};
CpuSplit split_cpu(double system_percent, bool game_processes_known, std::optional<double> game_percent);

// A processor instance name, "group,number" or "number" (group 0); nothing for
// "_Total", the per-group totals and anything else.
std::optional<ProcessorKey> parse_processor_instance(std::string_view name);

}  // namespace kova::games::resident
