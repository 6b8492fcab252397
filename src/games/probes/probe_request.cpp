/*
 * Routes a probe request to the function that runs it and prepares the resulting report for JSON.
 * runtime_probe checks the optional fields and picks one of three callbacks, which
 * built_probe_entry_points fills with lambdas over one context. The own and game callbacks turn
 * each probe's report type into the shared variant, and encode_probe_report later derives the kind
 * from the type held there. The lambdas keep a reference to the context, so it must outlive the
 * entry points.
 */
#include "games/probes/probe_request.h"

#include "games/probes/game_thread_probe.h"

namespace kova::games::probes {

namespace {

using C = RuntimeProbeCapability;

constexpr std::uint8_t kDefaultHoldSeconds = 5;
constexpr std::uint8_t kThreadAnalysisHoldSeconds = 10;

// The overload is chosen by the report's type at compile time, so a type added to the variant
// needs its own here for encode_probe_report to build. The strings are part of the written JSON,
// and changing one changes what its readers get.
std::string_view report_kind(const ProcessPriorityProbeReport&) { return "process_priority"; }
std::string_view report_kind(const IoPriorityProbeReport&) { return "io_priority"; }
std::string_view report_kind(const GameProcessPriorityProbeReport&) { return "game_process_priority"; }
std::string_view report_kind(const GameIoPriorityProbeReport&) { return "game_io_priority"; }
std::string_view report_kind(const GameGpuSchedulingProbeReport&) { return "game_gpu_scheduling"; }
std::string_view report_kind(const GameCpuSchedulingReport&) { return "game_cpu_scheduling"; }
std::string_view report_kind(const CpuSetsProbeReport&) { return "cpu_sets"; }
std::string_view report_kind(const HardAffinityProbeReport&) { return "hard_affinity"; }
std::string_view report_kind(const ThreadAnalysisReport&) { return "game_thread_analysis"; }
std::string_view report_kind(const GpuSchedulingProbeReport&) { return "gpu_scheduling"; }
std::string_view report_kind(const ThreadPriorityProbeReport&) { return "thread_priority"; }

// Moves a report into the variant and passes an error on unchanged, which lets each case below
// stay a single call.
template <class Report>
Result<RuntimeProbeReport> as_report(Result<Report> report) {
  if (!report) return std::unexpected(report.error());
  return RuntimeProbeReport(std::move(*report));
}

}  // namespace

// The generic lambda is instantiated for each type in the variant: a CpuSetsProbeReport is written
// with the kind "cpu_sets" and its own record under "report".
json::Value encode_probe_report(const RuntimeProbeReport& report) {
  return std::visit(
      [](const auto& record) {
        return json::Value::object({{"kind", json::Value(report_kind(record))}, {"report", json::encode(record)}});
      },
      report);
}

ProbeEntryPoints built_probe_entry_points(GamesContext& context) {
  ProbeEntryPoints probes;
  probes.own = [&context](C capability) -> Result<RuntimeProbeReport> {
    switch (capability) {
      case C::process_priority_high:
        return as_report(probe_process_priority_high(context.platform));
      case C::io_priority_high:
        return as_report(probe_io_priority_high(context.platform, context.state.privileges));
      case C::cpu_sets_round_trip:
        return as_report(probe_cpu_sets_round_trip(context.platform, context.read_topology()));
      case C::hard_affinity_round_trip:
        return as_report(probe_hard_affinity_round_trip(context.platform));
      case C::gpu_scheduling_high:
        return as_report(probe_gpu_scheduling_high(context.platform));
      case C::thread_priority_above_normal:
        return as_report(probe_thread_priority_above_normal(context.platform));
      // runtime_probe sends only the six capabilities handled above. Because of this default, a
      // new capability without a case shows up as this message at run time, not as a compiler
      // warning about a missing case.
      default:
        return fail(std::string(kCapabilityNotBuilt));
    }
  };
  probes.game = [&context](C capability, const std::string& game_id,
                           std::uint8_t hold_seconds) -> Result<RuntimeProbeReport> {
    switch (capability) {
      case C::game_cpu_scheduling:
        return as_report(probe_game_cpu_scheduling(context, game_id, hold_seconds));
      case C::game_process_priority_high:
        return as_report(probe_game_process_priority_high(context, game_id, hold_seconds));
      case C::game_io_priority_high:
        return as_report(probe_game_io_priority_high(context, game_id, hold_seconds));
      case C::game_gpu_scheduling_high:
        return as_report(probe_game_gpu_high(context, game_id, hold_seconds));
      case C::game_thread_analysis:
        return as_report(analyze_game_threads(context, game_id, hold_seconds, false));
      default:
        return fail(std::string(kCapabilityNotBuilt));
    }
  };
  // Both paths end in a failure: the probe's own error if it has one, otherwise the fixed policy
  // text. No report comes out of this callback.
  probes.game_thread = [&context](const std::string& game_id, const std::string& analysis_id, std::uint32_t tid,
                                  std::uint8_t hold_seconds) -> Result<RuntimeProbeReport> {
    auto refused = probe_game_thread_above_normal(context, game_id, analysis_id, tid, hold_seconds);
    if (!refused) return std::unexpected(refused.error());
    return fail("当前策略未允许用户确认后的线程验证");
  };
  return probes;
}

Result<RuntimeProbeReport> runtime_probe(const ProbeEntryPoints& probes, const RuntimeProbeRequest& request) {
  const C capability = request.capability;
  // Relies on the order of the enum: the values declared before game_cpu_scheduling need no game,
  // and their other request fields are ignored. A new capability must be declared on the right
  // side of that value or it reaches the wrong callback.
  if (capability < C::game_cpu_scheduling) return probes.own(capability);
  // Without hold_seconds a thread analysis gets 10 and the other game probes 5. A given value is
  // passed on as it is, zero included.
  const std::uint8_t hold = request.hold_seconds.value_or(
      capability == C::game_thread_analysis ? kThreadAnalysisHoldSeconds : kDefaultHoldSeconds);
  if (capability == C::game_thread_priority_above_normal) {
    // The first missing field decides the message, so a request lacking both analysis_id and
    // thread_id hears about analysis_id. The checks must precede the call, since dereferencing an
    // empty optional is undefined. An empty string counts as present.
    if (!request.game_id) return fail("真实线程验证缺少 game_id");
    if (!request.analysis_id) return fail("真实线程验证缺少 analysis_id");
    if (!request.thread_id) return fail("真实线程验证缺少 thread_id");
    return probes.game_thread(*request.game_id, *request.analysis_id, *request.thread_id, hold);
  }
  if (!request.game_id) {
    return fail(capability == C::game_thread_analysis ? "真实游戏线程分析缺少 game_id" : "真实游戏验证缺少 game_id");
  }
  // A game_io_priority_high request with a game_id and no hold_seconds arrives here with a hold of
  // 5.
  return probes.game(capability, *request.game_id, hold);
}

}  // namespace kova::games::probes
