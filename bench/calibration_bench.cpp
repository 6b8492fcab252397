// A whole CPU calibration of 4 CPU Sets on the simulated machine with the real clock:
// seconds per CPU Set against a plain loop of what the measurement itself takes, run
// right after it on a thread of its own: per CPU Set three rounds of a 2-ms spin, five
// 80-ms spins and 24 one-millisecond sleeps. A 1-ms sleep wakes some tens of
// microseconds late on any machine, in both; what is left is the calibration's own
// work (its worker threads, the counter reads, the profile).
//
//   calibration_bench
//
// Exits 1 when the calibration is over its budget, 2 when it fails.
#include <chrono>
#include <cstdio>
#include <thread>

#include "bench_figures.h"
#include "bench_machine.h"
#include "games/cpu_intelligence/calibration_run.h"
#include "games/games_context.h"
#include "platform/sim/machine/machine_state.h"

namespace {

using Steady = std::chrono::steady_clock;
volatile unsigned long long sink = 0;

void spin_for(std::chrono::microseconds span) {
  unsigned long long state = 1;
  for (const auto deadline = Steady::now() + span; Steady::now() < deadline;) sink = state = state * 6364136223846793005ULL + 1;
}

// Seconds of the plain measurement of `sets` CPU Sets, one after another on a new thread.
double plain_measurement_s(std::size_t sets) {
  const auto start = Steady::now();
  std::thread([sets] {
    for (std::size_t set = 0; set < sets; ++set)
      for (int round = 0; round < 3; ++round) {
        spin_for(std::chrono::milliseconds(2));
        for (int window = 0; window < 5; ++window) spin_for(std::chrono::milliseconds(80));
        for (int wake = 0; wake < 24; ++wake) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
  }).join();
  return std::chrono::duration<double>(Steady::now() - start).count();
}

}  // namespace

int main() {
  using namespace kova;
  bench::Verdicts verdicts;
  auto machine = bench::BenchMachine::open("calibration_bench", /*real_clock=*/true);
  if (!machine) return verdicts.stop("CPU calibration", "the simulated machine did not open");
  auto& host = machine->host();
  host.machine().mutate(platform::sim::MachineArea::processors, [](platform::sim::MachineState& s) {
    s.cpu_sets.resize(4);
  });
  auto& p = host.platform();
  storage::AtomicWriter writer(p.files, p.directories, p.random);
  games::GamesProcessState state;
  auto context = games::games_context(p, writer, state);

  std::size_t events = 0;
  const auto start = Steady::now();
  auto profile = games::run_cpu_calibration(context, [&](const games::CpuCalibrationProgress&) { ++events; });
  const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
  if (!profile || profile->cores.empty()) {
    return verdicts.stop("CPU calibration", profile ? "no CPU Set was measured" : profile.error().message);
  }
  const std::size_t sets = profile->cores.size();
  const double plain_s = plain_measurement_s(sets);
  std::printf("calibration of %zu CPU Sets: %.3f s, %zu events\n", sets, seconds, events);
  for (const auto& core : profile->cores) {
    std::printf("  CPU Set %u: %llu iterations, wake p50 %llu us p99 %llu us, quality %.3f\n", core.cpu_set_id,
                static_cast<unsigned long long>(core.iterations), static_cast<unsigned long long>(core.wake_p50_us),
                static_cast<unsigned long long>(core.wake_p99_us), core.quality_score);
  }
  verdicts.ratio_at_most("CPU calibration, seconds per CPU Set", seconds / static_cast<double>(sets),
                         plain_s / static_cast<double>(sets),
                         "the same spins and 1-ms sleeps in a plain loop, " +
                             bench::figure_text(plain_s / static_cast<double>(sets), "s") + " per CPU Set; ours " +
                             bench::figure_text(seconds / static_cast<double>(sets), "s"),
                         1.05);
  return verdicts.exit_code();
}
