/*
 * Turns one bounded run of the console into a frame report. The game is looked up, the console
 * found and its signature checked, and the CSV written into a temporary folder, reduced to
 * statistics and removed. A second lookup must then find the same process, or the figures are
 * dropped. A step that fails ends the sampling with one message, except the removal of the CSV,
 * whose result is ignored.
 */
#include "measure/presentmon/presentmon_sampling.h"

#include <cstdio>

#include "core/text.h"
#include "measure/capture_frame_stats.h"
#include "measure/presentmon/authenticode.h"
#include "measure/presentmon/console_run.h"
#include "measure/presentmon/presentmon_capability.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "measure/temp_work_folder.h"

namespace kova::measure {
namespace {

namespace paths = platform::paths;

// Beyond the capture: the console's delay, its start and its file.
constexpr std::uint64_t kDeadlineMarginSeconds = 9;
constexpr const char* kSamplingStartFailure = "启动官方 PresentMon 采样失败: ";

Result<CaptureOutcome> run_console(platform::Platform& platform, const std::string& console,
                                   const std::vector<std::string>& args, std::uint8_t seconds,
                                   const std::string& capture_file) {
  // A capture of 5 seconds gets a deadline of 14, one of 30 seconds a deadline of 39.
  const std::uint64_t deadline_seconds = seconds + kDeadlineMarginSeconds;
  auto run = run_presentmon_console(platform, console, args, deadline_seconds, {});
  if (!run) return fail(kSamplingStartFailure + platform::os_error_text(run.error()));
  // An unreadable status and a forced end are told before the exit code is looked at, because in
  // neither case does that code describe a finished capture.
  if (run->status_error) {
    (void)platform.files.delete_file(capture_file);
    return fail("读取官方 PresentMon 状态失败: " + platform::os_error_text(*run->status_error));
  }
  if (run->timed_out) {
    (void)platform.files.delete_file(capture_file);
    return fail("官方 PresentMon 采样超过 " + std::to_string(deadline_seconds) + " 秒安全截止，已强制结束");
  }
  const std::uint32_t code = run->exit_code;
  // Not UTF-8 counts as nothing said.
  const std::string said(text::is_valid_utf8(run->stderr_bytes) ? text::trim_unicode_space(run->stderr_bytes) : "");
  if (code != 0) {
    if (!said.empty()) return fail("官方 PresentMon 采样失败: " + said);
    return fail("官方 PresentMon 采样退出码 exit code: " + exit_code_text(code));
  }
  // Exit code 0 alone does not prove a capture: a missing file, a directory or a link in its place
  // is refused before the statistics are computed.
  auto meta = platform.files.link_metadata(capture_file);
  if (!meta || meta->is_directory || meta->is_symlink)
    return fail("官方 PresentMon 正常结束，但没有生成帧数据；该游戏当前可能无法由安全 ETW 链路观测");
  return compute_capture_frame_stats(platform.files, capture_file);
}

}  // namespace

std::string exit_code_text(std::uint32_t code) {
  // Codes with the top bit set are usually NTSTATUS values, known by their hex form: 3221225477
  // prints as "0xc0000005", while 1 stays "1".
  if ((code & 0x80000000u) == 0) return std::to_string(code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", code);
  return hex;
}

std::vector<std::string> presentmon_capture_arguments(std::uint32_t pid, const std::string& capture_file,
                                                      std::uint8_t seconds, const std::string& session_name) {
  // The console stops by itself after `--timed` seconds or when the game exits; the deadline in
  // `run_console` is there for a console that does neither.
  return {"--process_id",      std::to_string(pid),  "--output_file",        capture_file,
          "--delay",           "1",                  "--timed",              std::to_string(seconds),
          "--terminate_after_timed", "--terminate_on_proc_exit", "--session_name", session_name,
          "--no_console_stats", "--no_track_input",  "--no_track_gpu",       "--no_track_display",
          "--v1_metrics"};
}

Result<FrameSampleReport> sample_presentmon_frames(platform::Platform& platform, const FindSampledGame& find_game,
                                                   std::uint8_t seconds) {
  if (seconds < 5 || seconds > 30) return fail(kSampleDurationMessage);
  auto game = find_game();
  if (!game) return std::unexpected(game.error());
  auto console = presentmon_console_to_run(platform, "未找到 Intel PresentMon 官方 Headless Console");
  if (!console) return std::unexpected(std::move(console.error()));

  // Held until the capture is read and removed: the console writes it by path.
  auto folder = TempWorkFolder::open(platform, "presentmon-capture");
  if (!folder) return fail("创建 PresentMon 临时目录失败: " + folder.error().message);

  const std::uint64_t filetime = platform.clock.precise_filetime();
  // FILETIME counts steps of 100 ns, so 10000000 steps past the Unix epoch become 1000000000 ns. A
  // clock set before the epoch gives 0 instead of wrapping round to a huge unsigned number.
  const std::uint64_t nanos =
      filetime < platform::kFiletimeUnixEpoch ? 0 : (filetime - platform::kFiletimeUnixEpoch) * 100;
  const std::string stamp = std::to_string(game->pid) + "-" + std::to_string(nanos);
  const std::string capture_name = "capture-" + stamp + ".csv";
  const std::string capture_file = paths::join(folder->path(), capture_name);
  // The console is the vendor's, checked before every start like its library.
  if (auto trusted = verify_authenticode(platform.trust, *console); !trusted)
    return fail(kSamplingStartFailure + trusted.error().message);

  auto outcome = run_console(platform, *console,
                             presentmon_capture_arguments(game->pid, capture_file, seconds, "BrumelCapture-" + stamp),
                             seconds, capture_file);
  (void)folder->remove(capture_name);
  // Two layers are told apart: an error means the run or the reading of its file failed, an empty
  // value that the capture held no valid frame.
  if (!outcome) return std::unexpected(outcome.error());
  if (!*outcome)
    return fail("官方 PresentMon 已完成采集，但目标 PID 没有有效 Present 帧；请确认处于持续渲染场景，若仍为 0 则该游戏当前安全不可观测");

  auto again = find_game();
  if (!again) return std::unexpected(again.error());
  // A pid can be reused once its process ends, so the creation time must match too; a game
  // restarted during the capture is caught even if it got the same number.
  if (again->pid != game->pid || again->creation_time != game->creation_time) return fail(kGameSessionChanged);
  return build_frame_sample_report(std::move(game->game_id), std::move(game->game_name), game->pid, seconds,
                                   std::move(**outcome));
}

}  // namespace kova::measure
