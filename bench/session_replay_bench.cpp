// The session replay on recorded sessions of 900, 1,800, 3,600 and 7,200 samples. A
// replay writes, reads and restores the session after every event, so its cost grows
// with the square of the events; the figure is each replay's time divided by (events ×
// one checkpoint round trip of that session's final state): about 0.5 when an event
// costs one round trip of the session as it stands then and nothing more (budget 1.0).
//
//   session_replay_bench
//
// Prints the ratio per length and the 7,200-event replay's seconds; exits 1 when a
// ratio is over its budget.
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

// One checkpoint round trip of the session after all of `input`'s events.
double final_round_trip_s(const SessionReplayInput& input, kova::platform::Clock& clock) {
  auto session = start_calibration_session(input.config, clock);
  if (!session) refused("start", session.error().message);
  for (const auto& event : input.events)
    if (auto applied = apply_session_event(*session, event); !applied) refused("event", applied.error().message);
  constexpr int kRounds = 5;
  const auto start = Clock::now();
  for (int r = 0; r < kRounds; ++r) {
    auto read = deserialize_session_checkpoint(serialize_session_checkpoint(take_session_checkpoint(*session)));
    if (!read) refused("checkpoint", read.error().message);
    auto restored = restore_calibration_session(std::move(*read), clock);
    if (!restored) refused("restore", restored.error().message);
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / kRounds;
}

}  // namespace

int main() {
  kova::platform::sim::ManualClock clock;
  bool within = true;
  double longest_s = 0;
  for (std::size_t samples : {900u, 1800u, 3600u, 7200u}) {
    const SessionReplayInput input = session_of(samples);
    const double trip_s = final_round_trip_s(input, clock);
    const auto start = Clock::now();
    auto report = replay_calibration_session(input, clock);
    const double replay_s = std::chrono::duration<double>(Clock::now() - start).count();
    if (!report) refused("replay", report.error().message);
    const double ratio = replay_s / (static_cast<double>(input.events.size()) * trip_s);
    within = within && ratio <= 1.0;
    longest_s = replay_s;
    std::printf("session replay, %zu samples (%zu events): %.3f s; per event %.3f of a final round trip (budget 1.0)\n",
                samples, input.events.size(), replay_s, ratio);
  }
  std::printf("session replay of 7,200 samples: %.2f s\n", longest_s);
  return within ? 0 : 1;
}
