#pragma once
// The session log as the governor stand-in holds it: made by "recover" (its text goes
// under errors "sessions"), recorded first in every tick that carries "sessions".
#include <optional>
#include <string>

#include "core/result.h"
#include "games/games_context.h"
#include "games/runtime/session_log.h"
#include "json/value.h"

namespace kova::testing {

class DriveSessions {
 public:
  // The recovery's messages, also written once to standard error as the governor's
  // start writes them.
  std::optional<std::string> recover(games::GamesContext& context);
  // For a tick step with "sessions": {"sessions": [summary]} or {"session_error": text}
  // to merge into the tick's answer; an empty object without "sessions".
  Result<json::Value> tick(games::GamesContext& context, const json::Value& step);

 private:
  std::optional<games::runtime::RuntimeSessionLog> log_;
  std::optional<std::string> error_;
};

}  // namespace kova::testing
