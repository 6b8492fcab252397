#include "ipc/game_cmds.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <string>

#include "games/background/background_commands.h"
#include "games/core_isolation/global_core_isolation.h"
#include "games/cpu_intelligence/calibration_run.h"
#include "games/cpu_sets/cpu_selection.h"
#include "games/detection/game_candidates.h"
#include "games/library/game_library_commands.h"
#include "games/policy/game_policy_commands.h"
#include "ipc/encoded_answer.h"
#include "ipc/task_failure.h"
#include "storage/process_identity.h"

namespace kova::ipc {
namespace {

games::GamesContext context_of(app::ProcessServices& services) {
  return games::games_context(services.platform, services.writer, services.games_state);
}

// The library rows: list, add, remove, switch the launch priority, find a process,
// and the running processes ranked as games.
std::vector<app::CommandSpec> game_library_rows(app::ProcessServices& services) {
  return {
      {"game_list", app::CommandMode::Sync,
       [&services](app::CommandInputs&) {
         auto context = context_of(services);
         return answer(games::game_list(context));
       }},
      {"game_add", app::CommandMode::Sync,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto request = in.required<games::AddGameRequest>("req");
         if (!request) return std::unexpected(request.error());
         auto context = context_of(services);
         return answer(games::game_add(context, *request));
       }},
      {"game_remove", app::CommandMode::Sync,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto id = in.required<std::string>("id");
         if (!id) return std::unexpected(id.error());
         auto context = context_of(services);
         return answer(games::game_remove(context, *id));
       }},
      {"game_update", app::CommandMode::Sync,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto id = in.required<std::string>("id");
         if (!id) return std::unexpected(id.error());
         auto enable = in.required<bool>("enablePrelaunch");
         if (!enable) return std::unexpected(enable.error());
         auto context = context_of(services);
         return answer(games::game_update(context, *id, *enable));
       }},
      {"game_detect_process", app::CommandMode::Sync,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto name = in.required<std::string>("processName");
         if (!name) return std::unexpected(name.error());
         auto context = context_of(services);
         return json::Value(games::game_detect_process(context, *name));
       }},
      {"game_list_processes", app::CommandMode::Async,
       [&services](app::CommandInputs&) -> Result<json::Value> {
         return as_task("游戏进程扫描任务失败: ", [&] {
           auto context = context_of(services);
           return answer(games::scan_game_processes(context));
         });
       }},
  };
}

}  // namespace

std::vector<app::CommandSpec> game_commands(app::ProcessServices& services) {
  std::vector<app::CommandSpec> rows{
      {"cpu_topology", app::CommandMode::Sync,
       [&services](app::CommandInputs&) { return answer(context_of(services).read_topology()); }},
      {"cpu_selection_get", app::CommandMode::Sync,
       [&services](app::CommandInputs&) -> Result<json::Value> {
         auto context = context_of(services);
         return json::encode(games::load_cpu_selection(context));
       }},
      {"cpu_selection_save", app::CommandMode::Sync,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto ids = in.required<std::vector<std::uint32_t>>("cpuSetIds");
         if (!ids) return std::unexpected(ids.error());
         auto context = context_of(services);
         return answer(games::save_cpu_selection(context, std::move(*ids)));
       }},
      {"game_policy_get", app::CommandMode::Sync,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto game_id = in.required<std::string>("gameId");
         if (!game_id) return std::unexpected(game_id.error());
         auto context = context_of(services);
         return answer(games::game_policy_get(context, *game_id));
       }},
      // Saving writes the game's policy document only; a game already running receives
      // it at the governor's next pass, which reads each running game's policy anew.
      {"game_policy_save", app::CommandMode::Sync,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto raw = in.required<json::Value>("policy");
         if (!raw) return std::unexpected(raw.error());
         auto policy = games::runtime_policy_from_value(*raw);
         if (!policy) return fail(app::input_text::invalid_args(in.command(), "policy", policy.error().message));
         auto context = context_of(services);
         return answer(games::game_policy_save(context, std::move(*policy)));
       }},
  };
  std::ranges::move(game_library_rows(services), std::back_inserter(rows));
  return rows;
}

