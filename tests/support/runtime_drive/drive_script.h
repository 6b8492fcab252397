#pragma once
// The governor stand-in's script: a JSON array of steps run in order on one machine,
// each answered by one object of the output array.
//   {"op":"recover"}                       → {"errors":{KIND: text or null}}
//   {"op":"tick","targets":{KIND:[...]}}   → {"outcomes":{KIND:[outcome]}}
//     with "sessions":[instance] the session log records first → "sessions", "session_error"
//   {"op":"wait","seconds":N}              → {}  (the clock sleeps N seconds)
//   {"op":"restore_all"}                   → {"error": text or null}
//   {"op":"sim","request":{...}}           → the machine control's answer
//   {"op":"analyze","game_id":G,"seconds":N} → {"report":{...}} or {"error": text}
//   {"op":"background","call":...}          → see drive_background.h
// A step the stand-in cannot read fails the whole script.
#include <functional>
#include <string>

#include "core/result.h"
#include "games/games_context.h"
#include "json/value.h"

namespace kova::testing {

// `control` answers a machine-control request (JSON text in, JSON text out).
Result<json::Value> run_drive_script(games::GamesContext& context,
                                     const std::function<std::string(const std::string&)>& control,
                                     const json::Value& script);

}  // namespace kova::testing
