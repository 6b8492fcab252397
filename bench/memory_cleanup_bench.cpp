// One automatic memory cleanup run on a machine of 300 processes, 250 of them
// targets (the rest under the Windows folder): selection, measurement, ordering,
// trimming in up to three rounds and a priority journal per target. It prints the
// run's CPU time against its 150-ms budget and the simulated time against the pauses
// the run fixes (25 ms after each measured round and before each last measurement,
// plus the two 100-ms counter windows). Exits 1 when the last run's CPU time is over
// the budget.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_machine.h"
#include "games/games_context.h"
#include "games/memory/memory_cleanup_run.h"
#include "platform/sim/processes/sim_process_model.h"
#include "storage/atomic_writer.h"

namespace {

using namespace kova;

constexpr int kProcesses = 300;
constexpr int kTargets = 250;
constexpr double kBudgetMs = 150;
constexpr std::uint64_t kMiB = 1 << 20;
// Whether the last run kept within the budget (false until one has run).
bool within = false;

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void start_processes(platform::sim::SimHost& host) {
  auto& files = host.platform().files;
  (void)files.create_directory("C:\\Tools");
  // Only the benchmark's processes run beside the program.
  const std::uint32_t self = host.machine().self_pid();
  const auto others = host.machine().with_state([&](const platform::sim::MachineState& s) {
    std::vector<std::uint32_t> pids;
    for (const auto& p : s.processes)
      if (p.pid != self && p.exit_filetime == 0) pids.push_back(p.pid);
    return pids;
  });
  for (auto pid : others) host.machine().exit_process(pid);
  for (int i = 0; i < kProcesses; ++i) {
    const bool target = i < kTargets;
    const std::string name = "app" + std::to_string(i) + ".exe";
    const std::string image = (target ? "C:\\Tools\\" : "C:\\Windows\\System32\\") + name;
    if (target) (void)files.write_whole(image, std::span<const char>("MZ", 2));
    // Sizes spread so that the rounds end after one, two or three rounds.
    const std::uint64_t mib = 20 + static_cast<std::uint64_t>(i % 7) * 40;
    platform::sim::SimProcess p{.exe_name = name, .image_path = image, .memory_priority = 5};
    p.working_set = {.bytes = mib * kMiB, .full = mib * kMiB, .floor = (i % 3 == 0 ? 8 : 24) * kMiB,
                     .regrowth_bytes_per_s = (i % 3 == 2 ? 200.0 : 0.0) * kMiB, .private_bytes = mib * kMiB};
    host.machine().start_process(std::move(p));
  }
}

void BM_MemoryCleanupRun(benchmark::State& state) {
  auto machine = bench::BenchMachine::open("memory-cleanup");
  if (!machine) {
    state.SkipWithError("the simulated machine did not open");
    return;
  }
  auto& platform = machine->host().platform();
  storage::AtomicWriter writer(platform.files, platform.directories, platform.random);
  games::GamesProcessState games_state;
  auto context = games::games_context(platform, writer, games_state);
  double cpu_ms = 0, simulated_ms = 0, pauses_ms = 0;
  std::size_t targets = 0;
  for (auto _ : state) {
    state.PauseTiming();
    start_processes(machine->host());
    state.ResumeTiming();
    const auto started_ns = platform.clock.monotonic_ns();
    const double cpu_start = thread_cpu_ms();
    auto report = games::memory::memory_optimizer_cleanup(context, true);
    cpu_ms = thread_cpu_ms() - cpu_start;
    simulated_ms = static_cast<double>(platform.clock.monotonic_ns() - started_ns) / 1e6;
    if (!report) {
      state.SkipWithError(report.error().message.c_str());
      return;
    }
    targets = report->targets.size();
    pauses_ms = 2 * 100;
    for (const auto& t : report->targets)
      if (t.status != "skipped") pauses_ms += 25.0 * (std::min<std::uint32_t>(t.cleanup_rounds, 2) + 1);
  }
  state.counters["cpu_ms"] = cpu_ms;
  state.counters["simulated_s"] = simulated_ms / 1e3;
  within = cpu_ms <= kBudgetMs;
  std::printf("memory cleanup, %zu targets: CPU %.0f ms (anchor: the run's own work; budget %.0f ms)%s, "
              "%.1f s simulated (anchor: the pauses the run fixes, %.1f s)\n",
              targets, cpu_ms, kBudgetMs, within ? "" : "  MISSED", simulated_ms / 1e3, pauses_ms / 1e3);
}
BENCHMARK(BM_MemoryCleanupRun)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return within ? 0 : 1;
}
