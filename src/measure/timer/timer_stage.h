#pragma once
// One stage of the timer resolution scan (every candidate requested in turn, over
// three shuffled passes, with Sleep(1) sampled while it is in force) and the choice
// of the stable plateau among its points.
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "measure/stats.h"
#include "platform/ntdll_timer.h"
#include "platform/performance_timing.h"

namespace kova::measure {

// The ntdll timer calls as the probe resolved them.
struct TimerFunctions {
  platform::NtdllTimer& ntdll;
  platform::EntryPoint query;
  platform::EntryPoint set;
};

struct TimerPoint {
  double requested_ms = 0;
  double actual_ms = 0;
  Stats stats;
  std::vector<double> block_medians_ms;
  std::string stage;

  static auto json_record() {
    using namespace json;
    return record<TimerPoint>("TimerPoint", field("requested_ms", &TimerPoint::requested_ms),
                              field("actual_ms", &TimerPoint::actual_ms),
                              field("stats", &TimerPoint::stats),
                              field("block_medians_ms", &TimerPoint::block_medians_ms),
                              field("stage", &TimerPoint::stage));
  }
};

struct StageParameters {
  std::string name;
  std::uint32_t step_units = 0;
  std::size_t samples_per_pass = 0;
  std::uint32_t tolerance_units = 0;
};
StageParameters coarse_stage(std::uint64_t budget);
StageParameters fine_stage(std::uint64_t budget);

inline constexpr int kScanPasses = 3;
inline constexpr std::uint32_t kSettleMs = 150;
inline constexpr std::uint32_t kSampleGapMs = 25;

struct StageOutcome {
  std::vector<TimerPoint> points;  // ascending requested value
  bool pressure = false;           // a request came back off by more than the tolerance
};

// 64-bit xorshift, one state per scan shared by its stages.
std::uint64_t next_xorshift(std::uint64_t& state);

Result<StageOutcome> measure_timer_stage(TimerFunctions& timer, platform::PerformanceTiming& timing,
                                         const std::vector<std::uint32_t>& candidates,
                                         const StageParameters& stage, std::int64_t frequency,
                                         std::uint64_t& random_state);

struct PlateauChoice {
  std::vector<std::size_t> tied;  // indices into the points, in list order
  std::size_t chosen = 0;
  double noise_floor_ms = 0;
  bool stable = false;
};

Result<PlateauChoice> select_stable_plateau(const std::vector<TimerPoint>& points);

}  // namespace kova::measure
