#include "support/runtime_drive/drive_kinds.h"

#include <memory>
#include <type_traits>

#include "games/runtime/game_memory_priority_kind.h"
#include "games/runtime/cpu_schedule_kind.h"
#include "games/runtime/hot_thread_kind.h"
#include "games/runtime/io_priority_kind.h"
#include "games/runtime/process_priority_kind.h"
#include "json/json.h"

namespace kova::testing {

namespace {

// A kind whose state is what its recovery returns and whose targets decode as `Target`.
template <class Target, class Maintain, class Restore, class Recover>
DriveKind priority_kind(games::GamesContext& context, std::string_view name, int tick_order, Maintain maintain,
                        Restore restore, Recover recover) {
  using KindState = std::invoke_result_t<Recover, games::GamesContext&>;
  auto state = std::make_shared<KindState>();
  DriveKind row{name, tick_order, {}, {}, {}};
  row.recover = [&context, state, recover]() {
    *state = recover(context);
    // The kinds name their start-up failure apart; one of the two members is there.
    if constexpr (requires { state->recovery_error; }) return state->recovery_error;
    else return state->startup_error;
  };
  row.maintain = [&context, state, maintain](const json::Value& targets) -> Result<json::Value> {
    auto decoded = json::decode_value<std::vector<Target>>(targets);
    if (!decoded) return std::unexpected(decoded.error());
    json::Value outcomes = json::Value::array();
    for (const auto& outcome : maintain(context, *state, *decoded)) outcomes.push_back(json::encode(outcome));
    return outcomes;
  };
  row.restore_all = [&context, state, restore]() { return restore(context, *state); };
  return row;
}

}  // namespace

std::vector<DriveKind> built_drive_kinds(games::GamesContext& context) {
  namespace rt = games::runtime;
  std::vector<DriveKind> kinds;
  kinds.push_back(priority_kind<rt::ProcessPriorityTarget>(context, "process_priority", 6,
                                                           rt::maintain_game_process_priority,
                                                           rt::restore_game_process_priority,
                                                           rt::recover_process_priority_journal));
  kinds.push_back(priority_kind<rt::CpuScheduleRequest>(context, "cpu_schedule", 3, rt::maintain_game_cpu_schedule,
                                                        rt::restore_game_cpu_schedule,
                                                        rt::recover_cpu_schedule_journals));
  kinds.push_back(priority_kind<rt::RuntimePolicyTarget>(context, "io_priority", 5, rt::maintain_game_io_priority,
                                                         rt::restore_game_io_priority,
                                                         rt::recover_io_priority_journal));
  kinds.push_back(priority_kind<rt::HotThreadTarget>(context, "hot_thread", 4, rt::maintain_hot_thread_priority,
                                                     rt::restore_hot_thread_priority,
                                                     rt::recover_thread_priority_journal));
  kinds.push_back(priority_kind<rt::GameMemoryPriorityTarget>(context, "game_memory_priority", 1,
                                                              rt::maintain_game_memory_priority,
                                                              rt::restore_game_memory_priority,
                                                              rt::recover_memory_priority_journals));
  return kinds;
}

}  // namespace kova::testing
