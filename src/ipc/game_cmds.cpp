#include "ipc/game_cmds.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <string>

#include "games/cpu_sets/cpu_selection.h"
#include "games/detection/game_candidates.h"
#include "games/library/game_library_commands.h"
#include "games/policy/game_policy_commands.h"

namespace kova::ipc {
namespace {

games::GamesContext context_of(app::ProcessServices& services) {
  return games::games_context(services.platform, services.writer, services.games_state);
}

template <class T>
Result<json::Value> answer(Result<T> result) {
  if (!result) return std::unexpected(result.error());
  return json::encode(*result);
}

Result<json::Value> answer(Result<void> result) {
  if (!result) return std::unexpected(result.error());
  return json::Value();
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
         // A scan that ends abnormally still answers with the command's own prefix.
         try {
           auto context = context_of(services);
           return answer(games::scan_game_processes(context));
         } catch (const std::exception& e) {
           return fail(std::string("游戏进程扫描任务失败: ") + e.what());
         }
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

}  // namespace kova::ipc
