#include "ipc/game_cmds.h"

#include "games/cpu_sets/cpu_selection.h"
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

}  // namespace

std::vector<app::CommandSpec> game_commands(app::ProcessServices& services) {
  return {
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
}

}  // namespace kova::ipc
