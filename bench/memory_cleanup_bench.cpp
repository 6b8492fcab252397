// One automatic memory cleanup run on a machine of 300 processes, 250 of them
// targets (the rest under the Windows folder): selection, measurement, ordering,
// trimming in up to three rounds and a priority journal per target. It prints the
// run's CPU time and the part of it the host spends making the journals durable, and
// judges the run's own work against its 150-ms budget: its CPU time in user mode,
// less that of the durable writes beside it; and it prints the simulated time
// against the pauses the run fixes (25 ms after each measured round and before each
// last measurement, plus the two 100-ms counter windows). Exits 1 when the median
// run's own work is over the budget, 2 when a run or the writes beside it failed.
//
// The durable part is measured beside each run: as many journal-sized files as the
// run lowers priorities for, each created, written, flushed and moved over its name
// with write-through, through the same simulated files in a sibling folder. The
// simulated machine maps those calls to fsync on the host, which on a virtual disk
// costs hundreds of microseconds of CPU each, many times what a PC's flush costs; the
// run still makes every one of them, and its total is printed too. That cost is the
// host's, in its kernel, and it swings by half from run to run with what the seconds
// before left in the host's file system (a file created just after many were removed
// costs several times more); so the run's own work is read in user mode, where the
// host's file system adds nothing, beside the same writes' user time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "bench_machine.h"
#include "bench_timing.h"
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
// The verdicts of the run.
bench::Verdicts verdicts;
bool judged = false;

double thread_cpu_ms() { return bench::thread_cpu_seconds() * 1e3; }

// This thread's CPU time in user mode: the work of the code itself, which the host's
// file system, whatever state the seconds before left it in, does not add to.
double thread_user_ms() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec) * 1e3 + static_cast<double>(usage.ru_utime.tv_usec) / 1e3;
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

// CPU time, in all and in user mode, of a stretch of work.
struct CpuSpent {
  double all_ms = 0, user_ms = 0;
};

class CpuMeter {
 public:
  CpuMeter() : all_(thread_cpu_ms()), user_(thread_user_ms()) {}
  CpuSpent spent() const { return {thread_cpu_ms() - all_, thread_user_ms() - user_}; }

 private:
  double all_, user_;
};

// CPU time of `count` durable writes of a journal-sized document into a new folder;
// nullopt when one failed.
std::optional<CpuSpent> durable_writes_cpu(platform::FileSystem& files, const std::string& folder, int count) {
  for (std::size_t at = folder.find('\\', 3); at != std::string::npos; at = folder.find('\\', at + 1))
    (void)files.create_directory(folder.substr(0, at));
  (void)files.create_directory(folder);
  const std::string text(320, 'j');
  const CpuMeter meter;
  for (int i = 0; i < count; ++i) {
    const std::string path = folder + "\\" + std::to_string(i) + ".json";
    auto file = files.create_new(path + ".tmp");
    if (!file) return std::nullopt;
    const bool written = files.write(*file, text).has_value() && files.flush(*file).has_value();
    (void)files.close(*file);
    if (!written || !files.replace_file(path + ".tmp", path)) return std::nullopt;
  }
  return meter.spent();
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
  double simulated_ms = 0, pauses_ms = 0;
  std::vector<double> cpu_ms, durable_ms, durable_user_ms, own_ms;
  std::size_t targets = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    start_processes(machine->host());
    const auto durable = durable_writes_cpu(
        platform.files, "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\durable-" + std::to_string(round++), kTargets);
    if (!durable) {
      state.SkipWithError("the durable writes beside the run failed");
      return;
    }
    state.ResumeTiming();
    const auto started_ns = platform.clock.monotonic_ns();
    const CpuMeter meter;
    auto report = games::memory::memory_optimizer_cleanup(context, true);
    const CpuSpent run = meter.spent();
    simulated_ms = static_cast<double>(platform.clock.monotonic_ns() - started_ns) / 1e6;
    if (!report) {
      state.SkipWithError(report.error().message.c_str());
      return;
    }
    cpu_ms.push_back(run.all_ms);
    durable_ms.push_back(durable->all_ms);
    durable_user_ms.push_back(durable->user_ms);
    own_ms.push_back(run.user_ms - durable->user_ms);
    targets = report->targets.size();
    pauses_ms = 2 * 100;
    for (const auto& t : report->targets)
      if (t.status != "skipped") pauses_ms += 25.0 * (std::min<std::uint32_t>(t.cleanup_rounds, 2) + 1);
  }
  const double own = bench::median(own_ms);
  state.counters["cpu_ms"] = bench::median(cpu_ms);
  state.counters["own_ms"] = own;
  state.counters["simulated_s"] = simulated_ms / 1e3;
  judged = true;
  std::printf("memory cleanup, %zu targets (medians of %zu runs): CPU %.0f ms, of which %.0f ms making %d journals "
              "durable on this host; %.1f s simulated (the pauses the run fixes: %.1f s)\n",
              targets, own_ms.size(), bench::median(cpu_ms), bench::median(durable_ms), kTargets,
              simulated_ms / 1e3, pauses_ms / 1e3);
  verdicts.at_most("memory cleanup of " + std::to_string(targets) + " targets, the run's own CPU in user mode", own,
                   "ms",
                   "its user time less that of as many journal-sized files created, flushed and moved with "
                   "write-through, " + bench::figure_text(bench::median(durable_user_ms), "ms"),
                   kBudgetMs);
}
BENCHMARK(BM_MemoryCleanupRun)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!judged) verdicts.not_measured("memory cleanup", "no run completed");
  return verdicts.exit_code();
}
