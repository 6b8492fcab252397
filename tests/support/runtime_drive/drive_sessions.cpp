#include "support/runtime_drive/drive_sessions.h"

#include <cstdio>

#include "json/json.h"

namespace kova::testing {

namespace rt = games::runtime;

std::optional<std::string> DriveSessions::recover(games::GamesContext& context) {
  auto recovered = rt::recover_runtime_session_logs(context);
  std::optional<std::string> messages;
  if (recovered) {
    log_ = std::move(recovered->log);
    messages = recovered->messages;
  } else {
    log_.reset();
    messages = recovered.error().message;
  }
  error_ = recovered ? std::nullopt : messages;
  if (messages) std::fputs((std::string(rt::kSessionInitFailed) + *messages + "\n").c_str(), stderr);
  return messages;
}

Result<json::Value> DriveSessions::tick(games::GamesContext& context, const json::Value& step) {
  const json::Value* given = step.find("sessions");
  if (given == nullptr) return json::Value::object();
  auto instances = json::decode_value<std::vector<rt::ObservedGameInstance>>(*given);
  if (!instances) return std::unexpected(instances.error());
  auto text_or_null = [](const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); };
  // Without a log nothing is recorded; the recovery's failure stands for the run.
  if (!log_) return json::Value::object({{"session_error", text_or_null(error_)}});
  auto summaries = rt::record_runtime_session(context, *log_, *instances);
  if (!summaries) {
    error_ = summaries.error().message;
    return json::Value::object({{"session_error", *error_}});
  }
  error_.reset();
  json::Value sessions = json::Value::array();
  for (const auto& [key, summary] : *summaries) {
    json::Value revision = summary.policy_revision ? json::Value(*summary.policy_revision) : json::Value();
    json::Value enabled = summary.policy_enabled ? json::Value(*summary.policy_enabled) : json::Value();
    sessions.push_back(json::Value::object({{"game_id", key.game_id},
                                            {"pid", key.pid},
                                            {"creation_time", key.creation_time},
                                            {"session_id", summary.session_id},
                                            {"policy_revision", std::move(revision)},
                                            {"policy_enabled", std::move(enabled)},
                                            {"policy_error", text_or_null(summary.policy_error)}}));
  }
  return json::Value::object({{"sessions", std::move(sessions)}, {"session_error", json::Value()}});
}

}  // namespace kova::testing
