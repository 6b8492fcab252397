#include "measure/timer/scan_probe.h"

#include <algorithm>

#include "core/text.h"
#include "measure/timer/ntdll_timer_library.h"
#include "measure/timer/timer_units.h"
#include "measure/temp_work_folder.h"
#include "platform/paths.h"
#include "storage/temporary_sweep.h"
#include "tweaks/measured/timer_resolution.h"

namespace kova::measure {
namespace {

constexpr double kScanWindowMs = 0.3;

// Unix milliseconds of the wall clock, 0 when it stands before 1970.
std::uint64_t unix_ms_or_zero(platform::Clock& clock) {
  const std::uint64_t filetime = clock.precise_filetime();
  return filetime < platform::kFiletimeUnixEpoch
             ? 0
             : (filetime - platform::kFiletimeUnixEpoch) / 10'000;
}

struct ProbeFile {
  std::string folder;
  std::string path;
};

// What the child left, read only once it has exited by itself.
Result<TimerScanResult> read_probe_outcome(platform::FileSystem& files, const std::string& path,
                                           int exit_code) {
  auto text = files.read_file(path);
  if (!text) return fail("读取隔离扫描结果失败: " + platform::os_error_text(text.error()));
  auto document = json::parse(*text);
  if (!document) return fail(json::error_into_message(document.error()));
  if (exit_code != 0) {
    const json::Value* error = document->find("error");
    if (error && error->is_string()) return fail(*error->as_string());
    return fail("隔离计时器探针执行失败");
  }
  auto result = json::decode<TimerScanResult>(*document);
  if (!result) return fail(json::error_into_message(result.error()));
  return result;
}

Result<TimerScanResult> run_probe_child(platform::Platform& platform,
                                        platform::ChildPrograms& children, const ProbeFile& file,
                                        std::uint64_t budget, const std::stop_token& ending) {
  auto executable = children.current_executable();
  if (!executable) return fail(platform::os_error_text(executable.error()));
  platform::ChildRequest request;
  request.program = *executable;
  request.args = {kTimerScanProbeSwitch, file.path, std::to_string(budget)};
  request.tied_to_starter = true;
  request.time_limit =
      std::chrono::duration_cast<std::chrono::milliseconds>(kTimerScanProbeTimeLimit);
  request.stop = ending;
  auto outcome = children.run(request);
  if (!outcome) return fail("无法启动隔离计时器探针: " + platform::os_error_text(outcome.error()));
  // Whatever a killed child had written so far is not a result.
  if (outcome->killed_at_time_limit)
    return fail("隔离计时器扫描超过 4 分钟，已安全终止并恢复原请求");
  if (outcome->killed_at_stop) return fail(kTimerScanEndedAtExit);
  return read_probe_outcome(platform.files, file.path, outcome->exit_code);
}

Result<TimerScanResult> run_in_result_folder(tweaks::TweakContext& context,
                                             platform::ChildPrograms& children,
                                             std::uint64_t budget, const std::stop_token& ending) {
  platform::Platform& platform = context.platform;
  ProbeFile file;
  Result<TimerScanResult> outcome = fail("");
  {
    // Held while the child writes its result there by path and until it is removed.
    auto folder = TempWorkFolder::open(platform, "timer-scan");
    if (!folder) return std::unexpected(folder.error());
    file.folder = folder->path();
    const auto runner = storage::current_writer_identity(platform.processes);
    const std::string name = storage::tagged_prefix(kTimerScanFilePrefix, runner) +
                             std::to_string(unix_ms_or_zero(platform.clock)) + ".json";
    file.path = platform::paths::join(file.folder, name);
    outcome = run_probe_child(platform, children, file, budget, ending);
    (void)folder->remove(name);
  }
  // Only an empty folder goes; another scan's file keeps it. It is let go first (a
  // held folder cannot go); a link put in its place meanwhile is removed as a link.
  (void)platform.files.remove_directory(file.folder);
  return outcome;
}

// Runs with the guard held: the application's request is set aside for the scan and
// put back after it.
Result<TimerScanResult> scan_with_request_set_aside(tweaks::TweakContext& context,
                                                    platform::ChildPrograms& children,
                                                    std::uint64_t budget, const std::stop_token& ending) {
  tweaks::TimerProcessState& timer = context.state.timer;
  // The application's own request would decide the resolution for every candidate.
  const tweaks::OwnedTimerSnapshot previous = tweaks::read_owned_timer_request(timer);
  if (auto released = tweaks::replace_timer_request(context.platform, timer, false, 0); !released)
    return std::unexpected(released.error());

  auto outcome = run_in_result_folder(context, children, budget, ending);
  auto restored =
      tweaks::replace_timer_request(context.platform, timer, previous.owned, previous.value);
  if (outcome && restored) return outcome;
  if (outcome) return fail("扫描完成，但恢复原计时器请求失败: " + restored.error().message);
  if (restored) return std::unexpected(outcome.error());
  return fail("扫描失败: " + outcome.error().message +
              "；同时恢复原计时器请求失败: " + restored.error().message);
}

}  // namespace

Result<std::string> timer_scan_result_folder(platform::Environment& environment) {
  auto temp = environment.temp_folder();
  if (!temp) return fail(platform::os_error_text(temp.error()));
  return platform::paths::join(platform::paths::join(*temp, "Brumel"), "timer-scan");
}

Result<void> run_timer_scan_probe(platform::Platform& platform, const std::string& result_path,
                                  std::uint64_t budget, const WarningSink& warn) {
  auto library = NtdllTimerLibrary::load(platform);
  if (!library) return fail("无法加载 ntdll");
  TimerFunctions& timer = library->functions();
  const auto query = timer.ntdll.query_timer_resolution(timer.query);
  if (!platform::ntstatus::succeeded(query.status))
    return fail("NtQueryTimerResolution: " + text::hex32(query.status));
  const double lower = units_to_ms(std::min(query.maximum, query.minimum));
  const double upper =
      std::min(units_to_ms(std::max(query.maximum, query.minimum)), lower + kScanWindowMs);
  auto result = scan_timer_resolutions(platform, timer, lower, upper, budget, warn);
  if (!result) return std::unexpected(result.error());
  const std::string document = json::to_pretty(*result);
  if (auto written = platform.files.write_whole(result_path, document); !written)
    return fail(platform::os_error_text(written.error()));
  return {};
}

Result<TimerScanResult> run_timer_scan_probe_process(tweaks::TweakContext& context, TimerScans& scans,
                                                     std::uint64_t budget, std::stop_token ending) {
  return run_timer_scan_probe_process(context, scans, context.platform.children, budget, std::move(ending));
}

Result<TimerScanResult> run_timer_scan_probe_process(tweaks::TweakContext& context, TimerScans& scans,
                                                     platform::ChildPrograms& children,
                                                     std::uint64_t budget, std::stop_token ending) {
  auto guard = tweaks::begin_timer_operation(context.state.timer, "开始扫描");
  if (!guard) return std::unexpected(guard.error());
  TimerScans::Run run(scans);
  auto outcome = scan_with_request_set_aside(context, children, budget, ending);
  run.finish(outcome);
  return outcome;
}

}  // namespace kova::measure
