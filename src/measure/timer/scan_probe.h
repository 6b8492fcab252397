#pragma once
// The timer scan runs in a disposable child process of the executable
// ("--timer-scan-probe RESULT BUDGET"), so its requests and its raised priority end
// with that process. The runner in the application owns everything around it: the
// timer operation guard, setting aside the application's own request and putting it
// back, the time limit, the result file and its clean-up.
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.h"
#include "measure/kept_outcome.h"
#include "measure/timer/timer_scan.h"
#include "tweaks/tweak_context.h"

namespace kova::measure {

inline constexpr const char* kTimerScanProbeSwitch = "--timer-scan-probe";
inline constexpr std::chrono::seconds kTimerScanProbeTimeLimit{240};
// A scan whose child was ended because the application is closing.
inline constexpr const char* kTimerScanEndedAtExit = "应用正在退出，隔离计时器扫描已结束并恢复原请求";
// The result files' names: this prefix, the runner's identity (storage's tagged
// prefix), then the wall clock's Unix milliseconds and ".json", so a start can tell
// the file of a runner that died from a scan still under way.
inline constexpr std::string_view kTimerScanFilePrefix = "scan-";

// The temporary folder's "Brumel\timer-scan", where the result files lie.
Result<std::string> timer_scan_result_folder(platform::Environment& environment);

// The child mode: scans the window from the finest legal resolution up to 0.3 ms
// coarser and writes the result document to `result_path`.
Result<void> run_timer_scan_probe(platform::Platform& platform, const std::string& result_path,
                                  std::uint64_t budget, const WarningSink& warn);

// The process's timer scans: whether one runs and what the last one ended with, for a
// page reloaded while one went on.
using TimerScans = KeptOutcome<TimerScanResult>;
using TimerScanStatus = TaskStatus<TimerScanResult>;

// The runner: starts the child, waits for it at most the time limit, reads its result.
// A scan that holds the timer operation guard is one of `scans` until it ends; one
// refused for the guard is none. The child is ended once `ending` is requested (the
// process is ending), and the application's request is put back as after any scan.
Result<TimerScanResult> run_timer_scan_probe_process(tweaks::TweakContext& context, TimerScans& scans,
                                                     std::uint64_t budget, std::stop_token ending);
// The same with the child started through `children`.
Result<TimerScanResult> run_timer_scan_probe_process(tweaks::TweakContext& context, TimerScans& scans,
                                                     platform::ChildPrograms& children,
                                                     std::uint64_t budget, std::stop_token ending);

}  // namespace kova::measure
