#pragma once
// The read-only game session log: one document per observed game session in
// "runtime-sessions", opened at the first governor tick that reports the instance,
// closed at the first that does not, and marked "interrupted" at the next start when
// a run ended with it open. It changes no system setting.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "games/games_context.h"
#include "json/record.h"

namespace kova::games::runtime {

inline constexpr std::string_view kSessionFolder = "runtime-sessions";
inline constexpr std::string_view kSessionInitFailed = "只读游戏会话初始化失败: ";

struct SessionRecord {
  std::uint32_t schema_version = 1;
  std::string session_id;
  std::string game_id;
  std::string game_name;
  std::string process_name;
  std::uint32_t pid = 0;
  std::uint64_t creation_time = 0;
  std::uint64_t started_at = 0;
  std::optional<std::uint64_t> ended_at;
  std::string state;  // "observed", "ended" or "interrupted"
  std::uint32_t writes_performed = 0;
  std::optional<std::uint64_t> policy_revision;
  std::optional<bool> policy_enabled;
  std::optional<std::string> policy_error;

  static auto json_record() {
    using R = SessionRecord;
    using json::field;
    using json::optional_field;
    return json::record<R>(
        "SessionRecord", field("schema_version", &R::schema_version), field("session_id", &R::session_id),
        field("game_id", &R::game_id), field("game_name", &R::game_name), field("process_name", &R::process_name),
        field("pid", &R::pid), field("creation_time", &R::creation_time), field("started_at", &R::started_at),
        optional_field("ended_at", &R::ended_at), field("state", &R::state),
        field("writes_performed", &R::writes_performed), optional_field("policy_revision", &R::policy_revision),
        optional_field("policy_enabled", &R::policy_enabled), optional_field("policy_error", &R::policy_error));
  }
};

struct SessionKey {
  std::string game_id;
  std::uint64_t creation_time = 0;
  std::uint32_t pid = 0;
  auto operator<=>(const SessionKey&) const = default;
};

struct ObservedGameInstance {
  std::string game_id;
  std::uint64_t creation_time = 0;  // never 0: the governor hands in only known ones
  std::uint32_t pid = 0;
  std::string game_name;
  std::string process_name;

  static auto json_record() {
    using O = ObservedGameInstance;
    using json::field;
    return json::record<O>("ObservedGameInstance", field("game_id", &O::game_id),
                           field("creation_time", &O::creation_time), field("pid", &O::pid),
                           field("game_name", &O::game_name), field("process_name", &O::process_name));
  }
};

struct RuntimeSessionLog {
  std::string folder;
  std::map<SessionKey, SessionRecord> open;  // each "observed" and on disk as it is here
};

struct SessionSummary {
  std::string session_id;
  std::optional<std::uint64_t> policy_revision;
  std::optional<bool> policy_enabled;
  std::optional<std::string> policy_error;
};

// The log with an empty table, and the messages of the documents that could not be
// read or marked (each left as it is and skipped): the first three by name, the others
// counted. Fails only when the folder cannot be found, made or listed.
struct SessionLogRecovery {
  RuntimeSessionLog log;
  std::optional<std::string> messages;
};
Result<SessionLogRecovery> recover_runtime_session_logs(GamesContext& context);

// Closes the sessions whose instance is gone, then opens one for every instance seen
// for the first time. Fails with the writer's text at the first failed write.
Result<std::map<SessionKey, SessionSummary>> record_runtime_session(GamesContext& context, RuntimeSessionLog& log,
                                                                    const std::vector<ObservedGameInstance>& instances);

}  // namespace kova::games::runtime
