// The resident monitor's own work, as a share of one core at its period, against a
// budget of 0.1 % for both together:
// - one monitor pass with four running games (change test, copy, serialisation for
//   the size check, emit), every 2 s; the governor's tick itself is not counted;
// - one telemetry pass on a machine of 64 CPU Sets (PDH collect and array read,
//   memory, commit, the games' process times), every 1 s.
// Each pass is timed in batches in turn with a plain loop over the same data: for the
// monitor pass the status copied, compared with the last one and written out as text;
// for the telemetry pass 64 CPU Sets' busy shares computed from two readings of their
// counters and the four games' times found by id. Judged: the two together as a share
// of one core, and each against its plain loop. Exits 1 when a figure is over its
// budget, 2 when a pass could not run.
#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_figures.h"
#include "bench_machine.h"
#include "bench_timing.h"
#include "games/resident/monitor_loop.h"
#include "games/resident/status_events.h"
#include "games/resident/system_telemetry.h"

namespace {

using namespace kova;
using namespace kova::games::resident;

constexpr int kRunningGames = 4;
constexpr int kCpuSets = 64;

// A governor whose tick answers a prepared status; one knob's phase alternates, so
// every pass is a change that goes out.
class PreparedGovernor final : public RuntimeGovernor {
 public:
  PreparedGovernor() {
    status_.monitoring = true;
    for (int i = 0; i < kRunningGames; ++i) {
      RuntimeSessionStatus game;
      game.id = "0b4e7a52-3c1d-4a8e-9f21-00000000000" + std::to_string(i);
      game.name = "Game " + std::to_string(i);
      game.process_name = "game" + std::to_string(i);
      game.pid = 4000 + static_cast<std::uint32_t>(i);
      game.core_isolation_preferred_cpu_set_ids = {256, 257, 258, 259, 260, 261};
      game.confirmed_plan_cpu_set_ids = {262, 263, 264, 265, 266, 267, 268, 269};
      status_.running_games.push_back(game);
      status_.game_process_ids.push_back(game.pid);
    }
  }
  ResidentStatus tick(const GovernorGuard&, bool) override {
    flip_ = !flip_;
    status_.running_games[0].cpu_schedule_phase = flip_ ? "applied" : "already_target";
    return status_;
  }
  json::Value maintain_policy_thread_affinity(const std::vector<RuntimeSessionStatus>&, bool) override {
    return json::Value::object({{"cpu_set_ids", json::Value::array({270u, 271u})},
                                {"logical_cpu_indices", json::Value::array({14u, 15u})},
                                {"error", nullptr}});
  }
  Result<void> restore_game_process_priority(const GovernorGuard&) override { return {}; }
  Result<void> restore_game_cpu_schedule(const GovernorGuard&) override { return {}; }
  Result<void> restore_game_io_priority(const GovernorGuard&) override { return {}; }
  Result<void> restore_hot_thread_priority(const GovernorGuard&) override { return {}; }
  Result<void> restore_game_memory_priority(const GovernorGuard&) override { return {}; }
  std::vector<GpuTrackedProcess> gpu_tracked_processes(const GovernorGuard&) override { return {}; }
  Result<void> release_gpu_priority_instance(const GovernorGuard&, const RuntimeWriteGuard&,
                                             const GpuTrackedProcess&) override {
    return {};
  }
  Result<void> restore_gpu_priority_journal(const RuntimeWriteGuard&) override { return {}; }
  void clear_gpu_priority_error(const GovernorGuard&) override {}

