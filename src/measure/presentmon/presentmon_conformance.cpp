/*
 * Proves the PresentMon capture chain by measuring a frame stream whose rate is known beforehand.
 * run_presentmon_conformance starts this same executable as a probe, lets the console capture it
 * into a CSV, stops the probe, and passes what was captured to judge_conformance. The order
 * matters: the probe must be running first because its pid goes into the console's arguments, and
 * the CSV must be read before it is removed. Setup problems come back as an error, whereas a
 * console or capture that fails still yields a report with supported set to false.
 */
#include "measure/presentmon/presentmon_conformance.h"

#include <cmath>
#include <cstdio>

#include "core/text.h"
#include "measure/presentmon/authenticode.h"
#include "measure/presentmon/console_run.h"
#include "measure/presentmon/presentmon_capability.h"
#include "measure/presentmon/presentmon_sampling.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "measure/temp_work_folder.h"

namespace kova::measure {
namespace {

namespace paths = platform::paths;

constexpr const char* kProvider = "PresentMon 官方 Headless ETW";
// The column belongs to the older metric set, so this text goes together with the --v1_metrics
// switch in conformance_capture_arguments; change both or neither.
constexpr const char* kMetricSource = "MsBetweenPresents (PresentMon v1_metrics)";
// The probe outlasts the console's capture: 1.5 s settling, then 8 s of frames.
constexpr std::uint64_t kProbeRunMs = 8000;
// The console's 5 s capture plus its start and its file; past that it is ended.
constexpr std::uint64_t kConsoleLimitSeconds = kConformanceCaptureSeconds + 9;

// Rounds for display only, 8.33333 becoming "8.333"; the verdict uses the unrounded median.
// snprintf bounds and terminates the text, so a huge value is cut rather than overrunning the
// buffer.
std::string three_decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// The bytes are made valid UTF-8 before trimming, since a console may write in any encoding. The
// string is built within the same expression, while the sanitized temporary still exists.
std::string trimmed_stderr(const ConsoleRun& run) {
  return std::string(text::trim_unicode_space(text::sanitize_utf8(run.stderr_bytes)));
}

// What the console's run gave: statistics, no frames, or why there are none.
Result<CaptureOutcome> classify_console_run(platform::Platform& platform,
                                            const platform::SysResult<ConsoleRun>& run,
                                            const std::string& capture_file) {
  if (!run) return fail("启动官方 PresentMon 失败: " + platform::os_error_text(run.error()));
  // Tested before the exit code: a console ended at the limit would otherwise be reported by the
  // code its forced end left behind. The limit is 5 + 9 = 14 seconds.
  if (run->timed_out)
    return fail("官方 PresentMon 采样超过 " + std::to_string(kConsoleLimitSeconds) + " 秒安全截止，已强制结束");
  if (run->status_error) return fail("读取官方 PresentMon 状态失败: " + platform::os_error_text(*run->status_error));
  const std::string said = trimmed_stderr(*run);
  // Text on stderr alone is no failure. It explains a non-zero exit here, or a missing file below,
  // and is ignored when the console exits with 0 and leaves a CSV.
  if (run->exit_code != 0) {
    if (!said.empty()) return fail(said);
    return fail("官方 PresentMon 退出码 exit code: " + exit_code_text(run->exit_code));
  }
  // The entry itself is examined without following a link, so a link or a folder under the
  // expected name counts as no CSV.
  auto meta = platform.files.link_metadata(capture_file);
  if (!meta || meta->is_directory || meta->is_symlink) {
    if (!said.empty()) return fail("官方 PresentMon 未生成 CSV：" + said);
    return fail("官方 PresentMon 正常退出，但没有生成 CSV；目标进程未产生可识别帧事件");
  }
  // Three results remain possible here: an error, an empty outcome for a file without usable
  // frames, or statistics. judge_conformance words each one differently.
  return compute_capture_frame_stats(platform.files, capture_file);
}

}  // namespace

std::vector<std::string> conformance_capture_arguments(std::uint32_t probe_pid, const std::string& capture_file) {
  // --process_id limits the capture to the probe. --terminate_after_timed makes the console exit
  // once its 5 seconds are over; without it the run would last until the safety limit and be
  // reported as a timeout. The pid in the session name keeps checks of different probes from
  // sharing one ETW session.
  return {"--process_id",
          std::to_string(probe_pid),
          "--output_file",
          capture_file,
          "--timed",
          std::to_string(kConformanceCaptureSeconds),
          "--terminate_after_timed",
          "--session_name",
          "BrumelConformance-" + std::to_string(probe_pid),
          "--no_console_stats",
          "--no_track_input",
          "--no_track_gpu",
          "--no_track_display",
          "--v1_metrics"};
}

// Works on its arguments alone, so a verdict can be reproduced without starting a process. The pid
// and the clean-up result are reported whatever the verdict.
ConformanceReport judge_conformance(std::uint32_t probe_pid, bool process_cleaned_up,
                                    const Result<CaptureOutcome>& capture) {
  ConformanceReport report;
  report.probe_pid = probe_pid;
  report.process_cleaned_up = process_cleaned_up;
  bool passed = false;
  // The first test asks whether reading the capture failed, the second whether it succeeded but
  // held no frames; only after both may the statistics be dereferenced.
  if (!capture) {
    report.official_etw_status = "未通过：" + capture.error().message;
  } else if (!*capture) {
    report.official_etw_status = "未通过：官方 ETW 未生成有效逐帧数据";
  } else {
    const CaptureFrameStats& stats = **capture;
    const double median = stats.frame_time.median;
    // 600 frames are expected, so 600 captured give 1.0. The limits 0.45 and 1.55 are included and
    // admit 270 to 930 frames.
    const double ratio = static_cast<double>(stats.frame_count) / static_cast<double>(kConformanceExpectedFrames);
    report.official_etw_status =
        "通过：" + std::to_string(stats.frame_count) + " 帧，中位 " + three_decimals(median) + " ms";
    // A median that is not a number fails both comparisons.
    passed = process_cleaned_up && median >= kConformanceMedianMinMs && median <= kConformanceMedianMaxMs &&
             ratio >= kConformanceRatioMin && ratio <= kConformanceRatioMax;
    // The measured numbers are filled in on a pass only; otherwise they keep their zero defaults.
    // The lower median limit also keeps the division below away from zero: 8.333 ms gives about
    // 120 fps.
    if (passed) {
      report.sample_count = stats.frame_count;
      report.sample_ratio = ratio;
      report.median_frame_ms = median;
      report.median_fps = 1000.0 / median;
    }
  }
  report.supported = passed;
  report.official_etw_passed = passed;
  if (passed) {
    report.metric_source = kMetricSource;
    report.provider = kProvider;
    report.message = std::string(kProvider) +
                     " 已通过可预测 D3D11 帧流自检；这证明本机采集链路可用，不代表所有反作弊游戏都可观测";
  } else {
    report.metric_source = "不可用";
    report.provider = "无可用链路";
    report.message =
        "正式 Headless ETW 链路未通过。若提示 access denied，请以管理员方式运行 Brumel 后重试；在自检通过前不会让用户继续测试游戏";
  }
  return report;
}

Result<ConformanceReport> run_presentmon_conformance(platform::Platform& platform, const std::stop_token& ending) {
  // The console is looked up before anything is started, so a machine without it returns here with
  // no probe to clean up.
  auto console = presentmon_console_to_run(platform, "未找到 Intel PresentMon 官方 Console");
  if (!console) return std::unexpected(std::move(console.error()));
  auto own = platform.children.current_executable();
  if (!own) return fail("无法定位 Brumel 自检程序: " + own.error().message);

  // The probe is this executable run again, with the switch and its duration in milliseconds as
  // arguments. Being tied to this process, it does not outlive it if the check is cut short.
  platform::ChildRequest probe_request;
  probe_request.program = *own;
  probe_request.args = {kProbeSwitch, std::to_string(kProbeRunMs)};
  probe_request.tied_to_starter = true;
  auto probe = platform.children.start(probe_request, platform::kCreateNoWindow);
  if (!probe) return fail("无法启动 D3D11 自检探针: " + probe.error().message);
  const std::uint32_t probe_pid = (*probe)->pid();

  // Without the folder the probe is left to end by itself after its duration.
  // Held until the capture is read and removed: the console writes it by path.
  auto folder = TempWorkFolder::open(platform, "presentmon-conformance");
  if (!folder) return fail("创建官方 ETW 自检目录失败: " + folder.error().message);
  const std::string capture_name = "probe-" + std::to_string(probe_pid) + ".csv";
  const std::string capture_file = paths::join(folder->path(), capture_name);

  // The console is checked as the vendor's before it starts, as for every capture;
  // a refused one counts as a console that could not start.
  const auto trusted = verify_authenticode(platform.trust, *console);
  // Stays empty when the signature check refuses the console. classify_console_run dereferences
  // it, so it may be called only when trusted holds, as the conditional below ensures.
  std::optional<platform::SysResult<ConsoleRun>> run;
  if (trusted)
    run = run_presentmon_console(platform, *console, conformance_capture_arguments(probe_pid, capture_file),
                                 kConsoleLimitSeconds, ending);

  // A failure to stop the probe is ignored; only its awaited end counts.
  (void)(*probe)->terminate(1);
  // Clean-up is part of the verdict: a probe whose end is not seen within this wait makes
  // judge_conformance fail even with perfect frame statistics.
  const bool cleaned_up = (*probe)->wait(platform::kTerminatedChildWait).has_value();

  const Result<CaptureOutcome> capture =
      trusted ? classify_console_run(platform, *run, capture_file)
              : Result<CaptureOutcome>(fail("启动官方 PresentMon 失败: " + trusted.error().message));
  (void)folder->remove(capture_name);
  // Looked at only after the probe and the CSV are dealt with, so closing the application takes
  // the same clean-up path. A stopped console gives this message instead of a verdict, because its
  // capture was cut short.
  if (run && *run && (*run)->stopped) return fail(kConformanceEndedAtExit);
  return judge_conformance(probe_pid, cleaned_up, capture);
}

}  // namespace kova::measure
