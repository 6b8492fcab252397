#pragma once
// A baseline capture that passes every check of the analysis with no issue: 10 idle
// samples at 40 °C, 130 load samples one second apart (warming 0.25 °C a second for
// the first minute, then steady at 65 °C, 95 % utilisation, 5 % background, clocks
// 3920 of 4000 MHz) and 5 cooldown samples at 41 °C, every sample with every reading.
// Tests change what they judge.
#include <cstdint>

#include "tuning/baseline/capture.h"

namespace kova::tuning::baseline::testing {

inline constexpr int kIdleSamples = 10;
inline constexpr int kLoadSamples = 130;
inline constexpr int kCooldownSamples = 5;
inline constexpr std::uint64_t kFirstLoadMs = kIdleSamples * 1000;
inline constexpr std::uint64_t kLastLoadMs = kFirstLoadMs + (kLoadSamples - 1) * 1000;

// Idle samples carry every reading too, so coverage is full.
inline BaselineSample idle_sample(std::uint64_t ms, double temperature) {
  BaselineSample s;
  s.elapsed_ms = ms;
  s.cpu_temperature_c = temperature;
  s.package_power_w = 15;
  s.reported_clock_mhz = 800;
  s.effective_clock_mhz = 790;
  s.cpu_utilization_pct = 3;
  s.background_cpu_pct = 2;
  return s;
}

inline BaselineSample load_sample(std::uint64_t ms, double temperature) {
  BaselineSample s;
  s.elapsed_ms = ms;
  s.workload_active = true;
  s.cpu_temperature_c = temperature;
  s.package_power_w = 120;
  s.reported_clock_mhz = 4000;
  s.effective_clock_mhz = 3920;
  s.cpu_utilization_pct = 95;
  s.background_cpu_pct = 5;
  return s;
}

inline BaselineCapture good_capture() {
  BaselineCapture capture;
  capture.run_id = "run-1";
  capture.sensor_source = {"pawnio_intel_msr_primary", "Kova", "1", true, true};
  std::uint64_t ms = 0;
  for (int i = 0; i < kIdleSamples; ++i, ms += 1000) capture.samples.push_back(idle_sample(ms, 40));
  for (int i = 0; i < kLoadSamples; ++i, ms += 1000)
    capture.samples.push_back(load_sample(ms, 50 + 0.25 * (i < 60 ? i : 60)));
  for (int i = 0; i < kCooldownSamples; ++i, ms += 1000)
    capture.samples.push_back(idle_sample(ms, 41));
  return capture;
}

// The load samples of a capture, in order.
inline std::vector<BaselineSample*> load_samples(BaselineCapture& capture) {
  std::vector<BaselineSample*> load;
  for (auto& s : capture.samples)
    if (s.workload_active) load.push_back(&s);
  return load;
}

}  // namespace kova::tuning::baseline::testing