namespace {

// The calibration's answers are generic JSON values: every object's keys come out
// sorted byte-wise, whatever order the record declares.
json::Value with_sorted_keys(const json::Value& v) {
  if (const auto* items = v.as_array()) {
    json::Array out;
    out.reserve(items->size());
    for (const auto& item : *items) out.push_back(with_sorted_keys(item));
    return json::Value(std::move(out));
  }
  if (const auto* members = v.as_object()) {
    auto out = json::Value::map();
    for (const auto& m : *members) out.push(m.key, with_sorted_keys(m.value));
    return out;
  }
  return v;
}

template <class T>
Result<json::Value> sorted_answer(Result<T> result) {
  if (!result) return std::unexpected(result.error());
  return with_sorted_keys(json::encode(*result));
}

// The work of "cpu_intelligence" on its blocking task; a failure that escapes it
// answers with the command's own prefix.
Result<json::Value> cpu_intelligence_task(games::GamesContext& context, games::CpuIntelligenceRequest request,
                                          platform::shell::AppHandle& app, const std::stop_token& ending) {
  return as_task(games::kCpuIntelligenceTaskFailed, [&]() -> Result<json::Value> {
    if (request == games::CpuIntelligenceRequest::status) return sorted_answer(games::cpu_intelligence_status(context));
    const auto emit = [&app](const games::CpuCalibrationProgress& p) {
      (void)app.emit("cpu-calibration-progress", json::to_compact(p));
    };
    return sorted_answer(games::run_cpu_calibration(context, emit, ending));
  });
}

}  // namespace

std::vector<app::CommandSpec> cpu_intelligence_commands(app::ProcessServices& services) {
  return {
      {"cpu_intelligence", app::CommandMode::Async,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto request = in.required<games::CpuIntelligenceRequest>("request");
         if (!request) return std::unexpected(request.error());
         auto context = context_of(services);
         return cpu_intelligence_task(context, *request, in.app(), services.ending.get_token());
       }},
      {"core_isolation_global_get", app::CommandMode::Sync,
       [&services](app::CommandInputs&) {
         auto context = context_of(services);
         return answer(games::load_global_core_isolation(context));
       }},
      {"core_isolation_global_save", app::CommandMode::Sync,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto enabled = in.required<bool>("enabled");
         if (!enabled) return std::unexpected(enabled.error());
         auto cores = in.required<std::uint8_t>("physicalCores");
         if (!cores) return std::unexpected(cores.error());
         auto ids = in.optional<std::vector<std::uint32_t>>("preferredCpuSetIds");
         if (!ids) return std::unexpected(ids.error());
         auto list = ids->value_or(std::vector<std::uint32_t>{});
         std::sort(list.begin(), list.end());
         list.erase(std::unique(list.begin(), list.end()), list.end());
         auto context = context_of(services);
         auto saved = games::save_global_core_isolation(context, {*enabled, *cores, std::move(list)});
         if (saved) services.games_state.cpu_plan_generation.fetch_add(1);
         return answer(std::move(saved));
       }},
      {"core_isolation_recommend", app::CommandMode::Sync,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto cores = in.required<std::uint8_t>("physicalCores");
         if (!cores) return std::unexpected(cores.error());
         auto context = context_of(services);
         return answer(games::recommend_isolation_cores(context, *cores));
       }},
  };
}

}  // namespace kova::ipc

namespace kova::ipc {

std::vector<app::CommandSpec> background_rule_commands(app::ProcessServices& services) {
  return {
      {"background_list", app::CommandMode::Sync,
       [&services](app::CommandInputs&) -> Result<json::Value> {
         auto context = context_of(services);
         // An empty list from a failed snapshot would show nothing running.
         auto listed = storage::list_processes_checked(services.platform.processes);
         if (!listed) return fail(std::string(storage::kProcessListFailed) + listed.error().message);
         return answer(games::background::background_list(context, *listed));
       }},
      {"background_selection_save", app::CommandMode::Async,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto enabled = in.required<bool>("autoManageEnabled");
         if (!enabled) return std::unexpected(enabled.error());
         auto rules = in.required<std::vector<games::governor::BackgroundRule>>("rules");
         if (!rules) return std::unexpected(rules.error());
         return as_task("后台规则保存任务失败: ", [&] {
           auto context = context_of(services);
           return answer(games::background::background_selection_save(context, *enabled, std::move(*rules)));
         });
       }},
      {"background_history_clear", app::CommandMode::Async,
       [&services](app::CommandInputs&) -> Result<json::Value> {
         return as_task("历史调优统计清零任务失败: ", [&]() -> Result<json::Value> {
           auto context = context_of(services);
           if (auto cleared = games::background::background_history_clear(context); !cleared)
             return std::unexpected(cleared.error());
           return json::Value(std::uint64_t{0});
         });
       }},
  };
}

}  // namespace kova::ipc
