// A resource sampling window's own bookkeeping on the simulated machine, for a tree of
// 40 processes under the application: one state check (presentation and the resident
// view, every 100 ms) and one pair of readings (start and end of the window), in µs
// against a 1-ms budget; and what hashing the executable at the acceptance run's
// start costs, in ms per 100 MB.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_machine.h"
#include "games/resident/resident_state.h"
#include "games/resident/running_games_view.h"
#include "measure/resource/process_readings.h"
#include "measure/resource/resource_context.h"
#include "storage/sha256.h"

namespace {

using namespace kova;

constexpr int kTreeSize = 40;

std::unique_ptr<bench::BenchMachine> tree_machine() {
  auto machine = bench::BenchMachine::open("resource-session");
  if (!machine) return nullptr;
  auto& platform = machine->host().platform();
  const std::uint32_t own = platform.processes.current_process_id();
  for (int i = 1; i < kTreeSize; ++i) {
    platform::sim::SimProcess p{.parent_pid = own, .exe_name = "msedgewebview2.exe"};
    p.threads.resize(8);
    p.working_set.bytes = p.working_set.full = 40u << 20;
    p.working_set.private_bytes = 30u << 20;
    machine->host().machine().start_process(p);
  }
  return machine;
}

void BM_StateCheck(benchmark::State& state) {
  games::resident::ResidentState resident;
  measure::ResourceMeasurement m;
  for (auto _ : state) {
    measure::observe_measurement_conditions(m, app::WindowPresentation::Hidden,
                                            games::resident::read_running_games_view(resident));
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_StateCheck)->Unit(benchmark::kMicrosecond);

void BM_PairOfReadings(benchmark::State& state) {
  auto machine = tree_machine();
  if (!machine) {
    state.SkipWithError("no machine");
    return;
  }
  auto& platform = machine->host().platform();
  const std::uint32_t own = platform.processes.current_process_id();
  for (auto _ : state) {
    for (int reading = 0; reading < 2; ++reading) {
      auto all = measure::snapshot_process_tree(platform);
      const auto tree = measure::find_process_tree(platform, *all, own);
      for (std::uint32_t pid : tree) benchmark::DoNotOptimize(measure::read_process_metrics(platform, pid));
    }
  }
}
BENCHMARK(BM_PairOfReadings)->Unit(benchmark::kMicrosecond);

void BM_HashPer100Mb(benchmark::State& state) {
  const std::string bytes(100u << 20, '\x5a');
  for (auto _ : state) benchmark::DoNotOptimize(storage::sha256_upper_hex(bytes));
}
BENCHMARK(BM_HashPer100Mb)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
