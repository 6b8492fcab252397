#pragma once
// What a frame measurement needs on the simulated machine: the library game "g1"
// ("One", C:\Games\one.exe) running with a frame model, and PresentMon installed.
#include <string>

namespace kova::platform::sim {
class SimHost;
}

namespace kova::testing {

// 120 fps with a 60 ms frame every 2 s.
inline constexpr const char* kStutteringFrames =
    R"({"frame_ms": 8.333333, "jitter_ms": 0.3, "stutters": [{"every_s": 2, "ms": 60}], "seed": 3})";

// PresentMon whose console takes two minutes and then fails.
inline constexpr const char* kSlowPresentMon =
    R"({"op": "presentmon", "state": "installed", "console_faults": {"delay_ms": 120000, "exit_code": 1}})";

// Installs PresentMon as `presentmon` (the machine control's "presentmon" op) says.
// Empty when it went in; otherwise what the control said.
std::string install_presentmon(platform::sim::SimHost& host, const std::string& presentmon);

// Writes the library, starts the game's process with `frames` and installs PresentMon
// as `presentmon` (the machine control's "presentmon" op) says. Empty when all went
// in; otherwise what failed.
std::string start_measurable_game(platform::sim::SimHost& host, const std::string& frames = kStutteringFrames,
                                  const std::string& presentmon = R"({"op": "presentmon", "state": "installed"})");

}  // namespace kova::testing
