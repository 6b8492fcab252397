#pragma once
// The PresentMon console's offline mode on the simulated machine: "--etl_file PATH
// --process_id PID --output_file CSV" with "--v2_metrics" parses a service recording
// (sim_etl_recording.h) and writes the target's presents as the v2 metrics CSV; the
// frame start is "CPUStartQPC" (counter ticks) with "--qpc_time", else
// "CPUStartTime" (ms from the recording's first frame). Consoles older than 2.3
// write the metric columns with an "Ms" prefix ("MsBetweenPresents", "MsCPUBusy",
// ...). With "--track_etw_status" a recording that lost events or buffers says so
// on standard error ("ETW events were lost: 12", "ETW buffers were lost: 3") and the
// CSV is still written. No trace session is opened, so no elevation is needed.
#include <string>
#include <vector>

namespace kova::platform::sim {

// The console's exit code.
int run_offline_console(const std::vector<std::string>& args);

}  // namespace kova::platform::sim
