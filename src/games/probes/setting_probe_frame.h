#pragma once
// What the real-game setting probes (process priority class, I/O priority, GPU
// scheduling class) share: the journal each writes before it changes anything, the
// report's common fields and their JSON layout, and the run past the probe's own
// checks (journal, raise, read back, hold, put back, read back, settle the journal).
// Each probe keeps its setting's calls, names, refusals and texts.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "games/games_context.h"
#include "games/probes/running_game.h"
#include "json/record.h"

namespace kova::games::probes {

// The instance a probe changed and the value it found there.
template <class Value>
struct SettingJournal {
  std::uint32_t schema = 1;
  std::string game_id;
  std::uint32_t pid = 0;
  std::uint64_t creation_time = 0;
  Value original_priority = 0;
  std::uint64_t saved_at = 0;
};

// The layout of a journal record `J` (a SettingJournal) named `name`.
template <class J>
auto setting_journal_record(std::string_view name) {
  using json::field;
  return json::record<J>(name, field("schema", &J::schema), field("game_id", &J::game_id),
                         field("pid", &J::pid), field("creation_time", &J::creation_time),
                         field("original_priority", &J::original_priority),
                         field("saved_at", &J::saved_at));
}

struct SettingProbeReport {
  std::string capability;
  bool supported = false;
  std::string game_id;
  std::string game_name;
  std::string process_name;
  std::uint32_t pid = 0;
  std::uint64_t creation_time = 0;
  std::uint8_t hold_seconds = 0;
  std::string requested_rights = "PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_SET_INFORMATION";
  std::optional<std::string> original_priority;
  std::string target_priority = "High";
  std::optional<std::string> readback_priority;
  std::optional<std::string> restored_priority;
  bool already_target = false;
  // Set by the probes whose calls answer with a status code.
  std::optional<std::string> apply_status;
  std::optional<std::string> restore_status;
  std::optional<std::string> apply_error;
  std::optional<std::string> restore_error;
};

// Whether a report's layout carries the two status fields.
enum class StatusFields { absent, present };

// The layout of a report record `R` (a SettingProbeReport) named `name`; a probe's own
// fields (`after_rights`) come after "requested_rights".
template <class R, StatusFields status, class... Extra>
auto setting_probe_report_record(std::string_view name, Extra... after_rights) {
  using json::field;
  using json::optional_field;
  const auto layout = [&](auto... outcome) {
    return json::record<R>(
        name, field("capability", &R::capability), field("supported", &R::supported),
        field("game_id", &R::game_id), field("game_name", &R::game_name),
        field("process_name", &R::process_name), field("pid", &R::pid),
        field("creation_time", &R::creation_time), field("hold_seconds", &R::hold_seconds),
        field("requested_rights", &R::requested_rights), after_rights...,
        optional_field("original_priority", &R::original_priority),
        field("target_priority", &R::target_priority),
        optional_field("readback_priority", &R::readback_priority),
        optional_field("restored_priority", &R::restored_priority),
        field("already_target", &R::already_target), outcome...,
        optional_field("apply_error", &R::apply_error),
        optional_field("restore_error", &R::restore_error));
  };
  if constexpr (status == StatusFields::present)
    return layout(optional_field("apply_status", &R::apply_status),
                  optional_field("restore_status", &R::restore_status));
  else
    return layout();
}

// One write of the setting: the call's status code where it answers with one, and
// the system's text of the failure when it failed.
struct SettingWrite {
  std::optional<std::string> status;
  std::optional<std::string> failure;
};

// A probe's setting on the opened game process (values widened to 64 bits).
struct SettingCalls {
  std::function<SettingWrite(std::int64_t value)> write;
  // The failure's message is the report's text.
  std::function<Result<std::int64_t>()> read;
  std::function<std::string(std::int64_t value)> name;
};

// The lead-ins of a failed write (the failure's text follows) and the read-back
// mismatches.
struct SettingTexts {
  std::string_view apply_failed;
  std::string_view apply_mismatch;
  std::string_view restore_failed;
  std::string_view restore_mismatch;
};

struct SettingProbeRun {
  std::string_view journal_folder;
  std::string_view journal_ending;
  std::string_view game_id;
  std::uint8_t hold_seconds = 0;
  std::int64_t original = 0;
  std::int64_t target = 0;
  SettingCalls calls;
  SettingTexts texts;
  // Runs once the value is put back, before the journal is settled.
  std::function<void()> after_restore;
};

// The game's one running instance, opened with the limited rights and checked to be
// the process that was found.
struct OpenedGame {
  RunningGameTarget target;
  LimitedProcess process;
};
Result<OpenedGame> open_running_game(GamesContext& context, std::string_view game_id);

// Writes the journal of `game` (the probe's own checks passed), fills the report,
// raises the setting and reads it back, holds it for the seconds when it landed,
// puts the original back and reads that back whatever came before, and removes the
// journal once the original read back exactly. A journal that cannot be written
// stops the run before any change; one that cannot be removed fails it.
Result<void> run_setting_probe(GamesContext& context, const RunningGameTarget& game,
                               const SettingProbeRun& run, SettingProbeReport& report);

}  // namespace kova::games::probes
