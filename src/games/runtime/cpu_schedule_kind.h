#pragma once
// Game CPU plan maintenance: each governor tick keeps every running game at the
// placement its policy plans (journal first, exact read-back), watches it, re-asserts
// it at a limited rate when another program changes it, never takes over a placement
// the tool did not write, and restores the game when its plan changes or it is no
// longer handed in. Also the kind's step of the restore-all and its start-up
// recovery. Each entry point takes runtime_write_lock for its whole run.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "games/games_context.h"
#include "games/runtime/cpu_schedule_journal.h"
#include "games/runtime/write_attempts.h"

namespace kova::games::runtime {

struct CpuScheduleRequest {
  std::string game_id;
  std::uint32_t pid = 0;
  std::uint64_t creation_time = 0;
  std::vector<std::uint32_t> cpu_set_ids;  // as the governor resolved them
  CpuScheduleMode mode = CpuScheduleMode::cpu_sets;
  std::uint64_t policy_revision = 0;

  PriorityInstanceKey key() const { return {game_id, pid, creation_time}; }

  static auto json_record() {
    using R = CpuScheduleRequest;
    using json::field;
    return json::record<R>("CpuScheduleRequest", field("game_id", &R::game_id), field("pid", &R::pid),
                           field("creation_time", &R::creation_time), field("cpu_set_ids", &R::cpu_set_ids),
                           field("mode", &R::mode), field("policy_revision", &R::policy_revision));
  }
};

struct CpuScheduleInstanceState {
  CpuScheduleJournal plan;  // built at the first apply, written or not
  WriteAttemptWindow window;
  std::string phase;
  std::string current;
  std::optional<std::string> journal_path;  // absent when nothing was written
  std::optional<std::string> error;
  std::uint64_t policy_revision = 0;
  std::uint64_t last_check = 0;
  std::uint64_t reassert_due = 0;  // 0: none
  bool applied_by_tool = false;
  bool stable = false;
};

struct CpuScheduleKindState {
  std::map<PriorityInstanceKey, CpuScheduleInstanceState> instances;
  std::map<PriorityInstanceKey, std::string> last_errors;
  // While set, no first apply and no re-assertion is made.
  std::optional<std::string> recovery_error;
  // What the last tick could not restore of the instances it was no longer given.
  std::optional<std::string> release_error;
};

struct CpuScheduleOutcome {
  std::string game_id;
  std::uint32_t pid = 0;
  std::uint64_t creation_time = 0;
  std::string phase;
  std::string target;
  std::optional<std::string> current;
  std::optional<std::string> error;

  static auto json_record() {
    using O = CpuScheduleOutcome;
    using json::field;
    using json::optional_field;
    return json::record<O>("CpuScheduleOutcome", field("game_id", &O::game_id), field("pid", &O::pid),
                           field("creation_time", &O::creation_time), field("phase", &O::phase),
                           field("target", &O::target), optional_field("current", &O::current),
                           optional_field("error", &O::error));
  }
};

std::vector<CpuScheduleOutcome> maintain_game_cpu_schedule(GamesContext& context, CpuScheduleKindState& state,
                                                           const std::vector<CpuScheduleRequest>& requests);
std::optional<std::string> restore_game_cpu_schedule(GamesContext& context, CpuScheduleKindState& state);
CpuScheduleKindState recover_cpu_schedule_journals(GamesContext& context);

// "<mode label> · <n> 个逻辑处理器", or "· 系统默认" for none; the mask is not shown.
std::string cpu_schedule_target_text(CpuScheduleMode mode, std::size_t count);

}  // namespace kova::games::runtime
