/*
 * Maps command-line switches to small adapters, each of which unpacks the parsed arguments and
 * calls one probe, report or analysis function. The table at the end pairs an adapter with the
 * value types its switch takes, and the adapters rely on that pairing: they index the values and
 * dereference the optional number without checking. Failures travel back as the adapter's result.
 * Some adapters pass on only the file service, others the whole platform.
 */
#include "app/command_line.h"
#include "app/stderr_line.h"
#include "games/probes/child_priority_probes.h"
#include "measure/presentmon/d3d11_probe_window.h"
#include "measure/presentmon/presentmon_conformance.h"
#include "measure/timer/scan_probe.h"
#include "tuning/baseline/offline_modes.h"
#include "tuning/platform_report_modes.h"
#include "tuning/search_simulation.h"
#include "tuning/session_replay.h"
#include "tuning/sensor_log/offline_modes.h"
#include "tuning/stability_evaluation.h"
#include "json/record.h"

namespace kova::app {
namespace {

// front() on an empty vector is undefined behaviour, so this depends on row 1 asking for one Text.
Result<void> io_priority_probe_mode(platform::Platform& platform, const ModeArguments& arguments) {
  return games::probes::run_io_priority_probe_mode(platform, arguments.values.front());
}

// Row 20 supplies 200 as the number's default. The dereference depends on the caller having filled
// optional_number in, since reading an empty optional is undefined behaviour.
Result<void> timer_scan_probe_mode(platform::Platform& platform, const ModeArguments& arguments) {
  return measure::run_timer_scan_probe(platform, arguments.values.front(), *arguments.optional_number,
                                       write_stderr_line);
}

// The report goes to the file, two-space indented, also when the check failed.
Result<void> presentmon_conformance_mode(platform::Platform& platform, const ModeArguments& arguments) {
  auto report = measure::run_presentmon_conformance(platform, {});
  // Without a report there is nothing to write, so the error goes back and the output file is not
  // touched.
  if (!report) return std::unexpected(report.error());
  if (auto written = platform.files.write_whole(arguments.values.front(), json::to_pretty(*report)); !written)
    return fail("写入 PresentMon 自检结果失败: " + platform::os_error_text(written.error()));
  // Success means the report was written, not that the check passed; a failed check that still
  // produced a report also ends here.
  return {};
}

// Both values have the same type, so swapping the two indexes would still compile; the order here
// has to match the called function's parameters.
Result<void> baseline_analyze_mode(platform::Platform& platform, const ModeArguments& arguments) {
  return tuning::baseline::run_hardware_baseline_analyze(platform.files, arguments.values[0], arguments.values[1]);
}

Result<void> baseline_compare_mode(platform::Platform& platform, const ModeArguments& arguments) {
  return tuning::baseline::run_hardware_baseline_compare(platform.files, arguments.values[0], arguments.values[1]);
}

Result<void> capability_report_mode(platform::Platform& platform, const ModeArguments& arguments) {
  return tuning::write_hardware_capability_report(platform, arguments.values.front());
}

Result<void> platform_report_mode(platform::Platform& platform, const ModeArguments& arguments) {
  return tuning::write_hardware_platform_report(platform, arguments.values[0], arguments.values[1]);
}

Result<void> search_simulate_mode(platform::Platform& platform, const ModeArguments& arguments) {
  return tuning::run_hardware_search_simulate(platform.files, arguments.values[0], arguments.values[1]);
}

// The one adapter that passes the clock beside the file service; the other file-only modes get no
// time source through their arguments.
Result<void> session_replay_mode(platform::Platform& platform, const ModeArguments& arguments) {
  return tuning::run_hardware_session_replay(platform.files, platform.clock, arguments.values[0],
                                             arguments.values[1]);
}

Result<void> sensor_log_check_mode(platform::Platform& platform, const ModeArguments& arguments) {
  return tuning::sensor_log::run_hardware_sensor_log_check(platform.files, arguments.values[0], arguments.values[1]);
}

// Reads three values, so row 11 must keep its three Text entries; with two, values[2] would read
// past the end.
Result<void> sensor_log_align_mode(platform::Platform& platform, const ModeArguments& arguments) {
  return tuning::sensor_log::run_hardware_sensor_log_align(platform.files, arguments.values[0], arguments.values[1],
                                                           arguments.values[2]);
}

Result<void> stability_evaluate_mode(platform::Platform& platform, const ModeArguments& arguments) {
  return tuning::run_hardware_stability_evaluate(platform.files, arguments.values[0], arguments.values[1]);
}

// Uses no text value: row 22 has an empty value list and only a number, with kProbeDefaultMs as
// its default, so front() must not be called here.
Result<void> presentmon_d3d_probe_mode(platform::Platform& platform, const ModeArguments& arguments) {
  return measure::run_d3d11_probe_window(platform, *arguments.optional_number);
}

using enum ValueType;

}  // namespace

// Keep a row's value list in step with its adapter when changing either. For example,
// baseline_compare_mode reads values[0] and values[1], so row 19 lists two Text entries. The
// compiler checks the adapter's signature but not that count.
std::vector<ModeSwitch> mode_switches() {
  // Retired switches share this one operation and keep their number, name and value list, so they
  // remain entries of the table; removing such a row would drop the switch from it altogether.
  const ModeOperation retired = retired_hardware_mode;
  return {
      {1, "--runtime-probe-io-priority", {Text}, std::nullopt, true, io_priority_probe_mode},
      {2, "--hardware-short-test", {Text, Text}, std::nullopt, true, retired},
      {3, "--hardware-validation-stage", {Text, Text, Text}, std::nullopt, true, retired},
      {4, "--hardware-test-plan", {Text}, std::nullopt, true, retired},
      {5, "--hardware-tuning-discovery", {Text}, std::nullopt, true, retired},
      {6, "--hardware-capability-report", {Text}, std::nullopt, true, capability_report_mode},
      {7, "--hardware-sensor-probe", {Text}, std::nullopt, true, retired},
      {8, "--hardware-sensor-collect", {U64, U64, Text}, std::nullopt, true, retired},
      {9, "--hardware-sensor-baseline", {U32, U64, U64, Text}, std::nullopt, true, retired},
      {10, "--hardware-sensor-log-check", {Text, Text}, std::nullopt, true, sensor_log_check_mode},
      {11, "--hardware-sensor-log-align", {Text, Text, Text}, std::nullopt, true, sensor_log_align_mode},
      {12, "--hardware-live-session", {Text, Text}, std::nullopt, true, retired},
      {13, "--hardware-session-replay", {Text, Text}, std::nullopt, true, session_replay_mode},
      {14, "--hardware-platform-report", {Text, Text}, std::nullopt, true, platform_report_mode},
      {15, "--hardware-stability-evaluate", {Text, Text}, std::nullopt, true, stability_evaluate_mode},
      {16, "--hardware-stability-test", {Text, Text}, std::nullopt, true, retired},
      {17, "--hardware-search-simulate", {Text, Text}, std::nullopt, true, search_simulate_mode},
      {18, "--hardware-baseline-analyze", {Text, Text}, std::nullopt, true, baseline_analyze_mode},
      {19, "--hardware-baseline-compare", {Text, Text}, std::nullopt, true, baseline_compare_mode},
      {20, "--timer-scan-probe", {Text}, 200, true, timer_scan_probe_mode},
      {21, "--presentmon-conformance", {Text}, std::nullopt, true, presentmon_conformance_mode},
      {22, "--presentmon-d3d-probe", {}, measure::kProbeDefaultMs, false, presentmon_d3d_probe_mode},
  };
}

}  // namespace kova::app
