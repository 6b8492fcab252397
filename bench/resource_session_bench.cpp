// A resource sampling window's own bookkeeping on the simulated machine, for a tree of
// 40 processes under the application: one state check (presentation and the resident
// view, every 100 ms) and one pair of readings (start and end of the window), in µs
// against a 1-ms budget each; and what hashing the executable at the acceptance run's
// start costs, in ms per 100 MB, against OpenSSL's own command hashing the same 100 MB
// file (budget 1.25x: the file read and the process start are in both), the two in
// turn in each of seven rounds. Exits 1 when a figure is over its budget, 2 when a
// hash fails or openssl is missing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "bench_machine.h"
#include "bench_timing.h"
#include "bench_times_reporter.h"
#include "games/resident/resident_state.h"
#include "games/resident/running_games_view.h"
#include "measure/resource/process_readings.h"
#include "measure/resource/resource_context.h"
#include "platform/sim/files/sim_files.h"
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

// Ours (the file read and hashed through the platform's files) over `openssl dgst
// -sha256` on the same 100 MB file, the two in turn in every round.
void hash_against_openssl(bench::Verdicts& verdicts) {
  const char* figure = "SHA-256 of a 100 MB file";
  auto machine = bench::BenchMachine::open("resource-hash");
  if (!machine) return verdicts.not_measured(figure, "the simulated machine did not open");
  const std::string path = "C:\\kova-hash-bench.bin";
  const std::string host_path = *platform::sim::host_path_of(machine->host().root(), path);
  std::ofstream(host_path, std::ios::binary) << std::string(100u << 20, '\x5a');
  const std::string command = "openssl dgst -sha256 '" + host_path + "' >/dev/null 2>&1";
  auto& files = machine->host().platform().files;
  bool ours_ok = true, theirs_ok = true;
  const bench::Interleaved pair = bench::interleaved(
      7, bench::wall_seconds, [&] { ours_ok = ours_ok && storage::sha256_file_upper_hex(files, path).has_value(); },
      [&] { theirs_ok = theirs_ok && std::system(command.c_str()) == 0; });
  if (!ours_ok || !theirs_ok)
    return verdicts.not_measured(figure, ours_ok ? "openssl dgst -sha256 failed (is openssl installed?)"
                                                 : "our hash of the file failed");
  verdicts.ratio_at_most(figure, pair.ours, pair.anchor,
                         "openssl dgst -sha256 on the same file, " + bench::figure_text(pair.anchor * 1e3, "ms") +
                             "; ours " + bench::figure_text(pair.ours * 1e3, "ms"),
                         1.25);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kova::bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto us = [&](const char* name) {
    const double s = reporter.seconds(name);
    return s < 0 ? -1 : s * 1e6;
  };
  kova::bench::Verdicts verdicts;
  verdicts.at_most("state check, 40-process tree", us("BM_StateCheck"), "us", "the 100-ms check period", 1000);
  verdicts.at_most("pair of readings, 40-process tree", us("BM_PairOfReadings"), "us", "the sampling window", 1000);
  hash_against_openssl(verdicts);
  return verdicts.exit_code();
}
