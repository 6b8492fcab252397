#pragma once
// The governor's background isolation calls as the stand-in drives them:
//   {"op":"background","call":"apply","process":{exe_name,pid},"cpu_set_ids":[..],
//    "expected_creation_time"?}                      → {"key":{creation_time,pid},"changed"}
//   "check" {process, key}; "restore" {key, process_name} (against a fresh process
//   list); "restore_all" {names}; "delete" {key}      → {"error": null}
// A failure answers {"error": text}.
#include "games/games_context.h"
#include "json/value.h"

namespace kova::testing {

json::Value drive_background(games::GamesContext& context, const json::Value& step);

}  // namespace kova::testing
