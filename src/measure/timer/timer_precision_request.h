#pragma once
// The timer page's one request: read the system timer, measure the Sleep(1)
// baseline, read the configuration, scan, save a custom target, or run the
// before/after experiment. The actions that measure or change the timer refuse while
// a game session runs or without elevated rights, in that order.
#include <cstdint>
#include <optional>
#include <stop_token>

#include "core/result.h"
#include "json/json.h"
#include "measure/timer/scan_probe.h"
#include "tweaks/tweak_context.h"

namespace kova::measure {

enum class TimerAction { snapshot, sleep_baseline, scan, config, save_config, experiment };

struct TimerPrecisionRequest {
  TimerAction action = TimerAction::snapshot;
  std::optional<std::uint64_t> samples;  // scan budget; absent or null: 200
  double target_ms = 0;                  // save_config
  std::uint8_t rounds = 0;               // experiment
};

inline constexpr std::uint64_t kDefaultScanBudget = 200;
inline constexpr std::uint64_t kSleepBaselineSamples = 149;

// A scan is kept in `scans` from when it holds the timer operation guard, and ends
// once `ending` is requested.
Result<json::Value> handle_timer_precision_request(tweaks::TweakContext& context, TimerScans& scans,
                                                   const TimerPrecisionRequest& request,
                                                   bool game_running, std::stop_token ending);

// What `timer_scan_status` answers: whether a scan runs and the last one's end, the
// result as the scan's own answer has it (keys in byte order).
json::Value timer_scan_status(const TimerScans& scans);

}  // namespace kova::measure

namespace kova::json {

template <>
struct Enum<measure::TimerAction> {
  static constexpr std::pair<std::string_view, measure::TimerAction> variants[] = {
      {"snapshot", measure::TimerAction::snapshot},
      {"sleep_baseline", measure::TimerAction::sleep_baseline},
      {"scan", measure::TimerAction::scan},
      {"config", measure::TimerAction::config},
      {"save_config", measure::TimerAction::save_config},
      {"experiment", measure::TimerAction::experiment}};
};

// An object tagged by "action"; each action reads its own keys, any other key is ignored.
template <>
struct Codec<measure::TimerPrecisionRequest> {
  static Decoded<measure::TimerPrecisionRequest> decode(const Value& v);
};

}  // namespace kova::json
