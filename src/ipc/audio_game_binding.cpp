/*
 * Decides which preset the running route should carry, given the running games and their bindings,
 * and pushes it when it differs from what is applied. The status is copied first, a decision is
 * made under the store's lock, and then the route thread, the context and the status are updated
 * in that order. The slots are otherwise locked one at a time, but the store stays locked while
 * the context is copied or a notice is recorded. Code that holds the context or route slot must
 * therefore not go on to take the store, or the two could deadlock.
 */
#include "ipc/audio_game_binding.h"

#include <variant>

#include "core/text.h"
#include "ipc/audio_route_runtime.h"
#include "route/route_controller.h"

namespace kova::ipc {
namespace {

// What the route is to carry after this refresh.
struct BindingTarget {
  std::optional<std::string> preset_id;
  // Empty for a manual target. Together with the preset id it is what gets compared with the
  // applied ids.
  std::optional<std::string> game_id;
  audio::BasicDsp basic_dsp;
  std::optional<audio::RealtimeReference> realtime_reference;
  std::optional<std::string> notice;
  bool auto_applied = false;
};

// Finished before anything is pushed: the notice alone is rewritten.
struct NoticeOnly {
  std::optional<std::string> notice;
};

using Decision = std::variant<BindingTarget, NoticeOnly>;

// Returns a copy so the slot is free again at once; the caller can compare and edit it without a
// lock.
Result<RouteContext> copy_context(AudioState& state) {
  auto context = lock_audio_slot(state.route_context);
  if (!context) return std::unexpected(context.error());
  return **context;
}

Result<void> record_notice(AudioState& state, std::optional<std::string> notice) {
  auto route = lock_audio_slot(state.route);
  if (!route) return std::unexpected(route.error());
  audio::record_auto_apply_detail(**route, std::move(notice));
  return {};
}

// Uses the context's manual choice, not its applied ids, which may still name a game's preset.
BindingTarget manual_target(const RouteContext& c, std::optional<std::string> notice) {
  return BindingTarget{c.preset_id, std::nullopt, c.basic_dsp, c.realtime_reference, std::move(notice), false};
}

// The manual parameters are not what the route carries.
bool manual_return_needed(const RouteContext& c) {
  // A game's preset always has to be undone, even if the manual preset has the same id, because
  // the game id must go too.
  if (c.applied_game_id) return true;
  // With manual A and applied B this is true, with A and A it is false, and with no manual preset
  // and applied B it is true again.
  if (c.applied_preset_id) return c.preset_id != c.applied_preset_id;
  return c.preset_id.has_value();
}

// A preset that cannot run on a live route gives an error, and since that happens before any push,
// the route keeps what it carries.
Result<BindingTarget> selected_target(audio::Store& store, const audio::ChosenRouteBinding& chosen) {
  auto preset = store.load_preset(chosen.chosen.preset_id);
  if (!preset) return fail(format_prefixed_error(preset.error()));
  BindingTarget target;
  switch (preset->kind) {
    case audio::PresetKind::offline_semantic:
      return fail("自动绑定不能使用仅离线语义预设");
    case audio::PresetKind::realtime_semantic_experimental:
      if (!preset->basic_dsp) return fail("自动绑定实时预设缺少基础 DSP 参数");
      target.realtime_reference = preset->realtime_reference;
      break;
    case audio::PresetKind::basic_dsp:
      if (!preset->basic_dsp) return fail("自动绑定预设缺少基础 DSP 参数");
      break;
  }
  // The value is present here: both accepted kinds checked it in the switch above.
  target.basic_dsp = *preset->basic_dsp;
  target.preset_id = audio::uuid_text(chosen.chosen.preset_id);
  target.game_id = chosen.chosen.game_id;
  target.auto_applied = true;
  if (!chosen.other_names.empty())
    target.notice = "多个游戏共用此路由；按优先级由“" + chosen.chosen.game_name + "”作为当前处理对象，其余游戏暂不单独处理。";
  return target;
}

// Steps under the `store` slot: the profile, the bindings, the choice.
Result<Decision> decide_under_store(AudioState& state, const audio::AudioRouteStatus& status,
                                    const audio::Uuid& profile_id, const std::vector<RunningGame>& running) {
  // Held to the end of the function, so the profile, the bindings and the chosen preset are read
  // under one lock.
  auto slot = lock_audio_slot(state.store);
  if (!slot) return std::unexpected(slot.error());
  if (!**slot) return fail("音频数据目录不可用");
  audio::Store& store = ***slot;
  auto profile = store.find_route_profile(profile_id);
  if (!profile) return fail(format_prefixed_error(profile.error()));
  // Bindings are matched by profile id alone, so a route whose endpoints differ from that
  // profile's must not receive the profile's presets.
  if (profile->source_endpoint_id != status.source_endpoint_id.value_or("") ||
      profile->output_endpoint_id != status.output_endpoint_id.value_or(""))
    return fail("实时路由端点与配置不一致，已跳过游戏自动应用");
  auto bindings = store.load_bindings();
  if (!bindings) return fail(format_prefixed_error(bindings.error()));
  const audio::RouteBindingChoice choice =
      audio::pick_route_binding(collect_bound_running_games(running, *bindings, profile_id));
  if (const auto* chosen = std::get_if<audio::ChosenRouteBinding>(&choice)) {
    auto target = selected_target(store, *chosen);
    if (!target) return std::unexpected(target.error());
    return Decision(std::move(*target));
  }
  // Reached when no game was chosen, by a tie or for want of a candidate; both outcomes fall back
  // on the manual values.
  auto context = copy_context(state);
  if (!context) return std::unexpected(context.error());
  if (const auto* conflict = std::get_if<audio::RouteBindingConflict>(&choice))
    return Decision(manual_target(*context, "多个运行游戏的最高绑定优先级均为 " + std::to_string(conflict->priority) +
                                                "（" + text::join(conflict->names, "、") +
                                                "）；已回到手动预设，请调整优先级后再自动应用。"));
  // A conflict above yields a target even if the manual values are already applied; the caller's
  // comparison then reduces it to a notice. Without a conflict, a target is made only when
  // something must change.
  if (manual_return_needed(*context)) return Decision(manual_target(*context, std::nullopt));
  // Nothing will be pushed, so a notice from an earlier refresh is cleared here and the caller can
  // stop.
  if (auto cleared = record_notice(state, std::nullopt); !cleared) return std::unexpected(cleared.error());
  return Decision(NoticeOnly{});
}

}  // namespace

std::vector<audio::RouteBindingCandidate> collect_bound_running_games(const std::vector<RunningGame>& running,
                                                                      const audio::Bindings& bindings,
                                                                      const audio::Uuid& route_profile_id) {
  std::vector<audio::RouteBindingCandidate> candidates;
  for (const RunningGame& game : running) {
    const auto found = bindings.bindings.find(game.game_id);
    if (found == bindings.bindings.end()) continue;
    const audio::Binding& b = found->second;
    // All three conditions must hold. If g1 has no binding, g2 has auto_apply off and g3 is
    // enabled, automatic and names this profile, the result holds g3 alone.
    if (!b.enabled || !b.auto_apply || b.route_profile_id != route_profile_id) continue;
    candidates.push_back({game.game_id, game.game_name, b.preset_id, b.conflict_priority});
  }
  return candidates;
}

Result<void> auto_apply_game_binding(AudioState& state, const std::vector<RunningGame>& running) {
  // Only a failure matters here; the status used below is copied from the slot afterwards.
  if (auto fresh = route_status_snapshot(state); !fresh) return std::unexpected(fresh.error());
  audio::AudioRouteStatus status;
  {
    auto route = lock_audio_slot(state.route);
    if (!route) return std::unexpected(route.error());
    status = **route;
  }
  // A route that is not ready is no error: there is simply nothing to apply to, so success is
  // returned.
  if (status.state != audio::RouteState::running || !status.route_ready || !status.engine_compatible) return {};
  if (!status.route_profile_id) return fail("实时链路缺少路由配置 ID，暂不自动应用");
  auto profile_id = parse_labeled_uuid("实时路由配置", *status.route_profile_id);
  if (!profile_id) return std::unexpected(profile_id.error());

  auto decision = decide_under_store(state, status, *profile_id, running);
  if (!decision) return std::unexpected(decision.error());
  if (std::holds_alternative<NoticeOnly>(*decision)) return {};
  BindingTarget& target = std::get<BindingTarget>(*decision);

  auto context = copy_context(state);
  if (!context) return std::unexpected(context.error());
  // Both ids must match to skip the push. With preset P applied for g1, a target of P for g1
  // updates only the notice, while P for g2 goes through the full update so that the game id
  // changes.
  if (context->applied_preset_id == target.preset_id && context->applied_game_id == target.game_id)
    return record_notice(state, std::move(target.notice));
  {
    // Held during the push, so the exit hook cannot take the handle out halfway. An empty slot
    // means there is no route left to update.
    auto runtime = lock_audio_slot(state.route_runtime);
    if (!runtime) return std::unexpected(runtime.error());
    if (!**runtime) return fail("实时音频线程已退出，跳过自动应用");
    // Comes before the context and status are touched: a failed push leaves the applied ids as
    // they were, so a later refresh still sees a difference and tries again.
    if (auto pushed = audio::update_route_preset(***runtime, target.basic_dsp, target.realtime_reference); !pushed)
      return fail(format_prefixed_error(pushed.error()));
  }
  {
    auto slot = lock_audio_slot(state.route_context);
    if (!slot) return std::unexpected(slot.error());
    // Only the applied ids change. The manual preset and parameters stay in the context, which is
    // what lets a later refresh return to them.
    context->applied_preset_id = target.preset_id;
    context->applied_game_id = target.game_id;
    **slot = std::move(*context);
  }
  auto route = lock_audio_slot(state.route);
  if (!route) return std::unexpected(route.error());
  // Marked last, so the status names the new preset and game only once the route has accepted
  // them.
  audio::route_mark_running(**route, target.preset_id, target.game_id, target.auto_applied);
  audio::record_auto_apply_detail(**route, std::move(target.notice));
  return {};
}

}  // namespace kova::ipc
