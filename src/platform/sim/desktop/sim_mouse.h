#pragma once
// The simulated machine's mouse: when it reports, and the machine control's "mouse"
// op that changes how a person moves it.
//
// A moving mouse reports every 1/rate_hz seconds from the moment it started moving,
// each report off its time by up to `jitter_us` either way. With a pause, the hand
// moves in strokes of kMouseStrokeMs and rests `pause_ms` between them. A still
// mouse reports nothing.
#include <cstdint>
#include <optional>

#include "core/result.h"
#include "json/value.h"
#include "platform/sim/machine/machine_state.h"

namespace kova::platform::sim {

class SimMachine;

inline constexpr std::uint32_t kMouseStrokeMs = 250;
inline constexpr std::uint32_t kMouseMaxRateHz = 8000;

// The time (FILETIME units) of report `index`, counted from when the mouse last
// changed; nullopt for a still mouse.
std::optional<std::uint64_t> mouse_report_filetime(const SimMouse& mouse, std::uint64_t index);
// The first report whose own time (without its stray) comes after `filetime`.
std::uint64_t first_mouse_report_after(const SimMouse& mouse, std::uint64_t filetime);

// {"op": "mouse", "rate_hz", "moving", "jitter_us", "pause_ms"}: each member given
// replaces the mouse's own, the rest stay; the mouse's reports count from now.
// Answers the mouse as it is now.
Result<json::Value> apply_mouse_request(SimMachine& machine, const json::Value& request);

}  // namespace kova::platform::sim