 private:
  ResidentStatus status_ = new_resident_status();
  bool flip_ = false;
};

RuntimeEventBridge shown_window_bridge(std::size_t& sent) {
  RuntimeEventBridge bridge;
  bridge.main_window_shown = []() -> std::optional<Result<bool>> { return Result<bool>(true); };
  bridge.emit = [&sent](std::string_view, std::string payload) -> Result<void> {
    sent += payload.size();
    return {};
  };
  bridge.error_line = [](std::string_view) {};
  return bridge;
}

// Batches of about 20 ms, ours and the plain loop in turn.
constexpr int kRounds = 15;

template <class Ours, class Plain>
bench::Interleaved in_batches(Ours&& ours, Plain&& plain) {
  const int calls = bench::calls_in(0.02, bench::cpu_ms_per_call(20, ours) / 1e3);
  return bench::cpu_batches_in_turn(kRounds, calls, ours, plain);
}

// The least a monitor pass does with a status: copies it, compares it with the last
// one and writes its games out.
struct PlainStatusPass {
  ResidentStatus source;
  ResidentStatus last;
  std::size_t sent = 0;
  bool flip = false;
  void operator()() {
    ResidentStatus copy = source;
    flip = !flip;
    copy.running_games[0].cpu_schedule_phase = flip ? "applied" : "already_target";
    const bool changed = copy.running_games.size() != last.running_games.size() ||
                         copy.running_games[0].cpu_schedule_phase != last.running_games[0].cpu_schedule_phase;
    std::string text;
    for (const auto& game : copy.running_games) {
      text += "{\"id\":\"" + game.id + "\",\"name\":\"" + game.name + "\",\"process_name\":\"" + game.process_name +
              "\",\"pid\":" + std::to_string(game.pid) + ",\"cpu_schedule_phase\":\"" + game.cpu_schedule_phase +
              "\",\"process_priority_phase\":\"" + game.process_priority_phase + "\",\"cpu_set_ids\":[";
      for (auto id : game.core_isolation_preferred_cpu_set_ids) text += std::to_string(id) + ",";
      for (auto id : game.confirmed_plan_cpu_set_ids) text += std::to_string(id) + ",";
      text += "]}";
    }
    if (changed) sent += text.size();
    last = std::move(copy);
  }
};

// The least a telemetry pass does with its readings: each CPU Set's busy share from
// two readings of its counters, and the games' times found by id.
struct PlainTelemetryPass {
  std::vector<std::uint64_t> idle_before, idle_after, total_before, total_after;
  std::unordered_map<std::uint32_t, std::uint64_t> game_times;
  std::vector<std::uint32_t> games;
  double sum = 0;
  PlainTelemetryPass() {
    for (int i = 0; i < kCpuSets; ++i) {
      idle_before.push_back(1000u * i);
      idle_after.push_back(1000u * i + 300 + i);
      total_before.push_back(2000u * i);
      total_after.push_back(2000u * i + 1000);
    }
    for (std::uint32_t g = 0; g < kRunningGames; ++g) games.push_back(4000 + g), game_times[4000 + g] = 10 * g;
  }
  void operator()() {
    std::vector<double> percent(kCpuSets);
    for (int i = 0; i < kCpuSets; ++i)
      percent[i] = 100.0 * (1.0 - static_cast<double>(idle_after[i] - idle_before[i]) /
                                      static_cast<double>(total_after[i] - total_before[i]));
    for (auto pid : games) sum += static_cast<double>(game_times.find(pid)->second);
    sum += percent[kCpuSets - 1];
  }
};

}  // namespace

