// The session replay on recorded sessions of 720 to 7,200 events. A replay writes,
// reads and restores the session after every event; each of those trips costs the same
// whatever the session holds already, so ten times the events should take ten times the
// time. The figure is the 7,200-event replay's median time over the 720-event one's
// (budget 10x), both measured in this run; the 1,800- and 3,600-event steps show the
// curve in between.
//
//   session_replay_bench
//
// Prints each length's median seconds and its growth over 720 events; exits 1 when the
// 7,200-event growth is over its budget.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/sim/timing/manual_clock.h"
#include "tuning/calibration_session.h"
#include "tuning/session_replay.h"

namespace {

using namespace kova::tuning;
namespace ev = session_event;
using Clock = std::chrono::steady_clock;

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
  std::fprintf(stderr, "%s: %s\n", what, message.c_str());
  std::exit(1);
}

// The median wall time of a replay of `input` over `rounds` replays.
double median_replay_s(const SessionReplayInput& input, kova::platform::Clock& clock, int rounds) {
  std::vector<double> seconds;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    auto report = replay_calibration_session(input, clock);
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!report) refused("replay", report.error().message);
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

}  // namespace

int main() {
  constexpr double kBudget = 10.0;
  kova::platform::sim::ManualClock clock;
  // The sessions are built by their sample counts; each adds four events to its samples.
  constexpr std::size_t kExtraEvents = 4;
  double base_s = 0, growth = 0;
  for (std::size_t events : {720u, 1800u, 3600u, 7200u}) {
    const SessionReplayInput input = session_of(events - kExtraEvents);
    const double replay_s = median_replay_s(input, clock, events == 7200u ? 5 : 9);
    if (base_s == 0) base_s = replay_s;
    growth = replay_s / base_s;
    std::printf("session replay, %zu events: median %.4f s, %.2fx the 720-event replay (linear: %.0fx)\n",
                input.events.size(), replay_s, growth, static_cast<double>(events) / 720.0);
  }
  const bool within = growth <= kBudget;
  std::printf("session replay growth, 720 -> 7,200 events: %.2fx (anchor: the 720-event replay; budget %.0fx)%s\n",
              growth, kBudget, within ? "" : "  MISSED");
  return within ? 0 : 1;
}
