// A whole CPU calibration of 4 CPU Sets on the simulated machine with the real clock:
// seconds per CPU Set against what the measurement itself takes, 3 × (2 ms + 5 × 80 ms
// + 24 × 1-ms sleeps) = 1.278 s. The budget is that plus 5 %: a 1-ms sleep wakes some
// tens of microseconds late on any machine, and each CPU Set's worker thread starts.
//
//   calibration_bench
//
// Exits 1 when the calibration fails or a CPU Set takes longer than the budget.
#include <chrono>
#include <cstdio>

#include "bench_machine.h"
#include "games/cpu_intelligence/calibration_run.h"
#include "games/games_context.h"
#include "platform/sim/machine/machine_state.h"

int main() {
  using namespace kova;
  auto machine = bench::BenchMachine::open("calibration_bench", /*real_clock=*/true);
  if (!machine) return 1;
  auto& host = machine->host();
  host.machine().mutate(platform::sim::MachineArea::processors, [](platform::sim::MachineState& s) {
    s.cpu_sets.resize(4);
  });
  auto& p = host.platform();
  storage::AtomicWriter writer(p.files, p.directories, p.random);
  games::GamesProcessState state;
  auto context = games::games_context(p, writer, state);

  std::size_t events = 0;
  const auto start = std::chrono::steady_clock::now();
  auto profile = games::run_cpu_calibration(context, [&](const games::CpuCalibrationProgress&) { ++events; });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!profile) {
    std::fprintf(stderr, "calibration failed: %s\n", profile.error().message.c_str());
    return 1;
  }
  constexpr double kMeasured = 3 * (0.002 + 5 * 0.080 + 24 * 0.001);
  constexpr double kBudget = kMeasured * 1.05;
  const double per_set = seconds / static_cast<double>(profile->cores.size());
  const bool within = per_set <= kBudget;
  std::printf("calibration of %zu CPU Sets: %.3f s, %.3f s per CPU Set, %+.1f%% (anchor: the measurement's own "
              "%.3f s; budget %.3f s)%s, %zu events\n",
              profile->cores.size(), seconds, per_set, (per_set / kMeasured - 1) * 100, kMeasured, kBudget,
              within ? "" : "  MISSED", events);
  for (const auto& core : profile->cores) {
    std::printf("  CPU Set %u: %llu iterations, wake p50 %llu us p99 %llu us, quality %.3f\n", core.cpu_set_id,
                static_cast<unsigned long long>(core.iterations), static_cast<unsigned long long>(core.wake_p50_us),
                static_cast<unsigned long long>(core.wake_p99_us), core.quality_score);
  }
  return within ? 0 : 1;
}
