#pragma once
// The runtime probe's request, its answer and the dispatch to the probe of each
// capability. The dispatch checks only the fields a capability needs; each probe
// bounds its own hold time.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"
#include "games/games_context.h"
#include "games/probes/child_priority_probes.h"
#include "games/probes/cpu_child_probes.h"
#include "games/probes/game_cpu_probe.h"
#include "games/probes/game_gpu_probe.h"
#include "games/probes/game_io_priority_probe.h"
#include "games/probes/own_process_probes.h"
#include "games/probes/process_priority_probe.h"
#include "games/probes/thread_hotspot_analysis.h"
#include "json/enumeration.h"
#include "json/record.h"

namespace kova::games::probes {

inline constexpr std::string_view kCapabilityNotBuilt = "该模式尚未在此版本中提供";

enum class RuntimeProbeCapability {
  process_priority_high,
  io_priority_high,
  thread_priority_above_normal,
  gpu_scheduling_high,
  cpu_sets_round_trip,
  hard_affinity_round_trip,
  game_cpu_scheduling,
  game_process_priority_high,
  game_io_priority_high,
  game_gpu_scheduling_high,
  game_thread_analysis,
  game_thread_priority_above_normal,
};

struct RuntimeProbeRequest {
  RuntimeProbeCapability capability = RuntimeProbeCapability::process_priority_high;
  std::optional<std::string> game_id;
  std::optional<std::uint8_t> hold_seconds;
  std::optional<std::string> analysis_id;
  std::optional<std::uint32_t> thread_id;

  static auto json_record() {
    using R = RuntimeProbeRequest;
    using json::field;
    using json::optional_field;
    return json::record<R>("RuntimeProbeRequest", field("capability", &R::capability),
                           optional_field("game_id", &R::game_id), optional_field("hold_seconds", &R::hold_seconds),
                           optional_field("analysis_id", &R::analysis_id), optional_field("thread_id", &R::thread_id));
  }
};

// The reports of the probes built so far; each is written under its kind.
using RuntimeProbeReport = std::variant<ProcessPriorityProbeReport, IoPriorityProbeReport,
                                        GameProcessPriorityProbeReport, GameIoPriorityProbeReport,
                                        GameGpuSchedulingProbeReport, GameCpuSchedulingReport,
                                        CpuSetsProbeReport, HardAffinityProbeReport, ThreadAnalysisReport,
                                        GpuSchedulingProbeReport, ThreadPriorityProbeReport>;
// {"kind": <variant name>, "report": <record>}, in that order.
json::Value encode_probe_report(const RuntimeProbeReport& report);

// The probe operations the dispatch calls. A capability without one answers
// kCapabilityNotBuilt.
struct ProbeEntryPoints {
  // The probes on a child process, a probe thread or the application itself.
  std::function<Result<RuntimeProbeReport>(RuntimeProbeCapability)> own;
  // The probes on the running game, but the hot-thread one.
  std::function<Result<RuntimeProbeReport>(RuntimeProbeCapability, const std::string& game_id,
                                           std::uint8_t hold_seconds)>
      game;
  std::function<Result<RuntimeProbeReport>(const std::string& game_id, const std::string& analysis_id,
                                           std::uint32_t thread_id, std::uint8_t hold_seconds)>
      game_thread;
};

// The entry points of this build.
ProbeEntryPoints built_probe_entry_points(GamesContext& context);

Result<RuntimeProbeReport> runtime_probe(const ProbeEntryPoints& probes, const RuntimeProbeRequest& request);

}  // namespace kova::games::probes

template <>
struct kova::json::Enum<kova::games::probes::RuntimeProbeCapability> {
  using C = kova::games::probes::RuntimeProbeCapability;
  static constexpr std::pair<std::string_view, C> variants[] = {
      {"process_priority_high", C::process_priority_high},
      {"io_priority_high", C::io_priority_high},
      {"thread_priority_above_normal", C::thread_priority_above_normal},
      {"gpu_scheduling_high", C::gpu_scheduling_high},
      {"cpu_sets_round_trip", C::cpu_sets_round_trip},
      {"hard_affinity_round_trip", C::hard_affinity_round_trip},
      {"game_cpu_scheduling", C::game_cpu_scheduling},
      {"game_process_priority_high", C::game_process_priority_high},
      {"game_io_priority_high", C::game_io_priority_high},
      {"game_gpu_scheduling_high", C::game_gpu_scheduling_high},
      {"game_thread_analysis", C::game_thread_analysis},
      {"game_thread_priority_above_normal", C::game_thread_priority_above_normal},
  };
};
