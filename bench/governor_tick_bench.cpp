// One governor tick on a machine of 300 processes: a 20-game library with two games
// running (one whose policy asks for every kind, the GPU scheduling class under its
// journal included, one on its default policy), 10 background rules with automatic
// management, and 40 background processes with workloads. Ticks run 2 s apart on the benchmark's clock; the warm-up ticks (first
// writes, the shadow observation's first samples) are left out. It prints the median
// CPU time of ten ticks as a share of one core at the 2-s period (budget 1 %), and
// against its anchor, timed after each tick on the same machine: one plain look at
// every process (snapshots, GetProcessTimes), the least a tick reads. Exits 1 when a
// figure is over its budget, 2 when the machine did not open.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "bench_machine.h"
#include "bench_timing.h"
#include "games/games_context.h"
#include "games/governor/background_rules.h"
#include "games/governor/governor_start.h"
#include "games/governor/governor_tick.h"
#include "games/governor/policy_thread_keeper.h"
#include "games/library/game_library.h"
#include "games/policy/policy_store.h"
#include "process_look.h"
#include "storage/atomic_writer.h"

namespace {

using namespace kova;

constexpr int kProcesses = 300;
constexpr int kGames = 20;
constexpr int kBackground = 40;
constexpr int kWarmupTicks = 20;
constexpr double kBudgetShare = 1.0;  // % of one core
constexpr double kBudgetRatio = 25;   // x one look at every process
// The verdicts of the run (not measured until the benchmark has run).
bench::Verdicts verdicts;
bool ran = false;

double thread_cpu_ms() { return bench::thread_cpu_seconds() * 1e3; }

void prepare(platform::sim::SimHost& host, games::GamesContext& context) {
  auto& clock = host.platform().clock;
  const std::uint32_t self = host.machine().self_pid();
  const auto others = host.machine().with_state([&](const platform::sim::MachineState& s) {
    std::vector<std::uint32_t> pids;
    for (const auto& p : s.processes)
      if (p.pid != self && p.exit_filetime == 0) pids.push_back(p.pid);
    return pids;
  });
  for (auto pid : others) host.machine().exit_process(pid);

  std::vector<games::GameEntry> library;
  for (int i = 0; i < kGames; ++i) {
    const std::string id = "game" + std::to_string(i);
    library.push_back({id, "Game " + std::to_string(i), "C:\\Games\\" + id + "\\" + id + ".exe", id, false});
  }
  (void)games::save_game_library(context, library);
  (void)games::save_game_policy(context, games::default_runtime_policy(context, "game0"));

  games::governor::BackgroundRules rules;
  for (int i = 0; i < 10; ++i)
    rules.rules.push_back({"helper" + std::to_string(i) + ".exe", i % 2 ? "excluded" : "isolate_only"});
  (void)games::governor::save_background_rules(context, rules);

  for (int i = 0; i < kProcesses - 1; ++i) {
    platform::sim::SimProcess p;
    if (i < 2) {
      p.exe_name = "game" + std::to_string(i) + ".exe";
      p.image_path = "C:\\Games\\game" + std::to_string(i) + "\\" + p.exe_name;
      p.threads = {{.tid = 0, .creation_filetime = clock.precise_filetime(), .workload = {.load = 90}}};
    } else if (i < 2 + kBackground) {
      p.exe_name = "helper" + std::to_string(i) + ".exe";
      p.image_path = "C:\\Tools\\" + p.exe_name;
      p.threads = {{.tid = 0, .creation_filetime = clock.precise_filetime(),
                    .workload = {.load = static_cast<double>(5 + i % 30)}}};
    } else {
      p.exe_name = "service" + std::to_string(i) + ".exe";
      p.image_path = "C:\\Windows\\System32\\" + p.exe_name;
    }
    p.creation_filetime = clock.precise_filetime();
    host.machine().start_process(std::move(p));
  }
}

void BM_GovernorTick(benchmark::State& state) {
  auto machine = bench::BenchMachine::open("governor-tick");
  if (!machine) {
    state.SkipWithError("the simulated machine did not open");
    verdicts.not_measured("governor tick", "the simulated machine did not open");
    return;
  }
  auto& platform = machine->host().platform();
  storage::AtomicWriter writer(platform.files, platform.directories, platform.random);
  games::GamesProcessState games_state;
  auto context = games::games_context(platform, writer, games_state);
  prepare(machine->host(), context);
  auto governor = games::governor::init_readonly_game_session(games::governor::governor_recoveries(context),
                                                              games_state.runtime_write_lock, [](std::string_view) {});
  // The analysis workers are held: their 11-s story is not the tick's work.
  games::governor::GovernorTickServices services{
      context,
      {[](const std::string&, std::function<void()>) -> platform::SysResult<void> { return {}; },
       [](const games::governor::AutoSessionKey&) { return std::optional<games::governor::ThreadAnalysisOutcome>(); },
       &platform.clock},
      {}};
  for (int i = 0; i < kWarmupTicks; ++i) {
    (void)games::governor::governor_shadow_tick(governor, services);
    platform.clock.sleep_for(std::chrono::seconds(2));
  }
  // The governor loop keeps its own thread off the games' processors after each tick.
  games::governor::PolicyThreadState policy_thread;
  std::vector<double> tick_ms, look_ms;
  std::size_t running = 0, seen = 0;
  bool looked = true;
  for (auto _ : state) {
    const double started = thread_cpu_ms();
    auto status = games::governor::governor_shadow_tick(governor, services);
    (void)games::governor::maintain_policy_thread_affinity(context, policy_thread, status.running_games);
    tick_ms.push_back(thread_cpu_ms() - started);
    running = status.running_games.size();
    state.PauseTiming();
    const double look_started = thread_cpu_ms();
    looked = bench::look_at_every_process(platform.processes, seen) && looked;
    look_ms.push_back(thread_cpu_ms() - look_started);
    platform.clock.sleep_for(std::chrono::seconds(2));
    state.ResumeTiming();
  }
  ran = true;
  if (!looked || running != 2) {
    verdicts.not_measured("governor tick", !looked ? "a look at the processes failed"
                                                   : std::to_string(running) + " games seen running, not 2");
    return;
  }
  const double cpu_ms = bench::median(tick_ms), plain_ms = bench::median(look_ms);
  state.counters["cpu_ms"] = cpu_ms;
  const std::string figure =
      "governor tick, " + std::to_string(kProcesses) + " processes, " + std::to_string(running) + " games running";
  verdicts.at_most(figure + ", median CPU of " + std::to_string(tick_ms.size()) + " ticks as a share of one core",
                   cpu_ms / 2000.0 * 100.0, "%", "one core at the 2-s period", kBudgetShare);
  verdicts.ratio_at_most(figure + ", median CPU", cpu_ms, plain_ms,
                         "one look at every process on the same machine after each tick, " +
                             bench::figure_text(plain_ms, "ms CPU") + "; ours " + bench::figure_text(cpu_ms, "ms"),
                         kBudgetRatio);
}
BENCHMARK(BM_GovernorTick)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!ran) verdicts.not_measured("governor tick", "the benchmark did not run");
  return verdicts.exit_code();
}
