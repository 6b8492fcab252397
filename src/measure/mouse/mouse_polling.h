#pragma once
// One measurement of the mouse polling rate: a probe thread stamps the mouse's
// reports for the given time while this thread collects the stamps, then the report
// is made from them. Nothing persists between measurements.
#include <cstdint>
#include <stop_token>

#include "core/result.h"
#include "measure/mouse/mouse_rate_report.h"

namespace kova::platform {
struct Platform;
}

namespace kova::measure {

inline constexpr std::uint32_t kDefaultMouseDurationMs = 3000;
// How long after the duration the measuring side still takes stamps.
inline constexpr std::uint32_t kMouseReceiveGraceMs = 200;
// The longest measurement the command runs: a user moves the mouse for seconds, and a
// longer one would only hold a thread.
inline constexpr std::uint32_t kMaxMouseDurationMs = 60'000;
inline constexpr const char* kMouseMeasurementStopped = "鼠标采样已中止";

// `stop` ends the measurement early (the process is ending); it then fails with
// kMouseMeasurementStopped soon after the request.
Result<MouseRateReport> measure_mouse_polling(platform::Platform& platform,
                                              std::uint32_t duration_ms, std::stop_token stop = {});

}  // namespace kova::measure
