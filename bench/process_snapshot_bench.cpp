// What one look at every process costs on the simulated machine, as a governor tick
// takes it every 2 s: a process snapshot, a thread snapshot walked to its end, and
// GetProcessTimes on each process (open, read, close), on a machine of 300 processes
// with 3,000 threads kept in its shared store. After the run it prints the look's time
// as a share of the 2-s tick, in percent (budget 0.2 % for the shared store), and exits 1
// when that is over.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench_figures.h"
#include "platform/sim/timing/manual_clock.h"
#include "platform/sim/sim_host.h"
#include "platform/sim/processes/sim_process_model.h"

namespace {

using namespace kova::platform;

constexpr int kProcesses = 300;
constexpr int kThreadsEach = 10;
constexpr double kTickSeconds = 2.0;

void one_look(Processes& procs) {
  auto processes = procs.snapshot();
  benchmark::DoNotOptimize(processes);
  auto snap = procs.create_thread_snapshot();
  std::size_t threads = 0;
  for (auto e = procs.first_thread(*snap); e; e = procs.next_thread(*snap)) ++threads;
  (void)procs.close_handle(*snap);
  benchmark::DoNotOptimize(threads);
  for (const auto& p : *processes) {
    auto h = procs.open_process(p.process_id, kProcessQueryLimitedInformation);
    if (!h) continue;
    auto times = procs.process_times(*h);
    benchmark::DoNotOptimize(times);
    (void)procs.close_handle(*h);
  }
}

// state.range(0): 1 keeps the machine in its shared store (as every program on the
// machine has it), 0 in this process's memory (the model's own cost).
void BM_ProcessLook(benchmark::State& state) {
  const auto root = std::filesystem::temp_directory_path() /
                    ("kova-process-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  sim::ManualClock clock;
  sim::SimHostOptions options;
  options.root = root.string();
  options.clock = &clock;
  options.persist_state = state.range(0) == 1;
  auto host = sim::SimHost::open(std::move(options));
  if (!host) {
    state.SkipWithError(host.error().message.c_str());
    return;
  }
  (*host)->machine().mutate(sim::MachineArea::processes, [&](sim::MachineState& s) {
    for (int i = 0; i < kProcesses; ++i) {
      sim::SimProcess p{.exe_name = "app" + std::to_string(i) + ".exe",
                        .image_path = "C:\\Apps\\app" + std::to_string(i) + ".exe"};
      for (int t = 0; t < kThreadsEach; ++t) p.threads.push_back({.workload = {.load = 5.0 * (t % 4)}});
      (void)sim::add_process(s, std::move(p), clock.precise_filetime());
    }
  });
  auto& procs = (*host)->platform().processes;
  for (auto _ : state) {
    one_look(procs);
    clock.advance(std::chrono::seconds(2));
  }
  host->reset();
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_ProcessLook)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kova::bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double in_memory_s = reporter.seconds("BM_ProcessLook/0/real_time");
  if (in_memory_s >= 0)
    std::printf("one look, the model in this process's memory: %.3f ms = %.4f %% of the 2-s tick\n", in_memory_s * 1e3,
                100.0 * in_memory_s / kTickSeconds);
  const double shared_s = reporter.seconds("BM_ProcessLook/1/real_time");
  return kova::bench::judged_figure("one look at every process, the shared store, share of the tick",
                                    shared_s < 0 ? -1 : 100.0 * shared_s / kTickSeconds, "%", "the 2-s tick", 0.2)
             ? 0
             : 1;
}
