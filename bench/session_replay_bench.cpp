// The session replay mode from outside: "kova --hardware-session-replay IN OUT" on
// recorded sessions of 720 to 7,200 events, each a process of the executable on a
// fresh simulated machine. A replay writes, reads and restores the session after every
// event; each of those trips costs the same whatever the session holds already, so ten
// times the events should cost at most ten times the 720-event run (budget 10x). The
// figure is the processor time of the 7,200-event process over the 720-event one's,
// the medians of rounds that run every length in turn; the 1,800- and 3,600-event
// steps show the curve in between. A growth alone does not see a replay that does all
// its work twice, so the 7,200-event process is also judged against an outside
// library doing the least of the same job in this process, in the same rounds: its
// input read with nlohmann::json, and every event written out and read back on its
// own (the CPU time of this thread).
//
//   session_replay_bench KOVA
//
// Exits 1 when a figure is over its budget, 2 when a replay fails or cannot start.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_figures.h"
#include "bench_timing.h"
#include "support/child_end.h"
#include "json/json.h"

#include "tuning/session_records.h"

namespace {

using namespace kova::tuning;
namespace ev = session_event;

baseline::BaselineSample sample_at(std::size_t i, bool load) {
  baseline::BaselineSample s;
  s.elapsed_ms = i * 1000;
  s.workload_active = load;
  const double wobble = static_cast<double>((i * 7919) % 1000) / 1000.0;
  s.cpu_temperature_c = (load ? 72.0 : 40.0) + 2 * wobble;
  s.package_power_w = load ? 120 + 5 * wobble : 15;
  s.reported_clock_mhz = load ? 4000 : 800;
  s.effective_clock_mhz = load ? 3900 + 50 * wobble : 790;
  s.cpu_utilization_pct = load ? 95 : 3;
  s.background_cpu_pct = 2 + 2 * wobble;
  return s;
}

// Warm-up, load for nine tenths of the samples, cool-down: a whole recorded session.
SessionReplayInput session_of(std::size_t samples) {
  SessionReplayInput input;
  input.config.run_id = "bench";
  input.config.sensor_source = {"pawnio_intel_msr_primary", "Kova", "1", true, true};
  const std::size_t idle = samples / 20, load_end = samples - idle;
  input.events.push_back(ev::Begin{});
  for (std::size_t i = 0; i < samples; ++i) {
    if (i == idle) input.events.push_back(ev::WarmupComplete{});
    if (i == load_end) {
      workload::WorkloadReport report;
      report.status = workload::WorkloadStatus::Completed;
      report.requested_workers = report.completed_workers = 4;
      input.events.push_back(ev::WorkloadComplete{report});
    }
    input.events.push_back(ev::Sample{sample_at(i, i >= idle && i < load_end)});
  }
  input.events.push_back(ev::CooldownComplete{});
  return input;
}

[[noreturn]] void refused(const char* what, const std::string& message) {
  kova::bench::Verdicts verdicts;
  verdicts.not_measured("session replay", std::string(what) + ": " + message);
  std::exit(verdicts.exit_code());
}

// The processor time (user + system) of one replay process, in seconds.
double replay_cpu_s(const std::string& kova, const std::string& in, const std::string& out) {
  std::vector<std::string> words = {kova, "--hardware-session-replay", in, out};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, kova.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    refused("start", kova);
  rusage usage{};
  // A replay that hangs ends the benchmark instead of holding it.
  const kova::testing::ChildEnd end = kova::testing::await_child(child, std::chrono::minutes(5), &usage);
  if (!end.in_time) refused("replay", "the mode did not end within 5 minutes on " + in);
  if (!WIFEXITED(end.status) || WEXITSTATUS(end.status) != 0)
    refused("replay", "the mode ended with " + kova::testing::wait_status_text(end.status) + " on " + in);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The least a replay does with its input, by an outside library: the file read and
// parsed, then each event written out and read back. CPU seconds of this thread.
double anchor_cpu_s(const std::string& in) {
  const double start = kova::bench::thread_cpu_seconds();
  std::ifstream file(in, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const nlohmann::json input = nlohmann::json::parse(text, nullptr, false);
  if (input.is_discarded() || !input.contains("events")) refused("anchor", "the input does not parse");
  std::size_t bytes = 0;
  for (const auto& event : input["events"]) bytes += nlohmann::json::parse(event.dump()).size();
  if (bytes == 0) refused("anchor", "no event");
  return kova::bench::thread_cpu_seconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: session_replay_bench KOVA\n");
    return kova::bench::kExitNotMeasured;
  }
  constexpr double kBudget = 10.0, kAnchorBudget = 1.8;
  constexpr int kRounds = 9;
  char folder_template[] = "/tmp/kova-replay-bench-XXXXXX";
  const char* folder = mkdtemp(folder_template);
  if (!folder) refused("folder", "mkdtemp");
  // The simulated machine's root: the mode's files are inside it, where the machine
  // finds a host path as it is.
  setenv("KOVA_SIM_ROOT", folder, 1);
  // The sessions are built by their sample counts; each adds four events to its samples.
  constexpr std::size_t kExtraEvents = 4;
  const std::size_t lengths[] = {720, 1800, 3600, 7200};
  std::vector<std::string> inputs;
  for (std::size_t events : lengths) {
    inputs.push_back(std::string(folder) + "/session-" + std::to_string(events) + ".json");
    std::ofstream(inputs.back()) << kova::json::to_compact(session_of(events - kExtraEvents));
  }
  const std::string out = std::string(folder) + "/report.json";
  replay_cpu_s(argv[1], inputs[0], out);  // the first start on a fresh root seeds the machine
  // Every round replays each length once and runs the anchor, so a busy spell of the
  // machine falls on all.
  std::vector<std::vector<double>> seconds(inputs.size());
  std::vector<double> anchor_s;
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t k = 0; k < inputs.size(); ++k) seconds[k].push_back(replay_cpu_s(argv[1], inputs[k], out));
    anchor_s.push_back(anchor_cpu_s(inputs.back()));
  }
  std::filesystem::remove_all(folder);
  using kova::bench::median;
  const double base_s = median(seconds[0]);
  for (std::size_t k = 0; k < inputs.size(); ++k)
    std::printf("session replay mode, %zu events: median %.1f ms CPU, %.2fx the 720-event run (linear: %.1fx)\n",
                lengths[k], median(seconds[k]) * 1000, median(seconds[k]) / base_s,
                static_cast<double>(lengths[k]) / 720.0);
  const double last_s = median(seconds.back()), plain_s = median(anchor_s);
  kova::bench::Verdicts verdicts;
  verdicts.ratio_at_most("session replay growth, 720 -> 7,200 events", last_s, base_s,
                         "the 720-event run, " + kova::bench::figure_text(base_s * 1e3, "ms CPU") + "; ours " +
                             kova::bench::figure_text(last_s * 1e3, "ms"),
                         kBudget);
  verdicts.ratio_at_most("session replay of 7,200 events, CPU", last_s, plain_s,
                         "nlohmann::json reading the input and writing and reading back each event, " +
                             kova::bench::figure_text(plain_s * 1e3, "ms CPU") + "; ours " +
                             kova::bench::figure_text(last_s * 1e3, "ms"),
                         kAnchorBudget);
  return verdicts.exit_code();
}
