#pragma once
// The probe thread's hidden window: it receives every raw mouse report while the
// user moves the mouse, whichever window is in front, and stamps each with the
// performance counter as it handles it. The window and its message queue belong to
// the thread that runs the probe.
#include <cstdint>
#include <stop_token>

#include "measure/mouse/mouse_sample_channel.h"

namespace kova::platform {
struct Platform;
}

namespace kova::measure {

inline constexpr const char* kMouseProbeWindowClass = "BrumelMouseProbe";

// Sends one stamp per mouse report until `duration_ms` after its window is ready and
// returns when its message loop ends, which is soon after that deadline whether or
// not the mouse moves. A probe that cannot make its window or register for input
// ends at once without stamps. A stop request ends the loop within
// kMouseProbeStopCheckMs of machine time.
inline constexpr std::uint32_t kMouseProbeStopCheckMs = 100;
void run_mouse_probe_window(platform::Platform& platform, MouseSampleSender sender,
                            std::uint32_t duration_ms, std::stop_token stop = {});

}  // namespace kova::measure
