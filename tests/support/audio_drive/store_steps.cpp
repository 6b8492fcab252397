/*
 * Runs the document steps: some call plain functions on the step's data, the rest work on one
 * `Store`. The store is opened when the first step needs it and then kept, so later steps act on
 * the same object. Members are decoded as command arguments would be, which turns most bad input
 * into an "error" answer instead of a failed step. Results pass through `shown_result`, which
 * pairs the engine's result with the function that writes it as JSON.
 */
#include "support/audio_drive/step_answers.h"
#include "support/audio_drive/store_steps.h"

#include <algorithm>

#include "documents/document_validation.h"
#include "documents/store.h"
#include "engine/engine_folders.h"
#include "json/json.h"
#include "route/auto_binding.h"

namespace kova::testing {
namespace {

using json::Value;
using namespace audio;

Value store_error_answer(const EngineError& e) {
  return Value::object({{"error", engine_error_json(e)}});
}
Value store_value_answer(Value v) { return Value::object({{"value", std::move(v)}}); }

template <class T, class Show>
Value shown_result(const EngineResult<T>& result, Show show) {
  if (!result) return store_error_answer(result.error());
  // For a void result `show` is never called or even instantiated, which is why callers with
  // nothing to show can pass 0 for it.
  if constexpr (std::is_void_v<T>) {
    return store_value_answer(nullptr);
  } else {
    return store_value_answer(show(*result));
  }
}

// A member of the step read as a command argument would be: positions dropped, the
// reader's refusal as "invalid_json".
template <class T>
EngineResult<T> member_as(const Value& step, const char* name) {
  // An absent member is decoded as null, so the reader for T decides whether that is acceptable.
  // The lookup itself reports nothing.
  const Value* v = step.find(name);
  auto decoded = json::decode_value<T>(v ? *v : Value());
  if (!decoded) return engine_fail(engine_error_from_json(decoded.error()));
  return std::move(*decoded);
}

// The step's members `names` as one request object, in that order.
Value request_of(const Value& step, std::initializer_list<const char*> names) {
  Value out = Value::object();
  for (const char* name : names)
    if (const Value* v = step.find(name)) out.push(name, *v);
  json::forget_positions(out);
  return out;
}

Value preset_list_json(const std::vector<Preset>& presets) {
  Value out = Value::array();
  for (const Preset& p : presets) out.push_back(preset_json(p));
  return out;
}

Value candidate_json(const RouteBindingCandidate& c) {
  return Value::object({{"game_id", c.game_id},
                        {"game_name", c.game_name},
                        {"preset_id", uuid_text(c.preset_id)},
                        {"conflict_priority", c.conflict_priority}});
}

Value names_json(const std::vector<std::string>& names) {
  Value out = Value::array();
  for (const std::string& n : names) out.push_back(n);
  return out;
}

// Writes exactly one of three forms, told apart by their first key: "chosen" with the other names,
// "conflict" with the priority, or "none" when the choice holds neither of the two types tested.
Value choice_json(const RouteBindingChoice& choice) {
  if (const auto* chosen = std::get_if<ChosenRouteBinding>(&choice))
    return Value::object(
        {{"chosen", candidate_json(chosen->chosen)}, {"others", names_json(chosen->other_names)}});
  if (const auto* conflict = std::get_if<RouteBindingConflict>(&choice))
    return Value::object(
        {{"conflict", names_json(conflict->names)}, {"priority", conflict->priority}});
  return Value::object({{"none", nullptr}});
}

// One incomplete candidate refuses the whole list, and its particular error is replaced by a
// common "invalid_json" one. An empty array is valid and gives an empty list.
EngineResult<std::vector<RouteBindingCandidate>> candidates_of(const Value& step) {
  const Value* list = step.find("candidates");
  if (!list || !list->is_array()) return engine_fail("invalid_json", "\"candidates\" 必须是数组");
  std::vector<RouteBindingCandidate> out;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const Value& c = *list->at(i);
    auto game_id = member_as<std::string>(c, "game_id");
    auto game_name = member_as<std::string>(c, "game_name");
    auto preset_id = member_as<Uuid>(c, "preset_id");
    auto priority = member_as<std::uint8_t>(c, "conflict_priority");
    if (!game_id || !game_name || !preset_id || !priority)
      return engine_fail("invalid_json", "候选项不完整");
    out.push_back({*game_id, *game_name, *preset_id, *priority});
  }
  return out;
}

}  // namespace

StoreSteps::StoreSteps(platform::Platform& platform) : platform_(platform) {}
StoreSteps::~StoreSteps() = default;

