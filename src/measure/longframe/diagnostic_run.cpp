/*
 * Runs one diagnostic from start to end and returns either a filled report or an error.
 * run_presentmon_diagnostic looks the game up, clears old files and waits for the settle time;
 * capture_and_parse then records the kernel trace and the ETL log over the same stretch and parses
 * the log. The pid and creation time of the first lookup are the reference for the later session
 * checks. A missing kernel trace does not end the run: its reason travels in HeldTrace and becomes
 * an unavailable system correlation. The classification comes last because it takes the filled
 * report.
 */
#include "measure/longframe/diagnostic_run.h"

#include <chrono>
#include <memory>
#include <string>
#include <variant>

#include "games/runtime_activity/activity_timeline.h"
#include "measure/longframe/diagnostic_temp_files.h"
#include "measure/presentmon/diagnostic_capture.h"
#include "measure/presentmon/service_etl.h"
#include "measure/trace/long_frame_system_trace.h"
#include "platform/platform.h"

namespace kova::measure {
namespace {

constexpr auto kSettle = std::chrono::seconds(1);

// Keeps the main error first and appends the cleanup error if the cleanup failed too, so neither
// is lost.
std::string with_cleanup_failure(const std::string& message, const Result<void>& cleanup) {
  return cleanup ? message : message + "；同时清理失败: " + cleanup.error().message;
}

// The kernel trace's outcome, held until the correlation: its result, or why there
// is none (it did not start, or its stop failed).
using HeldTrace = std::variant<LongFrameTraceResult, std::string>;

// The run up to the finished frame part of the report, with the trace held.
struct Captured {
  LongFrameDiagnosticReport report;
  HeldTrace trace;
};

Result<Captured> capture_and_parse(platform::Platform& platform, const FindSampledGame& find_game,
                                   const SampledGame& game, const std::string& folder,
                                   std::uint8_t seconds) {
  if (auto same = check_game_session_unchanged(find_game, game.pid, game.creation_time,
                                               kBeforeRecordingStage);
      !same)
    return std::unexpected(same.error());

  // Declared before the session, so it is destroyed after it, on the early returns as well.
  LongFrameTrace trace;
  auto session = start_long_frame_trace(platform, trace, game.pid);
  auto etl = capture_service_etl(platform, folder, seconds);
  if (!etl) return std::unexpected(etl.error());  // a started session stops with its drop
  // For a started session the empty result is a placeholder; the stop below replaces it with the
  // trace or with the stop's error.
  HeldTrace held = session ? HeldTrace() : HeldTrace(session.error().message);
  if (session) {
    auto stopped = stop_long_frame_trace(std::move(*session));
    held = stopped ? HeldTrace(std::move(*stopped)) : HeldTrace(stopped.error().message);
  }

  // The ETL log exists from here on, so each path below tries to delete it before leaving.
  if (auto same = check_game_session_unchanged(find_game, game.pid, game.creation_time,
                                               kAfterRecordingStage);
      !same) {
    (void)remove_diagnostic_temp_file(platform.files, *etl);
    return std::unexpected(same.error());
  }
  auto parsed = analyze_diagnostic_etl(platform, game.pid, folder, *etl);
  if (!parsed)
    return fail(with_cleanup_failure(parsed.error().message,
                                     remove_diagnostic_temp_file(platform.files, *etl)));
  // A good parse is still discarded if its log cannot be deleted, since the report goes on to
  // state a completed cleanup.
  if (auto removed = remove_diagnostic_temp_file(platform.files, *etl); !removed)
    return fail("诊断数据有效，但 ETL 临时文件清理失败: " + removed.error().message);
  return Captured{std::move(*parsed), std::move(held)};
}

}  // namespace

Result<void> check_game_session_unchanged(const FindSampledGame& find_game, std::uint32_t pid,
                                          std::uint64_t creation_time, std::string_view stage) {
  auto found = find_game();
  if (!found) return std::unexpected(found.error());
  // Windows can give a finished process's pid to a new one, so the creation time has to match as
  // well.
  if (found->pid != pid || found->creation_time != creation_time)
    return fail(std::string(stage) + "游戏会话已变化，结果已丢弃");
  return {};
}

Result<DiagnosticRunResult> run_presentmon_diagnostic(platform::Platform& platform,
                                                      const FindSampledGame& find_game,
                                                      std::uint8_t seconds) {
  if (seconds < kShortestDiagnosticSeconds || seconds > kLongestDiagnosticSeconds)
    return fail(kDiagnosticDurationMessage);
  auto game = find_game();
  if (!game) return std::unexpected(game.error());
  auto folder = create_diagnostic_temp_folder(platform);
  if (!folder) return std::unexpected(folder.error());
  // Old files go before the recording; one left behind would be counted by the residue check at
  // the end and void the run.
  auto stale = remove_stale_diagnostic_files(*folder);
  if (!stale) return std::unexpected(stale.error());

  // Taken before the settle sleep, so the elapsed time covers that second, the recording, the
  // parse and the closing checks. It is cut to whole milliseconds: 11,999,999,999 ns gives 11,999.
  const std::uint64_t capture_start_ns = platform.clock.monotonic_ns();
  platform.clock.sleep_for(kSettle);
  auto captured = capture_and_parse(platform, find_game, *game, folder->path(), seconds);
  if (!captured) return std::unexpected(captured.error());

  auto residue = verify_diagnostic_temp_cleanup(*folder);
  if (!residue) return std::unexpected(residue.error());
  if (*residue > 0)
    return fail("诊断完成但仍残留 " + std::to_string(*residue) + " 个临时 CSV，结果已作废");
  auto last = find_game();
  if (!last) return std::unexpected(last.error());
  if (last->pid != game->pid || last->creation_time != game->creation_time)
    return fail("诊断期间游戏会话已变化，结果已丢弃");

  DiagnosticRunResult result{std::move(captured->report), std::nullopt};
  LongFrameDiagnosticReport& report = result.report;
  report.game_id = game->game_id;
  report.game_name = game->game_name;
  report.pid = game->pid;
  report.requested_seconds = seconds;
  report.capture_elapsed_ms = (platform.clock.monotonic_ns() - capture_start_ns) / 1'000'000;
  report.capture_profile = kDiagnosticCaptureProfile;
  report.automatic_retry_count = 0;
  report.cleanup_completed = true;
  report.residual_csv_files = 0;
  report.stale_files_removed = *stale;
  report.evidence_note = kDiagnosticEvidenceNote;

  // The correlation uses the frame origin, the counter frequency and the incident windows, which
  // the parse put in the report. Without a trace, the held message becomes the reason and the
  // alignment stays empty.
  if (const auto* trace = std::get_if<LongFrameTraceResult>(&captured->trace)) {
    // The sidecar records no policy writes of its own: the desktop matches its own
    // against the alignment.
    const games::ActivityTimeline no_writes;
    report.system_correlation = correlate_system_events(
        *trace, report.frame_origin_qpc, report.qpc_frequency_hz, report.long_frame_incidents,
        {no_writes, platform.processes.current_process_id()});
    result.alignment = DiagnosticAlignment{trace->start_qpc, trace->end_qpc,
                                           report.frame_origin_qpc, report.qpc_frequency_hz};
  } else {
    report.system_correlation = system_timeline_unavailable(std::get<std::string>(captured->trace));
  }
  report.candidate_classification = classify_long_frame_candidates(report);
  return result;
}

}  // namespace kova::measure
