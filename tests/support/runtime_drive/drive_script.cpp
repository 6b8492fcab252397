#include "support/runtime_drive/drive_script.h"

#include <algorithm>
#include <chrono>

#include "games/probes/thread_hotspot_analysis.h"
#include "json/json.h"
#include "support/runtime_drive/drive_background.h"
#include "support/runtime_drive/drive_kinds.h"
#include "support/runtime_drive/drive_sessions.h"

namespace kova::testing {

namespace {

json::Value text_or_null(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

const DriveKind* find_kind(const std::vector<DriveKind>& kinds, std::string_view name) {
  for (const auto& kind : kinds) {
    if (kind.name == name) return &kind;
  }
  return nullptr;
}

Result<json::Value> tick(const std::vector<DriveKind>& kinds, const json::Value& step) {
  const json::Value* targets = step.find("targets");
  if (targets == nullptr || !targets->is_object()) return fail("tick 需要 \"targets\" 对象");
  for (const auto& member : *targets->as_object()) {
    if (find_kind(kinds, member.key) == nullptr) return fail("未知的运行时类型 \"" + member.key + "\"");
  }
  std::vector<const DriveKind*> order;
  for (const auto& kind : kinds) order.push_back(&kind);
  std::ranges::stable_sort(order, {}, &DriveKind::tick_order);
  json::Value outcomes = json::Value::object();
  for (const DriveKind* kind : order) {
    const json::Value* given = targets->find(kind->name);
    if (given == nullptr) continue;
    auto answered = kind->maintain(*given);
    if (!answered) return fail(std::string(kind->name) + ": " + answered.error().message);
    outcomes.push(std::string(kind->name), std::move(*answered));
  }
  return json::Value::object({{"outcomes", std::move(outcomes)}});
}

// The governor's automatic thread analysis of one game.
json::Value analyze(games::GamesContext& context, const json::Value& step) {
  const json::Value* game_id = step.find("game_id");
  const json::Value* seconds = step.find("seconds");
  if (game_id == nullptr || !game_id->as_string() || seconds == nullptr || !seconds->as_u64() ||
      *seconds->as_u64() > 255) {
    return json::Value::object({{"error", "analyze 需要 \"game_id\" 与 \"seconds\""}});
  }
  auto report = games::probes::analyze_game_threads(context, *game_id->as_string(),
                                                    static_cast<std::uint8_t>(*seconds->as_u64()), true);
  if (!report) return json::Value::object({{"error", report.error().message}});
  return json::Value::object({{"report", json::encode(*report)}});
}

}  // namespace

Result<json::Value> run_drive_script(games::GamesContext& context,
                                     const std::function<std::string(const std::string&)>& control,
                                     const json::Value& script) {
  if (!script.is_array()) return fail("脚本必须是步骤数组");
  const std::vector<DriveKind> kinds = built_drive_kinds(context);
  DriveSessions sessions;
  json::Value answers = json::Value::array();
  for (const json::Value& step : *script.as_array()) {
    const json::Value* op = step.find("op");
    const std::string name = op != nullptr && op->as_string() ? *op->as_string() : "";
    if (name == "recover") {
      json::Value errors = json::Value::object();
      errors.push("sessions", text_or_null(sessions.recover(context)));
      for (const auto& kind : kinds) errors.push(std::string(kind.name), text_or_null(kind.recover()));
      answers.push_back(json::Value::object({{"errors", std::move(errors)}}));
    } else if (name == "tick") {
      auto recorded = sessions.tick(context, step);
      if (!recorded) return std::unexpected(recorded.error());
      auto answered = tick(kinds, step);
      if (!answered) return std::unexpected(answered.error());
      for (auto& member : *recorded->as_object()) answered->push(member.key, std::move(member.value));
      answers.push_back(std::move(*answered));
    } else if (name == "wait") {
      const json::Value* seconds = step.find("seconds");
      if (seconds == nullptr || !seconds->as_u64()) return fail("wait 需要非负整数 \"seconds\"");
      context.platform.clock.sleep_for(std::chrono::seconds(*seconds->as_u64()));
      answers.push_back(json::Value::object());
    } else if (name == "restore_all") {
      std::optional<std::string> failures;
      for (const auto& kind : kinds) {
        if (auto failed = kind.restore_all()) failures = failures ? *failures + "; " + *failed : *failed;
      }
      answers.push_back(json::Value::object({{"error", text_or_null(failures)}}));
    } else if (name == "sim") {
      const json::Value* request = step.find("request");
      if (request == nullptr || !request->is_object()) return fail("sim 需要 \"request\" 对象");
      auto answer = json::parse(control(json::write_compact(*request)));
      if (!answer) return std::unexpected(answer.error());
      answers.push_back(std::move(*answer));
    } else if (name == "analyze") {
      answers.push_back(analyze(context, step));
    } else if (name == "background") {
      answers.push_back(drive_background(context, step));
    } else {
      return fail("未知的步骤 \"" + name + "\"");
    }
  }
  return answers;
}

}  // namespace kova::testing
