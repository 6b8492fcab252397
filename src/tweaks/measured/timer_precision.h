#pragma once
// The timer-precision tweak: the application itself holds a timer-resolution request
// for as long as it runs, re-established at every start while the saved
// configuration says "enabled".
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "json/value.h"
#include "tweaks/tweak.h"
#include "tweaks/tweak_context.h"

namespace kova::tweaks {

inline constexpr std::string_view kTimerPrecisionId = "timer_precision";

struct TimerPrecisionState {
  bool enabled = false;
  std::optional<double> target_ms;
  std::string source;
  double min_ms = 0;
  double max_ms = 0;
  double current_ms = 0;
  std::optional<double> owned_ms;
  std::optional<double> scan_ms;
};

Result<TimerPrecisionState> read_timer_precision_state(TweakContext& context);
// The state as a JSON object with its keys in byte order (absent values are null).
Result<json::Value> serialize_timer_config_view(const TimerPrecisionState& state);
// On the configuration view: the target in 100-ns units, or why it cannot be applied.
Result<std::uint32_t> check_timer_apply_ready(const json::Value& view);
// Saves a custom target (moving the owned request when enabled).
Result<TimerPrecisionState> save_timer_precision_config(TweakContext& context, double target_ms);

// Start-up: re-establishes the request when the configuration is enabled; true when
// a request was made. The configuration is not written.
Result<bool> reapply_timer_at_startup(TweakContext& context);
// Exit: drops the request this process holds.
Result<void> release_timer_at_exit(TweakContext& context);

std::unique_ptr<Tweak> make_timer_precision_tweak(TweakContext& context);

}  // namespace kova::tweaks