std::optional<Result<Value>> StoreSteps::run(const std::string& op, const Value& step) {
  if (op == "parse_preset_document") {
    const Value* text = step.find("text");
    // Checked by hand, unlike the members decoded with `member_as`: a missing "text" fails the
    // step and gives no "error" answer.
    if (!text || !text->as_string()) return fail("\"parse_preset_document\" 需要 \"text\"");
    return shown_result(parse_preset_document(*text->as_string()), preset_json);
  }
  if (op == "pick_route_binding") {
    auto candidates = candidates_of(step);
    if (!candidates) return store_error_answer(candidates.error());
    return store_value_answer(choice_json(pick_route_binding(std::move(*candidates))));
  }
  // Needs no store, so it is answered before one is opened; flags that are absent count as false.
  if (op == "managed_route_unavailable")
    return shown_result(
        managed_route_unavailable(flag_member(step, "takeover"), flag_member(step, "diagnostics")), 0);

  static constexpr const char* kStoreOps[] = {
      "list_presets",        "load_preset",        "save_preset",       "delete_preset",
      "export_preset",       "import_preset",      "load_bindings",     "save_bindings",
      "load_route_profiles", "find_route_profile", "save_route_profile"};
  // Has to come before the store is opened, so that a foreign step name returns nullopt without
  // touching the data folder. The list and the branches below must agree: a name missing here
  // never reaches its branch, and one listed without a branch would end up as
  // "save_route_profile".
  if (std::ranges::find(kStoreOps, op) == std::end(kStoreOps)) return std::nullopt;
  // `store_` is set only once opening has succeeded. After a failure it stays null, so the next
  // store step tries again instead of using a half-made store.
  if (!store_) {
    auto root = engine_data_dir(platform_.environment, platform_.files,
                                platform::KnownFolder::RoamingAppData);
    if (!root) return store_error_answer(root.error());
    auto opened = Store::open(
        {platform_.files, platform_.directories, platform_.random, platform_.clock, platform_.processes}, root->text());
    if (!opened) return store_error_answer(opened.error());
    store_ = std::make_unique<Store>(std::move(*opened));
  }
  Store& store = *store_;

  if (op == "list_presets") return shown_result(store.list_presets(), preset_list_json);
  // These four share the "id" member. Three of them return inside the block, which leaves the code
  // after them to "delete_preset", the only one that also reads "expected_revision".
  if (op == "load_preset" || op == "export_preset" || op == "find_route_profile" ||
      op == "delete_preset") {
    auto id = member_as<Uuid>(step, "id");
    if (!id) return store_error_answer(id.error());
    if (op == "load_preset") return shown_result(store.load_preset(*id), preset_json);
    if (op == "export_preset")
      return shown_result(store.export_preset(*id), [](const std::string& s) { return Value(s); });
    if (op == "find_route_profile")
      return shown_result(store.find_route_profile(*id), route_profile_json);
    auto expected = member_as<std::uint64_t>(step, "expected_revision");
    if (!expected) return store_error_answer(expected.error());
    return shown_result(store.delete_preset(*id, *expected), 0);
  }
  if (op == "save_preset") {
    // Preset and revision are decoded together as one request, so a fault in either gives a single
    // error before the store is called.
    auto request = preset_save_request_from_json(request_of(step, {"preset", "expected_revision"}));
    if (!request) return store_error_answer(request.error());
    return shown_result(store.save_preset(std::move(request->preset), request->expected_revision),
                        preset_json);
  }
  if (op == "import_preset") {
    auto text = member_as<std::string>(step, "text");
    auto name = member_as<std::string>(step, "name");
    // Both members are decoded first; if both are bad, the error of "text" is the one answered.
    if (!text || !name) return store_error_answer(!text ? text.error() : name.error());
    return shown_result(store.import_preset(*text, *name), preset_json);
  }
  if (op == "load_bindings") return shown_result(store.load_bindings(), bindings_json);
  if (op == "save_bindings") {
    auto request =
        bindings_save_request_from_json(request_of(step, {"bindings", "expected_revision"}));
    if (!request) return store_error_answer(request.error());
    // The known games are not part of the save request and are decoded apart from it. A bad
    // request is therefore reported ahead of a bad list.
    auto known = member_as<std::vector<std::string>>(step, "known_game_ids");
    if (!known) return store_error_answer(known.error());
    return shown_result(
        store.save_bindings(std::move(request->bindings), request->expected_revision, *known),
        bindings_json);
  }
  if (op == "load_route_profiles")
    return shown_result(store.load_route_profiles(), route_profiles_json);
  // Only "save_route_profile" can get this far, as the other listed names have returned by now.
  auto request =
      route_profile_save_request_from_json(request_of(step, {"profile", "expected_revision"}));
  if (!request) return store_error_answer(request.error());
  return shown_result(
      store.save_route_profile(std::move(request->profile), request->expected_revision),
      route_profile_json);
}

}  // namespace kova::testing
