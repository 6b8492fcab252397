#include "games/probes/setting_probe_frame.h"

#include <chrono>

#include "games/probes/probe_journal.h"
#include "games/probes/probe_text.h"
#include "games/runtime/journal_files.h"
#include "platform/stop_sleep.h"

namespace kova::games::probes {

namespace {

// Every kind's journal has the same fields; only its reader needs the kind's own
// value type.
struct WrittenJournal : SettingJournal<std::int64_t> {
  static auto json_record() { return setting_journal_record<WrittenJournal>("SettingJournal"); }
};

// Writes `value` and reads it back: the status, the reading and the failure, if any.
void write_and_read_back(const SettingCalls& calls, std::int64_t value, std::string_view failed,
                         std::string_view mismatch, std::optional<std::string>& status,
                         std::optional<std::string>& reading, std::optional<std::string>& error) {
  const SettingWrite written = calls.write(value);
  status = written.status;
  if (written.failure) {
    error = std::string(failed) + *written.failure;
  } else if (auto now = calls.read(); !now) {
    error = now.error().message;
  } else {
    reading = calls.name(*now);
    if (*now != value) error = std::string(mismatch);
  }
}

}  // namespace

Result<OpenedGame> open_running_game(GamesContext& context, std::string_view game_id) {
  platform::Platform& p = context.platform;
  auto target = find_running_game_process(context, game_id);
  if (!target) return std::unexpected(target.error());
  auto process = open_process_limited_set(p.processes, target->pid);
  if (!process) return std::unexpected(process.error());
  if (auto same = verify_process_image_path(p, process->handle(), *target); !same)
    return std::unexpected(same.error());
  return OpenedGame{std::move(*target), std::move(*process)};
}

Result<void> run_setting_probe(GamesContext& context, const RunningGameTarget& game,
                               const SettingProbeRun& run, SettingProbeReport& report) {
  platform::Platform& p = context.platform;
  auto path = probe_journal_path(p.environment, run.journal_folder, run.game_id, game.pid,
                                 run.journal_ending);
  if (!path) return std::unexpected(path.error());
  WrittenJournal journal;
  journal.game_id = std::string(run.game_id);
  journal.pid = game.pid;
  journal.creation_time = game.creation_time;
  journal.original_priority = run.original;
  journal.saved_at = unix_seconds(p.clock);
  if (auto written = write_probe_journal(context.writer, *path, json::encode(journal)); !written)
    return std::unexpected(written.error());

  report.game_id = game.game_id;
  report.game_name = game.game_name;
  report.process_name = game.process_name;
  report.pid = game.pid;
  report.creation_time = game.creation_time;
  report.hold_seconds = run.hold_seconds;
  report.original_priority = run.calls.name(run.original);
  report.already_target = run.original == run.target;

  write_and_read_back(run.calls, run.target, run.texts.apply_failed, run.texts.apply_mismatch,
                      report.apply_status, report.readback_priority, report.apply_error);
  // The exit ends the hold at once: the game gets its own value back now.
  const bool held_out = report.apply_error ||
                        platform::sleep_unless_stopped(p.clock, std::chrono::seconds(run.hold_seconds),
                                                       context.state.holds_end.token());
  write_and_read_back(run.calls, run.original, run.texts.restore_failed, run.texts.restore_mismatch,
                      report.restore_status, report.restored_priority, report.restore_error);
  if (run.after_restore) run.after_restore();
  if (!report.restore_error) {
    if (auto kept = runtime::remove_file_if_present(p, *path)) return fail(*kept);
  }
  if (!held_out) return fail(kProbeHoldEndedByQuit);
  report.supported = !report.apply_error && !report.restore_error;
  return {};
}

}  // namespace kova::games::probes
