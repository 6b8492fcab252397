#pragma once
// The probe the conformance check captures: a tiny Direct3D 11 window, off screen
// and never activated, that presents a known 120 frames per second for a while.
// It runs as its own process ("--presentmon-d3d-probe [ms]").
#include <cstdint>

#include "core/result.h"

namespace kova::platform {
struct Platform;
}

namespace kova::measure {

inline constexpr std::uint64_t kProbeMinimumMs = 2000;
inline constexpr std::uint64_t kProbeMaximumMs = 15000;
inline constexpr std::uint64_t kProbeDefaultMs = 8000;

// Presents for `duration_ms` (2000 to 15000) after a 1.5 s settling pause. The
// failure's text is for a log only: the probe's mode reports nothing but its exit code.
Result<void> run_d3d11_probe_window(platform::Platform& platform, std::uint64_t duration_ms);

}  // namespace kova::measure