int main() {
  using namespace kova::bench;
  Verdicts verdicts;

  platform::sim::ManualClock clock;
  auto resident = std::make_shared<ResidentState>();
  std::size_t sent = 0;
  ResidentStatusEmitter emitter;
  emitter.bridge = shown_window_bridge(sent);
  emitter.state = resident;
  emitter.sequencer = std::make_shared<RuntimeEventSequencer>();
  auto prepared = std::make_unique<PreparedGovernor>();
  PlainStatusPass plain_status{prepared->tick(GovernorGuard{}, false), {}};
  MonitorLoopState loop{.resident = resident,
                        .governor = std::make_shared<SharedGovernor>(std::move(prepared)),
                        .clock = &clock,
                        .on_tick = [&emitter](const ResidentStatus&, bool changed) {
                          emit_resident_status(emitter, changed);
                        }};
  const Interleaved monitor = in_batches([&] { runtime_monitor_pass(loop); }, plain_status);
  if (sent == 0 || plain_status.sent == 0) return verdicts.stop("resident monitor pass", "no status went out");

  auto machine = BenchMachine::open("resident-telemetry");
  if (!machine) return verdicts.stop("telemetry pass", "the simulated machine did not open");
  auto& sim = machine->host().machine();
  sim.mutate(platform::sim::MachineArea::processors, [](platform::sim::MachineState& s) {
    s.cpu_sets.clear();
    for (int i = 0; i < kCpuSets; ++i)
      s.cpu_sets.push_back({.id = 256 + static_cast<std::uint32_t>(i), .group = static_cast<std::uint16_t>(i / 32),
                            .logical_index = static_cast<std::uint8_t>(i % 32),
                            .core_index = static_cast<std::uint8_t>((i % 32) / 2)});
  });
  ResidentState telemetry_resident;
  ResidentStatus status = new_resident_status();
  for (int i = 0; i < kRunningGames; ++i) {
    platform::sim::SimProcess game{.exe_name = "game" + std::to_string(i) + ".exe",
                                   .image_path = "C:\\Games\\game" + std::to_string(i) + ".exe"};
    game.threads.push_back({.workload = {.load = 80}});
    status.game_process_ids.push_back(sim.start_process(std::move(game)));
  }
  (void)telemetry_resident.replace_status(std::move(status));
  auto& platform = machine->host().platform();
  TelemetrySampler sampler;
  const TelemetrySources sources = telemetry_sources(platform);
  // The opening pass, then one second to the first sample.
  (void)sample_system_telemetry(sampler, true, platform.clock.monotonic_ns(), telemetry_resident, sources);
  platform.clock.sleep_for(std::chrono::seconds(1));
  bool sampled = true;
  PlainTelemetryPass plain_telemetry;
  const Interleaved telemetry = in_batches(
      [&] {
        auto outcome =
            sample_system_telemetry(sampler, true, platform.clock.monotonic_ns(), telemetry_resident, sources);
        sampled = sampled && outcome && *outcome && (*outcome)->logical_cpu_percent.size() == kCpuSets;
        platform.clock.sleep_for(std::chrono::seconds(1));  // the manual clock only moves
      },
      plain_telemetry);
  if (!sampled) return verdicts.stop("telemetry pass", "the pass gave no sample of every CPU Set");

  const double monitor_share =
      100.0 * monitor.ours / std::chrono::duration<double>(kova::games::resident::kMonitorInterval).count();
  const double telemetry_share = 100.0 * telemetry.ours / 1.0;
  std::printf("monitor pass every 2 s: %.1f us = %.4f %% of one core\n", monitor.ours * 1e6, monitor_share);
  std::printf("telemetry pass every 1 s: %.1f us = %.4f %% of one core\n", telemetry.ours * 1e6, telemetry_share);
  verdicts.at_most("resident monitor, both passes", monitor_share + telemetry_share, "%", "one core", 0.1);
  verdicts.ratio_at_most("monitor pass with four running games", monitor.ours, monitor.anchor,
                         "the status copied, compared and written out in a plain loop, " +
                             figure_text(monitor.anchor * 1e6, "us") + "; ours " + figure_text(monitor.ours * 1e6, "us"),
                         10);
  verdicts.ratio_at_most("telemetry pass on 64 CPU Sets", telemetry.ours, telemetry.anchor,
                         "64 busy shares and four games' times in a plain loop, " +
                             figure_text(telemetry.anchor * 1e6, "us") + "; ours " +
                             figure_text(telemetry.ours * 1e6, "us"),
                         180);
  return verdicts.exit_code();
}
