// The resident monitor's own work, as a share of one core at its period, against a
// budget of 0.1 % for both together:
// - one monitor pass with four running games (change test, copy, serialisation for
//   the size check, emit), every 2 s; the governor's tick itself is not counted;
// - one telemetry pass on a machine of 64 CPU Sets (PDH collect and array read,
//   memory, commit, the games' process times), every 1 s.
// Each pass's time over its period is printed in percent after the run; exits 1 when
// the two together are over the budget.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench_figures.h"
#include "bench_machine.h"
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

void BM_MonitorPass(benchmark::State& state) {
  platform::sim::ManualClock clock;
  auto resident = std::make_shared<ResidentState>();
  std::size_t sent = 0;
  ResidentStatusEmitter emitter;
  emitter.bridge = shown_window_bridge(sent);
  emitter.state = resident;
  emitter.sequencer = std::make_shared<RuntimeEventSequencer>();
  MonitorLoopState loop{.resident = resident,
                        .governor = std::make_shared<SharedGovernor>(std::make_unique<PreparedGovernor>()),
                        .clock = &clock,
                        .on_tick = [&emitter](const ResidentStatus&, bool changed) {
                          emit_resident_status(emitter, changed);
                        }};
  for (auto _ : state) runtime_monitor_pass(loop);
  benchmark::DoNotOptimize(sent);
}
BENCHMARK(BM_MonitorPass)->Unit(benchmark::kMicrosecond);

void BM_TelemetryPass(benchmark::State& state) {
  auto machine = bench::BenchMachine::open("resident-telemetry");
  if (!machine) {
    state.SkipWithError("no simulated machine");
    return;
  }
  auto& sim = machine->host().machine();
  sim.mutate(platform::sim::MachineArea::processors, [](platform::sim::MachineState& s) {
    s.cpu_sets.clear();
    for (int i = 0; i < kCpuSets; ++i)
      s.cpu_sets.push_back({.id = 256 + static_cast<std::uint32_t>(i), .group = static_cast<std::uint16_t>(i / 32),
                            .logical_index = static_cast<std::uint8_t>(i % 32),
                            .core_index = static_cast<std::uint8_t>((i % 32) / 2)});
  });
  ResidentState resident;
  ResidentStatus status = new_resident_status();
  for (int i = 0; i < kRunningGames; ++i) {
    platform::sim::SimProcess game{.exe_name = "game" + std::to_string(i) + ".exe",
                                   .image_path = "C:\\Games\\game" + std::to_string(i) + ".exe"};
    game.threads.push_back({.workload = {.load = 80}});
    status.game_process_ids.push_back(sim.start_process(std::move(game)));
  }
  (void)resident.replace_status(std::move(status));
  auto& platform = machine->host().platform();
  TelemetrySampler sampler;
  const TelemetrySources sources = telemetry_sources(platform);
  // The opening pass, then one second to the first sample.
  (void)sample_system_telemetry(sampler, true, platform.clock.monotonic_ns(), resident, sources);
  platform.clock.sleep_for(std::chrono::seconds(1));
  for (auto _ : state) {
    auto outcome = sample_system_telemetry(sampler, true, platform.clock.monotonic_ns(), resident, sources);
    if (!outcome || !*outcome || (*outcome)->logical_cpu_percent.size() != kCpuSets) {
      state.SkipWithError("the pass gave no sample of every CPU Set");
      break;
    }
    benchmark::DoNotOptimize(outcome);
    platform.clock.sleep_for(std::chrono::seconds(1));  // the manual clock only moves
  }
}
BENCHMARK(BM_TelemetryPass)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kova::bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double monitor_s = reporter.seconds("BM_MonitorPass");
  const double telemetry_s = reporter.seconds("BM_TelemetryPass");
  const double monitor_share = 100.0 * monitor_s / std::chrono::duration<double>(kova::games::resident::kMonitorInterval).count();
  const double telemetry_share = 100.0 * telemetry_s / 1.0;
  std::printf("monitor pass every 2 s: %.1f us = %.4f %% of one core\n", monitor_s * 1e6, monitor_share);
  std::printf("telemetry pass every 1 s: %.1f us = %.4f %% of one core\n", telemetry_s * 1e6, telemetry_share);
  const bool measured = monitor_s >= 0 && telemetry_s >= 0;
  return kova::bench::judged_figure("resident monitor, both passes", measured ? monitor_share + telemetry_share : -1,
                                    "%", "one core", 0.1)
             ? 0
             : 1;
}
