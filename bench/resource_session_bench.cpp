// A resource sampling window's own bookkeeping on the simulated machine, for a tree of
// 40 processes under the application: one state check (presentation and the resident
// view, every 100 ms) and one pair of readings (start and end of the window), in µs
// against a 1-ms budget each; and what hashing the executable at the acceptance run's
// start costs, in ms per 100 MB, against OpenSSL's own command hashing the same 100 MB
// file (budget 1.25x: the file read and the process start are in both). Exits 1 when a
// figure is over its budget.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "bench_machine.h"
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

// Wall seconds of `call`, the median of `rounds`.
template <class Call>
double median_s(int rounds, Call&& call) {
  std::vector<double> seconds;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    call();
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

// Ours (the file read and hashed through the platform's files) over `openssl dgst
// -sha256` on the same 100 MB file, the two in turn in every round.
bool hash_against_openssl() {
  auto machine = bench::BenchMachine::open("resource-hash");
  if (!machine) return false;
  const std::string path = "C:\\kova-hash-bench.bin";
  const std::string host_path = *platform::sim::host_path_of(machine->host().root(), path);
  std::ofstream(host_path, std::ios::binary) << std::string(100u << 20, '\x5a');
  const std::string command = "openssl dgst -sha256 '" + host_path + "' >/dev/null";
  auto& files = machine->host().platform().files;
  bool same = true;
  const double ours_s = median_s(7, [&] { same = same && storage::sha256_file_upper_hex(files, path).has_value(); });
  const double theirs_s = median_s(7, [&] { same = same && std::system(command.c_str()) == 0; });
  if (!same) {
    std::fprintf(stderr, "a hash of the 100 MB file failed\n");
    return false;
  }
  std::printf("SHA-256 of a 100 MB file: %.1f ms, openssl dgst -sha256: %.1f ms\n", ours_s * 1e3, theirs_s * 1e3);
  return bench::judged_figure("SHA-256 of a 100 MB file, ours over openssl's", ours_s / theirs_s, "x",
                              "openssl dgst -sha256 on the same file", 1.25);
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
  bool within = kova::bench::judged_figure("state check, 40-process tree", us("BM_StateCheck"), "us",
                                           "the 100-ms check period", 1000);
  within = kova::bench::judged_figure("pair of readings, 40-process tree", us("BM_PairOfReadings"), "us",
                                      "the sampling window", 1000) && within;
  within = hash_against_openssl() && within;
  return within ? 0 : 1;
}
